/*
 * Fills the three colour tables once, then converts pictures row by row through table reads. Each
 * group of four bytes holds two pixels that share one Cb and one Cr, so a row is walked in pairs,
 * with a lone last pixel handled after the loop.
 */
#include "media/capture/ZUYuvLookupTables.h"

namespace {

constexpr int kLevels = 256;

uint8_t clampByte(int32_t value) {
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// The byte order is a template argument, so it is chosen once per row rather than tested for each
// pixel.
template <bool BlueFirst>
void convertRow(const ZUYuvLookupTables& t, const uint8_t* in, int width, uint8_t* out) {
    auto put = [&](int y, int cb, int cr) {
        const uint8_t r = t.red(y, cr), g = t.green(y, cb, cr), b = t.blue(y, cb);
        out[0] = BlueFirst ? b : r;
        out[1] = g;
        out[2] = BlueFirst ? r : b;
        out += 3;
    };
    int x = 0;
    for (; x + 1 < width; x += 2, in += 4) {
        put(in[1], in[0], in[2]);
        put(in[3], in[0], in[2]);
    }
    if (x < width) put(in[1], in[0], in[2]);
}

}  // namespace

ZUYuvLookupTables::ZUYuvLookupTables()
    : r_(new uint8_t[kLevels * kLevels]),
      g_(new uint8_t[kLevels * kLevels * kLevels]),
      b_(new uint8_t[kLevels * kLevels]) {
    for (int32_t y = 0; y < kLevels; y++)
        for (int32_t c = 0; c < kLevels; c++) {
            r_[y << 8 | c] = clampByte((256 * y + 359 * c - 46208) >> 8);
            // With y 100 and c 200: 25600 + 90800 - 58112 = 58288, and shifted right by 8 that is
            // 227. Results outside 0 to 255 are clamped, not wrapped.
            b_[y << 8 | c] = clampByte((256 * y + 454 * c - 58112) >> 8);
            for (int32_t cr = 0; cr < kLevels; cr++)
                g_[y << 16 | c << 8 | cr] = clampByte((256 * y - 88 * c - 183 * cr + 34688) >> 8);
        }
}

void ZUYuvLookupTables::convert(const uint8_t* source, int rowBytes, int width, int height, uint8_t* out,
                                bool blueFirst) const {
    for (int row = 0; row < height; row++) {
        const uint8_t* in = source + static_cast<size_t>(row) * rowBytes;
        uint8_t* line = out + static_cast<size_t>(row) * width * 3;
        if (blueFirst)
            convertRow<true>(*this, in, width, line);
        else
            convertRow<false>(*this, in, width, line);
    }
}
