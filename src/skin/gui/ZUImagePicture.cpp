/*
 * Loads the picture of an image window to suit the screen's scale factor, fits the window to it
 * and paints it.
 */
#include "skin/gui/ZUImagePicture.h"

#include "skin/gui/ZUImageDecode.h"

#include <wx/dcclient.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/window.h>

wxString pictureVariantForScale(const wxString& path, double scale) {
    if (scale <= 1.99) return path;
    const wxFileName name(path);
    return name.GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR) + name.GetName() + "@2x." + name.GetExt();
}

bool ZUImagePicture::load(wxWindow* window, const wxString& path, wxString& tried) {
    wxLogNull quiet;
    const double scale = window->GetContentScaleFactor();
    tried = pictureVariantForScale(path, scale);
    image = wxImage();
    ZUDecodedImage decoded;
    if (!decodeImageFile(tried.utf8_str(), false, decoded)) {
        bitmap = wxBitmap();
        return false;
    }
    image = decoded.frames[0];
    // The bitmap carries the factor, so its logical size is in points: a 200x100 file at factor 2
    // gives a client area of 100x50.
    bitmap = wxBitmap(image, wxBITMAP_SCREEN_DEPTH, scale > 1.99 ? scale : 1.0);
    window->SetClientSize(bitmap.GetLogicalSize());
    window->Refresh(false);
    return true;
}

void paintImageWindow(wxWindow* window, const wxBitmap& bitmap, wxPaintEvent& event) {
    if (!bitmap.IsOk()) {
        event.Skip();
        return;
    }
    wxPaintDC dc(window);
    dc.DrawBitmap(bitmap, 0, 0, false);
}
