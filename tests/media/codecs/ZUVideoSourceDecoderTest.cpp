#include "LogCapture.h"
#include "TempDir.h"
#include "VideoFixtures.h"
#include "media/codecs/VideoDeckFixtures.h"
#include "media/codecs/ZUVideoSourceDecoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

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
    void SetUp() override { ZUVideoSourceDecoder::setDecodingThreadEnabled(false); }
    void TearDown() override {
        video.reset();
        decoder.reset();
        ZUVideoSourceDecoder::setDecodingThreadEnabled(true);
        ZUVideoSourceDecoder::setFrameAllocator(nullptr, nullptr);
    }

    // Opens the file in deck A's decoder and lets the showing side take the start request.
    void openDeck(const std::string& path, double lengthSeconds) {
        video.reset();
        shown.clear();
        decoder = std::make_unique<ZUDecoderVideo>(0);
        video = std::make_unique<ZUVideoSourceDecoder>(0, &deck);
        ZUCodecBase::OpenStruct os = openStructFor(path);
        ASSERT_TRUE(decoder->open(&os));
        deck.length = static_cast<int>(lengthSeconds * kRate);
        showPass();
        ASSERT_EQ(video->GetPlaying(), 1);
        ASSERT_EQ(decoder->getStateWord(), 0);
    }
    // What the render thread does once a pass: follow the decoder's requests, then keep the
    // new picture's frame number (the centre pixel's blue value; the counting clips are grey).
    void showPass() {
        video->followRequests();
        const unsigned char* pixels = video->pinNewPicture();
        if (!pixels) return;
        const int w = video->GetVideoWidth(), h = video->GetVideoHeight();
        shown.push_back(countedFrame(pixels[(static_cast<size_t>(h / 2) * w + w / 2) * 4]));
        video->unpinPicture();
    }
    // The deck is at `seconds`: a decoding pass, then a showing pass. The frame shown, -1 none new.
    int showAt(double seconds) {
        deck.setSeconds(seconds);
        video->DVThreadFunction();
        const size_t before = shown.size();
        showPass();
        return shown.size() == before ? -1 : shown.back();
    }

    static inline TempDir* clipDir = nullptr;
    static inline std::string clip, cdg;
    FakeDeck deck;
    std::unique_ptr<ZUDecoderVideo> decoder;
    std::unique_ptr<ZUVideoSourceDecoder> video;
    std::vector<int> shown;
};

TEST_F(DeckVideo, HandsOnTheFrameOfTheAudioPositionAndOnlyNewOnes) {
    openDeck(clip, 8.0);
    EXPECT_EQ(showAt(0.0), 0);
    for (double t : {0.2, 0.3, 0.5, 0.8}) {
        showAt(t);  // the first pass at a place may still be filling
        deck.setSeconds(t);
        video->DVThreadFunction();
        showPass();
        EXPECT_EQ(shown.back(), std::lround(t * kFps)) << "at " << t << " s";
    }
    // Paused: the same frame stays chosen and nothing is handed on again.
    const size_t handedOn = shown.size();
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(showAt(0.8), -1);
    EXPECT_EQ(shown.size(), handedOn);
    EXPECT_EQ(video->getSeekCount(), 0);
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
        const int seeksBefore = video->getSeekCount();
        showAt(c.to);
        if (c.seekSample < 0) {
            EXPECT_EQ(video->getSeekCount(), seeksBefore);
        } else {
            EXPECT_EQ(video->getSeekCount(), seeksBefore + 1);
            EXPECT_EQ(video->getLastSeekSample(), c.seekSample);
        }
        // Whatever the way there, the picture of the new place shows.
        showAt(c.to);
        EXPECT_EQ(shown.back(), std::lround(c.to * kFps));
    }
}

TEST_F(DeckVideo, KaraokeGraphicsReseekOnlyAfterAnAnnouncedSeek) {
    openDeck(cdg, 6.0);
    showAt(0.2);
    showAt(4.5);  // far away, but nothing was announced: decoding goes on in order
    EXPECT_EQ(video->getSeekCount(), 0);
    decoder->announceSeekToSample(static_cast<int>(4.5 * kRate), false);
    showAt(4.5);
    EXPECT_EQ(video->getSeekCount(), 1);
    EXPECT_EQ(video->getLastSeekSample(), static_cast<int>(3.5 * kRate));
}

TEST_F(DeckVideo, TheDecodingThreadKeepsUpAndCloseStopsItWithoutTheTimeout) {
    ZUVideoSourceDecoder::setDecodingThreadEnabled(true);
    openDeck(clip, 8.0);
    // Play a second and a half against the real decoding thread, showing passes every 10 ms.
    const auto playStart = std::chrono::steady_clock::now();
    double seconds = 0;
    while (seconds < 1.5) {
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - playStart).count();
        deck.setSeconds(seconds);
        showPass();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(shown.size(), 5u);
    EXPECT_NEAR(shown.back(), seconds * kFps, 3);
    LogCapture log;
    std::atomic<bool> closed{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread closer([&] {
        decoder->close();
        closed = true;
    });
    // The showing thread answers the stop request on its next pass.
    while (!closed.load()) {
        showPass();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    closer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ZUDecoderVideo::kStopWaitMs));
    EXPECT_FALSE(log.contains("did not answer the stop request"));
    EXPECT_EQ(video->GetPlaying(), 0);
    EXPECT_EQ(video->getFrameCount(), 0);
    // Reopening starts it again.
    ZUCodecBase::OpenStruct os = openStructFor(clip);
    ASSERT_TRUE(decoder->open(&os));
    showPass();
    EXPECT_EQ(video->GetPlaying(), 1);
}

TEST_F(DeckVideo, SlotsWithoutMemoryStayOutOfTheRing) {
    static std::atomic<int> calls{0};
    calls = 0;
    ZUVideoSourceDecoder::setFrameAllocator(
        [](std::size_t bytes) -> void* { return calls++ % 2 ? nullptr : std::malloc(bytes); }, &std::free);
    LogCapture log;
    openDeck(clip, 8.0);
    EXPECT_EQ(video->getFrameCount(), ZUVideoSourceDecoder::kDeckSlots / 2);
    EXPECT_TRUE(log.contains("can not allocate memory for the video frames"));
    // The video goes on through the whole clip rather than freezing on a missing slot.
    for (int frame = 0; frame <= 74; frame++)
        showAt(frame / kFps);
    EXPECT_EQ(shown.back(), 74);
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
        EXPECT_EQ(ZUVideoSourceDecoder::slotsFor(c.id, c.width, c.height, c.fps), c.slots)
            << c.width << "x" << c.height << " @" << c.fps;
}

}  // namespace
