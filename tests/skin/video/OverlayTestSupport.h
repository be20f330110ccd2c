#pragma once
// Pictures the overlay tests load, written with the toolkit's own encoders.

#include <wx/anidecod.h>
#include <wx/image.h>
#include <wx/imaggif.h>
#include <wx/palette.h>
#include <wx/quantize.h>
#include <wx/wfstream.h>

#include <string>
#include <vector>

namespace dravik::test {

inline void initOverlayImageHandlers() {
    static bool ready = [] {
        wxInitAllImageHandlers();
        return true;
    }();
    (void)ready;
}

inline wxImage solidImage(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
    wxImage image(w, h);
    image.SetRGB(wxRect(0, 0, w, h), r, g, b);
    return image;
}

inline bool saveImage(const wxImage& image, const std::string& path, wxBitmapType type) {
    initOverlayImageHandlers();
    return image.SaveFile(wxString::FromUTF8(path.c_str()), type);
}

// An animated GIF of these frames (each reduced to a palette of its own).
inline bool saveGif(std::vector<wxImage> frames, const std::string& path) {
    initOverlayImageHandlers();
    wxImageArray images;
    for (wxImage& frame : frames) {
        unsigned char mr = 0, mg = 0, mb = 0;
        const bool masked = frame.GetOrFindMaskColour(&mr, &mg, &mb);
        wxImage reduced;
        wxQuantize::Quantize(frame, reduced, 255, nullptr, wxQUANTIZE_FILL_DESTINATION_IMAGE);
        if (masked) {
            // The mask colour's pixels keep their place; their colour after reduction marks them.
            for (int y = 0; y < frame.GetHeight(); y++)
                for (int x = 0; x < frame.GetWidth(); x++)
                    if (frame.IsTransparent(x, y)) {
                        reduced.SetMaskColour(reduced.GetRed(x, y), reduced.GetGreen(x, y), reduced.GetBlue(x, y));
                        y = frame.GetHeight();
                        break;
                    }
        }
        images.Add(reduced);
    }
    wxFileOutputStream out(wxString::FromUTF8(path.c_str()));
    wxGIFHandler handler;
    return out.IsOk() && handler.SaveAnimation(images, &out, false, 10);
}

}  // namespace dravik::test
