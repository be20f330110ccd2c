/*
 * Shows a decoded picture with a close button in a strip below it, and sizes the frame's client
 * area from both. A successful loadImage replaces the image used for measuring and the bitmap used
 * for painting before it lays out and repaints the window. The button and Escape both ask for a
 * close that can be vetoed, which OnClose turns into hiding.
 */
#include "skin/gui/ZUInfoWindow.h"

#include "skin/gui/ZUImageDecode.h"

#include <wx/log.h>

#include <algorithm>

namespace {
constexpr int kButtonMargin = 6;
}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(ZUInfoWindow, wxFrame)
    EVT_PAINT(ZUInfoWindow::OnPaint)
    EVT_ERASE_BACKGROUND(ZUInfoWindow::OnEraseBackground)
    EVT_CLOSE(ZUInfoWindow::OnClose)
    EVT_CHAR_HOOK(ZUInfoWindow::OnCharHook)
    EVT_SIZE(ZUInfoWindow::OnSize)
    EVT_BUTTON(wxID_CLOSE, ZUInfoWindow::OnCloseButton)
wxEND_EVENT_TABLE();
// clang-format on

ZUInfoWindow::ZUInfoWindow(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
                           const wxSize& size, long style, const wxString& name)
    : wxFrame(parent, id, title, position, size, style, name) {
    closeButton = new wxButton(this, wxID_CLOSE, "Close");
    placeCloseButton();
}

// The client is never narrower than the button with its margins. A 400 x 300 picture with an 80 x
// 30 button gives a 400 x 342 client and puts the button at 314, 306.
void ZUInfoWindow::placeCloseButton() {
    const wxSize button = closeButton->GetBestSize();
    const int width = std::max(image.IsOk() ? image.GetWidth() : 0, button.x + 2 * kButtonMargin);
    const int top = image.IsOk() ? image.GetHeight() : 0;
    SetClientSize(width, top + button.y + 2 * kButtonMargin);
    closeButton->SetSize(width - button.x - kButtonMargin, top + kButtonMargin, button.x, button.y);
}

void ZUInfoWindow::OnSize(wxSizeEvent&) {
    // closeButton is null until the constructor has made it, so an earlier size event has nothing
    // to place.
    if (!closeButton) return;
    const wxSize button = closeButton->GetBestSize();
    const wxSize client = GetClientSize();
    closeButton->SetSize(client.x - button.x - kButtonMargin, client.y - button.y - kButtonMargin, button.x, button.y);
}

ZUInfoWindow::~ZUInfoWindow() = default;

bool ZUInfoWindow::loadImage(const wxString& path) {
    wxLogNull quiet;
    ZUDecodedImage decoded;
    if (!decodeImageFile(path.utf8_str(), false, decoded)) return false;
    image = decoded.frames[0];
    bitmap = wxBitmap(image);
    placeCloseButton();
    Refresh(false);
    return true;
}

void ZUInfoWindow::OnPaint(wxPaintEvent& event) {
    paintImageWindow(this, bitmap, event);
}

// Handling the event without Skip keeps the toolkit from clearing the background before each
// paint.
void ZUInfoWindow::OnEraseBackground(wxEraseEvent&) {}

void ZUInfoWindow::OnCharHook(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE)
        Close(false);
    else
        event.Skip();
}

void ZUInfoWindow::OnCloseButton(wxCommandEvent&) {
    Close(false);
}

void ZUInfoWindow::OnClose(wxCloseEvent& event) {
    if (event.CanVeto()) {
        event.Veto();
        Hide();
        // The keyboard goes back to the main window (without a window manager nothing else
        // gives it back).
        if (GetParent()) GetParent()->Raise();
        return;
    }
    // Reached only by a close that cannot be vetoed, such as Close(true).
    Destroy();
}
