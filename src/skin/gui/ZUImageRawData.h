#pragma once
// Decoding of images into the raw pixel buffers that textures are made from: the skin image
// from a file (every frame of an animated GIF), cover pictures from encoded bytes in memory.
//
// Layouts: RGB (3 bytes per pixel) for an image without alpha when RGBA is not forced, else
// RGBA (4 bytes per pixel, alpha 255 where the source has none); rows top to bottom without
// padding. Every buffer holds 4 bytes per pixel of the whole image and is zeroed first, so the
// RGB layout leaves its tail zero. With swapRB the first and third byte of each pixel trade
// places. The caller owns the buffers (and the frame array) and frees them with delete[].
//
// The toolkit's image handlers must be registered (wxInitAllImageHandlers) before use. Any
// thread may call these; the toolkit's log output is off while they run.

// Pictures over the limits of ZUImageDecode.h are refused before they are decoded.

#include "skin/gui/ZUImageDecode.h"

// On failure every output is null, 0 or false, a line is logged and the result is false.
// frames gets max(frameCount, 2) pointers. With padRows a frame narrower than the image keeps
// the image's row stride (RGBA frames only).
bool getImageRawData(const char* path, bool padRows, bool forceRGBA, unsigned char**& frames, int& frameCount,
                     bool& hasAlpha, int& width, int& height, bool swapRB);

// rescaleWidth and rescaleHeight both other than -1 rescale the picture to that size with the
// high-quality filter first. byteSize is width x height x 4.
bool getImageRawData(const char* data, int size, bool padRows, bool forceRGBA, unsigned char*& pixels, bool& hasAlpha,
                     int& width, int& height, int& byteSize, int rescaleWidth, int rescaleHeight, bool swapRB);
