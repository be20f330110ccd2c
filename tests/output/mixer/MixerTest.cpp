// The mixer fed with constant and sine sources: the fader law, the crossfader curve and
// hard cut, the gain ramp, cue and programme blend, talk-over and the microphone, meters,
// balance and the external-mixer mode. Every block renders under the audio-thread mark.

#include "base/common/ZURealtime.h"
#include "output/mixer/CZUMixer.h"
#include "output/mixer/CZUMixerChannel.h"
#include "output/mixer/TestSources.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace soundiotest;

namespace {

using Bus = std::vector<float>;

struct Buses {
    explicit Buses(int frames)
        : deck0(2 * frames),
          deck1(2 * frames),
          sampler(2 * frames),
          cue(2 * frames),
          master(2 * frames),
          frames(frames) {}
    Bus deck0, deck1, sampler, cue, master;
    int frames;
};

auto* stereo(Bus& bus) {
    return reinterpret_cast<float(*)[2]>(bus.data());
}

void render(CZUMixer& mixer, Buses& b, bool withDecks = true) {
    float(*decks[2])[2] = {withDecks ? stereo(b.deck0) : nullptr, withDecks ? stereo(b.deck1) : nullptr};
    ZURealtime::AudioThreadScope audio;
    mixer.GetOutputSignalForExternalMixer(decks, stereo(b.sampler), stereo(b.cue), stereo(b.master), b.frames);
}

// Renders until every ramp has settled; returns the last block.
Buses settle(CZUMixer& mixer, int frames = 256) {
    Buses b(frames);
    render(mixer, b);
    render(mixer, b);
    return b;
}

float last(const Bus& bus, int side) {
    return bus[bus.size() - 2 + side];
}

// Deck channels 0 and 1, preview 2, one sampler 3.
struct MixerFixture {
    MixerFixture()
        : deck0(1.0f, 1.0f, 0), deck1(0.5f, 0.5f, 1), preview(0.0f, 0.0f), sampler(0.0f, 0.0f), mixer(22050) {
        mixer.AddMixerChannel(&deck0);
        mixer.AddMixerChannel(&deck1);
        mixer.AddMixerChannel(&preview);
        mixer.AddMixerChannel(&sampler);
    }
    ConstantSource deck0, deck1, preview, sampler;
    CZUMixer mixer;
};

TEST(MixerTest, FaderLawAsATable) {
    struct Case {
        int position;
        double dB;
    };
    const Case cases[] = {{127, 0.0}, {126, -0.036}, {110, -0.829}, {64, -8.371}, {32, -28.203}, {1, -86.825}};
    for (const Case& c : cases) {
        MixerFixture f;
        f.mixer.SetFaderPosition(0, c.position);
        Buses b = settle(f.mixer);
        EXPECT_NEAR(ampToDb(last(b.master, 0)), c.dB, 0.01) << c.position;
        EXPECT_NEAR(ampToDb(last(b.deck0, 1)), c.dB, 0.01) << c.position;
    }
    MixerFixture f;
    f.mixer.SetFaderPosition(0, 0);
    Buses b = settle(f.mixer);
    EXPECT_EQ(last(b.master, 0), 0.0f);
}

TEST(MixerTest, FreshChannelIsSilentUntilItsFaderAndCueAreSet) {
    MixerFixture f;
    Buses b = settle(f.mixer);
    for (float v : b.master)
        EXPECT_EQ(v, 0.0f);
    for (float v : b.cue)
        EXPECT_EQ(v, 0.0f);
    f.mixer.SetCuePFLFaderPosition(0, 127);
    b = settle(f.mixer);
    EXPECT_FLOAT_EQ(last(b.cue, 0), 1.0f);
    EXPECT_EQ(last(b.master, 0), 0.0f);
}

TEST(MixerTest, CrossfaderCurveAndHardCut) {
    MixerFixture f;
    f.mixer.SetCrossfaderChannel(0, 0);
    f.mixer.SetCrossfaderChannel(1, 1);
    f.deck1.set(1.0f, 1.0f);
    f.mixer.SetFaderPosition(0, 127);
    f.mixer.SetFaderPosition(1, 127);
    f.mixer.SetCrossfaderCurveStartPoint(50, false);
    struct Case {
        int position;
        double side0;  // dB; -999 silent
        double side1;
    };
    const Case cases[] = {{0, 0.0, -999},      {50, 0.0, -3.863},   {64, -1.271, -1.142},
                          {100, -17.711, 0.0}, {126, -84.822, 0.0}, {127, -999, 0.0}};
    for (const Case& c : cases) {
        f.mixer.SetCrossfaderPosition(c.position);
        Buses b = settle(f.mixer, 512);
        for (auto [bus, expected] : {std::pair{&b.deck0, c.side0}, std::pair{&b.deck1, c.side1}}) {
            if (expected == -999)
                EXPECT_EQ(last(*bus, 0), 0.0f) << c.position;
            else
                EXPECT_NEAR(ampToDb(last(*bus, 0)), expected, 0.01) << c.position;
        }
    }
    // An out-of-range start changes nothing.
    f.mixer.SetCrossfaderPosition(64);
    f.mixer.SetCrossfaderCurveStartPoint(200, false);
    Buses b = settle(f.mixer, 512);
    EXPECT_NEAR(ampToDb(last(b.deck0, 0)), -1.271, 0.01);

    f.mixer.SetCrossfaderCurveStartPoint(-1, false);
    f.mixer.SetCrossfaderPosition(63);
    b = settle(f.mixer, 512);
    EXPECT_FLOAT_EQ(last(b.deck0, 0), 1.0f);
    EXPECT_EQ(last(b.deck1, 0), 0.0f);
    f.mixer.SetCrossfaderPosition(64);
    b = settle(f.mixer, 512);
    EXPECT_EQ(last(b.deck0, 0), 0.0f);
    EXPECT_FLOAT_EQ(last(b.deck1, 0), 1.0f);

    // An invalid side takes the channel off the crossfader.
    f.mixer.SetCrossfaderChannel(5, 0);
    EXPECT_EQ(f.mixer.GetCrossfaderChannel(0), -1);
    EXPECT_EQ(f.mixer.GetCrossfaderChannel(16), -1);
    b = settle(f.mixer, 512);
    EXPECT_FLOAT_EQ(last(b.deck0, 0), 1.0f);
}

TEST(MixerTest, FaderMovesThroughAHundredFrameGeometricRamp) {
    MixerFixture f;
    f.mixer.SetFaderPosition(0, 0);
    settle(f.mixer);
    f.mixer.SetFaderPosition(0, 127);
    Buses b(256);
    render(f.mixer, b);
    // From gain + 1 = 1 to 2 in 100 steps: gain after k frames is 2^(k/100) - 1.
    for (int k : {1, 25, 50, 99})
        EXPECT_NEAR(b.master[2 * (k - 1)], std::pow(2.0, k / 100.0) - 1.0, 1e-4) << k;
    for (int k = 1; k < 100; k++)
        EXPECT_GT(b.master[2 * k], b.master[2 * (k - 1)]);
    EXPECT_FLOAT_EQ(b.master[2 * 99], 1.0f);
    EXPECT_FLOAT_EQ(b.master[2 * 255], 1.0f);
    // And back down to silence.
    f.mixer.SetFaderPosition(0, 0);
    render(f.mixer, b);
    EXPECT_NEAR(b.master[0], std::pow(0.5, 1 / 100.0) * 2.0 - 1.0, 1e-4);
    EXPECT_NEAR(b.master[2 * 99], 0.0f, 1e-6);
    EXPECT_EQ(b.master[2 * 101], 0.0f);
}

TEST(MixerTest, CueAndProgrammeBlendInTheHeadphones) {
    MixerFixture f;
    f.deck0.set(0.5f, 0.5f);
    f.mixer.SetFaderPosition(0, 127);
    f.mixer.SetCuePFLFaderPosition(0, 127);
    f.mixer.SetCrossfaderCurveStartPoint(50, false);
    struct Case {
        int position;
        double cueDb;
        double programDb;
    };
    for (const Case& c : {Case{0, 0.0, -90.0}, Case{64, -1.271, -1.142}, Case{127, -90.0, 0.0}}) {
        f.mixer.SetCuePgmMixPosition(c.position);
        Buses b = settle(f.mixer);
        const double expected = 0.5 * std::pow(10.0, c.cueDb / 20) + 0.5 * std::pow(10.0, c.programDb / 20);
        EXPECT_NEAR(last(b.cue, 0), expected, 1e-4) << c.position;
    }
    // A vetoed channel ignores the cue weight; the monitor level scales the whole bus.
    f.mixer.SetCuePgmMixPosition(127);
    f.mixer.SetVetoPgmMix(0, 1);
    f.mixer.SetMonitorGain(-6.0f);
    Buses b = settle(f.mixer);
    EXPECT_NEAR(last(b.cue, 0), (0.5 + 0.5) * std::pow(10.0, -6.0 / 20), 1e-4);
    EXPECT_EQ(f.mixer.GetMonitorGain(), -6.0f);

    // The headphone crossfader sets the cue level of the channels on the crossfader.
    f.mixer.SetCrossfaderChannel(0, 0);
    f.mixer.SetCuePFLMixPosition(127);
    f.mixer.SetMonitorGain(0.0f);
    f.mixer.SetCuePgmMixPosition(0);
    b = settle(f.mixer);
    // Channel 0 (vetoed) at the far end of side 0 and the programme at its far end: both at -90 dB.
    EXPECT_NEAR(last(b.cue, 0), 0.5 * std::pow(10.0, -90.0 / 20) * 2, 1e-7);
}

TEST(MixerTest, TalkOverAndMicrophone) {
    MixerFixture f;
    f.sampler.set(1.0f, 1.0f);
    ConstantSource mic(0.25f, 0.25f);
    f.mixer.AddMixerMicrophoneChannel(&mic);
    for (int ch : {0, 3})
        f.mixer.SetFaderPosition(ch, 127);
    f.mixer.SetCuePFLFaderPosition(0, 127);
    f.mixer.SetCrossfaderCurveStartPoint(50, false);
    f.mixer.SetCuePgmMixPosition(0);  // cue only in the headphones
    Buses before = settle(f.mixer);
    f.mixer.SetTalkOver(1);
    Buses after = settle(f.mixer);
    const double drop = -12.0;
    EXPECT_NEAR(ampToDb(last(after.deck0, 0) / last(before.deck0, 0)), drop, 0.01);
    EXPECT_NEAR(ampToDb(last(after.sampler, 0) / last(before.sampler, 0)), drop, 0.01);
    EXPECT_NEAR(ampToDb(last(after.master, 0) / last(before.master, 0)), drop, 0.01);
    EXPECT_NEAR(last(after.cue, 0), last(before.cue, 0), 1e-4);  // off air: the cue only through the blend

    // On air: the microphone at its level joins the sampler bus, the cue and the master.
    f.mixer.SetTalkOver(0);
    f.mixer.SetOnAir(1);
    f.mixer.SetMicrophoneGain(-6.0f);
    const float mu = static_cast<float>(std::pow(10.0, -6.0 / 20));
    Buses onAir = settle(f.mixer);
    EXPECT_NEAR(last(onAir.sampler, 0) - last(before.sampler, 0), 0.25f * mu, 1e-5);
    EXPECT_NEAR(last(onAir.cue, 0) - last(before.cue, 0), 0.25f * mu, 1e-5);
    EXPECT_NEAR(last(onAir.master, 0) - last(before.master, 0), 0.25f * mu, 1e-5);
    EXPECT_NEAR(f.mixer.GetMicrophoneGain(), -6.0f, 0.1f);
}

TEST(MixerTest, MetersBalanceAndMasterLevel) {
    MixerFixture f;
    f.deck0.set(0.5f, 0.25f);
    f.mixer.SetFaderPosition(0, 127);
    f.mixer.SetChannelGain(0, -6.0f);
    f.mixer.SetMasterBalance(-0.5f);
    float l = 0, r = 0;
    f.mixer.VUGetChannelRms(0, l, r);  // clears what the set-up left
    f.mixer.VUGetMasterRms(l, r);
    Buses b = settle(f.mixer, 4096);
    f.mixer.VUGetChannelRms(0, l, r);
    // Post-trim, pre-fader: the source level plus the trim, within the display approximation.
    EXPECT_NEAR(l, ampToDb(0.5) - 6.0, 0.2);
    EXPECT_NEAR(r, ampToDb(0.25) - 6.0, 0.2);
    EXPECT_NEAR(f.mixer.GetChannelGain(0), -6.0f, 0.1f);
    f.mixer.VUGetMasterRms(l, r);
    EXPECT_NEAR(l, ampToDb(0.25), 0.2);  // trim applied, before the balance
    EXPECT_NEAR(r, ampToDb(0.125), 0.2);
    const float trim = static_cast<float>(std::pow(10.0, -6.0 / 20));
    EXPECT_NEAR(last(b.master, 0), 0.5f * trim, 1e-5);
    EXPECT_NEAR(last(b.master, 1), 0.25f * trim * 0.5f, 1e-5);
    // Read meters start again; an invalid channel reads -320.
    f.mixer.VUGetMasterRms(l, r);
    EXPECT_FLOAT_EQ(l, -159.35f);
    f.mixer.VUGetChannelRms(16, l, r);
    EXPECT_EQ(l, -320.0f);
    EXPECT_EQ(r, -320.0f);

    f.mixer.SetMasterVolume(64);
    b = settle(f.mixer);
    EXPECT_NEAR(ampToDb(last(b.master, 0) / (0.5f * trim)), -8.371, 0.01);
    EXPECT_NEAR(ampToDb(last(b.deck0, 0) / (0.5f * trim)), -8.371, 0.01);
}

TEST(MixerTest, ExternalMixerModeGivesDecksAtTrimAndMasterAtThreeQuarters) {
    MixerFixture f;
    f.mixer.SetFaderPosition(0, 32);
    f.mixer.SetEnableCrossfaderAndVolume(0);
    f.mixer.SetMasterVolume(64);
    Buses b = settle(f.mixer);
    EXPECT_FLOAT_EQ(last(b.deck0, 0), 1.0f);
    EXPECT_FLOAT_EQ(last(b.deck1, 0), 0.5f);
    const double master = std::pow(10.0, -8.3715 / 20);
    EXPECT_NEAR(last(b.master, 0), 0.75 * 1.5 * master, 1e-4);
    // Without deck buses the decks reach nothing.
    Buses none(64);
    render(f.mixer, none, false);
    EXPECT_EQ(last(none.master, 0), 0.0f);
}

TEST(MixerTest, PreparationPhasesRunForAllSourcesBeforeAnyRenders) {
    std::vector<int> log;
    log.reserve(64);
    ConstantSource a(0, 0, 1, &log), b(0, 0, 2, &log), mic(0, 0, 3, &log);
    CZUMixer mixer(32);
    mixer.AddMixerChannel(&a);
    mixer.AddMixerChannel(&b);
    mixer.AddMixerMicrophoneChannel(&mic);
    Buses buses(16);
    render(mixer, buses);
    EXPECT_EQ(log, (std::vector<int>{1, 2, 11, 12, 21, 22, 101, 102}));  // the microphone is off air
    log.clear();
    mixer.SetOnAir(1);
    render(mixer, buses);
    EXPECT_EQ(log.back(), 103);
    // A block longer than the channel buffers is mixed in pieces.
    Buses big(100);
    mixer.SetFaderPosition(0, 127);
    a.set(0.5f, 0.5f);
    render(mixer, big);
    render(mixer, big);
    EXPECT_FLOAT_EQ(big.master[2 * 99], 0.5f);
    EXPECT_EQ(mixer.GetMaximumFrames(), 32);
}

TEST(MixerTest, MasterEffectsChannelProcessesTheMasterBus) {
    MixerFixture f;
    SineSource sine(100.0, 0.5f);
    CZUMixerChannel master(nullptr, nullptr, 1);
    f.mixer.SetMasterFXChannel(&master);
    f.mixer.SetFaderPosition(0, 127);
    Buses b = settle(f.mixer);
    // Effects-only: nothing but the denormal offset.
    EXPECT_NEAR(last(b.master, 0), 1.0f, 1e-6);
    for (int slot = 0; slot < CZUMixerChannel::kSlots; slot++)
        EXPECT_EQ(master.GetEffect(slot), nullptr);
}

}  // namespace
