// The start and stop protocol between a deck's video decoder and its renderer, with a fake
// renderer: a render loop that acts on the decoder's state word, and a decoding thread that
// pulls pictures while the word is 0.

#include "TempDir.h"
#include "TestWait.h"
#include "VideoFixtures.h"
#include "base/common/ZUThread.h"
#include "media/codecs/ZUDecoderVideo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using dravik::test::TempDir;

// Two threads work here: render_ polls the decoder's state word about every 5 ms, and thread_,
// which exists between an answered start and the next stop, pulls pictures. thread_ and pixels_
// change on the render thread, or in the destructor once that thread is joined, so they need no
// lock.
class FakeRenderer {
public:
    explicit FakeRenderer(ZUDecoderVideo* decoder) : decoder_(decoder) {
        decoder_->attachRenderer();
        render_ = std::thread([this] {
            while (!quit_.load()) {
                if (answering_.load()) renderPass();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    // Joining render_ first means that no pass can start playback again after stopPlayback, and
    // the decoder is let go when no thread of this object calls it any more.
    ~FakeRenderer() {
        quit_.store(true);
        render_.join();
        stopPlayback();
        decoder_->detachRenderer();
    }

    // Silences the answers to requests alone: a decode thread that is running goes on as long as
    // the word is 0.
    void setAnswering(bool answering) { answering_.store(answering); }
    void detach() { decoder_->detachRenderer(); }
    bool playing() const { return playing_.load(); }
    int pictures() const { return pictures_.load(); }
    int starts() const { return starts_.load(); }

private:
    // What the render thread does first in every video pass.
    void renderPass() {
        const int word = decoder_->getStateWord();
        if (word & ZUDecoderVideo::kStopRequest) {
            // The word is cleared last, because a close that waits for 0 must then find the decode
            // thread joined and the picture buffer freed.
            stopPlayback();
            decoder_->clearStateWord();
        } else if (word & ZUDecoderVideo::kStartRequest) {
            startPlayback();
            decoder_->clearStateWord();
        }
    }
    void startPlayback() {
        // A start during playback keeps the running thread and buffer and is not counted in
        // starts_.
        if (thread_) return;
        const int width = decoder_->GetFrameWidth(), height = decoder_->GetFrameHeight();
        // A failed assertion returns from startPlayback before anything is allocated, and
        // renderPass still clears the word.
        ASSERT_GT(width, 0);
        // Four bytes a pixel: 64 x 48 gives 12288 bytes, a multiple of the 16-byte alignment as
        // aligned_alloc expects.
        pixels_.reset(static_cast<uint8_t*>(std::aligned_alloc(16, static_cast<size_t>(width) * height * 4)));
        starts_++;
        playing_.store(true);
        thread_ = std::make_unique<ZUThread>(&FakeRenderer::decodePass, this, 1, 5, "videoSourceRenderer");
    }
    // playing_ falls before the join, so playing() alone does not show that the thread has ended.
    // With nothing playing both resets do nothing, which the destructor relies on after an earlier
    // stop.
    void stopPlayback() {
        playing_.store(false);
        thread_.reset();  // joins before the pictures go
        pixels_.reset();
    }
    // The word is read again before each of up to four pictures, so a request raised in mid-pass
    // ends the pass at the next check.
    static bool decodePass(void* self) {
        auto* renderer = static_cast<FakeRenderer*>(self);
        for (int k = 0; k < 4 && renderer->decoder_->getStateWord() == 0; k++) {
            double time;
            if (renderer->decoder_->GetNextFrame(renderer->pixels_.get(), &time, -1)) renderer->pictures_++;
        }
        return true;
    }

    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    ZUDecoderVideo* decoder_;
    std::thread render_;
    std::atomic<bool> quit_{false};
    std::atomic<bool> answering_{true};
    std::atomic<bool> playing_{false};
    std::atomic<int> pictures_{0};
    std::atomic<int> starts_{0};
    std::unique_ptr<ZUThread> thread_;
    // Members are destroyed in reverse order, which would free the pixels before thread_ is
    // joined; the destructor's call of stopPlayback is what prevents that.
    std::unique_ptr<uint8_t, Free> pixels_;
};

// The predicate is tested before the deadline, so a condition that already holds succeeds whatever
// the time limit.
template <typename Predicate>
bool waitUntil(Predicate done, double seconds = 10) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class VideoDecoderProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("clip.mp4");
        ASSERT_TRUE(dravik::test::makeCountingVideo(path_, 64, 48, "25", 2.0, {"-c:v", "libx264", "-qp", "0"}));
    }
    bool open(ZUDecoderVideo& decoder) {
        ZUCodecBase::OpenStruct os;
        os.path = ZUString(path_.c_str());
        return decoder.open(&os);
    }
    // The renderer has started and shows pictures, then stops answering requests.
    void playThenFallSilent(ZUDecoderVideo& decoder, FakeRenderer& renderer) {
        // These assertions return from this helper only, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(open(decoder));
        ASSERT_TRUE(waitUntil([&] { return renderer.pictures() > 0; }));
        renderer.setAnswering(false);
    }
    TempDir dir_;
    std::string path_;
};

TEST_F(VideoDecoderProtocol, CloseWaitsUntilTheRendererHasLetGo) {
    ZUDecoderVideo decoder(0);
    FakeRenderer renderer(&decoder);
    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(open(decoder));
        const int before = renderer.pictures();
        ASSERT_TRUE(waitUntil([&] { return renderer.pictures() > before + 5; }));
        EXPECT_EQ(decoder.getStateWord(), 0);
        decoder.close();
        // The renderer acknowledged the stop before the streams were closed.
        EXPECT_FALSE(renderer.playing());
        EXPECT_EQ(decoder.getStateWord(), 0);
        // One start for each open: had thread_ survived the first close, startPlayback would
        // return early in round 2 and the count would stay at 1.
        EXPECT_EQ(renderer.starts(), round);
    }
}

TEST_F(VideoDecoderProtocol, CloseNeverWaitsForever) {
    {
        // No renderer: nothing to wait for.
        ZUDecoderVideo decoder(1);
        ASSERT_TRUE(open(decoder));
        // With nobody to answer, the start request stays raised, and close itself has to take it
        // back.
        EXPECT_EQ(decoder.getStateWord(), ZUDecoderVideo::kStartRequest);
        const auto start = Clock::now();
        decoder.close();
        EXPECT_LT(secondsSince(start), 1.0 * dravik::test::loadFactor());
        EXPECT_EQ(decoder.getStateWord(), 0);
    }
    {
        // The renderer goes away while close waits for it.
        ZUDecoderVideo decoder(0);
        FakeRenderer renderer(&decoder);
        ASSERT_NO_FATAL_FAILURE(playThenFallSilent(decoder, renderer));
        // close blocks this thread, so the detach comes from another one, late enough for the wait
        // to have begun.
        std::thread leaving([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            renderer.detach();
        });
        const auto start = Clock::now();
        decoder.close();
        leaving.join();
        EXPECT_LT(secondsSince(start), 1.5 * dravik::test::loadFactor());
        EXPECT_EQ(decoder.getStateWord(), 0);
    }
    {
        // An attached renderer that never answers: close gives up after its bound, the
        // stop request stays raised, and the renderer's pictures stop.
        ZUDecoderVideo decoder(0);
        FakeRenderer renderer(&decoder);
        ASSERT_NO_FATAL_FAILURE(playThenFallSilent(decoder, renderer));
        const auto start = Clock::now();
        decoder.close();
        EXPECT_LT(secondsSince(start), ZUDecoderVideo::kStopWaitMs / 1000.0 + 3.0);
        EXPECT_EQ(decoder.getStateWord(), ZUDecoderVideo::kStopRequest);
        // The decode thread still exists here, as nobody joined it, but the raised stop request
        // ends each of its passes at the first check.
        const int pictures = renderer.pictures();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(renderer.pictures(), pictures);
        renderer.setAnswering(true);
        // Answering again carries out the stop that was left pending. The cleared word shows that
        // the join is done too.
        ASSERT_TRUE(waitUntil([&] { return decoder.getStateWord() == 0 && !renderer.playing(); }));
    }
}

TEST_F(VideoDecoderProtocol, PlayersAboveTheDecksNeverWait) {
    // The same silent, attached renderer as in the last case above, but for player 2 close must
    // neither wait nor leave a request raised.
    ZUDecoderVideo decoder(2);
    FakeRenderer renderer(&decoder);
    renderer.setAnswering(false);
    ASSERT_TRUE(open(decoder));
    const auto start = Clock::now();
    decoder.close();
    EXPECT_LT(secondsSince(start), 1.0 * dravik::test::loadFactor());
    EXPECT_EQ(decoder.getStateWord(), 0);
}

}  // namespace
