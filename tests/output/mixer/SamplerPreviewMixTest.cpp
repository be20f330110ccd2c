// The sampler and the preview player in the mixer as start-up places them: the preview on
// channel 2 reaches the headphones and never the master; eight sampler slots on channels
// 3 to 10 reach the sampler bus and the master. Every block renders on the marked audio
// thread.

#include "base/common/ZURealtime.h"
#include "engine/deck/DeckTestSupport.h"
#include "engine/players/ZUPreviewPlayer.h"
#include "engine/players/ZUSamplerPlayer.h"
#include "output/mixer/CZUMixer.h"
#include "output/mixer/TestSources.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace soundiotest;

namespace {

constexpr int kFrames = 441;

struct Mix {
    std::vector<float> deck0 = std::vector<float>(2 * kFrames), deck1 = deck0, sampler = deck0, cue = deck0,
                       master = deck0;
    double energy(const std::vector<float>& bus) const {
        double sum = 0;
        for (float v : bus)
            sum += v * v;
        return sum;
    }
};

Mix render(CZUMixer& mixer) {
    Mix m;
    auto stereo = [](std::vector<float>& bus) { return reinterpret_cast<float(*)[2]>(bus.data()); };
    float(*decks[2])[2] = {stereo(m.deck0), stereo(m.deck1)};
    ZURealtime::AudioThreadScope audio;
    mixer.GetOutputSignalForExternalMixer(decks, stereo(m.sampler), stereo(m.cue), stereo(m.master), kFrames);
    return m;
}

TEST(SamplerPreviewMix, PreviewInTheHeadphonesOnlyAndSlotsInTheMaster) {
    dravik::test::TempDir dir;
    const std::string track = dir.file("preview.wav");
    ASSERT_TRUE(decktest::encode(decktest::signal(2 * 44100), track, dir.path(), decktest::kWav));

    ConstantSource deck0(0.0f, 0.0f), deck1(0.0f, 0.0f);
    ZUPreviewPlayer preview(0, 1, 0);
    std::vector<std::unique_ptr<ZUSamplerPlayer>> slots;
    CZUMixer mixer(4410);
    mixer.AddMixerChannel(&deck0);
    mixer.AddMixerChannel(&deck1);
    ASSERT_EQ(mixer.AddMixerChannel(&preview), 2);
    const std::vector<float> sample(2 * 1000, 0.1f);
    for (int i = 0; i < 8; i++) {
        slots.push_back(std::make_unique<ZUSamplerPlayer>(i, nullptr));
        ASSERT_TRUE(slots.back()->Open(sample.data(), 1000));
        ASSERT_EQ(mixer.AddMixerChannel(slots.back().get()), 3 + i);
        mixer.SetFaderPosition(3 + i, 127);
    }
    mixer.SetFaderPosition(2, 127);
    mixer.SetCuePFLFaderPosition(2, 127);
    mixer.SetCuePgmMixPosition(0);  // cue only in the headphones

    render(mixer);
    Mix quiet = render(mixer);
    EXPECT_EQ(quiet.energy(quiet.master), 0.0);
    EXPECT_EQ(quiet.energy(quiet.cue), 0.0);

    ASSERT_TRUE(preview.OpenFileName(ZUString(track.c_str())));
    Mix previewing;
    ASSERT_TRUE(decktest::waitFor([&] {
        previewing = render(mixer);
        return previewing.energy(previewing.cue) > 0.0;
    }));
    EXPECT_EQ(previewing.energy(previewing.master), 0.0);
    EXPECT_EQ(previewing.energy(previewing.sampler), 0.0);

    preview.SetPlaying(0);
    for (auto& slot : slots)
        slot->SetPlaying(1);
    render(mixer);  // the faders' ramps settle
    Mix firing = render(mixer);
    EXPECT_GT(firing.energy(firing.master), 0.0);
    EXPECT_GT(firing.energy(firing.sampler), 0.0);
    // Eight equal slots: eight times one slot's level.
    for (int i = 1; i < 8; i++)
        slots[i]->SetPlaying(0);
    render(mixer);
    Mix one = render(mixer);
    EXPECT_NEAR(firing.master[100] / one.master[100], 8.0, 1e-3);
}

}  // namespace
