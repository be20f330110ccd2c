// The mixer channel's rack: which effect sits where and how it is set up, the order the
// slots run in, the routing of parameters, the equaliser kills and the source hand-over,
// with a recording fake effect; and the real rack under the audio-thread mark.

#include "base/common/ZURealtime.h"
#include "engine/effects/CEffect.h"
#include "output/mixer/CZUMixerChannel.h"
#include "output/mixer/TestSources.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

using namespace soundiotest;

namespace {

// Swaps the rack's effects for fakes and compares what the channel asks of them with expected
// sequences. Each fake writes its set-up calls as text, led by its slot number, into one shared
// list and its process calls as numbers into a fixed array. The fixture empties both records and
// installs the fakes before a test builds its channel, because building the channel already fills
// the list; tests interested in later calls clear it again. The last test stands outside the
// fixture and uses the real effects.
std::vector<std::string> gCalls;  // set-up calls, main thread
// Fixed in size so that recording allocates nothing under the audio-thread mark. Only the first
// gRunCount entries count: SetUp resets the counter and leaves old codes in place.
std::array<int, 256> gRuns;       // process calls, written on the audio thread
std::atomic<int> gRunCount{0};
std::atomic<float> gLastTempo{0.0f};

// Slots 2-9 allow dry/wet, as the flangers and reverbs do.
class RecordingEffect : public CEffect {
public:
    explicit RecordingEffect(int slot) : CEffect(nullptr, nullptr), slot_(slot) {}
    void start() override {
        note("start");
        CEffect::start();
    }
    void stop() override {
        note("stop");
        CEffect::stop();
    }
    void setdrywetmix(float amount) override {
        // to_string gives six decimals, so three characters keep one of them: 0.4 becomes
        // "0.400000" and is logged as "0.4".
        note("drywet " + std::to_string(amount).substr(0, 3));
        dryWet_.store(amount);
    }
    bool allowdrywetmix() override { return slot_ >= 2 && slot_ <= 9; }
    void setparam(int param, int value) override {
        note("set " + std::to_string(param) + " " + std::to_string(value));
        // The index must stay within 0 to 15; the set-up goes up to parameter 10.
        params_[param] = value;
    }
    int getparam(int param) override { return params_[param]; }
    // Each of the three buffers must hold 16 bytes. Parameter 1 at 500 yields "500" and "Hz",
    // which the channel joins into one text.
    int getparamdetails(int param, char* name, char* text, char* unit) override {
        std::snprintf(name, 16, "p%d", param);
        std::snprintf(text, 16, "%d", params_[param]);
        std::snprintf(unit, 16, "Hz");
        return 1;
    }
    // The code tells which entry point ran: slot 4 records 2004 here and would record 1004 through
    // processNormal. The buffer is left alone, so the source signal reaches the output unchanged.
    void processDryWet(float (*buffer)[2], int frames, float tempo) override { run(2000 + slot_, tempo); }
    void processNormal(float (*buffer)[2], int frames, float tempo) override { run(1000 + slot_, tempo); }
    void process(float (*)[2], int, float) override {}

private:
    void note(const std::string& what) { gCalls.push_back(std::to_string(slot_) + " " + what); }
    void run(int code, float tempo) {
        // The counter goes on past 256 while the codes beyond the array are dropped.
        const int i = gRunCount.fetch_add(1);
        if (i < static_cast<int>(gRuns.size())) gRuns[i] = code;
        gLastTempo = tempo;
    }
    int slot_;
    int params_[16] = {};
};

// The real rack's slot map, with fakes in place of the effects.
CEffect* fakeRack(int slot, void*, ZUAudioSignalSource*) {
    const bool occupied = slot <= 11 || (slot >= 15 && slot <= 19);
    return occupied ? new RecordingEffect(slot) : nullptr;
}

class MixerChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        gCalls.clear();
        gRunCount = 0;
        CZUMixerChannel::setEffectFactory(fakeRack);
    }
    // The factory is shared by all channels, so it has to be reset or the real-rack test would get
    // fakes.
    void TearDown() override { CZUMixerChannel::setEffectFactory(nullptr); }
};

TEST_F(MixerChannelTest, RackIsConfiguredSlotBySlot) {
    ConstantSource source(0.1f, 0.2f);
    CZUMixerChannel channel(&source, nullptr, 0);
    // Two passes: 17 calls slot by slot, then a dry/wet of zero for each of the 17 occupied slots.
    // Order counts, so on slots 17 and 18 parameter 10 must come before parameter 0. Only slots 11
    // and 19 are started.
    const std::vector<std::string> expected = {
        "0 set 0 0",     "1 set 0 1",     "2 set 0 5",    "3 set 0 0",     "4 set 0 1",     "5 set 0 2",
        "6 set 0 3",     "7 set 0 4",     "9 set 0 1",    "11 start",      "15 set 0 0",    "17 set 10 1",
        "17 set 0 0",    "18 set 10 2",   "18 set 0 0",   "19 set 10 0",   "19 start",      "0 drywet 0.0",
        "1 drywet 0.0",  "2 drywet 0.0",  "3 drywet 0.0", "4 drywet 0.0",  "5 drywet 0.0",  "6 drywet 0.0",
        "7 drywet 0.0",  "8 drywet 0.0",  "9 drywet 0.0", "10 drywet 0.0", "15 drywet 0.0", "16 drywet 0.0",
        "17 drywet 0.0", "18 drywet 0.0", "19 drywet 0.0"};
    EXPECT_EQ(gCalls, expected);
}

TEST_F(MixerChannelTest, SlotsRunInOrderOnTheSourceSignalWithItsTempo) {
    ConstantSource source(0.1f, 0.2f);
    source.bpm = 128.0f;
    CZUMixerChannel channel(&source, nullptr, 0);
    // Prefilled with 9 so that the source's values can only be there if the channel overwrote the
    // buffer.
    std::vector<float> buffer(2 * 64, 9.0f);
    {
        ZURealtime::AudioThreadScope audio;
        channel.GetSamples(buffer.data(), 64);
    }
    std::vector<int> runs(gRuns.begin(), gRuns.begin() + gRunCount.load());
    std::vector<int> expected;
    for (int slot = 0; slot <= 19; slot++) {
        if (slot >= 12 && slot <= 14) continue;
        // All 17 occupied slots are expected, though only 11 and 19 were started: 1000, 1001, 2002
        // to 2009, 1010, 1011, then 1015 to 1019.
        expected.push_back((slot >= 2 && slot <= 9 ? 2000 : 1000) + slot);
    }
    EXPECT_EQ(runs, expected);
    EXPECT_EQ(gLastTempo.load(), 128.0f);
    EXPECT_FLOAT_EQ(buffer[0], 0.1f);
    EXPECT_FLOAT_EQ(buffer[127], 0.2f);
    EXPECT_EQ(channel.GetCurrentBPM(), 128.0f);
    EXPECT_EQ(channel.GetLength(), 1000);
}

TEST_F(MixerChannelTest, ParametersReachTheRightEffectParameter) {
    CZUMixerChannel channel(nullptr, nullptr, 0);
    gCalls.clear();
    // Values from 0 to 1 reach the effect in thousandths, 0.5 as 500, and the getters turn them
    // back. The target differs by slot: the first parameter is number 1 on slot 4 but number 0 on
    // slot 10.
    channel.SetFxParam1(4, 0.5f);
    channel.SetFxParam1(10, 0.25f);
    channel.SetFxParam1(5, 0.5f);  // no first parameter
    channel.SetFxParam2(8, 0.75f);
    channel.SetFxParam2(5, 0.75f);  // no second parameter
    channel.SetFxDryWet(3, 0.4f);   // dry/wet effect
    channel.SetFxDryWet(17, 0.3f);  // main parameter instead
    channel.SetFxDryWet(13, 0.3f);  // empty slot
    // Enabling a dry/wet slot logs a full mix instead of a start; slot 17 has no dry/wet and is
    // started. Disabling slot 2 does stop it.
    channel.EnableFx(2, 1, 1);
    channel.EnableFx(17, 1, 1);
    channel.EnableFx(2, 0, 0);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"4 set 1 500", "10 set 0 250", "8 set 2 750", "3 drywet 0.4",
                                                "17 set 0 300", "2 drywet 1.0", "17 start", "2 stop"}));
    EXPECT_FLOAT_EQ(channel.GetFxParam1(4), 0.5f);
    EXPECT_FLOAT_EQ(channel.GetFxParam1(10), 0.25f);
    EXPECT_EQ(channel.GetFxParam1(5), 0.0f);
    EXPECT_FLOAT_EQ(channel.GetFxParam2(8), 0.75f);
    EXPECT_EQ(channel.GetFxParam2(5), 0.0f);
    EXPECT_FLOAT_EQ(channel.GetFxDryWet(3), 0.4f);
    EXPECT_FLOAT_EQ(channel.GetFxDryWet(17), 0.3f);
    EXPECT_EQ(channel.GetFxDryWet(13), 0.0f);
    char text[64] = "";
    channel.GetFxParamValueUnit(4, 1, text, true);
    EXPECT_STREQ(text, "500 Hz");
    channel.GetFxParamValueUnit(4, 1, text, false);
    EXPECT_STREQ(text, "500Hz");
}

TEST_F(MixerChannelTest, KillKeepsTheBandCutUntilReleased) {
    CZUMixerChannel channel(nullptr, nullptr, 0);
    gCalls.clear();
    channel.SetEq(1, -6.4f);
    channel.SetEqKill(1, 1);
    // Under the kill the new level is only remembered: nothing is logged until the release sends
    // 3. Meanwhile GetEq reports -90, although the effect was given -40.
    channel.SetEq(1, 3.0f);
    EXPECT_EQ(channel.GetEq(1), -90.0f);
    channel.SetEqKill(1, 0);
    EXPECT_EQ(channel.GetEq(1), 3.0f);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"11 set 1 -6", "11 set 1 -40", "11 set 1 3"}));
    channel.EnableFx(11, 0, 0);
    gCalls.clear();
    channel.SetEq(2, 1.0f);  // a stopped equaliser starts again
    EXPECT_EQ(gCalls, (std::vector<std::string>{"11 start", "11 set 2 1"}));
}

TEST_F(MixerChannelTest, SourceChangesAtTheNextBlockAndEffectsOnlyChannelsOnlyAddTheOffset) {
    ConstantSource first(0.1f, 0.1f), second(0.3f, 0.3f);
    CZUMixerChannel none(nullptr, nullptr, 1);
    EXPECT_EQ(none.GetLength(), -1);
    EXPECT_EQ(none.GetCurrentPos(), 0);
    EXPECT_EQ(none.GetCurrentBPM(), 0.0f);
    EXPECT_EQ(none.GetEq(1), 0.0f);
    std::vector<float> buffer(8, 0.5f);
    auto render = [&](CZUMixerChannel& ch) {
        ZURealtime::AudioThreadScope audio;
        ch.GetSamples(buffer.data(), 4);
    };
    render(none);
    // Near 0.5 a float cannot resolve 1e-25, so the sum is exactly 0.5 and the block must come
    // back unchanged.
    EXPECT_EQ(buffer[0], 0.5f + 1e-25f);
    EXPECT_EQ(gRunCount.load(), 0);

    CZUMixerChannel channel(&first, nullptr, 1);
    EXPECT_EQ(channel.GetLength(), -1);  // taken over only by the first block
    render(channel);
    EXPECT_FLOAT_EQ(buffer[0], 0.1f);
    channel.ChangeSource(&second);
    EXPECT_EQ(channel.GetCurrentPos(), 7);
    render(channel);
    EXPECT_FLOAT_EQ(buffer[0], 0.3f);
}

// The real effects: the equaliser runs from the start and a low kill removes a bass tone;
// nothing in the rack allocates or locks on the audio thread.
TEST(MixerChannelRealRack, LowKillRemovesTheBass) {
    InitializeMixerChannels();
    // A repeated call must leave the rack usable, as everything below runs after it.
    InitializeMixerChannels();
    SineSource bass(60.0, 0.5f);
    CZUMixerChannel channel(&bass, nullptr, 0);
    EXPECT_NE(channel.GetEffect(8), nullptr);
    EXPECT_EQ(channel.GetEffect(12), nullptr);
    EXPECT_TRUE(channel.GetEffect(11)->isRunning());
    auto peak = [&] {
        // Declared before the audio scope, so it is allocated before the mark begins and freed
        // after it ends.
        std::vector<float> buffer(2 * 512);
        float most = 0.0f;
        ZURealtime::AudioThreadScope audio;
        for (int block = 0; block < 40; block++) {
            channel.GetSamples(buffer.data(), 512);
            // The first 30 blocks let the filters settle after a change; the peak comes from the
            // last 10, or 5120 frames.
            if (block >= 30)
                for (float v : buffer)
                    most = std::max(most, std::fabs(v));
        }
        return most;
    };
    const float open = peak();
    EXPECT_NEAR(open, 0.5f, 0.05f);
    channel.SetEqKill(1, 1);
    // Below a tenth of the open level means the kill takes at least 20 dB off the 60 Hz tone.
    EXPECT_LT(peak(), open * 0.1f);
    channel.SetEqKill(1, 0);
    EXPECT_NEAR(peak(), 0.5f, 0.05f);
    DeinitializeMixerChannels();
}

}  // namespace
