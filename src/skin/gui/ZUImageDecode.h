#pragma once
// The one way a picture from outside (the skin image, overlay pictures and animations, cover
// art from tags or downloads) becomes toolkit images. The header is read first, and a picture
// whose size, frame count or pixel total is over the limits is refused before anything is
// decoded: a few hundred bytes can announce gigabytes of pixels. PNG, JPEG, GIF and BMP are
// read; a format whose header is not read here is refused.
//
// Any thread; the toolkit's image handlers must be registered (wxInitAllImageHandlers) and its
// log output is off while a picture decodes.

#include <wx/image.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Neither side of a picture may exceed this many pixels: no texture can hold more.
constexpr int kMaxImageSide = 16384;
// The pixels of every frame together (a GIF's frames each as large as the picture, and each
// frame's own area): with four bytes a pixel, a picture never takes more than 128 MB of buffers.
constexpr int64_t kMaxImagePixels = 32 * 1024 * 1024;
constexpr int kMaxImageFrames = 1000;
// Larger files are refused unread.
constexpr int64_t kMaxEncodedImageBytes = 64 * 1024 * 1024;

struct ZUImageHeader {
    wxBitmapType type = wxBITMAP_TYPE_INVALID;
    int width = 0, height = 0;  // the picture's (a GIF's screen)
    int frames = 0;             // a GIF's frames up to where its data ends, else 1
    int64_t framePixels = 0;    // the frames' own areas together
    bool damaged = false;       // a GIF frame whose code size no decoder may be handed
};

// False when the bytes are not a picture of a format read here.
bool readImageHeader(const unsigned char* data, size_t size, ZUImageHeader& header);
// False, with a log line naming the picture, when the header is over a limit.
bool imageHeaderWithinLimits(const ZUImageHeader& header, const char* what);

struct ZUDecodedImage {
    std::vector<wxImage> frames;
    int width = 0, height = 0;  // the picture's; a GIF frame may be smaller
    bool animation = false;     // the frames of a GIF
};

// With animated a GIF gives all its frames (a GIF whose frames cannot be read is tried as a
// still picture); otherwise one image. False (logged when refused for its size) when nothing
// could be decoded. what names the picture in the log.
bool decodeImage(const unsigned char* data, size_t size, bool animated, ZUDecodedImage& out, const char* what);
// The same for a file, read whole first (files over kMaxEncodedImageBytes are refused).
bool decodeImageFile(const char* path, bool animated, ZUDecodedImage& out);
