// Line inputs: pass-through hands the device input on frame for frame; timecode mode steers
// the deck from a synthetic timecode signal and the channel hears the deck instead.

#include "base/common/ZURealtime.h"
#include "engine/deck/DeckTestSupport.h"
#include "engine/liveinput/CLiveInputSource.h"
#include "engine/liveinput/VinylSignal.h"
#include "library/database/ZUDatabase.h"
#include "signal/timecode/TimecodeSignal.h"

#include <gtest/gtest.h>

using namespace decktest;
using dravik::test::TempDir;

namespace {

class NativeLiveInput : public CLiveInputSource {
public:
    using CLiveInputSource::CLiveInputSource;
    void useNativeDecoder() { setDecoderKind(0); }
};

// Feeds blocks from a signal function into the live input and pulls them, as the audio output does.
template <typename Fill>
void pump(CLiveInputSource& live, int blocks, int block, Fill fill, std::vector<float>* last = nullptr) {
    std::vector<float> out(2 * static_cast<size_t>(block));
    for (int b = 0; b < blocks; b++) {
        fill(live.GetInputBuffer(), block);
        ZURealtime::AudioThreadScope audio;
        live.GetSamples(out.data(), block);
    }
    if (last) *last = out;
}

TEST(LiveInput, PassThroughIsSampleExactAndNeedsNoDeck) {
    CLiveInputSource mic(nullptr, 100);
    EXPECT_EQ(mic.GetInputBufferFrames(), 4410);
    EXPECT_EQ(CLiveInputSource(nullptr, 8000).GetInputBufferFrames(), 8000);
    mic.SetTimeCodeMode(1);  // no deck: stays pass-through
    EXPECT_EQ(mic.timeCodeMode(), 0);
    EXPECT_EQ(mic.GetCurrentBPM(), 0.0f);
    EXPECT_EQ(mic.GetCurrentPos(), 0);
    EXPECT_EQ(mic.GetLength(), -1);
    EXPECT_EQ(mic.GetMixInPoint(), 0.0);
    EXPECT_EQ(mic.GetMixOutPointFrames(), -1);

    for (int block : {1, 441, 4410}) {
        float* in = mic.GetInputBuffer();
        for (int i = 0; i < 2 * block; i++)
            in[i] = std::sin(0.37f * float(i)) * 0.9f;
        std::vector<float> out(2 * static_cast<size_t>(block), 7.0f);
        {
            ZURealtime::AudioThreadScope audio;
            mic.GetSamples(out.data(), block);
        }
        for (int i = 0; i < 2 * block; i++)
            ASSERT_EQ(out[i], in[i]) << block << " sample " << i;
    }
    // A block longer than the buffer: the input, then silence rather than whatever lies beyond.
    std::vector<float> out(2 * 4500, 7.0f);
    {
        ZURealtime::AudioThreadScope audio;
        mic.GetSamples(out.data(), 4500);
    }
    EXPECT_EQ(out[2 * 4409 + 1], mic.GetInputBuffer()[2 * 4409 + 1]);
    for (int i = 2 * 4410; i < 2 * 4500; i++)
        ASSERT_EQ(out[i], 0.0f) << i;
}

class LiveInputDeck : public ::testing::Test {
protected:
    ZUDatabase library_;
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        ASSERT_TRUE(encode(signal(20 * kRate), dir_->file("track.wav"), dir_->path(), kWav));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        deck_ = std::make_unique<CSoundSource>(0, ZUString(dir_->path().c_str()), &library_);
        ASSERT_TRUE(loadFully(*deck_, dir_->file("track.wav")));
    }
    static TempDir* dir_;
    std::unique_ptr<CSoundSource> deck_;
};
TempDir* LiveInputDeck::dir_ = nullptr;

TEST_F(LiveInputDeck, TimecodeModeSwitchesKeyLockOffAndBack) {
    deck_->SetMasterTempo(1);
    CLiveInputSource live(deck_.get(), 4410);
    EXPECT_EQ(live.savedKeyLock(), 1);
    live.SetTimeCodeMode(1);
    EXPECT_EQ(deck_->GetMasterTempo(), 0);
    live.SetTimeCodeMode(0);
    EXPECT_EQ(deck_->GetMasterTempo(), 1);
    deck_->SetMasterTempo(0);
    live.UpdateMasterTempoStateFromOriginalSource();
    EXPECT_EQ(live.savedKeyLock(), 0);
    EXPECT_EQ(live.GetLength(), deck_->GetLength());
}

// Plays the generation-4 medium from tau0 (frames) at speed into the live input.
struct TimecodePlayer {
    const tcsig::Medium& medium;
    double tau;
    double speed;
    void operator()(float* in, int frames) {
        for (int i = 0; i < frames; i++)
            medium.sample(tau + speed * i, in[2 * i], in[2 * i + 1]);
        tau += speed * frames;
    }
};

TEST_F(LiveInputDeck, TimecodeSteersTheDeck) {
    const tcsig::Medium medium(900);
    for (double speed : {1.0, 0.8}) {
        SCOPED_TRACE(speed);
        deck_->PlayPause(0);
        deck_->SetPositionAsync(0.0);
        CLiveInputSource live(deck_.get(), 4410);
        live.SetTimeCodeMode(1);
        TimecodePlayer player{medium, 400 * tcsig::kSymbol, speed};
        std::vector<float> out;
        pump(live, 172, 512, std::ref(player));  // 2 s
        const int at2 = deck_->GetCurrentPos();
        pump(live, 86, 512, std::ref(player), &out);  // 1 s more
        const int at3 = deck_->GetCurrentPos();
        EXPECT_TRUE(deck_->isPlaying());
        EXPECT_NEAR(Access::targetSpeed(*deck_), speed, 0.02);
        EXPECT_NEAR(at3 / double(kRate), player.tau / kRate, 0.1);
        EXPECT_NEAR((at3 - at2) / (86.0 * 512), speed, 0.06);
        // The channel hears the deck's track, not the timecode.
        const std::vector<short> track = signal(20 * kRate);
        double worst = 0;
        const int first = at3 - 512;
        for (int i = 0; i < 512 && speed == 1.0; i++)
            worst = std::max(worst, double(std::fabs(out[2 * i] - scaled(track[2 * (first + i)]))));
        EXPECT_LT(worst, 0.05);
        live.SetTimeCodeMode(0);
    }
}

// The record's count starts over at 760.9 s: 761.0 s is 0.1 s into the track, while 760.3 s
// (played up to 760.8 s) lies beyond this 20 s track and neither starts nor moves the deck; the speed applies all the
// same.
TEST_F(LiveInputDeck, PositionsWrapAtTheRecordsEnd) {
    const tcsig::Medium medium(long(762.5 * 44100 / tcsig::kSymbol));
    struct Case {
        double startSeconds;
        bool moves;
    } cases[] = {{761.0, true}, {760.3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.startSeconds);
        deck_->PlayPause(0);
        deck_->SetPositionAsync(0.0);
        CLiveInputSource live(deck_.get(), 4410);
        live.SetTimeCodeMode(1);
        TimecodePlayer player{medium, c.startSeconds * kRate, 1.0};
        pump(live, 43, 512, std::ref(player));  // 0.5 s, ending before 760.9 s in the second case
        EXPECT_NEAR(Access::targetSpeed(*deck_), 1.0, 0.02);
        EXPECT_EQ(deck_->isPlaying(), c.moves);
        if (c.moves)
            EXPECT_NEAR(deck_->GetCurrentPos() / double(kRate), player.tau / kRate - 760.9, 0.1);
        else
            EXPECT_EQ(deck_->GetCurrentPos(), 0);
    }
}

TEST_F(LiveInputDeck, RelativeModeStartsButNeverMovesTheDeck) {
    const tcsig::Medium medium(900);
    CLiveInputSource live(deck_.get(), 4410);
    live.SetTimeCodeMode(1);
    live.relativeMode.store(1);
    TimecodePlayer player{medium, 400 * tcsig::kSymbol, 1.0};
    pump(live, 86, 512, std::ref(player));
    EXPECT_TRUE(deck_->isPlaying());
    EXPECT_LT(deck_->GetCurrentPos(), 2 * kRate);  // played from 0, never sent to 4.6 s
}

TEST_F(LiveInputDeck, SilenceStopsTheDeckWithoutStartingOrMovingIt) {
    CLiveInputSource live(deck_.get(), 4410);
    live.SetTimeCodeMode(1);
    pump(live, 40, 512, [](float* in, int frames) { std::fill(in, in + 2 * frames, 0.0f); });
    EXPECT_FALSE(deck_->isPlaying());
    EXPECT_EQ(Access::targetSpeed(*deck_), 0.0);
    EXPECT_EQ(deck_->GetCurrentPos(), 0);
    // Blocks too short for one decoder value leave the deck as it is.
    deck_->SetSpeed(0.7);
    pump(live, 3, 16, [](float* in, int frames) { std::fill(in, in + 2 * frames, 0.0f); });
    EXPECT_EQ(Access::targetSpeed(*deck_), 0.7);
}

TEST_F(LiveInputDeck, NativeDecoderSeeksOnPositionJumps) {
    NativeLiveInput live(deck_.get(), 4410);
    live.useNativeDecoder();
    live.SetTimeCodeMode(1);
    const vinylsig::Medium medium;
    auto playFrom = [&](long frame) {
        double tau = vinylsig::Medium::frameStart(frame);
        pump(live, 10, 441, [&](float* in, int frames) { tau = vinylsig::fill(medium, tau, 1.0, in, frames); });
    };
    // Two agreeing frames start the deck there; frames that follow on by one only let it play.
    playFrom(20);
    EXPECT_TRUE(deck_->isPlaying());
    EXPECT_NEAR(Access::targetSpeed(*deck_), 1.0, 0.02);
    EXPECT_GE(deck_->GetCurrentPos(), 21 * 4480);
    EXPECT_LE(deck_->GetCurrentPos(), 23 * 4480 + 4410);
    // A needle drop further on moves it.
    playFrom(60);
    EXPECT_GE(deck_->GetCurrentPos(), 61 * 4480);
    EXPECT_LE(deck_->GetCurrentPos(), 63 * 4480 + 4410);
}

}  // namespace
