#pragma once
// The picture behind the image windows: the file (its "@2x." variant on a screen whose content
// scale factor reaches 2) as an image and a bitmap at that factor. Main thread.

#include <wx/bitmap.h>
#include <wx/event.h>
#include <wx/image.h>

class wxWindow;

// The path tried on a screen of the given scale factor: unchanged below 2 (1.99 and less),
// else the same folder and name with "@2x." before the extension.
wxString pictureVariantForScale(const wxString& path, double scale);

struct ZUImagePicture {
    wxImage image;
    wxBitmap bitmap;

    // Loads path's variant for window's scale factor, without the toolkit's log lines. On
    // success sizes window's client area to the picture in points and asks for a repaint;
    // on failure leaves the window as it is, with no bitmap. tried: the path read.
    bool load(wxWindow* window, const wxString& path, wxString& tried);
};

// The image windows' mouse handling: a button release goes to the callback with kind 2, the
// position and the toolkit's button number; everything else is consumed unseen.
template <typename Window, typename Callback>
void reportImageWindowRelease(Window* window, Callback callback, wxMouseEvent& event) {
    if (event.ButtonUp(wxMOUSE_BTN_ANY) && callback) callback(2, event.GetX(), event.GetY(), event.GetButton(), window);
}

// Paints the bitmap at the client area's origin; without one the toolkit paints.
void paintImageWindow(wxWindow* window, const wxBitmap& bitmap, wxPaintEvent& event);
