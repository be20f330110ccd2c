#pragma once
// The information window: an ordinary framed window showing one picture at its pixel size,
// with a close button under it. A user's close (its button, Escape or the frame's close box)
// only hides it, so its opener shows the same window again; it is destroyed when the program
// ends. Main thread.

#include "skin/gui/ZUImagePicture.h"

#include <wx/button.h>
#include <wx/frame.h>

class ZUInfoWindow : public wxFrame {
public:
    ZUInfoWindow(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize, long style = wxDEFAULT_FRAME_STYLE,
                 const wxString& name = wxFrameNameStr);
    ~ZUInfoWindow() override;

    // False for a picture that cannot be read: the window then keeps its size and picture.
    bool loadImage(const wxString& path);

    wxImage image;
    wxBitmap bitmap;
    // Without a window manager there is no close box: this is the way out.
    wxButton* closeButton = nullptr;

private:
    void placeCloseButton();
    // The button keeps its place under the picture (a frame would stretch a lone child over
    // its whole client area).
    void OnSize(wxSizeEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnCloseButton(wxCommandEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnEraseBackground(wxEraseEvent& event);
    void OnClose(wxCloseEvent& event);

    wxDECLARE_EVENT_TABLE();
};
