// Golden output of the deck's render path at a speed other than 1: a fixed WAV track
// played at +6 % through the cubic interpolation, compared with the reference stored in
// tests/engine/golden/ within kTolerance. To make the reference again (after a change that
// is meant to alter the sound, and only after looking at the difference):
// DRAVIK_UPDATE_GOLDEN=1 build/asan/tests/engine/deck/test_deck_golden

#include "GoldenReference.h"
#include "base/common/ZURealtime.h"
#include "engine/deck/DeckTestSupport.h"
#include "library/database/ZUDatabase.h"

#include <gtest/gtest.h>

using namespace decktest;

namespace {

constexpr int kFrames = 8820;
constexpr int kEvery = 7;  // frames kept in the reference
constexpr double kTolerance = 1e-6;

TEST(DeckGolden, SpeedOnePointZeroSixMatchesItsReference) {
    ZUDatabase library_;
    dravik::test::TempDir dir;
    ASSERT_TRUE(encode(signal(2 * kRate), dir.file("track.wav"), dir.path(), kWav));
    CSoundSource deck(0, ZUString(dir.path().c_str()), &library_);
    ASSERT_TRUE(loadFully(deck, dir.file("track.wav")));
    deck.SetPitch(600);  // at the track's start the speed changes at once
    deck.PlayPause(1);
    std::vector<float> s(2 * kFrames);
    {
        ZURealtime::AudioThreadScope audio;
        for (int done = 0; done < kFrames; done += 441)
            deck.GetSamples(s.data() + 2 * done, 441);
    }
    EXPECT_NEAR(deck.GetCurrentPos(), kFrames * 1.06, 1.0);

    dsptest::checkGolden("deck_speed_1_06", "deck at speed 1.06", s, kFrames, kEvery, kTolerance);
}

}  // namespace
