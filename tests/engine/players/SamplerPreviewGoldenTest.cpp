// Golden outputs of the sampler slot and the preview player, both rendered on a marked
// audio thread: a looping slot at speed 1.06 through its 3 kHz low-pass, and the preview
// player's blocks of a fixed WAV file. Compared with the references stored in
// tests/engine/golden/ within kTolerance. To make a reference again (after a change that is
// meant to alter the sound, and only after looking at the difference):
// DRAVIK_UPDATE_GOLDEN=1 build/asan/tests/engine/players/test_sampler_preview_golden

#include "GoldenReference.h"
#include "base/common/ZURealtime.h"
#include "engine/deck/DeckTestSupport.h"
#include "engine/players/ZUPreviewPlayer.h"
#include "engine/players/ZUSamplerPlayer.h"
#include "library/database/ZUDatabase.h"

#include <gtest/gtest.h>

using namespace decktest;

namespace {

constexpr int kFrames = 8820;
constexpr int kBlock = 441;
constexpr int kEvery = 7;  // frames kept in the reference
constexpr double kTolerance = 1e-6;

TEST(SamplerPreviewGolden, LoopingSlotAtSpeed106ThroughItsLowPass) {
    ZUDatabase library_;
    // Half a second, so that the loop wraps inside the rendered stretch.
    const auto pcm = signal(22050);
    std::vector<float> sample(pcm.size());
    for (size_t i = 0; i < pcm.size(); i++)
        sample[i] = scaled(pcm[i]);
    ZUSamplerPlayer slot(0, &library_);
    ASSERT_TRUE(slot.Open(sample.data(), 22050));
    slot.SetSpeed(1.06);
    slot.setCutoffFilter(true, 3000.0f, 0.707f);
    slot.SetPlaying(1);
    slot.SetCurrentPos(20000);
    std::vector<float> out(2 * kFrames);
    {
        ZURealtime::AudioThreadScope audio;
        for (int done = 0; done < kFrames; done += kBlock) {
            slot.BeforeGetSamples(0);
            slot.BeforeGetSamples(1);
            slot.GetSamples(out.data() + 2 * done, kBlock);
        }
    }
    EXPECT_NEAR(slot.GetCurrentPos(), std::fmod(20000 + kFrames * 1.06, 22050.0), 2.0);
    dsptest::checkGolden("sampler_slot_speed_1_06_lowpass", "looping sampler slot at speed 1.06, 3 kHz low-pass", out,
                         kFrames, kEvery, kTolerance);
}

TEST(SamplerPreviewGolden, PreviewPlayerBlocks) {
    dravik::test::TempDir dir;
    ASSERT_TRUE(encode(signal(2 * 44100), dir.file("track.wav"), dir.path(), kWav));
    ZUPreviewPlayer player(0, 1, 0);
    ASSERT_TRUE(player.OpenFileName(ZUString(dir.file("track.wav").c_str())));
    std::vector<float> out(2 * kFrames);
    // Until the streaming thread has filled the ring the blocks are silent; the first one
    // with sound is the file's start.
    std::vector<float> first(2 * kBlock);
    ASSERT_TRUE(waitFor(
        [&] {
            ZURealtime::AudioThreadScope audio;
            player.GetSamples(first.data(), kBlock);
            return player.GetCurrentPosNoCallbacks() > 0;
        },
        10000));
    std::copy(first.begin(), first.end(), out.begin());
    {
        ZURealtime::AudioThreadScope audio;
        for (int done = kBlock; done < kFrames; done += kBlock)
            player.GetSamples(out.data() + 2 * done, kBlock);
    }
    EXPECT_EQ(player.GetCurrentPosNoCallbacks(), kFrames);
    dsptest::checkGolden("preview_player_blocks", "preview player blocks of a WAV file", out, kFrames, kEvery,
                         kTolerance);
}

}  // namespace
