#pragma once
// A borderless frame that stays on top and has no task-bar entry, showing a picture and
// reporting every mouse-button release to the creator's callback. The splash pictures use it.
// Main thread.

#include "skin/gui/ZUImagePicture.h"

#include <wx/frame.h>

class ZUImageFrame;

using ZUImageFrameCallback = void (*)(int kind, int x, int y, int button, ZUImageFrame* window);

class ZUImageFrame : public wxFrame {
public:
    ZUImageFrame(wxWindow* parent, const wxString& title, const wxString& imagePath, ZUImageFrameCallback callback,
                 int userValue);
    ~ZUImageFrame() override;

    bool loadImage(const wxString& path);

    int userValue;
    ZUImageFrameCallback callback;
    ZUImagePicture picture;

private:
    void OnMouseEvent(wxMouseEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnEraseBackground(wxEraseEvent& event);

    wxDECLARE_EVENT_TABLE();
};
