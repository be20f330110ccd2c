#pragma once
// A borderless modal dialog whose whole content is a picture. Every mouse-button release is
// reported to the creator's callback with its position, so that a picture with painted-on
// buttons works as a dialog: the callback may end the modal run with a code chosen from the
// click position. Main thread.

#include "gui/ZUImagePicture.h"

#include <wx/dialog.h>

class ZUImageDialog;

// kind is always 2 (a button was released); x, y in client coordinates; button 1 left,
// 2 middle, 3 right, 4 and 5 the extra buttons.
using ZUImageDialogCallback = void (*)(int kind, int x, int y, int button, ZUImageDialog* window);

class ZUImageDialog : public wxDialog {
public:
    ZUImageDialog(wxWindow* parent, const wxString& title, const wxString& imagePath, ZUImageDialogCallback callback,
                  int userValue);
    ~ZUImageDialog() override;

    // False (with a log line) when the picture could not be read; the window then keeps its
    // size and paints nothing of its own.
    bool loadImage(const wxString& path);

    int userValue;
    ZUImageDialogCallback callback;
    ZUImagePicture picture;

private:
    void OnMouseEvent(wxMouseEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnEraseBackground(wxEraseEvent& event);

    wxDECLARE_EVENT_TABLE();
};
