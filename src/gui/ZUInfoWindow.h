#pragma once
// The information window: an ordinary framed window showing one picture at its pixel size.
// A user's close only hides it, so its opener shows the same window again; it is destroyed
// when the program ends. Main thread.

#include "gui/ZUImagePicture.h"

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

private:
    void OnPaint(wxPaintEvent& event);
    void OnEraseBackground(wxEraseEvent& event);
    void OnClose(wxCloseEvent& event);

    wxDECLARE_EVENT_TABLE();
};
