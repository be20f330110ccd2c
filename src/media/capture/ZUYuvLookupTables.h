#pragma once
// The software conversion of 8-bit 4:2:2 pictures (Cb Y0 Cr Y1) to RGB: three tables of
// ITU-R BT.601 in 8-bit fixed point, so each pixel costs three table reads and no
// multiplication. About 16.9 MB, built once by the constructor.
//
// Thread: built on one thread, then read-only (the capture thread converts).

#include <cstdint>
#include <memory>

class ZUYuvLookupTables {
public:
    ZUYuvLookupTables();

    uint8_t red(int y, int cr) const { return r_[y << 8 | cr]; }
    uint8_t green(int y, int cb, int cr) const { return g_[y << 16 | cb << 8 | cr]; }
    uint8_t blue(int y, int cb) const { return b_[y << 8 | cb]; }

    // Converts width x height pixels whose rows start rowBytes apart into tightly packed
    // 3-byte pixels: blue, green, red with blueFirst, else red, green, blue. An odd width
    // takes its last pixel from a group whose second half is not read.
    void convert(const uint8_t* source, int rowBytes, int width, int height, uint8_t* out, bool blueFirst) const;

private:
    std::unique_ptr<uint8_t[]> r_;
    std::unique_ptr<uint8_t[]> g_;
    std::unique_ptr<uint8_t[]> b_;
};
