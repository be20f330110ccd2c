// The draw context checked on its pixels: sizes, byte orders, shapes, blits and text. Text is
// checked relatively (ink inside boxes, bold against regular), never against font widths.

#include "GLTestContext.h"
#include "LogCapture.h"
#include "drawing/gl/ZUDrawContext.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using dravik::test::LogCapture;

using Pixel = std::array<int, 4>;

// R, G, B, A of pixel (x, y).
Pixel at(ZUDrawContext& canvas, int x, int y) {
    // Coordinates are pixels, not points, and are not checked. Rows follow each other without
    // padding, so pixel (x, y) starts at byte (y * pixelWidth + x) * 4.
    const unsigned char* p = canvas.getDataAlwaysInRGBA(true) + (static_cast<size_t>(y) * canvas.pixelWidth + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Sum of alpha over a pixel rectangle (the amount of ink).
long ink(ZUDrawContext& canvas, int x0, int y0, int x1, int y1) {
    // The right and bottom bounds are exclusive, and the rectangle is clamped to the canvas, so
    // callers may pass one that reaches past it. One opaque pixel adds 255, and an empty rectangle
    // gives 0.
    const unsigned char* p = canvas.getDataAlwaysInRGBA(true);
    long sum = 0;
    for (int y = std::max(0, y0); y < std::min(y1, canvas.pixelHeight); ++y)
        for (int x = std::max(0, x0); x < std::min(x1, canvas.pixelWidth); ++x)
            sum += p[(static_cast<size_t>(y) * canvas.pixelWidth + x) * 4 + 3];
    return sum;
}
long ink(ZUDrawContext& canvas) {
    return ink(canvas, 0, 0, canvas.pixelWidth, canvas.pixelHeight);
}

void save(ZUDrawContext& canvas, const std::string& name) {
    dravik::test::saveRgbaPng(name, canvas.getDataAlwaysInRGBA(true), canvas.pixelWidth, canvas.pixelHeight);
}

TEST(ZUDrawContext, PixelSizesAreThePointSizesTimesTheScaleRounded) {
    // Sizes in points, the scale, and the pixel sizes expected. The 3 x 3 case pins the rounding
    // of halves: 3 * 1.5 = 4.5 must become 5, not 4.
    struct Case {
        int w, h;
        float scale;
        int pw, ph;
    } cases[] = {{10, 4, 2, 20, 8}, {10, 4, 1.5f, 15, 6}, {3, 3, 1.5f, 5, 5}, {7, 1, 1, 7, 1}};
    for (const Case& c : cases) {
        ZUDrawContext canvas(c.w, c.h, c.scale);
        ASSERT_TRUE(canvas.isValid());
        EXPECT_EQ(canvas.pixelWidth, c.pw);
        EXPECT_EQ(canvas.pixelHeight, c.ph);
        EXPECT_EQ(canvas.byteCount, c.pw * c.ph * 4);
        // The last pixel is the one that would be missing if the buffer were made for the
        // unrounded size. A new canvas starts transparent.
        EXPECT_EQ(at(canvas, c.pw - 1, c.ph - 1), (Pixel{0, 0, 0, 0}));
    }
    // Empty, negative, and too large for a 32-bit byte count.
    for (int bad : {0, -3, 40000}) {
        // A new capture in each round, made before the canvas, so the text found below comes from
        // this constructor.
        LogCapture log;
        // For 0 and -3 the width alone is bad. 40000 is used for both sides, because 40000 x 4
        // pixels would fit, while 40000 x 40000 x 4 is 6.4 billion bytes.
        ZUDrawContext canvas(bad, bad == 40000 ? bad : 4, 1);
        EXPECT_FALSE(canvas.isValid());
        EXPECT_NE(log.text().find(" * * * ERROR creating: ZUDrawContext w=" + std::to_string(bad)), std::string::npos);
        // Drawing on it does nothing.
        canvas.drawFilledCircle(1, 1, 1);
        canvas.drawText(0, 0, "x", "Helvetica", 10, textStylePlain, textAlignCenter, 10, 10);
        // An invalid canvas has no pixels to hand out, so the helpers at, ink and save need a
        // valid one.
        EXPECT_EQ(canvas.getDataAlwaysInRGBA(true), nullptr);
    }
}

TEST(ZUDrawContext, RgbaAndSwappedOutputsOfOpaqueRed) {
    // 3 x 2 points at 1.5 give 5 x 3 pixels, the width rounded up from 4.5.
    ZUDrawContext canvas(3, 2, 1.5f);
    canvas.setFillColor(1, 0, 0, 1);
    // The rectangle reaches past the canvas on purpose. One ending at 3 points would end at pixel
    // 4.5 and cover only half of the last column, which would then not be opaque red.
    canvas.drawFilledRect(-1, -1, 4, 3, 0);
    canvas.fill();
    const unsigned char* rgba = canvas.getDataAlwaysInRGBA(true);
    // Both pointers are in use in the loop below, so the second call must not overwrite what the
    // first one returned.
    const unsigned char* swapped = canvas.getDataAlwaysInRGBA(false);
    for (int i = 0; i < canvas.byteCount; i += 4) {
        EXPECT_EQ(std::vector<int>(rgba + i, rgba + i + 4), (std::vector<int>{255, 0, 0, 255})) << i;
        EXPECT_EQ(std::vector<int>(swapped + i, swapped + i + 4), (std::vector<int>{0, 0, 255, 255})) << i;
    }
    canvas.clear();
    EXPECT_EQ(at(canvas, 0, 0), (Pixel{0, 0, 0, 0}));
}

TEST(ZUDrawContext, OutlinesLieInsideTheirBoxAtEveryScale) {
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        ZUDrawContext canvas(12, 8, scale);
        canvas.setPenColor(0, 0, 1, 1);
        // The pen width is in points: half a point at scale 2 makes a line one pixel wide.
        canvas.setPenWidth(1 / scale);  // one pixel
        canvas.drawRectWithSize(2, 2, 6, 4);
        canvas.stroke();
        // The box spans 2 to 8 points across and 2 to 6 down. At scale 2 its outermost pixels are
        // columns 4 and 15 and rows 4 and 11.
        const int s = static_cast<int>(scale), left = 2 * s, right = 8 * s - 1, top = 2 * s, bottom = 6 * s - 1;
        // Full blue with full alpha shows that the line covers whole pixels. A line centred on the
        // box edge would spread over two pixels at half strength.
        EXPECT_EQ(at(canvas, left, 3 * s), (Pixel{0, 0, 255, 255}));
        EXPECT_EQ(at(canvas, right, 3 * s), (Pixel{0, 0, 255, 255}));
        EXPECT_EQ(at(canvas, 4 * s, top), (Pixel{0, 0, 255, 255}));
        EXPECT_EQ(at(canvas, 4 * s, bottom), (Pixel{0, 0, 255, 255}));
        // The neighbours just outside the box must stay empty, which a line drawn half outside
        // would fail.
        EXPECT_EQ(at(canvas, left - 1, 3 * s)[3], 0);
        EXPECT_EQ(at(canvas, right + 1, 3 * s)[3], 0);
        EXPECT_EQ(at(canvas, 4 * s, bottom + 1)[3], 0);
        EXPECT_EQ(at(canvas, 4 * s, 4 * s)[3], 0);  // the inside stays empty
    }
}

TEST(ZUDrawContext, FilledShapesAndPaths) {
    // At scale 2, the pixels checked below are twice the point coordinates used for drawing.
    ZUDrawContext canvas(64, 32, 2);
    canvas.setFillColor(0, 1, 0, 1);
    canvas.drawFilledCircle(8, 8, 6);
    // The colour changes before fill is called, and the circle must still come out green, so later
    // colours may not affect a shape already drawn.
    canvas.setFillColor(1, 1, 0, 1);
    canvas.setPenColor(0, 0, 1, 1);
    canvas.setPenWidth(1);
    canvas.drawFilledRoundRectWithSize(20, 2, 20, 12, 4, 1);
    canvas.setFillColor(1, 0, 0, 1);
    canvas.drawFilledPieWithSize(44, 2, 16, 16, 0, 90);
    canvas.fill();
    canvas.setPenColor(1, 1, 1, 1);
    // Starts a new path, so that the stroke follows the line and not the shapes before it.
    canvas.beginPath();
    canvas.drawLine(2, 26, 60, 26);
    canvas.stroke();
    save(canvas, "drawcontext_shapes");

    // The circle's centre (8, 8) and radius 6 in points are (16, 16) and 12 in pixels, so it spans
    // 4 to 28. Row 5 is just inside its top.
    EXPECT_EQ(at(canvas, 16, 16), (Pixel{0, 255, 0, 255}));    // circle centre
    EXPECT_EQ(at(canvas, 16, 5)[3], 255);                      // inside the top of the circle
    EXPECT_EQ(at(canvas, 3, 3)[3], 0);                         // outside, in its square's corner
    // The round rectangle covers pixels 40 to 80 across and 4 to 28 down. Its centre shows the
    // fill, its corner pixel (40, 4) is cut away by the rounding, and its top edge carries the
    // blue pen.
    EXPECT_EQ(at(canvas, 60, 16), (Pixel{255, 255, 0, 255}));  // round rect inside
    EXPECT_EQ(at(canvas, 40, 4)[3], 0);                        // its rounded corner
    EXPECT_EQ(at(canvas, 60, 4)[2], 255);                      // its stroked top edge
    // The pie: a quarter from 0 to 90 degrees, y downward: right and below the centre (104, 20).
    EXPECT_EQ(at(canvas, 110, 26), (Pixel{255, 0, 0, 255}));
    // Left of the centre and above it: the quarters next to the drawn one must stay empty, which
    // catches a pie that turns the wrong way.
    EXPECT_EQ(at(canvas, 98, 26)[3], 0);
    EXPECT_EQ(at(canvas, 110, 14)[3], 0);
    // The line lies at 26 points, which is pixel 52, and its one-point pen is two pixels wide
    // there.
    EXPECT_EQ(at(canvas, 64, 52)[3], 255);  // the line
}

TEST(ZUDrawContext, ClearToBlackKeepsThePathAndColours) {
    ZUDrawContext canvas(8, 8, 1);
    canvas.setFillColor(1, 0, 0, 1);
    canvas.beginPath();
    canvas.drawFilledRect(2, 2, 6, 6, 0);
    // The clearing comes between building the path and filling it. The fill afterwards must still
    // find the rectangle and the red colour.
    canvas.clearToBlack();
    EXPECT_EQ(at(canvas, 0, 0), (Pixel{0, 0, 0, 255}));
    canvas.fill();
    EXPECT_EQ(at(canvas, 4, 4), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(at(canvas, 1, 1), (Pixel{0, 0, 0, 255}));
}

// An independent per-pixel reference for both blits: bounds checked pixel by pixel.
void referenceBlit(const unsigned char* src, int srcX, int srcY, int srcStride, int srcHeight, unsigned char* dst,
                   int dstX, int dstY, int dstStride, int dstHeight, int w, int h, bool swapRB, bool alpha) {
    // Walks the whole requested rectangle and skips single pixels, where a fast blit would trim
    // the rectangle first. Strides are in pixels and also serve as the buffers' widths.
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            // Source and destination move together, so a pixel dropped on one side is dropped on
            // the other too and the rest keep their places.
            const int sx = srcX + col, sy = srcY + row, dx = dstX + col, dy = dstY + row;
            if (sx < 0 || sy < 0 || sx >= srcStride || sy >= srcHeight) continue;
            if (dx < 0 || dy < 0 || dx >= dstStride || dy >= dstHeight) continue;
            const unsigned char* s = src + (sy * srcStride + sx) * 4;
            unsigned char* d = dst + (dy * dstStride + dx) * 4;
            unsigned char c[4] = {s[0], s[1], s[2], s[3]};
            // Exchanges red and blue in a copy, so the source stays as it is and both modes below
            // see the exchanged colour.
            if (swapRB) std::swap(c[0], c[2]);
            if (!alpha) {
                std::memcpy(d, c, 4);
                continue;
            }
            // The source has straight alpha, so its colour is weighted here. A value of 200 with
            // alpha 128 over 90 gives 44.8 + 100.4 = 145.2, stored as 145.
            const double a = s[3] / 255.0;
            // The cast cuts off the fraction, so the tiny addition keeps a result that should be
            // whole, such as 128, from dropping to 127 through floating-point error.
            for (int k = 0; k < 3; ++k)
                d[k] = static_cast<unsigned char>(std::min(255.0, d[k] * (1 - a) + c[k] * a + 1e-9));
            // The result takes the larger of the two alphas, not a blend of them: 200 over 90
            // gives 200.
            d[3] = std::max(d[3], s[3]);
        }
}

TEST(ColourBuffers, BlitsClipToBothBuffersLikeAReference) {
    // The sides all differ between the buffers, so using one buffer's stride or height for the
    // other shows up.
    constexpr int sw = 5, sh = 4, dw = 6, dh = 5;
    std::vector<unsigned char> src(sw * sh * 4);
    // The factor 37 is odd, so the 80 source bytes are all different and a misplaced pixel or
    // channel cannot pass unnoticed.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<unsigned char>((i * 37 + 11) % 256);
    // The last rows cover a negative source origin, a size larger than the source, a destination
    // start just past the right edge and a width of zero. For {2, 2, 0, 0, 9, 9} only 3 x 2 pixels
    // remain to be copied.
    struct Case {
        int srcX, srcY, dstX, dstY, w, h;
    } cases[] = {
        {0, 0, 0, 0, 5, 4},   {1, 1, 2, 1, 3, 2},  {0, 0, 0, -3, 5, 4},  // rows above the destination skipped
        {0, 0, 4, 0, 5, 4},   {0, 0, -2, 0, 5, 4}, {0, 0, 3, 3, 5, 4},   // columns and rows past the edges
        {-1, -1, 0, 0, 3, 3}, {2, 2, 0, 0, 9, 9},  {0, 0, 6, 0, 2, 2},  {0, 0, 0, 0, 0, 3},
    };
    for (bool alpha : {false, true})
        for (bool swapRB : {false, true})
            for (const Case& c : cases) {
                // Both buffers start at 90, a value that makes blending visible and shows bytes
                // that should have been left alone.
                std::vector<unsigned char> got(dw * dh * 4, 90), expected(dw * dh * 4, 90);
                (alpha ? rgbaBlitWithAlpha : rgbaBlit)(src.data(), c.srcX, c.srcY, sw, sh, got.data(), c.dstX, c.dstY,
                                                       dw, dh, c.w, c.h, swapRB);
                referenceBlit(src.data(), c.srcX, c.srcY, sw, sh, expected.data(), c.dstX, c.dstY, dw, dh, c.w, c.h,
                              swapRB, alpha);
                // Compares the whole buffers, so a write outside the clipped rectangle fails as
                // well as a wrong pixel inside it.
                EXPECT_EQ(got, expected) << "alpha " << alpha << " swap " << swapRB << " at " << c.dstX << ","
                                         << c.dstY;
            }
}

TEST(ColourBuffers, HalfTransparentWhiteOverOpaqueBlack) {
    const unsigned char white[4] = {255, 255, 255, 128};
    unsigned char black[4] = {0, 0, 0, 255};
    rgbaBlitWithAlpha(white, 0, 0, 1, 1, black, 0, 0, 1, 1, 1, 1, false);
    // 255 * 128 / 255 is 128 for each colour, and the black below adds nothing. The destination
    // stays opaque, as 255 is the larger alpha.
    EXPECT_EQ(std::vector<int>(black, black + 4), (std::vector<int>{128, 128, 128, 255}));
    unsigned char pixel[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Source and destination are the same buffer, so the conversion must work in place. The length
    // is in bytes: 8 for two pixels.
    convertColorBufferFromARGBtoRGBA(pixel, pixel, 8);
    // The first and third byte of each pixel trade places while the second and the alpha stay: 1,
    // 2, 3, 4 becomes 3, 2, 1, 4.
    EXPECT_EQ(std::vector<int>(pixel, pixel + 8), (std::vector<int>{3, 2, 1, 4, 7, 6, 5, 8}));
}

TEST(ZUDrawContext, RectanglesCopyInAndOutAsRgba) {
    ZUDrawContext canvas(4, 4, 1);
    // A 2 x 2 source: opaque red, opaque blue / half green, transparent.
    const unsigned char src[16] = {255, 0, 0, 255, 0, 0, 255, 255, 0, 255, 0, 128, 9, 9, 9, 0};
    // The source has straight alpha, while the canvas hands out colour multiplied by alpha: green
    // 255 at alpha 128 reads back as 128, and the transparent pixel loses its 9s.
    canvas.copySubImageFromBufferInRGBA(const_cast<unsigned char*>(src), 0, 0, 2, 2, 2, 2, 1, 1, false);
    EXPECT_EQ(at(canvas, 1, 1), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(at(canvas, 2, 1), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(at(canvas, 1, 2), (Pixel{0, 128, 0, 128}));
    EXPECT_EQ(at(canvas, 2, 2), (Pixel{0, 0, 0, 0}));
    // Exchanged red and blue; and drawing after a direct write keeps both.
    canvas.copySubImageFromBufferInRGBA(const_cast<unsigned char*>(src), 0, 0, 1, 1, 2, 2, 0, 0, true);
    canvas.setFillColor(0, 1, 0, 1);
    // Touches only the far corner, so the pixels written directly must come through a drawing call
    // unchanged.
    canvas.drawFilledRect(3, 3, 4, 4, 0);
    canvas.fill();
    EXPECT_EQ(at(canvas, 0, 0), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(at(canvas, 1, 1), (Pixel{255, 0, 0, 255}));

    unsigned char out[3 * 2 * 4];
    // Filled with a value that is neither zero nor a colour used here, so bytes left unwritten
    // cannot pass for copied or cleared ones.
    std::memset(out, 0xEE, sizeof out);
    canvas.copySubImageToBufferInRGBA(1, 1, 3, 2, out, false);
    // The first two pixels of the top row are canvas pixels (1, 1) and (2, 1), the red and blue
    // copied in above.
    EXPECT_EQ(std::vector<int>(out, out + 8), (std::vector<int>{255, 0, 0, 255, 0, 0, 255, 255}));
    // Outside the canvas comes out as zero.
    canvas.copySubImageToBufferInRGBA(3, 3, 3, 2, out, false);
    // Only the first of the six pixels, (3, 3), lies on the canvas. The other five are 20 bytes,
    // and they must be written as zero, not skipped.
    EXPECT_EQ(std::vector<int>(out + 4, out + 24), std::vector<int>(20, 0));
}

// Longer than the boxes it is drawn into below, so it has to be cut, fitted or wrapped there.
constexpr const char* kLongText = "The quick brown fox jumps over the lazy dog";

TEST(ZUDrawContextText, LeftAlignedTextIsCutAtTheBoxEdge) {
    ZUDrawContext canvas(200, 40, 1.5f);
    canvas.setFontColor(1, 1, 1, 1);
    canvas.drawText(10, 5, kLongText, "Helvetica", 14, textStylePlain, textAlignLeft, 80, 20);
    save(canvas, "drawcontext_text_cut");
    // The box in pixels at scale 1.5: x runs from 10 * 1.5 = 15 over 80 * 1.5 = 120 pixels, and y
    // from 7.5, taken as 8, over 30.
    const int boxLeft = 15, boxRight = 15 + 120, boxTop = 8, boxBottom = 8 + 30;
    // Ink in the last ten columns shows that the text runs up to the edge and is cut there,
    // instead of stopping well short of it.
    EXPECT_GT(ink(canvas, boxRight - 10, boxTop, boxRight, boxBottom), 0);
    EXPECT_EQ(ink(canvas, boxRight, 0, canvas.pixelWidth, canvas.pixelHeight), 0);
    EXPECT_EQ(ink(canvas, 0, 0, boxLeft, canvas.pixelHeight), 0);
    // Without a box the same line runs on.
    canvas.clear();
    // textAlignUnknown ignores the box, although its size is passed, so the same line must now
    // leave ink to the right of it.
    canvas.drawText(10, 5, kLongText, "Helvetica", 14, textStylePlain, textAlignUnknown, 80, 20);
    EXPECT_GT(ink(canvas, boxRight, 0, canvas.pixelWidth, canvas.pixelHeight), 0);
}

// A line fitted to its box shows whole: drawn without the box's clip it still ends inside the
// box, cut after a whole character (a letter and its accent stay together).
TEST(ZUDrawContextText, FittedTextEndsAtAWholeCharacterInsideTheBox) {
    const std::string ellipsis = "\u2026";
    // Mixes a precomposed accented letter with letters followed by a separate combining accent.
    // Eight such pairs in a row make it likely that the cut falls among them.
    const std::string accented =
        "Caf\u00e9 e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301 Songs (2026) | Tech House";
    struct Case {
        const char* label;
        std::string text;
        float scale;
        int box;
    } cases[] = {
        {"long, scale 1", kLongText, 1, 90},
        {"long, scale 1.5", kLongText, 1.5f, 90},
        {"combining accents", accented, 1, 70},
        {"combining accents, scale 2", accented, 2, 75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ZUDrawContext canvas(200, 30, c.scale);
        canvas.setFontColor(1, 1, 1, 1);
        const std::string fitted = canvas.fitText(c.text.c_str(), "Arial", 13, textStylePlain, c.box).toStdString();
        // Sizes are in UTF-8 bytes. More than three bytes must remain besides the ellipsis, so a
        // result that keeps next to nothing fails.
        ASSERT_GT(fitted.size(), ellipsis.size() + 3) << fitted;
        ASSERT_EQ(fitted.substr(fitted.size() - ellipsis.size()), ellipsis) << fitted;
        const std::string kept = fitted.substr(0, fitted.size() - ellipsis.size());
        // A match at position 0 means that the kept part is an unchanged beginning of the text.
        EXPECT_EQ(c.text.rfind(kept, 0), 0u) << fitted;
        // The combining accent takes two bytes in UTF-8. If the first two bytes dropped are one,
        // its letter was kept without it.
        EXPECT_NE(c.text.compare(kept.size(), 2, "\u0301"), 0) << "an accent parted from its letter: " << fitted;
        // Drawn without a box, so no clip can hide a line that fitText left too long.
        canvas.drawText(10, 5, fitted.c_str(), "Arial", 13, textStylePlain, textAlignUnknown, 0, 0);
        // The text starts at 10 points, so the box ends at 10 plus its width: (10 + 90) * 1.5 =
        // pixel 150.
        const int boxRight = static_cast<int>(std::lround((10 + c.box) * c.scale));
        EXPECT_GT(ink(canvas), 0);
        EXPECT_EQ(ink(canvas, boxRight, 0, canvas.pixelWidth, canvas.pixelHeight), 0) << fitted;
    }
    ZUDrawContext canvas(200, 30, 1);
    EXPECT_EQ(canvas.fitText("Mid", "Arial", 13, textStylePlain, 90).toStdString(), "Mid") << "a line that fits";
    // With no room even for the ellipsis the result is empty, not an ellipsis that sticks out.
    EXPECT_EQ(canvas.fitText(kLongText, "Arial", 13, textStylePlain, 4).toStdString(), "") << "not even the ellipsis";
}

TEST(ZUDrawContextText, AlignmentPlacesTheLineInTheBox) {
    // right and bottom name the far sides, and the centre flags win over them in the checks below.
    // With no flag set, the text is expected at the left or top.
    struct Case {
        textAlign align;
        bool right, bottom, centreX, centreY;
    } cases[] = {
        {textAlignTopLeft, false, false, false, false},   {textAlignRight, true, false, false, true},
        {textAlignBottom, false, true, true, false},      {textAlignCenter, false, false, true, true},
        {textAlignBottomRight, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.align));
        ZUDrawContext canvas(120, 60, 1);
        canvas.drawText(0, 0, "Mid", "Helvetica", 12, textStylePlain, c.align, 120, 60);
        // The canvas is cut into thirds, 40 pixels wide and 20 high, and the short word fits into
        // one of them.
        const long left = ink(canvas, 0, 0, 40, 60), right = ink(canvas, 80, 0, 120, 60);
        const long top = ink(canvas, 0, 0, 120, 20), bottom = ink(canvas, 0, 40, 120, 60);
        const long middleX = ink(canvas, 40, 0, 80, 60), middleY = ink(canvas, 0, 20, 120, 40);
        // The ink of one third must equal the ink of the whole canvas, so the word lies there
        // completely and nothing is drawn elsewhere.
        EXPECT_EQ(ink(canvas), c.centreX ? middleX : (c.right ? right : left));
        EXPECT_EQ(ink(canvas), c.centreY ? middleY : (c.bottom ? bottom : top));
    }
    // A box side of 0 ignores the box: the same pixels as no alignment at all.
    ZUDrawContext noBox(60, 30, 1), none(60, 30, 1);
    // Only the width is 0 here. One missing side is enough for the box and the centring to be
    // ignored.
    noBox.drawText(5, 5, "Mid", "Helvetica", 12, textStylePlain, textAlignCenter, 0, 20);
    none.drawText(5, 5, "Mid", "Helvetica", 12, textStylePlain, textAlignUnknown, 0, 0);
    // Without this, two blank canvases would pass the comparison below.
    EXPECT_GT(ink(none), 0);
    EXPECT_EQ(0, std::memcmp(noBox.getDataAlwaysInRGBA(true), none.getDataAlwaysInRGBA(true), none.byteCount));
}

TEST(ZUDrawContextText, BoldDrawsMoreInkAndStylesChangeTheGlyphs) {
    // Liberation has real bold and italic faces; the math font has neither, so its bold is
    // stroked and its italic slanted.
    for (const char* font : {"Helvetica", "DejaVu Math TeX Gyre"}) {
        SCOPED_TRACE(font);
        long amount[4] = {};
        for (int style : {textStylePlain, textStyleBold, textStyleItalic, textStyleItalicBold}) {
            ZUDrawContext canvas(200, 30, 1);
            canvas.drawText(2, 2, "Heavy Ink", font, 18, static_cast<textStyle>(style), textAlignUnknown, 0, 0);
            // Adding 1 turns the style into an index from 0: plain, bold, italic, italic bold.
            amount[style + 1] = ink(canvas);
            if (style == textStyleBold)
                save(canvas, std::string("drawcontext_bold_") + (font[0] == 'H' ? "real" : "synthetic"));
        }
        // Bold must have over a tenth more ink: against 1000 for plain, more than 1100. A smaller
        // gain could come from anti-aliasing alone.
        EXPECT_GT(amount[1], amount[0] * 11 / 10) << "bold";
        EXPECT_GT(amount[3], amount[2] * 11 / 10) << "italic bold";
        // Slanting may add or remove a little ink, so only a difference is asked for.
        EXPECT_NE(amount[2], amount[0]) << "italic";
    }
}

TEST(ZUDrawContextText, FontNamesFallBackToHelvetica) {
    ZUDrawContext canvas(10, 10, 1);
    float w = 0, h = 0;
    // The reference measurement. The long text adds up small differences between glyph widths, so
    // another font would hardly give the same width.
    canvas.measureText(kLongText, "Helvetica", 12, textStylePlain, w, h);
    ASSERT_GT(w, 0);
    ASSERT_GT(h, 0);
    for (const char* name : {"ARIAL", "arial", "No Such Font Anywhere"}) {
        float w2 = 0, h2 = 0;
        // Exact equality is right here, because the same font at the same size must give the same
        // numbers. The names cover two spellings by case and one font that does not exist.
        canvas.measureText(kLongText, name, 12, textStylePlain, w2, h2);
        EXPECT_EQ(w2, w) << name;
        EXPECT_EQ(h2, h) << name;
    }
    // A font that exists measures differently.
    float mono = 0, monoH = 0;
    canvas.measureText(kLongText, "Liberation Mono", 12, textStylePlain, mono, monoH);
    // Guards the checks above: if the name were ignored altogether, they would pass but this would
    // fail.
    EXPECT_NE(mono, w);
}

TEST(ZUDrawContextText, MeasuresScaleWithTheSize) {
    ZUDrawContext canvas(10, 10, 1);
    float w12 = 0, h12 = 0, w24 = 0, h24 = 0;
    canvas.measureText("Measure me", "Helvetica", 12, textStylePlain, w12, h12);
    canvas.measureText("Measure me", "Helvetica", 24, textStylePlain, w24, h24);
    // Half a unit is allowed, because glyph widths may be rounded differently at the two sizes.
    EXPECT_NEAR(w24, 2 * w12, 0.5);
    EXPECT_NEAR(h24, 2 * h12, 0.5);
    // One line is ascent plus descent: about 1.15 x the size for this font.
    EXPECT_NEAR(h12, 12 * 1.15, 1.0);
    float w2 = 0, h2 = 0;
    canvas.measureText("Measure me\nsecond line", "Helvetica", 12, textStylePlain, w2, h2);
    // The line break counts: two lines measure twice the height of one, even though the second has
    // other letters.
    EXPECT_NEAR(h2, 2 * h12, 0.5);
    // The static measurer gives results in the units of size, whatever its scale.
    for (float scale : {1.0f, 2.0f, 1.0f}) {
        float ws = 0, hs = 0;
        ZUDrawContext::measureTextStatic("Measure me", "Helvetica", 12, textStylePlain, ws, hs, scale);
        EXPECT_EQ(ws, w12);
        EXPECT_EQ(hs, h12);
    }
    deinitZUGraphicsSystem();
}

// A canvas as tall as the measured text holds all of it, descenders included.
TEST(ZUDrawContextText, TheMeasuredHeightHoldsTheDescenders) {
    for (float size : {11.0f, 12.0f, 20.0f}) {
        float w = 0, h = 0;
        ZUDrawContext::measureTextStatic("gjpqy", "Helvetica", size, textStylePlain, w, h, 1);
        // Three times the measured height leaves room for ink below it. A canvas of just that
        // height would cut off the very pixels this test looks for.
        ZUDrawContext canvas(static_cast<int>(w) + 2, static_cast<int>(3 * h), 1);
        canvas.setFontColor(1, 1, 1, 1);
        canvas.drawText(0, 0, "gjpqy", "Helvetica", size, textStylePlain, textAlignUnknown, 0, 0);
        int lowest = -1;
        // Goes down row by row and keeps the last one with ink; -1 means that nothing was drawn.
        for (int y = 0; y < canvas.pixelHeight; y++)
            if (ink(canvas, 0, y, canvas.pixelWidth, y + 1) > 0) lowest = y;
        ASSERT_GE(lowest, 0) << size;
        // Rows count from 0, so a height of 13.8 rounds up to 14 rows and the lowest ink may be in
        // row 13.
        EXPECT_LT(lowest, static_cast<int>(std::ceil(h))) << "size " << size << ": ink below the measured height";
        if (size == 20.0f) save(canvas, "drawcontext_descenders");
    }
    deinitZUGraphicsSystem();
}

TEST(ZUDrawContextText, WrappedTextKeepsToItsBox) {
    ZUDrawContext canvas(120, 80, 1);
    canvas.setFontColor(1, 1, 0, 1);
    float w = 0, lineHeight = 0;
    canvas.measureText("X", "Helvetica", 12, textStylePlain, w, lineHeight);
    // Room for two lines and a half: two lines are drawn.
    const int boxH = static_cast<int>(lineHeight * 2.5f);
    canvas.drawTextInRect(10, 10, 60, boxH, kLongText, "Helvetica", 12, textStylePlain);
    save(canvas, "drawcontext_text_wrapped");
    // Each of the two lines must show ink in its own band, so text left on one line and cut at the
    // box fails the second check.
    EXPECT_GT(ink(canvas, 10, 10, 70, 10 + static_cast<int>(lineHeight)), 0);
    EXPECT_GT(ink(canvas, 10, 10 + static_cast<int>(lineHeight), 70, 10 + static_cast<int>(2 * lineHeight)), 0);
    // Nothing of a third line may show, not even its upper half. The extra row makes up for the
    // fraction cut off from the line height.
    EXPECT_EQ(ink(canvas, 0, 10 + static_cast<int>(2 * lineHeight) + 1, 120, 80), 0);
    // The box ends at 10 + 60 = 70, so a word that wraps too late would leave ink here.
    EXPECT_EQ(ink(canvas, 70, 0, 120, 80), 0);
}

}  // namespace
