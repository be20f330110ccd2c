#include "LogCapture.h"
#include "TempDir.h"
#include "VideoFixtures.h"
#include "VideoTestSupport.h"
#include "skin/video/ZUVideoSourceRenderer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

using namespace dravik::test;

constexpr int kRate = 44100;
constexpr double kFps = 10;  // the counting clip: frame n at n / 10 s, luma counts n

class DeckVideo : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        clipDir = new TempDir;
        clip = clipDir->file("count.avi");
        ASSERT_TRUE(makeCountingVideo(clip, 64, 36, "10", 8.0, {"-c:v", "mjpeg", "-q:v", "1", "-c:a", "pcm_s16le"}));
        cdg = clipDir->file("song.cdg");
        ASSERT_TRUE(makeCdg(cdg, {0xF00, 0x0F0, 0x00F, 0xFF0, 0x0FF, 0xF0F}, {0, 1, 2, 3, 4, 5}));
    }
    static void TearDownTestSuite() {
        delete clipDir;
        clipDir = nullptr;
    }
    void SetUp() override {
        ZUTexture::setTextureFactory(&CapturingTexture::make);
        ZUVideoSourceRenderer::setDecodingThreadEnabled(false);
        CapturingTexture::uploads.clear();
    }
    void TearDown() override {
        renderer.reset();
        decoder.reset();
        ZUTexture::setTextureFactory(nullptr);
        ZUVideoSourceRenderer::setDecodingThreadEnabled(true);
        ZUVideoSourceRenderer::setFrameAllocator(nullptr, nullptr);
    }

    // Opens the file in deck A's decoder and lets the renderer take the start request.
    void openDeck(const std::string& path, double lengthSeconds) {
        renderer.reset();
        decoder = std::make_unique<ZUDecoderVideo>(0);
        renderer = std::make_unique<ZUVideoSourceRenderer>(0, 1, &deck, nullptr);
        ZUCodecBase::OpenStruct os = openStructFor(path);
        ASSERT_TRUE(decoder->open(&os));
        deck.length = static_cast<int>(lengthSeconds * kRate);
        renderer->RenderToTexture(nullptr, nullptr);
        ASSERT_EQ(renderer->GetPlaying(), 1);
        ASSERT_EQ(decoder->getStateWord(), 0);
    }
    // The deck is at `seconds`: a decoding pass, then a video pass. The frame shown, -1 none new.
    int showAt(double seconds) {
        deck.setSeconds(seconds);
        renderer->DVThreadFunction();
        const size_t before = CapturingTexture::uploads.size();
        renderer->RenderToTexture(nullptr, nullptr);
        if (CapturingTexture::uploads.size() == before) return -1;
        return countedFrame(static_cast<uint8_t>(CapturingTexture::uploads.back()));
    }

    static inline TempDir* clipDir = nullptr;
    static inline std::string clip, cdg;
    FakeDeck deck;
    std::unique_ptr<ZUDecoderVideo> decoder;
    std::unique_ptr<ZUVideoSourceRenderer> renderer;
};

TEST_F(DeckVideo, ShowsTheFrameOfTheAudioPositionAndUploadsOnlyNewOnes) {
    openDeck(clip, 8.0);
    EXPECT_EQ(showAt(0.0), 0);
    for (double t : {0.2, 0.3, 0.5, 0.8}) {
        showAt(t);  // the first pass at a place may still be filling
        deck.setSeconds(t);
        renderer->DVThreadFunction();
        renderer->RenderToTexture(nullptr, nullptr);
        EXPECT_EQ(countedFrame(static_cast<uint8_t>(CapturingTexture::uploads.back())), std::lround(t * kFps))
            << "at " << t << " s";
    }
    // Paused: the same frame stays chosen and nothing is uploaded again.
    const size_t uploads = CapturingTexture::uploads.size();
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(showAt(0.8), -1);
    EXPECT_EQ(CapturingTexture::uploads.size(), uploads);
    EXPECT_EQ(renderer->getSeekCount(), 0);
}

TEST_F(DeckVideo, JumpsReseekShortlyBeforeForwardAndASecondBeforeBackward) {
    struct Case {
        double from, to;
        int seekSample;  // -1: no seek
    };
    const Case cases[] = {
        {0.0, 3.0, 3 * kRate - kRate / 10},  // forward: a tenth of a second before
        {3.0, 5.5, static_cast<int>(5.5 * kRate) - kRate / 10},
        {5.0, 2.5, static_cast<int>(2.5 * kRate) - kRate},  // backward: a second before
        {6.0, 0.5, 0},                                      // inside the first second
        {2.0, 2.8, -1},                                     // within a second of held pictures
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        openDeck(clip, 8.0);
        showAt(0.0);  // the first pass after a start decodes on from the beginning
        for (int i = 0; i < 3; i++)
            showAt(c.from);
        const int seeksBefore = renderer->getSeekCount();
        showAt(c.to);
        if (c.seekSample < 0) {
            EXPECT_EQ(renderer->getSeekCount(), seeksBefore);
        } else {
            EXPECT_EQ(renderer->getSeekCount(), seeksBefore + 1);
            EXPECT_EQ(renderer->getLastSeekSample(), c.seekSample);
        }
        // Whatever the way there, the picture of the new place shows.
        showAt(c.to);
        EXPECT_EQ(countedFrame(static_cast<uint8_t>(CapturingTexture::uploads.back())), std::lround(c.to * kFps));
    }
}

TEST_F(DeckVideo, KaraokeGraphicsReseekOnlyAfterAnAnnouncedSeek) {
    openDeck(cdg, 6.0);
    showAt(0.2);
    showAt(4.5);  // far away, but nothing was announced: decoding goes on in order
    EXPECT_EQ(renderer->getSeekCount(), 0);
    decoder->announceSeekToSample(static_cast<int>(4.5 * kRate), false);
    showAt(4.5);
    EXPECT_EQ(renderer->getSeekCount(), 1);
    EXPECT_EQ(renderer->getLastSeekSample(), static_cast<int>(3.5 * kRate));
}

TEST_F(DeckVideo, TheDecodingThreadKeepsUpAndCloseStopsItWithoutTheTimeout) {
    ZUVideoSourceRenderer::setDecodingThreadEnabled(true);
    openDeck(clip, 8.0);
    // Play a second and a half against the real decoding thread, render passes every 10 ms.
    const auto playStart = std::chrono::steady_clock::now();
    double seconds = 0;
    while (seconds < 1.5) {
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - playStart).count();
        deck.setSeconds(seconds);
        renderer->RenderToTexture(nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(CapturingTexture::uploads.size(), 5u);
    EXPECT_NEAR(countedFrame(static_cast<uint8_t>(CapturingTexture::uploads.back())), seconds * kFps, 3);
    LogCapture log;
    std::atomic<bool> closed{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread closer([&] {
        decoder->close();
        closed = true;
    });
    // The render thread answers the stop request on its next pass.
    while (!closed.load()) {
        renderer->RenderToTexture(nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    closer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ZUDecoderVideo::kStopWaitMs));
    EXPECT_FALSE(log.contains("did not answer the stop request"));
    EXPECT_EQ(renderer->GetPlaying(), 0);
    EXPECT_EQ(renderer->getFrameCount(), 0);
    // Reopening starts it again.
    ZUCodecBase::OpenStruct os = openStructFor(clip);
    ASSERT_TRUE(decoder->open(&os));
    renderer->RenderToTexture(nullptr, nullptr);
    EXPECT_EQ(renderer->GetPlaying(), 1);
}

TEST_F(DeckVideo, SlotsWithoutMemoryStayOutOfTheRing) {
    static std::atomic<int> calls{0};
    calls = 0;
    ZUVideoSourceRenderer::setFrameAllocator(
        [](std::size_t bytes) -> void* { return calls++ % 2 ? nullptr : std::malloc(bytes); }, &std::free);
    LogCapture log;
    openDeck(clip, 8.0);
    EXPECT_EQ(renderer->getFrameCount(), ZUVideoSourceRenderer::kDeckSlots / 2);
    EXPECT_TRUE(log.contains("can not allocate memory for the video frames"));
    // The video goes on through the whole clip rather than freezing on a missing slot.
    for (int frame = 0; frame <= 74; frame++)
        showAt(frame / kFps);
    EXPECT_EQ(countedFrame(static_cast<uint8_t>(CapturingTexture::uploads.back())), 74);
}

TEST(DeckVideoRing, SlotCountsFitTheMemoryBoundAndTheLookAhead) {
    struct Case {
        int id, width, height;
        double fps;
        int slots;
    };
    const Case cases[] = {
        {0, 1920, 1080, 25, 128}, {1, 640, 360, 30, 128}, {0, 3840, 2160, 25, 32},
        {0, 3840, 2160, 120, 61},  // never fewer than half a second ahead plus the one on show
        {2, 1920, 1080, 25, 20},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZUVideoSourceRenderer::slotsFor(c.id, c.width, c.height, c.fps), c.slots)
            << c.width << "x" << c.height << " @" << c.fps;
}

}  // namespace
