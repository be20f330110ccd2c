// The ticker: its band laid out, scrolled, emptied on the left and refilled on the right, fed by
// a producer thread, and drawn over a picture on a real context.

#include "GLTestContext.h"
#include "LogCapture.h"
#include "drawing/gl/ZUTexture.h"
#include "skin/video/ZUTickerRenderer.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace dravik::test;
using Item = ZUTickerRenderer::TTickerItem;

// Counts what is drawn instead of drawing.
class CountingTexture : public ZUTexture {
public:
    CountingTexture() : ZUTexture(false, 1) {}
    static inline std::atomic<int> draws{0};
    bool initDrawToTexture(int, int, ZUPixelFormat) override { return false; }
    bool initWithOrRefreshData(void*, int w, int h, ZUPixelFormat, bool) override {
        width = w;
        height = h;
        return true;
    }
    void drawFull(float, float, float, float, float, float, bool, bool) override { draws++; }
    void drawRect(float, float, float, float, float, float, int, float, float, float, float, bool) override {}
    void drawRectInRect(float, float, float, float, float, float, float, float, int, bool, bool) override {}
    void drawRectInRectWithMask(float, float, float, float, float, float, ZUTexture*, float, float, ZUTexture*, float,
                                float, float, float, float) override {}
    bool drawToTexture(bool) override { return false; }
    bool getContentToBuffer(void*, int, int) override { return false; }
    bool applyPixelShader(const char*, const char*) override { return true; }
    void setPixelFloatConstant_Mix(float) override {}
    void setPixelFloatConstant_Time(float, float) override {}
    static ZUTexture* make(bool, float) { return new CountingTexture; }
};

// A picture of one colour, given as 0xAARRGGBB (stored B, G, R, A).
Item* makeItem(int width, int height, uint32_t bgra = 0xFF808080) {
    auto* item = new Item;
    item->pixelWidth = width;
    item->pixelHeight = height;
    if (width > 0 && height > 0) {
        item->pixels = new uint8_t[static_cast<size_t>(width) * height * 4];
        for (int i = 0; i < width * height; i++)
            std::memcpy(item->pixels + i * 4, &bgra, 4);
    }
    return item;
}

class Ticker : public ::testing::Test {
protected:
    void SetUp() override { ZUTexture::setTextureFactory(&CountingTexture::make); }
    void TearDown() override { ZUTexture::setTextureFactory(nullptr); }
};

// Left edge, right edge (fractions of the output width) of a laid-out item.
double leftOf(const Item* item) {
    return (item->x + 1) / 2 - item->width / 2;
}
double rightOf(const Item* item) {
    return (item->x + 1) / 2 + item->width / 2;
}

TEST_F(Ticker, ItemsLeaveExactlyWhenTheirRightEdgePlusTheGapPassesTheLeftBorder) {
    // Square pictures on a square output: each item a quarter of the width, an eighth apart, moving
    // 1/64 of the width a pass (all exact in binary).
    constexpr double kGap = 0.125, kStep = 1.0 / 64;
    auto ticker = std::make_unique<ZUTickerRenderer>(0.5f, 0.25f, static_cast<float>(kGap), 100.0, nullptr);
    std::vector<Item*> pushed;
    for (int i = 0; i < 12; i++) {
        pushed.push_back(makeItem(64, 64));
        ticker->pushItem(pushed.back());
    }
    std::vector<int> leftAt;
    for (int pass = 0; pass < 80; pass++) {
        ticker->updateFromRenderThread(kStep, 0, nullptr, nullptr, 100, 100, 0, 0);
        // The first three that leave are reused; later ones stay in the recycle queue.
        while (leftAt.size() < 3)
            if (Item* gone = ticker->takeRecycledItem()) {
                EXPECT_EQ(gone, pushed[leftAt.size()]) << "items leave in order";
                EXPECT_EQ(gone->texture, nullptr);
                leftAt.push_back(pass);
                ticker->pushItem(gone);
            } else {
                break;
            }
        const auto& band = ticker->getBand();
        ASSERT_FALSE(band.empty());
        // The band starts at the left border or beyond it, and reaches the right border.
        EXPECT_GE(rightOf(band.front()) + kGap, 0) << pass;
        EXPECT_GE(rightOf(band.back()) + kGap, 1.0) << pass;
        const Item* previous = nullptr;
        for (const Item* item : band) {
            EXPECT_FLOAT_EQ(item->width, 0.25f);
            EXPECT_FLOAT_EQ(item->height, 0.25f);
            EXPECT_FLOAT_EQ(item->y, 0.0f);
            EXPECT_EQ(item->visible, 1);
            if (previous) {
                EXPECT_DOUBLE_EQ(leftOf(item) - rightOf(previous), kGap) << pass;
            }
            previous = item;
        }
        EXPECT_FALSE(ticker->hadNoItems());
    }
    // Pass n lays out at -n/64: the first item's right edge plus the gap (3/8 = 24/64) is at 0 in
    // pass 24 and below it in pass 25; each next one 24 passes later.
    EXPECT_EQ(leftAt, (std::vector<int>{25, 49, 73}));
    ASSERT_GT(CountingTexture::draws, 0);

    // Released graphics: the textures go, and nothing moves or draws afterwards.
    ticker->freeAllGraphicsResourcesInUse();
    for (const Item* item : ticker->getBand())
        EXPECT_EQ(item->texture, nullptr);
    const double offset = ticker->getScrollOffset();
    const int draws = CountingTexture::draws;
    ticker->updateFromRenderThread(kStep, 0, nullptr, nullptr, 100, 100, 0, 0);
    EXPECT_EQ(ticker->getScrollOffset(), offset);
    EXPECT_EQ(CountingTexture::draws, draws);
    // Items in the band, the input queue and the recycle queue are freed with the ticker (ASan).
    ticker.reset();
}

TEST_F(Ticker, AShortBandLogsOncePerPassAndEndsEarly) {
    LogCapture log;
    ZUTickerRenderer ticker(0.9f, 0.1f, 0.05f, 50.0, nullptr);
    Item* empty = makeItem(0, 36);
    ticker.pushItem(nullptr);
    ticker.pushItem(empty);
    ticker.pushItem(makeItem(64, 36));
    ticker.pushItem(makeItem(64, 36));
    auto countLines = [&] {
        const std::string text = log.text();
        int lines = 0;
        for (size_t at = text.find("*** no items available"); at != std::string::npos;
             at = text.find("*** no items available", at + 1))
            lines++;
        return lines;
    };
    for (int pass = 1; pass <= 3; pass++) {
        ticker.updateFromRenderThread(0.02, 0, nullptr, nullptr, 160, 90, 0, 0);
        EXPECT_EQ(countLines(), pass);
        EXPECT_TRUE(ticker.hadNoItems());
    }
    // The null entry was skipped and the empty picture given back at once.
    EXPECT_EQ(ticker.takeRecycledItem(), empty);
    delete empty;
    ASSERT_EQ(ticker.getBand().size(), 2u);
    EXPECT_LT(rightOf(ticker.getBand().back()), 1.0);
    // Width 0.1 x (64/36) / (160/90) = 0.1; centred at 90% of the height.
    EXPECT_FLOAT_EQ(ticker.getBand().front()->width, 0.1f);
    EXPECT_FLOAT_EQ(ticker.getBand().front()->y, 0.8f);

    // Hidden: laid out and scrolled but not drawn; frozen: drawn but not moved.
    const int draws = CountingTexture::draws;
    const double offset = ticker.getScrollOffset();
    ticker.updateFromRenderThread(0.02, 0, nullptr, nullptr, 160, 90, 0, 1);
    EXPECT_EQ(CountingTexture::draws, draws);
    EXPECT_LT(ticker.getScrollOffset(), offset);
    const double hiddenOffset = ticker.getScrollOffset();
    ticker.updateFromRenderThread(0.02, 0, nullptr, nullptr, 160, 90, 1, 0);
    EXPECT_EQ(ticker.getScrollOffset(), hiddenOffset);
    EXPECT_EQ(CountingTexture::draws, draws + 2);
    const int linesBefore = countLines();

    // Enough items: the band is full and nothing more is logged.
    for (int i = 0; i < 10; i++)
        ticker.pushItem(makeItem(64, 36));
    ticker.updateFromRenderThread(0.02, 0, nullptr, nullptr, 160, 90, 0, 0);
    EXPECT_EQ(countLines(), linesBefore);
    ticker.updateFromRenderThread(0.02, 0, nullptr, nullptr, 160, 90, 0, 0);
    EXPECT_GE(rightOf(ticker.getBand().back()) + 0.05, 1.0);
    EXPECT_EQ(countLines(), linesBefore);
    ticker.freeAllGraphicsResourcesInUse();
}

TEST_F(Ticker, AProducerThreadFeedsTheBandAndReusesWhatLeaves) {
    std::atomic<int> made{0}, reused{0}, outstanding{0};
    auto ticker = std::make_unique<ZUTickerRenderer>(
        0.1f, 0.1f, 0.02f, 400.0,
        [&](ZUTickerRenderer& t) {
            while (Item* item = t.takeRecycledItem()) {
                reused++;
                t.pushItem(item);
            }
            for (; outstanding < 30; outstanding++, made++)
                t.pushItem(makeItem(32 + made % 3 * 16, 18));
        },
        2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (reused < 20 && std::chrono::steady_clock::now() < deadline) {
        ticker->updateFromRenderThread(0.02, 0, nullptr, nullptr, 160, 90, 0, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(reused.load(), 20);
    EXPECT_EQ(made.load(), 30);
    ticker->freeAllGraphicsResourcesInUse();
    ticker.reset();  // stops the producer and frees every item (ASan)
}

TEST_F(Ticker, AnOverlayItemOfKindThreeRunsItsTicker) {
    auto* item = new TOverlayItem;
    item->kind = kOverlayTicker;
    auto* ticker = new ZUTickerRenderer(0.5f, 0.2f, 0.05f, 100.0, nullptr);
    item->ticker = ticker;
    for (int i = 0; i < 8; i++)
        ticker->pushItem(makeItem(64, 36));
    const int draws = CountingTexture::draws;
    displayOverlayItem(item, nullptr, 0, nullptr, nullptr, 160, 90, 0.02, 0, 0, nullptr);
    EXPECT_EQ(ticker->getBand().size(), 4u);  // 0.2 wide, 0.05 apart
    EXPECT_EQ(CountingTexture::draws, draws + 4);
    // The item's end releases the textures and deletes the ticker with its items (ASan).
    freeOverlayItem(&item, 0, 1, 1, 1);
    EXPECT_EQ(item, nullptr);
}

class TickerDrawing : public GLTest {};

TEST_F(TickerDrawing, ItemsAreDrawnInABandAcrossTheOutput) {
    constexpr int kWidth = 320, kHeight = 180;
    ZUTexture* target = ZUTexture::createTexture(true, 1, ZURenderEngineOpenGL, nullptr, nullptr);
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(target->initDrawToTexture(kWidth, kHeight, ZUPixelFormatBGRA));
    // Red, green, blue and yellow pictures of the output's shape: each 0.3 of the width.
    const uint32_t colours[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};  // A, R, G, B
    ZUTickerRenderer ticker(0.5f, 0.3f, 0.05f, 10.0, nullptr);
    for (uint32_t colour : colours)
        ticker.pushItem(makeItem(96, 54, colour));
    target->drawToTexture(true);
    std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
    for (int pass = 0; pass < 2; pass++) {
        glClear(GL_COLOR_BUFFER_BIT);
        ticker.updateFromRenderThread(0.5, 1, nullptr, nullptr, kWidth, kHeight, 0, 0);
    }
    target->getContentToBuffer(pixels.data(), kWidth, kHeight);
    target->drawToTexture(false);
    // Read back bottom row first; the file shows the top first.
    std::vector<uint8_t> flipped(pixels.size());
    for (int row = 0; row < kHeight; row++)
        std::memcpy(&flipped[static_cast<size_t>(row) * kWidth * 4],
                    &pixels[static_cast<size_t>(kHeight - 1 - row) * kWidth * 4], kWidth * 4);
    saveRgbaPng("ticker_band", flipped.data(), kWidth, kHeight);
    auto at = [&](double x, double y) {
        const uint8_t* p = &flipped[(static_cast<size_t>(y * kHeight) * kWidth + static_cast<size_t>(x * kWidth)) * 4];
        return Rgba{p[0], p[1], p[2], p[3]};
    };
    // Two passes of half a second at a tenth of the width a second: 0.05 to the left.
    const Item* first = ticker.getBand().front();
    EXPECT_NEAR(leftOf(first), -0.05, 1e-6);
    const int expected[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
    for (int i = 0; i < 3; i++) {
        const Rgba got = at(-0.05 + i * 0.35 + 0.15, 0.5);
        EXPECT_NEAR(got.r, expected[i][0], 4) << i;
        EXPECT_NEAR(got.g, expected[i][1], 4) << i;
        EXPECT_NEAR(got.b, expected[i][2], 4) << i;
    }
    // Outside the band, and in a gap: nothing drawn.
    EXPECT_EQ(at(0.5, 0.2).r + at(0.5, 0.2).g + at(0.5, 0.2).b, 0);
    const Rgba gap = at(0.275, 0.5);
    EXPECT_EQ(gap.r + gap.g + gap.b, 0);
    ticker.freeAllGraphicsResourcesInUse();
    delete target;
}

}  // namespace
