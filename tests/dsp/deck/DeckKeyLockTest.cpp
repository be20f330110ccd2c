// Key lock: at speed 1.0 the deck plays the track frame by frame; at 1.06 it moves 1.06
// frames per frame on average while a sine keeps its frequency. Key shift changes only
// the reported key.

#include "GoldenReference.h"
#include "common/ZURealtime.h"
#include "database/ZUDatabase.h"
#include "dsp/deck/DeckTestSupport.h"

#include <gtest/gtest.h>

using namespace decktest;
using dravik::test::TempDir;

namespace {

class DeckKeyLock : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        ASSERT_TRUE(encode(signal(6 * kRate), dir_->file("signal.wav"), dir_->path(), kWav));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::vector<float> render(CSoundSource& deck, int frames, int block = 512) {
        std::vector<float> out(2 * static_cast<size_t>(frames));
        ZURealtime::AudioThreadScope audio;
        for (int done = 0; done < frames; done += block)
            deck.GetSamples(out.data() + 2 * done, std::min(block, frames - done));
        return out;
    }
    // Frequency from the upward zero crossings of one channel.
    static double frequency(const std::vector<float>& s, int channel) {
        int first = -1, last = -1, crossings = 0;
        const int frames = static_cast<int>(s.size() / 2);
        for (int i = 1; i < frames; i++)
            if (s[2 * (i - 1) + channel] < 0 && s[2 * i + channel] >= 0) {
                if (first < 0)
                    first = i;
                else
                    crossings++;
                last = i;
            }
        return crossings > 0 ? crossings * double(kRate) / (last - first) : 0.0;
    }
    static TempDir* dir_;
};
TempDir* DeckKeyLock::dir_ = nullptr;

TEST_F(DeckKeyLock, AtSpeedOneTheTrackPlaysUnchanged) {
    CSoundSource deck(0, ZUString(dir_->path().c_str()));
    ASSERT_TRUE(loadFully(deck, dir_->file("signal.wav")));
    deck.SetMasterTempo(1);
    deck.PlayPause(1);
    const int frames = 3 * 3528 + 100;  // across three splice points
    const std::vector<float> out = render(deck, frames);
    const std::vector<short> track = signal(6 * kRate);
    for (int k = 0; k < frames; k++) {
        ASSERT_FLOAT_EQ(out[2 * k], scaled(track[2 * (k + 1)])) << k;
        ASSERT_FLOAT_EQ(out[2 * k + 1], scaled(track[2 * (k + 1) + 1])) << k;
    }
    EXPECT_EQ(deck.GetCurrentPos(), frames);
}

TEST_F(DeckKeyLock, AtOnePointZeroSixThePositionRunsFasterAndThePitchStays) {
    for (bool keyLock : {true, false}) {
        SCOPED_TRACE(keyLock ? "key lock" : "no key lock");
        CSoundSource deck(0, ZUString(dir_->path().c_str()));
        ASSERT_TRUE(loadFully(deck, dir_->file("signal.wav")));
        deck.SetMasterTempo(keyLock);
        deck.SetPitch(600);  // at the track's start the speed changes at once
        deck.PlayPause(1);
        const int frames = 4 * kRate;
        const std::vector<float> out = render(deck, frames);
        // Each splice jumps by the skip its predecessor chose: the position trails by at
        // most one skip (212 frames) and one correction (151).
        EXPECT_NEAR(deck.GetCurrentPos(), frames * 1.06, keyLock ? 212 + 151 : 1);
        // 440 Hz left, 1234 Hz right: kept with key lock, raised by 6 % without.
        const double factor = keyLock ? 1.0 : 1.06;
        EXPECT_NEAR(frequency(out, 0), 440 * factor, 440 * 0.005);
        EXPECT_NEAR(frequency(out, 1), 1234 * factor, 1234 * 0.005);
    }
}

TEST_F(DeckKeyLock, GoldenOutputAtOnePointZeroSix) {
    CSoundSource deck(0, ZUString(dir_->path().c_str()));
    ASSERT_TRUE(loadFully(deck, dir_->file("signal.wav")));
    deck.SetMasterTempo(1);
    deck.SetPitch(600);
    deck.PlayPause(1);
    constexpr int kFrames = 4 * 3528;
    const std::vector<float> out = render(deck, kFrames, 441);
    dsptest::checkGolden("deck_key_lock_1_06", "deck with key lock at speed 1.06", out, kFrames, 7, 1e-6);
}

TEST_F(DeckKeyLock, KeyShiftMovesTheKeyWithinItsGroupAndLoadingResetsIt) {
    dravik::test::TempDir db;
    CSoundSource deck(0, ZUString(dir_->path().c_str()));
    EXPECT_EQ(deck.GetCurrentKeyIndex(), 0);
    TZUDatabaseTrack t;
    ZUDatabase::resetTrack(&t, true);
    t.tags[TagFileName] = ZUString(dir_->file("signal.wav").c_str());
    struct Row {
        int key, cents, expected;
    };
    for (const Row& r : {Row{12, 100, 1}, Row{13, -100, 24}, Row{5, 300, 8}, Row{0, 300, 0}, Row{24, 1200, 24}}) {
        t.keyIndex = r.key;
        const ZUCodecBase::OpenStruct os = request(dir_->file("signal.wav"));
        ASSERT_TRUE(waitFor([&] { return deck.OpenFileName(&os, &t) == 1; }));
        ASSERT_TRUE(waitFor([&] { return !deck.isLoadPending() && deck.GetLength() > 0; }));
        EXPECT_EQ(deck.GetPitchKey(), 0);  // every track starts unshifted
        deck.SetPitchKey(r.cents);
        EXPECT_EQ(deck.GetOriginalKeyIndex(), r.key);
        EXPECT_EQ(deck.GetCurrentKeyIndex(), r.expected) << r.key << " shifted by " << r.cents;
    }
}

}  // namespace
