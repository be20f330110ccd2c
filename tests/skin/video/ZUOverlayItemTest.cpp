// Overlay items without a GPU: pictures and texts prepared into pixel buffers, alignment,
// and the drawing and animation of items through recording textures.

#include "LogCapture.h"
#include "OverlayTestSupport.h"
#include "RecordingTexture.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "ToolRunner.h"
#include "skin/video/overlays/ZUOverlayItem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace dravik::test;

// Prepares overlay pictures and texts into pixel buffers and checks their size, byte layout and
// alpha, then draws them through textures that record calls instead of using a GPU. The helpers
// fill in an item's fields and pass it to loadOverlayItemDataFromDisk, which serves both kinds,
// and PreparedItem frees the result when it goes out of scope. The drawing tests hand such an item
// to displayOverlayItem, which makes textures, advances frames and steps animations, and then look
// at the recorded calls. The image handlers have to be registered before a picture is saved or
// loaded, which the fixture does once per suite.
struct PreparedItem {
    TOverlayItem item;
    ~PreparedItem() {
        // The item is a member and not a heap object, so the last argument is 0. The freeing test
        // passes 1 for an item made with new and finds its pointer null afterwards.
        TOverlayItem* p = &item;
        freeOverlayItem(&p, 0, 1, 1, 0);
    }
};

// For a picture the item's text field carries the file path. A failed load is not reported here;
// callers see it as null buffers and a texture count of 0.
std::unique_ptr<PreparedItem> picture(const std::string& path) {
    auto prepared = std::make_unique<PreparedItem>();
    prepared->item.kind = kOverlayPicture;
    copyOverlayText(prepared->item.text, kOverlayTextBytes, path.c_str());
    loadOverlayItemDataFromDisk(&prepared->item, 0, 0);
    return prepared;
}

// Colours run from 0 to 1. The size goes in unchecked, which lets a test ask for size 0.
std::unique_ptr<PreparedItem> text(const char* words, int size, float r, float g, float b) {
    auto prepared = std::make_unique<PreparedItem>();
    TOverlayItem& item = prepared->item;
    item.kind = kOverlayText;
    item.fontSize = size;
    item.red = r, item.green = g, item.blue = b;
    copyOverlayText(item.text, kOverlayTextBytes, words);
    copyOverlayText(item.fontName, kOverlayFontBytes, "Arial");
    loadOverlayItemDataFromDisk(&item, 0, 0);
    return prepared;
}

// Rows follow each other without padding: pixel (5, 5) of a 64-wide, three-byte picture starts at
// byte (5 * 64 + 5) * 3 = 975. Coordinates are not checked, and the pointer is good only while the
// item keeps its buffers.
const unsigned char* pixel(const TOverlayItem& item, int frame, int x, int y) {
    const int bytes = item.fourBytesPerPixel ? 4 : 3;
    return item.buffers[frame] + (static_cast<size_t>(y) * item.pixelWidth + x) * bytes;
}

class OverlayItems : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initOverlayImageHandlers(); }
    TempDir dir;
};

TEST_F(OverlayItems, StillPicturesAreScaledToTheirGpuShape) {
    wxImage alpha = solidImage(1500, 40, 10, 20, 30);
    alpha.InitAlpha();
    // One translucent pixel among opaque ones gives this picture real alpha. At 1500 wide it also
    // exceeds the 1024 that the opaque JPEG is scaled down to.
    alpha.SetAlpha(3, 3, 7);
    ASSERT_TRUE(saveImage(solidImage(1030, 771, 200, 100, 50), dir.file("wide.jpg"), wxBITMAP_TYPE_JPEG));
    ASSERT_TRUE(saveImage(solidImage(2, 2, 0, 0, 255), dir.file("tiny.png"), wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(saveImage(alpha, dir.file("alpha.png"), wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(saveImage(solidImage(64, 48, 1, 2, 3), dir.file("plain.png"), wxBITMAP_TYPE_PNG));
    struct Case {
        const char* file;
        int width, height, fourBytes;
    } cases[] = {
        // 1030 x 771 -> 1024 x 767 (766.51 rounded) -> multiples of 4.
        {"wide.jpg", 1024, 764, 0},
        // Never below 4 pixels a side.
        {"tiny.png", 4, 4, 0},
        // Pictures with alpha keep their width.
        {"alpha.png", 1500, 40, 1},
        {"plain.png", 64, 48, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto prepared = picture(dir.file(c.file));
        const TOverlayItem& item = prepared->item;
        EXPECT_EQ(item.pixelWidth, c.width);
        EXPECT_EQ(item.pixelHeight, c.height);
        EXPECT_EQ(item.fourBytesPerPixel, c.fourBytes);
        ASSERT_EQ(item.bufferCount, 1);
        ASSERT_NE(item.buffers[0], nullptr);
    }
    // Three-byte pictures are stored blue first.
    auto plain = picture(dir.file("plain.png"));
    const unsigned char* p = pixel(plain->item, 0, 5, 5);
    EXPECT_EQ(p[0], 3);
    EXPECT_EQ(p[1], 2);
    EXPECT_EQ(p[2], 1);
}

TEST_F(OverlayItems, UnreadablePicturesPrepareNothing) {
    writeTextFile(dir.file("broken.png"), "not a picture");
    writeTextFile(dir.file("broken.gif"), "GIF89a");
    // Three ways to fail: contents that are no image, a file that was never written, and a GIF
    // that ends after its signature.
    for (const std::string& path : {dir.file("broken.png"), dir.file("missing.jpg"), dir.file("broken.gif")}) {
        auto prepared = picture(path);
        EXPECT_EQ(prepared->item.buffers, nullptr);
        EXPECT_EQ(prepared->item.textureCount, 0);
    }
}

// 62 bytes that announce a 65535 x 65535 animation: refused from the header, nothing decoded.
TEST_F(OverlayItems, APictureOverTheSizeLimitsIsRefusedUnread) {
    // GIF stores its sizes low byte first.
    auto le16 = [](int v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
    // The lengths are spelled out because these pieces contain zero bytes, at which a plain
    // literal would end.
    std::string gif = "GIF89a" + le16(65535) + le16(65535) + std::string("\x80\0\0", 3) + std::string(6, '\0');
    gif += "\x2C" + le16(0) + le16(0) + le16(65535) + le16(65535) + std::string("\0\x02\x02\x4C\x01\0;", 7);
    writeTextFile(dir.file("bomb.gif"), gif);
    LogCapture log;
    auto prepared = picture(dir.file("bomb.gif"));
    EXPECT_EQ(prepared->item.buffers, nullptr);
    EXPECT_EQ(prepared->item.textureCount, 0);
    // An undecodable file leaves the same empty item, so only the log message shows that the size
    // limits caused the refusal.
    EXPECT_NE(log.text().find("outside the limits"), std::string::npos) << log.text();
}

TEST_F(OverlayItems, GifTransparencyBecomesAlpha) {
    // The left half is the mask colour.
    wxImage masked = solidImage(8, 8, 0, 200, 0);
    masked.SetRGB(wxRect(0, 0, 4, 8), 1, 2, 3);
    masked.SetMaskColour(1, 2, 3);
    ASSERT_TRUE(saveGif({masked, masked}, dir.file("masked.gif")));
    auto prepared = picture(dir.file("masked.gif"));
    const TOverlayItem& item = prepared->item;
    ASSERT_EQ(item.textureCount, 2);
    ASSERT_EQ(item.fourBytesPerPixel, 1);
    // Columns 0 to 3 are masked, so x = 1 has to be clear and x = 6 opaque.
    EXPECT_EQ(pixel(item, 0, 1, 1)[3], 0);
    EXPECT_EQ(pixel(item, 1, 1, 1)[3], 0) << "in every frame";
    EXPECT_EQ(pixel(item, 0, 6, 1)[3], 255);
    EXPECT_NEAR(pixel(item, 0, 6, 1)[1], 200, 4) << "green, after the palette";
}

// The encoder stores only what changed: frames after the first are smaller rectangles, which the
// toolkit fills with magenta where they are transparent.
TEST_F(OverlayItems, AnOpaqueGifKeepsItsFirst300FramesWithTheMagentaOfPartialFramesCutOut) {
    // One frame more than the item keeps, so the texture count shows that the rest was dropped.
    ASSERT_TRUE(runProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc=s=16x16:r=25", "-frames:v", "301", dir.file("long.gif")}));
    auto prepared = picture(dir.file("long.gif"));
    const TOverlayItem& item = prepared->item;
    ASSERT_EQ(item.textureCount, kOverlayMaxFrames);
    EXPECT_EQ(item.bufferCount, kOverlayMaxFrames);
    EXPECT_EQ(item.pixelWidth, 16);
    // The source is opaque, yet the item needs an alpha byte for the parts cut out of later
    // frames.
    ASSERT_EQ(item.fourBytesPerPixel, 1);
    EXPECT_EQ(pixel(item, 0, 0, 0)[3], 255) << "the first frame is whole";
    int cut = 0, kept = 0;
    for (int i = 0; i < 16 * 16; i++) {
        const unsigned char* p = item.buffers[1] + i * 4;
        if (p[3] == 0) {
            // The OR is 0 only if all three colour bytes are, so no magenta remains under the zero
            // alpha.
            EXPECT_EQ(p[0] | p[1] | p[2], 0);
            cut++;
        } else {
            kept++;
        }
    }
    // Both kinds have to occur: a frame cut out entirely, or not at all, would get through the
    // loop unnoticed.
    EXPECT_GT(cut, 0);
    EXPECT_GT(kept, 0);
}

TEST_F(OverlayItems, TextIsOneColourWhoseAlphaIsTheGlyphCoverage) {
    auto prepared = text("Hello", 48, 1.0f, 0.5f, 0.0f);
    const TOverlayItem& item = prepared->item;
    ASSERT_EQ(item.textureCount, 1);
    // Lower bounds only, as the exact size depends on the fonts installed.
    ASSERT_GT(item.pixelWidth, 60);
    ASSERT_GT(item.pixelHeight, 30);
    int opaque = 0, clear = 0;
    for (int y = 0; y < item.pixelHeight; y++)
        for (int x = 0; x < item.pixelWidth; x++) {
            const unsigned char* p = pixel(item, 0, x, y);
            // Blue comes first: 0.0 gives 0, 0.5 gives 128 (127.5 rounded up) and 1.0 gives 255.
            // The colour holds even where alpha is 0.
            ASSERT_EQ(p[0], 0);
            ASSERT_EQ(p[1], 128);
            ASSERT_EQ(p[2], 255);
            // Each comparison adds 0 or 1. Partly covered edge pixels count as neither opaque nor
            // clear.
            opaque += p[3] == 255;
            clear += p[3] == 0;
        }
    EXPECT_GT(opaque, 20);
    EXPECT_GT(clear, 20);

    // An empty measurement prepares nothing.
    auto empty = text(" ", 0, 1, 1, 1);
    EXPECT_EQ(empty->item.textureCount, 0);
    EXPECT_EQ(empty->item.buffers, nullptr);
}

TEST_F(OverlayItems, TextLargerThanTheCanvasIsClipped) {
    auto prepared = text("A very long line of text at six hundred points", 600, 1, 1, 1);
    const TOverlayItem& item = prepared->item;
    ASSERT_EQ(item.textureCount, 1);
    // The line is too long and too tall at once, so one text checks both limits of the canvas.
    EXPECT_EQ(item.pixelWidth, 4096);
    EXPECT_EQ(item.pixelHeight, 512);
}

TEST_F(OverlayItems, LongTextsAndNamesAreCutAtACharacterBoundary) {
    char field[8];
    // Seven bytes fit beside the terminator. The first six end after one whole "é"; the seventh
    // would be half of the next, so that character is dropped entirely.
    copyOverlayText(field, sizeof field, "abcd\xC3\xA9\xC3\xA9");  // "abcdéé": 8 bytes
    EXPECT_STREQ(field, "abcd\xC3\xA9");
    // A shorter text over a longer one: the new terminator has to hide the bytes left from before.
    copyOverlayText(field, sizeof field, "abc");
    EXPECT_STREQ(field, "abc");
}

// Alignments measured in output pixels: a 1600 x 900 output, an item 225 pixels high whose
// picture is twice as wide as high (450 pixels), a margin of 18 pixels on every side.
TEST(OverlayAlignment, NineAlignmentsKeepTheMarginInPixels) {
    const double outW = 1600, outH = 900, itemW = 450, itemH = 225, m = 18;
    struct Case {
        int align;
        double cx, cy;  // expected centre in pixels, y upward
    } cases[] = {
        {0, outW / 2, outH / 2},
        {1, outW / 2, outH - m - itemH / 2},
        {2, outW - m - itemW / 2, outH - m - itemH / 2},
        {3, outW - m - itemW / 2, outH / 2},
        {4, outW - m - itemW / 2, m + itemH / 2},
        {5, outW / 2, m + itemH / 2},
        {6, m + itemW / 2, m + itemH / 2},
        {7, m + itemW / 2, outH / 2},
        {8, m + itemW / 2, outH - m - itemH / 2},
        {-1, 0.3 * outW, 0.7 * outH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.align);
        TOverlayItem item;
        item.align = c.align;
        item.x = 0.3, item.y = 0.7;
        // Height is a share of the output's height, here 225 / 900 = 0.25.
        item.height = itemH / outH;
        // Only the 2:1 shape matters here; the drawn width follows from it and the height, not
        // from these 200 pixels.
        item.pixelWidth = 200, item.pixelHeight = 100;
        // The margin is a share of the height, 0.02 * 900 = 18 pixels, and is kept at 18 pixels
        // sideways too. Alignment 4 thus puts the centre at x = 1600 - 18 - 225 = 1357 and y = 18
        // + 112.5 = 130.5.
        alignOverlayItem(&item, 16.0f / 9.0f, 0.02f);
        EXPECT_NEAR(item.x * outW, c.cx, 0.01);
        EXPECT_NEAR(item.y * outH, c.cy, 0.01);
    }
    // A picture size not known yet leaves the item where it is.
    TOverlayItem unknown;
    unknown.align = 4;
    unknown.x = 0.3;
    alignOverlayItem(&unknown, 16.0f / 9.0f, 0.02f);
    EXPECT_EQ(unknown.x, 0.3);
}

// Items made in a test body are destroyed before the fixture's members, so the recording textures
// are still in place when an item frees its own.
class OverlayDrawing : public OverlayItems {
protected:
    RecordingTextureScope textures;
    // Draws without a page, in the normal pass; the 0 after freeze becomes 1 for the alternate
    // pass.
    void draw(TOverlayItem& item, double dt = 1.0 / 60, int freeze = 0) {
        displayOverlayItem(&item, nullptr, 1, nullptr, nullptr, 1600, 900, dt, freeze, 0, nullptr);
    }
};

TEST_F(OverlayDrawing, AnAnimatedGifAdvancesOneFramePerPass) {
    std::vector<wxImage> frames;
    for (int i = 0; i < 20; i++)
        frames.push_back(solidImage(8, 8, static_cast<unsigned char>(i * 10), 0, 0));
    ASSERT_TRUE(saveGif(frames, dir.file("twenty.gif")));
    auto prepared = picture(dir.file("twenty.gif"));
    ASSERT_EQ(prepared->item.textureCount, 20);
    // Two full rounds of 20 and five passes more, so the last one, pass 44, shows texture 4.
    for (int pass = 0; pass < 45; pass++)
        draw(prepared->item);
    const auto uploads = RecordingTexture::callsOf("initWithOrRefreshData");
    EXPECT_EQ(uploads.size(), 20u) << "textures are made once";
    const auto draws = RecordingTexture::callsOf("drawFull");
    ASSERT_EQ(draws.size(), 45u);
    for (int pass = 0; pass < 45; pass++)
        ASSERT_EQ(draws[pass].texture, prepared->item.textures[pass % 20]) << pass;
    // Frozen passes neither advance nor make textures.
    draw(prepared->item, 1.0 / 60, 1);
    draw(prepared->item, 1.0 / 60, 1);
    const auto frozen = RecordingTexture::callsOf("drawFull");
    // The record keeps growing: entries 45 and 46 are the two frozen passes that follow the 45
    // above.
    EXPECT_EQ(frozen[45].texture, frozen[46].texture);
}

TEST_F(OverlayDrawing, ItemsAreDrawnAtTheirPlaceSizeRotationAndOpacity) {
    auto prepared = text("Hi", 48, 1, 1, 1);
    TOverlayItem& item = prepared->item;
    item.x = 0.75, item.y = 0.25, item.height = 0.1, item.rotation = 30, item.opacity = 0.5;
    TOverlayPage page;
    page.opacity = 0.5;
    displayOverlayItem(&item, &page, 1, nullptr, nullptr, 1600, 900, 0.02, 0, 0, nullptr);
    const auto draws = RecordingTexture::callsOf("drawFull");
    ASSERT_EQ(draws.size(), 1u);
    // Places from 0 to 1 become -1 to 1: 0.75 * 2 - 1 = 0.5, and 0.25 * 2 - 1 = -0.5.
    EXPECT_FLOAT_EQ(draws[0].dstX, 0.5f);
    EXPECT_FLOAT_EQ(draws[0].dstY, -0.5f);
    const double pictureAspect = static_cast<double>(item.pixelWidth) / item.pixelHeight;
    // The width is corrected for the output's shape: a picture twice as wide as high would get 0.1
    // * 2 * 900 / 1600 = 0.1125.
    EXPECT_NEAR(draws[0].scaleX, 0.1 * pictureAspect * 900 / 1600, 1e-5);
    EXPECT_FLOAT_EQ(draws[0].scaleY, 0.1f);
    EXPECT_FLOAT_EQ(draws[0].angle, 30);
    // The opacities of item and page multiply: 0.5 * 0.5.
    EXPECT_FLOAT_EQ(draws[0].alpha, 0.25f);

    // Shown only for the alternate pass, and hidden in the normal one.
    item.visibility = kOverlayShownAlternate;
    // The count staying at 1 shows that the normal pass drew nothing.
    draw(item);
    EXPECT_EQ(RecordingTexture::callsOf("drawFull").size(), 1u);
    displayOverlayItem(&item, nullptr, 1, nullptr, nullptr, 1600, 900, 0.02, 0, 1, nullptr);
    EXPECT_EQ(RecordingTexture::callsOf("drawFull").size(), 2u);
}

TEST_F(OverlayDrawing, AnimationStepsTheFlaggedPropertiesByTheirShareOfTheDuration) {
    auto prepared = text("Hi", 48, 1, 1, 1);
    TOverlayItem& item = prepared->item;
    item.duration = 1000;
    item.animate[kAnimX] = 1;
    item.animate[kAnimRotation] = 1;
    // Start and end only give the distance to cover. A step of 0.1 s out of 1000 ms is a tenth, so
    // x moves by 0.05 from its current 0.5 and does not jump back to the start value; rotation
    // moves by 9.
    item.startValues[kAnimX] = 0, item.endValues[kAnimX] = 0.5f;
    item.startValues[kAnimRotation] = 0, item.endValues[kAnimRotation] = 90;
    item.x = 0.5;
    draw(item, 0.1);
    EXPECT_NEAR(item.x, 0.55, 1e-9);
    EXPECT_NEAR(item.rotation, 9, 1e-9);
    const auto draws = RecordingTexture::callsOf("drawFull");
    // The old x of 0.5 maps to 0; the stepped 0.55 would have given 0.1.
    EXPECT_FLOAT_EQ(draws[0].dstX, 0) << "position from before the step";
    EXPECT_FLOAT_EQ(draws[0].angle, 9) << "rotation from after it";
}

TEST_F(OverlayDrawing, FreeingDestroysEveryTextureAndBuffer) {
    std::vector<wxImage> frames(3, solidImage(8, 8, 9, 9, 9));
    ASSERT_TRUE(saveGif(frames, dir.file("three.gif")));
    auto* item = new TOverlayItem;
    item->kind = kOverlayPicture;
    copyOverlayText(item->text, kOverlayTextBytes, dir.file("three.gif").c_str());
    loadOverlayItemDataFromDisk(item, 0, 0);
    draw(*item);
    // A single draw makes the textures of all three frames, not just the one shown, and freeing
    // has to destroy them all.
    EXPECT_EQ(RecordingTexture::liveCount(), 3);
    freeOverlayItem(&item, 0, 1, 1, 1);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(RecordingTexture::liveCount(), 0);
}

}  // namespace
