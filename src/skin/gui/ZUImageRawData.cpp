/*
 * Converts pictures into raw RGB or RGBA buffers. One getImageRawData reads a file and gives an
 * array with a buffer for each frame; the other reads memory and gives a single buffer, rescaled
 * on request. Both reset their outputs first, decode through ZUImageDecode, choose the pixel
 * layout, then allocate with newZeroedBuffer and copy with fillFrame. The buffers come from new[]
 * and are left to the caller to release.
 */
#include "skin/gui/ZUImageRawData.h"

#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"

#include <wx/image.h>
#include <wx/log.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The size a rescale asks for, and what a decoder gave (never more than its header said).
bool sizeIsUsable(int width, int height) {
    if (width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
        static_cast<int64_t>(width) * height <= kMaxImagePixels)
        return true;
    ZULOG("error: image size %dx%d is outside 1..%d pixels", width, height, kMaxImageSide);
    return false;
}

unsigned char* newZeroedBuffer(int width, int height, int index) {
    // Four bytes a pixel are reserved even when three are written, so one size serves both
    // layouts.
    size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    auto* buffer = new (std::nothrow) unsigned char[bytes];
    if (!buffer) {
        ZULOG("* * fatal error * * (can not create imgData %d)", index);
        return nullptr;
    }
    // The zeros matter: fillFrame leaves uncovered and masked pixels untouched, and in RGBA those
    // must read as fully transparent.
    std::memset(buffer, 0, bytes);
    return buffer;
}

// A frame that carries transparency: an alpha channel, or (GIF frames) a mask colour.
bool frameHasTransparency(const wxImage& image) {
    return image.HasAlpha() || image.HasMask();
}

// One frame into a buffer of the whole image (width x height x 4 bytes). A frame larger than
// the image is cut to it, so the buffer is never overrun.
void fillFrame(const wxImage& frame, unsigned char* out, int width, int height, bool rgba, bool padRows,
               bool magentaIsClear, bool swapRB) {
    const unsigned char* src = frame.GetData();
    const unsigned char* srcAlpha = frame.HasAlpha() ? frame.GetAlpha() : nullptr;
    if (!src) {
        ZULOG("FATAL ERROR: can not get image data src=%lX, srcAlpha=%lX", reinterpret_cast<unsigned long>(src),
              reinterpret_cast<unsigned long>(srcAlpha));
        return;
    }
    const int frameWidth = frame.GetWidth();
    const int columns = std::min(frameWidth, width);
    const int rows = std::min(frame.GetHeight(), height);
    // With swapRB a pixel 10, 20, 30 is written as 30, 20, 10.
    const int red = swapRB ? 2 : 0;
    const int blue = swapRB ? 0 : 2;
    if (!rgba) {
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < columns; ++x) {
                // The source row uses the frame's full width, not columns, so a frame that is cut
                // still starts each row at the right pixel.
                const unsigned char* s = src + (static_cast<size_t>(y) * frameWidth + x) * 3;
                unsigned char* d = out + (static_cast<size_t>(y) * columns + x) * 3;
                d[red] = s[0];
                d[1] = s[1];
                d[blue] = s[2];
            }
        }
        return;
    }
    // With padRows each row starts at the full image's row position; without it the rows are
    // packed. For a 60-wide frame in a 100-wide image, row 1 starts at byte 400 or at byte 240.
    const int stride = padRows ? width : columns;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            size_t at = static_cast<size_t>(y) * frameWidth + x;
            const unsigned char* s = src + at * 3;
            unsigned char* d = out + (static_cast<size_t>(y) * stride + x) * 4;
            if (magentaIsClear && s[0] == 255 && s[1] == 0 && s[2] == 255) continue;  // stays 0, 0, 0, 0
            d[red] = s[0];
            d[1] = s[1];
            d[blue] = s[2];
            d[3] = srcAlpha ? srcAlpha[at] : 255;
        }
    }
}

void clearOutputs(unsigned char**& frames, int& frameCount, bool& hasAlpha, int& width, int& height) {
    frames = nullptr;
    frameCount = 0;
    hasAlpha = false;
    width = 0;
    height = 0;
}

}  // namespace

bool getImageRawData(const char* path, bool padRows, bool forceRGBA, unsigned char**& frames, int& frameCount,
                     bool& hasAlpha, int& width, int& height, bool swapRB) {
    clearOutputs(frames, frameCount, hasAlpha, width, height);
    if (!path) return false;
    // Only a file named as a GIF is read as an animation; any other picture gives one frame.
    ZUDecodedImage decoded;
    if (!decodeImageFile(path, FileHasExtension(path, "gif"), decoded) ||
        !sizeIsUsable(decoded.width, decoded.height)) {
        ZULOG("- - - [ERROR offline] NOT loaded image '%s'", path);
        return false;
    }
    const std::vector<wxImage>& images = decoded.frames;
    const int imageWidth = decoded.width, imageHeight = decoded.height;

    // One layout for every frame: a texture takes all frames in the same format.
    bool rgba = forceRGBA || frameHasTransparency(images[0]);
    // A frame of another size than the picture forces RGBA, because the area it does not cover can
    // only be shown as transparent with an alpha byte.
    for (const wxImage& image : images)
        rgba = rgba || image.GetWidth() != imageWidth || image.GetHeight() != imageHeight;

    const int count = static_cast<int>(images.size());
    // The array starts out all null and has at least two slots, so a still picture's single buffer
    // is followed by a null entry.
    frames = new unsigned char*[std::max(count, 2)]();
    for (int i = 0; i < count; ++i) {
        frames[i] = newZeroedBuffer(imageWidth, imageHeight, i);
        // A frame without a buffer stays null but is still counted in frameCount.
        if (!frames[i]) continue;
        // wxGIFDecoder gives transparent pixels the mask colour 255, 0, 255 instead of an alpha
        // channel. In other pictures magenta is an ordinary colour and must be kept.
        bool magentaIsClear = decoded.animation && !images[i].HasAlpha();
        fillFrame(images[i], frames[i], imageWidth, imageHeight, rgba, padRows, magentaIsClear, swapRB);
    }
    frameCount = count;
    hasAlpha = rgba;
    width = imageWidth;
    height = imageHeight;
    return true;
}

bool getImageRawData(const char* data, int size, bool padRows, bool forceRGBA, unsigned char*& pixels, bool& hasAlpha,
                     int& width, int& height, int& byteSize, int rescaleWidth, int rescaleHeight, bool swapRB) {
    pixels = nullptr;
    hasAlpha = false;
    width = height = byteSize = 0;
    ZUDecodedImage decoded;
    if (!data || size <= 0 ||
        !decodeImage(reinterpret_cast<const unsigned char*>(data), static_cast<size_t>(size), false, decoded,
                     "from memory")) {
        ZULOG("- - - [ERROR offline] NOT loaded image from memory stream");
        return false;
    }
    wxImage& image = decoded.frames[0];
    // Both sides must be given; with either at -1 the picture keeps its own size.
    if (rescaleWidth != -1 && rescaleHeight != -1) {
        // Checked before Rescale, which would otherwise allocate whatever size was asked for.
        if (!sizeIsUsable(rescaleWidth, rescaleHeight)) return false;
        wxLogNull quiet;
        image.Rescale(rescaleWidth, rescaleHeight, wxIMAGE_QUALITY_HIGH);
    }
    if (!sizeIsUsable(image.GetWidth(), image.GetHeight())) return false;

    const bool rgba = forceRGBA || image.HasAlpha();
    pixels = newZeroedBuffer(image.GetWidth(), image.GetHeight(), 0);
    if (!pixels) return false;
    fillFrame(image, pixels, image.GetWidth(), image.GetHeight(), rgba, padRows, false, swapRB);
    width = image.GetWidth();
    height = image.GetHeight();
    // This is the size of the whole buffer, also for RGB, where the pixels fill only the first
    // three quarters. The pixel limit keeps it at 134,217,728 or less, so it fits an int.
    byteSize = width * height * 4;
    hasAlpha = rgba;
    return true;
}
