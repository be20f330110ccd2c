/*
 * Decodes a picture file, fits the frame's client area to it and paints from the resulting bitmap.
 * Loading may be repeated, as each success replaces image and bitmap together and asks for a
 * repaint.
 */
#include "gui/ZUInfoWindow.h"

#include "gui/ZUImageDecode.h"

#include <wx/log.h>

// clang-format off
wxBEGIN_EVENT_TABLE(ZUInfoWindow, wxFrame)
    EVT_PAINT(ZUInfoWindow::OnPaint)
    EVT_ERASE_BACKGROUND(ZUInfoWindow::OnEraseBackground)
    EVT_CLOSE(ZUInfoWindow::OnClose)
wxEND_EVENT_TABLE();
// clang-format on

ZUInfoWindow::ZUInfoWindow(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
                           const wxSize& size, long style, const wxString& name)
    : wxFrame(parent, id, title, position, size, style, name) {}

ZUInfoWindow::~ZUInfoWindow() = default;

bool ZUInfoWindow::loadImage(const wxString& path) {
    // Mutes wxWidgets log messages until the function returns, so an unreadable file is told by
    // the return value.
    wxLogNull quiet;
    ZUDecodedImage decoded;
    if (!decodeImageFile(path.utf8_str(), false, decoded)) return false;
    // Later frames are dropped, so an animated picture shows as a still.
    image = decoded.frames[0];
    bitmap = wxBitmap(image);
    SetClientSize(image.GetWidth(), image.GetHeight());
    Refresh(false);
    return true;
}

void ZUInfoWindow::OnPaint(wxPaintEvent& event) {
    paintImageWindow(this, bitmap, event);
}

void ZUInfoWindow::OnEraseBackground(wxEraseEvent&) {}

void ZUInfoWindow::OnClose(wxCloseEvent& event) {
    // A close that cannot be vetoed, such as Close(true), must go on to Destroy.
    if (event.CanVeto()) {
        event.Veto();
        Hide();
        return;
    }
    Destroy();
}
