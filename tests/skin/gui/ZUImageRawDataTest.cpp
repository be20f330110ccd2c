/*
 * Checks the decoder that turns picture files and memory blocks into raw pixel buffers: byte
 * layout, animation frames, rescaling, and refusal of broken or oversized input. Small builders
 * write GIF, PNG and JPEG bytes by hand, so a few bytes can announce a huge picture or an exact
 * frame layout. File tests go through decode(), which stores its results in the fixture, and
 * TearDown frees the buffers. Failures are judged by the cleared outputs and by the captured log
 * text.
 */
#include "LogCapture.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "skin/gui/ZUImageRawData.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using dravik::test::LogCapture;
using dravik::test::TempDir;
using dravik::test::writeTextFile;

struct Rgba {
    unsigned char r, g, b, a;
};

// A 3 x 2 picture whose pixels all differ; alpha 255 everywhere when withAlpha is false.
const std::vector<Rgba> kPixels = {
    {255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0}, {10, 20, 30, 40}, {200, 100, 50, 255}, {1, 2, 3, 4},
};

// Pixel i goes to column i % 3 and row i / 3, the same row-by-row order in which the layout test
// reads the buffer back.
wxImage makeImage(bool withAlpha) {
    wxImage image(3, 2);
    if (withAlpha) image.InitAlpha();
    for (int i = 0; i < 6; ++i) {
        image.SetRGB(i % 3, i / 3, kPixels[i].r, kPixels[i].g, kPixels[i].b);
        if (withAlpha) image.SetAlpha(i % 3, i / 3, kPixels[i].a);
    }
    return image;
}

class ImageRawDataTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Handlers are global to the program, so they are added only if no PNG handler is
        // registered yet.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
    }
    void TearDown() override {
        // The frame array is read up to index 1 even for a single picture, so it needs at least
        // two entries, with null in an unused one; delete[] on null does nothing.
        if (frames)
            for (int i = 0; i < std::max(frameCount, 2); ++i)
                delete[] frames[i];
        delete[] frames;
    }

    bool decode(const std::string& path, bool forceRGBA = false, bool swapRB = false, bool padRows = false) {
        // Note the order: row padding comes before forced RGBA, and the red and blue swap goes
        // last, unlike in this helper's own parameters.
        return getImageRawData(path.c_str(), padRows, forceRGBA, frames, frameCount, hasAlpha, width, height, swapRB);
    }

    TempDir dir;
    unsigned char** frames = nullptr;
    // The start values are ones a failed decode must not leave behind, so the tests can see that
    // it resets its outputs.
    int frameCount = -1, width = -1, height = -1;
    bool hasAlpha = true;
};

TEST_F(ImageRawDataTest, PngLayoutsAndSwappedRedBlue) {
    struct Case {
        const char* what;
        bool alphaInFile, forceRGBA, swapRB;
    };
    const Case cases[] = {
        {"alpha gives RGBA", true, false, false},        {"alpha, swapped", true, false, true},
        {"no alpha gives RGB", false, false, false},     {"no alpha, swapped", false, false, true},
        {"no alpha forced to RGBA", false, true, false},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(std::string(c.what) + ".png");
        ASSERT_TRUE(makeImage(c.alphaInFile).SaveFile(path, wxBITMAP_TYPE_PNG));
        ASSERT_TRUE(decode(path, c.forceRGBA, c.swapRB)) << c.what;
        ASSERT_EQ(frameCount, 1);
        EXPECT_EQ(width, 3);
        EXPECT_EQ(height, 2);
        // Alpha in the file or the force flag alone is enough for four bytes a pixel; otherwise
        // pixels are packed three bytes apart.
        const bool rgba = c.alphaInFile || c.forceRGBA;
        EXPECT_EQ(hasAlpha, rgba) << c.what;
        const int bpp = rgba ? 4 : 3;
        for (int i = 0; i < 6; ++i) {
            const unsigned char* p = frames[0] + i * bpp;
            const Rgba& want = kPixels[i];
            // With the swap, red and blue trade places at offsets 0 and 2, while green and alpha
            // stay where they are.
            EXPECT_EQ(p[c.swapRB ? 2 : 0], want.r) << c.what << " pixel " << i;
            EXPECT_EQ(p[1], want.g) << c.what << " pixel " << i;
            EXPECT_EQ(p[c.swapRB ? 0 : 2], want.b) << c.what << " pixel " << i;
            if (rgba) {
                EXPECT_EQ(p[3], c.alphaInFile ? want.a : 255) << c.what << " pixel " << i;
            }
        }
        // The buffer always has room for 4 bytes a pixel; the RGB layout leaves the tail zero.
        for (int i = 6 * bpp; i < 6 * 4; ++i)
            EXPECT_EQ(frames[0][i], 0) << c.what << " byte " << i;
        // Frees this case's buffers before the next decode overwrites the pointer. It must then be
        // set to null, because the fixture calls TearDown again after the test and would free them
        // twice.
        TearDown();
        frames = nullptr;
    }
}

// Image data of one GIF frame: a clear code before every pixel keeps every code 3 bits wide,
// so no compression table is needed to write it.
std::string gifPixels(const std::vector<int>& indexes) {
    std::vector<int> codes;
    for (int index : indexes) {
        codes.push_back(4);  // clear
        codes.push_back(index);
    }
    codes.push_back(5);  // end
    std::string packed;
    unsigned bits = 0, count = 0;
    for (int code : codes) {
        // Codes are packed from the lowest bit up. Indexes {2, 2} become codes 4, 2, 4, 2, 5,
        // which is the 15-bit number 0x5514, written as bytes 0x14 and 0x55.
        bits |= static_cast<unsigned>(code) << count;
        count += 3;
        while (count >= 8) {
            packed += static_cast<char>(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
    }
    if (count) packed += static_cast<char>(bits & 0xFF);
    // The leading 2 is the minimum code size, which makes 4 the clear code and 5 the end code. The
    // data goes out as one sub-block with a one-byte length, so packed may hold at most 255 bytes,
    // which is 339 pixels; the zero byte ends the block list.
    return std::string("\x02", 1) + static_cast<char>(packed.size()) + packed + std::string("\0", 1);
}

// GIF stores 16-bit numbers low byte first: 16384 is 0x4000 and becomes 00 40.
std::string le16(int v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// A 4 x 2 animation: frame 1 blue with one transparent (palette index 1) pixel, frame 2 a
// 2 x 1 green strip at (1, 1).
std::string twoFrameGif() {
    // The low three bits of 0xF1 are 1, giving a palette of 2^(1 + 1) = 4 colours, so 12 palette
    // bytes must follow. Strings with zero bytes need an explicit length, or they would end at the
    // first zero.
    std::string gif = "GIF89a" + le16(4) + le16(2) + "\xF1" + std::string("\0\0", 2);
    gif += std::string(
        "\0\0\xC8"
        "\xFF\0\xFF"
        "\0\xC8\0"
        "\0\0\0",
        12);                                                    // blue, magenta, green, black
    // This extension applies to the next frame only, so the second frame has no transparent index.
    gif += std::string("\x21\xF9\x04\x01\x0A\x00\x01\x00", 8);  // index 1 is transparent
    gif += "\x2C" + le16(0) + le16(0) + le16(4) + le16(2) + std::string("\0", 1);
    gif += gifPixels({1, 0, 0, 0, 0, 0, 0, 0});
    gif += "\x2C" + le16(1) + le16(1) + le16(2) + le16(1) + std::string("\0", 1);
    gif += gifPixels({2, 2});
    return gif + ";";
}

TEST_F(ImageRawDataTest, TwoFrameGifGivesTwoBuffersWithTransparency) {
    const std::string path = dir.file("two.gif");
    writeTextFile(path, twoFrameGif());
    ASSERT_TRUE(decode(path, false, true));
    ASSERT_EQ(frameCount, 2);
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 2);
    EXPECT_TRUE(hasAlpha) << "transparency and a narrower frame need RGBA for every frame";
    ASSERT_NE(frames[0], nullptr);
    ASSERT_NE(frames[1], nullptr);
    // Swapped: blue first. The transparent pixel is all zero.
    EXPECT_EQ(std::vector<int>(frames[0], frames[0] + 12),
              (std::vector<int>{0, 0, 0, 0, 200, 0, 0, 255, 200, 0, 0, 255}));
    // The narrower frame sits at the top-left, rows packed at its own width; the rest stays zero.
    EXPECT_EQ(std::vector<int>(frames[1], frames[1] + 12),
              (std::vector<int>{0, 200, 0, 255, 0, 200, 0, 255, 0, 0, 0, 0}));
    // Both buffers have the size of the whole animation, 4 x 2 x 4 = 32 bytes, so index 31 is
    // valid even though the second frame fills just 8.
    EXPECT_EQ(frames[1][4 * 2 * 4 - 1], 0);
}

TEST_F(ImageRawDataTest, BrokenMissingAndOversizedFilesAreErrors) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"broken.png", "\x89PNG\r\n\x1a\n this is not a picture"},
        {"noframes.gif", "GIF89a\x04\x00\x02\x00\x00\x00\x00;"},
        {"truncated.gif", "GIF89a\x04\x00\x02\x00\x80\x00\x00\xff\x00\xff"},
        {"empty.jpg", ""},
        // A code size the toolkit's decoder would overrun its tables with.
        {"codesize.gif", std::string("GIF89a\x04\x00\x02\x00\x00\x00\x00\x2C\0\0\0\0\x04\0\x02\0\0\x40\x01\0\0;", 28)},
    };
    for (const Case& c : cases) {
        // A capture for each case, so a message from an earlier file cannot satisfy the search.
        LogCapture log;
        const std::string path = dir.file(c.name);
        writeTextFile(path, c.bytes);
        EXPECT_FALSE(decode(path)) << c.name;
        EXPECT_EQ(frames, nullptr);
        EXPECT_EQ(frameCount, 0);
        EXPECT_EQ(width, 0);
        EXPECT_EQ(height, 0);
        EXPECT_FALSE(hasAlpha);
        EXPECT_NE(log.text().find("NOT loaded image '" + path + "'"), std::string::npos) << c.name;
    }
    EXPECT_FALSE(decode(dir.file("missing.png")));

    LogCapture log;
    const std::string wide = dir.file("wide.png");
    // One pixel over the side limit with a height of 1, so the side must be what gets refused and
    // not the area.
    ASSERT_TRUE(wxImage(kMaxImageSide + 1, 1).SaveFile(wide, wxBITMAP_TYPE_PNG));
    EXPECT_FALSE(decode(wide));
    EXPECT_EQ(width, 0);
    EXPECT_NE(log.text().find("outside"), std::string::npos);
}

// A GIF whose screen and every frame are as large as told, each frame holding one pixel's data.
std::string hugeGif(int side, int frames) {
    // The flag byte 0x80 announces a two-colour palette, which is the six zero bytes. The file
    // stays tiny because each frame carries the data of a single pixel, whatever size it claims.
    std::string gif = "GIF89a" + le16(side) + le16(side) + std::string("\x80\0\0", 3) + std::string(6, '\0');
    for (int i = 0; i < frames; ++i)
        gif += "\x2C" + le16(0) + le16(0) + le16(side) + le16(side) + std::string("\0", 1) + gifPixels({0});
    return gif + ";";
}

// PNG stores numbers high byte first: 20000 is 0x4E20 and becomes 00 00 4E 20.
std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A PNG whose header announces the size, followed by the start of its pixel data.
std::string hugePng(uint32_t width, uint32_t height) {
    // 13 is the length of the header chunk: two 4-byte sizes and five bytes of format fields.
    std::string png =
        "\x89PNG\r\n\x1a\n" + be32(13) + "IHDR" + be32(width) + be32(height) + std::string("\x08\x02\0\0\0", 5);
    png += be32(0);  // the check sum is not read before the size
    const std::string idat = std::string("\x78\x9c", 2) + std::string(64, '\0');
    return png + be32(static_cast<uint32_t>(idat.size())) + "IDAT" + idat + be32(0);
}

// A baseline JPEG header with the frame size and nothing after.
std::string hugeJpeg(int width, int height) {
    // A JPEG frame header gives the height before the width, each high byte first; the narrowing
    // cast keeps the low byte.
    return std::string("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\xC0\x00\x0B\x08", 13) + char(height >> 8) + char(height) +
           char(width >> 8) + char(width) + std::string("\x01\x01\x11\x00\xFF\xD9", 6);
}

// Each is refused from its header, before any pixel is decoded: decoding any of them takes
// from hundreds of megabytes to many gigabytes.
TEST_F(ImageRawDataTest, PicturesOverTheLimitsAreRefusedBeforeDecoding) {
    // The height field is the two's complement of 30000, so the size check has to work with its
    // magnitude: a plain upper bound would let a negative number through.
    std::string bmp = "BM" + std::string(12, '\0') + std::string("\x28\0\0\0", 4) + std::string("\x30\x75\0\0", 4) +
                      std::string("\xD0\x8A\xFF\xFF", 4) + std::string(30, '\0');  // 30000 x -30000
    // The cases go over in different ways: wide.png has just 20000 pixels but a long side, while
    // many.gif has modest frames of 1024 x 1024 that add up to 41,943,040 pixels over 40 frames.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"frames.gif", hugeGif(16384, 8)},     {"side.gif", hugeGif(65535, 1)},
        {"one.gif", hugeGif(8192, 1)},         {"many.gif", hugeGif(1024, 40)},
        {"cover.png", hugePng(16000, 16000)},  {"wide.png", hugePng(20000, 1)},
        {"cover.jpg", hugeJpeg(20000, 20000)}, {"bottom-up.bmp", bmp},
    };
    for (const auto& c : cases) {
        LogCapture log;
        const std::string path = dir.file(c.name);
        writeTextFile(path, c.bytes);
        EXPECT_FALSE(decode(path)) << c.name;
        EXPECT_EQ(frames, nullptr);
        EXPECT_NE(log.text().find("outside the limits"), std::string::npos) << c.name << "\n" << log.text();

        unsigned char* pixels = nullptr;
        int byteSize = -1;
        // The same bytes from memory, with a rescale to 64 x 64: the small target must not excuse
        // the announced source size, because the source would have to be decoded first.
        EXPECT_FALSE(getImageRawData(c.bytes.data(), static_cast<int>(c.bytes.size()), false, false, pixels, hasAlpha,
                                     width, height, byteSize, 64, 64, false))
            << c.name;
        EXPECT_EQ(pixels, nullptr);
    }
    // Formats whose header is not read here are refused, whatever size they announce.
    LogCapture log;
    // This one is refused for its type and not for its size, hence the different log message.
    const std::string pnm = dir.file("picture.pnm");
    writeTextFile(pnm, "P6 60000 60000 255\n");
    EXPECT_FALSE(decode(pnm));
    EXPECT_NE(log.text().find("is not a PNG, JPEG, GIF or BMP picture"), std::string::npos) << log.text();
}

TEST_F(ImageRawDataTest, MemoryImagesRescaleAndFail) {
    wxMemoryOutputStream out;
    ASSERT_TRUE(wxImage(500, 500).SaveFile(out, wxBITMAP_TYPE_PNG));
    std::vector<char> encoded(out.GetSize());
    out.CopyTo(encoded.data(), encoded.size());

    unsigned char* pixels = nullptr;
    int byteSize = -1;
    ASSERT_TRUE(getImageRawData(encoded.data(), static_cast<int>(encoded.size()), false, false, pixels, hasAlpha, width,
                                height, byteSize, 256, 256, false));
    EXPECT_EQ(width, 256);
    EXPECT_EQ(height, 256);
    // 256 x 256 x 4: the byte size counts four bytes a pixel even though this picture has no alpha
    // and is laid out as RGB.
    EXPECT_EQ(byteSize, 262144);
    EXPECT_FALSE(hasAlpha);
    // The caller owns the pixel buffer and must release it with delete[] before the variable is
    // reused.
    delete[] pixels;

    ASSERT_TRUE(getImageRawData(encoded.data(), static_cast<int>(encoded.size()), false, true, pixels, hasAlpha, width,
                                height, byteSize, -1, 256, false));
    EXPECT_EQ(width, 500) << "one rescale side of -1 keeps the size";
    EXPECT_TRUE(hasAlpha);
    // The source has no alpha, so forcing RGBA has to fill in opaque values; offset 3 is the alpha
    // of the first pixel.
    EXPECT_EQ(pixels[3], 255);
    delete[] pixels;

    LogCapture log;
    // The first 40 bytes hold the 8-byte signature and the 25-byte header chunk, so the size is
    // readable but the pixel data is cut off. pixels still holds the address freed above, so a
    // failing call must overwrite it with null and not free it.
    EXPECT_FALSE(
        getImageRawData(encoded.data(), 40, false, false, pixels, hasAlpha, width, height, byteSize, -1, -1, false));
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(byteSize, 0);
    // A null block is refused whatever length comes with it.
    EXPECT_FALSE(getImageRawData(nullptr, 10, false, false, pixels, hasAlpha, width, height, byteSize, -1, -1, false));
    EXPECT_NE(log.text().find("NOT loaded image from memory stream"), std::string::npos);
}

}  // namespace
