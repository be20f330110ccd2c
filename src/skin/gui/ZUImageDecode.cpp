/*
 * Turns encoded picture bytes into wxImage frames, reading type, size and frame count from the raw
 * header before a toolkit decoder sees the data. decodeImageFile loads the file and hands it to
 * decodeImage, which calls readImageHeader, refuses damaged or oversized pictures and only then
 * decodes. An animated GIF goes to wxGIFDecoder; other pictures, and a GIF that decoder cannot
 * read, go through decodeStill and give one frame. The format readers compare the data length with
 * the offsets they need before reading.
 */
#include "skin/gui/ZUImageDecode.h"

#include "base/common/ZULogging.h"

#include <sys/stat.h>
#include <wx/gifdecod.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

uint32_t be16(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}
uint32_t le16(const unsigned char* p) {
    return static_cast<uint32_t>(p[1]) << 8 | p[0];
}
uint32_t be32(const unsigned char* p) {
    return be16(p) << 16 | be16(p + 2);
}
uint32_t le32(const unsigned char* p) {
    return le16(p + 2) << 16 | le16(p);
}

// Sides larger than any limit are kept at a value that still fails the check.
int side(int64_t value) {
    // Taking the absolute value in 64 bits keeps the most negative 32-bit number valid:
    // -2147483648 becomes 2147483648 and is cut to 2147483647, still far above kMaxImageSide.
    return static_cast<int>(std::min<int64_t>(std::llabs(value), INT32_MAX));
}

bool readPng(const unsigned char* d, size_t n, ZUImageHeader& h) {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // 24 bytes reach to the end of the height: 8 of signature, 4 of chunk length, 4 of "IHDR",
    // then width at 16 and height at 20, both big-endian.
    if (n < 24 || std::memcmp(d, kSignature, 8) != 0 || std::memcmp(d + 12, "IHDR", 4) != 0) return false;
    h.type = wxBITMAP_TYPE_PNG;
    h.width = side(be32(d + 16));
    h.height = side(be32(d + 20));
    return true;
}

// The first frame header (SOFn); the decoder reads no other.
bool readJpeg(const unsigned char* d, size_t n, ZUImageHeader& h) {
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
    size_t at = 2;
    while (at + 4 <= n) {
        if (d[at] != 0xFF) return false;
        const unsigned char marker = d[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        at += 2;
        // at now points behind the marker. These markers stand alone, so the next marker follows
        // at once.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
        if (marker == 0xD9 || marker == 0xDA) return false;                  // data before any frame header
        const size_t length = be16(d + at);
        // 0xC4, 0xC8 and 0xCC lie inside the SOFn range but are not frame headers, so they are
        // skipped by length like other segments.
        const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader) {
            // Behind the two length bytes come one byte of sample precision, the height at 3 and
            // the width at 5, so seven bytes must be present.
            if (length < 8 || at + 7 > n) return false;
            h.type = wxBITMAP_TYPE_JPEG;
            h.height = static_cast<int>(be16(d + at + 3));
            h.width = static_cast<int>(be16(d + at + 5));
            return true;
        }
        if (length < 2) return false;
        // The length counts its own two bytes: a segment of length 16 moves at by 16 from the
        // length field, exactly onto the next marker. A length below 2 is impossible and was
        // refused above.
        at += length;
    }
    return false;
}

bool readBmp(const unsigned char* d, size_t n, ZUImageHeader& h) {
    if (n < 26 || d[0] != 'B' || d[1] != 'M') return false;
    const uint32_t infoSize = le32(d + 14);
    h.type = wxBITMAP_TYPE_BMP;
    // The 12-byte info header stores 16-bit sides at 18 and 20; in the other case they are read as
    // 32-bit values at 18 and 22.
    if (infoSize == 12) {
        h.width = static_cast<int>(le16(d + 18));
        h.height = static_cast<int>(le16(d + 20));
    } else {
        // Signed: a negative height stores the rows top down.
        h.width = side(static_cast<int32_t>(le32(d + 18)));
        h.height = side(static_cast<int32_t>(le32(d + 22)));
    }
    return true;
}

// Skips a chain of data sub-blocks; the position after its terminator (or the end).
size_t skipSubBlocks(const unsigned char* d, size_t n, size_t at) {
    while (at < n) {
        const size_t length = d[at++];
        if (length == 0) break;
        at += length;
    }
    // A cut-off block can push this past n, so callers must compare it with n before reading.
    return at;
}

constexpr unsigned char kMinGifCodeSize = 2;
constexpr unsigned char kMaxGifCodeSize = 8;

size_t colourTableBytes(unsigned char flags) {
    // The low three bits give the table size as a power of two, three bytes a colour: flags 0x87
    // give 3 << 8 = 768 bytes, 0x80 gives 6. Without the top bit there is no table.
    return (flags & 0x80) ? 3u << ((flags & 7) + 1) : 0;
}

// Walks the blocks without decoding: every frame's place and size, up to the trailer or the
// end of the data. An unknown byte is stepped over, so no frame a lenient decoder might still
// find goes uncounted.
bool readGif(const unsigned char* d, size_t n, ZUImageHeader& h) {
    if (n < 13 || (std::memcmp(d, "GIF87a", 6) != 0 && std::memcmp(d, "GIF89a", 6) != 0)) return false;
    h.type = wxBITMAP_TYPE_GIF;
    h.width = static_cast<int>(le16(d + 6));
    h.height = static_cast<int>(le16(d + 8));
    size_t at = 13 + colourTableBytes(d[10]);
    // Counting stops one frame over the limit, which is enough for imageHeaderWithinLimits to
    // refuse the picture.
    while (at < n && h.frames <= kMaxImageFrames) {
        const unsigned char block = d[at++];
        if (block == 0x3B) break;
        if (block == 0x21) {
            // The extra 1 steps over the extension's label byte, which comes before its
            // sub-blocks.
            at = skipSubBlocks(d, n, at + 1);
        } else if (block == 0x2C) {
            if (at + 9 > n) break;
            // The nine descriptor bytes are left, top, width, height (two each) and flags, so the
            // sides are at 4 and 6 and the flags at 8.
            h.framePixels += static_cast<int64_t>(le16(d + at + 4)) * le16(d + at + 6);
            ++h.frames;
            at += 9 + colourTableBytes(d[at + 8]);
            // The toolkit's decoder overruns its tables for a code size outside 2 to 8.
            if (at < n && (d[at] < kMinGifCodeSize || d[at] > kMaxGifCodeSize)) h.damaged = true;
            at = skipSubBlocks(d, n, at + 1);
        }
    }
    return true;
}

std::vector<unsigned char> readFile(const char* path, bool& tooLarge) {
    tooLarge = false;
    std::vector<unsigned char> bytes;
    struct stat info;
    // Only regular files are read; a directory or a pipe has no size to rely on. An empty result
    // stands for failure.
    if (!path || stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return bytes;
    if (info.st_size > kMaxEncodedImageBytes) {
        tooLarge = true;
        return bytes;
    }
    std::ifstream in(path, std::ios::binary);
    bytes.resize(static_cast<size_t>(info.st_size));
    // A file that became shorter since stat gives a failed read, and a partial picture is not
    // passed on.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) bytes.clear();
    return bytes;
}

bool decodeStill(const unsigned char* data, size_t size, wxBitmapType type, ZUDecodedImage& out) {
    wxMemoryInputStream stream(data, size);
    wxImage image;
    if (!image.LoadFile(stream, type) || !image.IsOk()) return false;
    out.width = image.GetWidth();
    out.height = image.GetHeight();
    out.frames.push_back(image);
    return true;
}

bool decodeGifFrames(const unsigned char* data, size_t size, ZUDecodedImage& out) {
    wxMemoryInputStream stream(data, size);
    wxGIFDecoder decoder;
    if (decoder.LoadGIF(stream) != wxGIF_OK || decoder.GetFrameCount() == 0) return false;
    out.width = decoder.GetAnimationSize().GetWidth();
    out.height = decoder.GetAnimationSize().GetHeight();
    for (unsigned int i = 0; i < decoder.GetFrameCount(); ++i) {
        out.frames.emplace_back();
        // Each frame keeps its own size, which may be smaller than the animation size stored in
        // out.
        decoder.ConvertToImage(i, &out.frames.back());
    }
    out.animation = true;
    return true;
}

}  // namespace

bool readImageHeader(const unsigned char* data, size_t size, ZUImageHeader& header) {
    header = ZUImageHeader{};
    if (!data) return false;
    // The signatures exclude each other, so at most one reader accepts the data and their order
    // does not affect the result.
    if (!readPng(data, size, header) && !readJpeg(data, size, header) && !readGif(data, size, header) &&
        !readBmp(data, size, header)) {
        header = ZUImageHeader{};
        return false;
    }
    if (header.type != wxBITMAP_TYPE_GIF) {
        header.frames = 1;
        header.framePixels = static_cast<int64_t>(header.width) * header.height;
    }
    return true;
}

bool imageHeaderWithinLimits(const ZUImageHeader& header, const char* what) {
    const int64_t pixels = static_cast<int64_t>(header.width) * header.height;
    // The order matters: the sides and the frame count are checked first, so the product with the
    // frame count cannot overflow. A GIF of 1000x1000 passes with 33 frames, but 34 make
    // 34,000,000 pixels, over the limit of 33,554,432. A GIF with no frame found counts as one
    // here.
    const bool fits = header.width > 0 && header.height > 0 && header.width <= kMaxImageSide &&
                      header.height <= kMaxImageSide && header.frames <= kMaxImageFrames &&
                      pixels * std::max(header.frames, 1) <= kMaxImagePixels && header.framePixels <= kMaxImagePixels;
    if (!fits)
        ZULOG("error: picture %s of %dx%d pixels in %d frames is outside the limits (%d pixels a side, %lld in all)",
              what, header.width, header.height, header.frames, kMaxImageSide, static_cast<long long>(kMaxImagePixels));
    return fits;
}

bool decodeImage(const unsigned char* data, size_t size, bool animated, ZUDecodedImage& out, const char* what) {
    out = ZUDecodedImage{};
    ZUImageHeader header;
    if (!readImageHeader(data, size, header)) {
        ZULOG("error: picture %s is not a PNG, JPEG, GIF or BMP picture", what);
        return false;
    }
    if (header.damaged) {
        ZULOG("error: picture %s is damaged", what);
        return false;
    }
    if (!imageHeaderWithinLimits(header, what)) return false;
    wxLogNull quiet;
    if (header.type == wxBITMAP_TYPE_GIF && animated && decodeGifFrames(data, size, out)) return true;
    out = ZUDecodedImage{};
    return decodeStill(data, size, header.type, out);
}

bool decodeImageFile(const char* path, bool animated, ZUDecodedImage& out) {
    out = ZUDecodedImage{};
    bool tooLarge = false;
    const std::vector<unsigned char> bytes = readFile(path, tooLarge);
    const std::string what = std::string("'") + (path ? path : "") + "'";
    if (tooLarge) {
        ZULOG("error: picture %s is larger than %lld bytes", what.c_str(),
              static_cast<long long>(kMaxEncodedImageBytes));
        return false;
    }
    // A missing, unreadable or empty file ends here without a log line; the caller reports it if
    // it matters.
    return !bytes.empty() && decodeImage(bytes.data(), bytes.size(), animated, out, what.c_str());
}
