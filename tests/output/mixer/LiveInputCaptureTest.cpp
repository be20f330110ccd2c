// Deck A's line input heard through the device's capture, whatever form the capture brings its
// input in: a tone in pass-through comes out of the card whole (no frame lost or repeated once the
// start-up fill has passed) at 44.1, 48 and 96 kHz, also for ten minutes from a capture on a
// clock 0.1 % off the output's, and a timecode through a capture that brings two periods at once
// steers the deck at a steady speed.

#include "CaptureStandIn.h"
#include "PumpedDevice.h"
#include "ToneMeasure.h"
#include "engine/deck/DeckTestSupport.h"
#include "engine/liveinput/CLiveInputSource.h"
#include "library/database/ZUDatabase.h"
#include "output/audiodevice/CCAoutput.h"
#include "output/mixer/CZUMixer.h"
#include "output/mixer/ZUAudioMultiOutput.h"
#include "signal/timecode/TimecodeSignal.h"

#include <gtest/gtest.h>

#include <memory>
#include <numbers>
#include <string>

namespace {

using dravik::test::CaptureForm;
using dravik::test::CaptureStandIn;
using dravik::test::kCaptureForms;

constexpr int kPeriod = 1184;  // the default latency's buffer, 27 ms
constexpr double kToneHz = 1000.0;

int indexOf(const char* name) {
    char found[256];
    for (int i = 0; i < getAudioDeviceTotal(0, 0); i++)
        if (getAudioDeviceNameFromIndex(i, found) && std::string(found) == name) return i;
    return -1;
}

// A two-channel pumped card at a rate, whose input pair 1 is deck A's line input and whose
// output pair 1 plays deck A's channel, the line input the channel's source.
class LineInputRig {
public:
    LineInputRig(CLiveInputSource& line, int rate, CaptureForm form, double speed = 1.0)
        : mic_(nullptr, kEngineMaxBlockFrames), other_(nullptr, kEngineMaxBlockFrames), mixer_(22050) {
        mixer_.AddMixerChannel(&line);
        mixer_.SetFaderPosition(0, 127);
        capture_ = std::make_unique<CaptureStandIn>(card_, form, kPeriod, 2, speed);
        TCAdevice entry = dravik::test::pumpedDevice("card", &card_, 2, 2, kPeriod);
        entry.rate = rate;
        entry.maxBufferFrames = 4096;
        addExtraAudioDevice(entry);
        scanAudioDevices();
        ZULiveInputBuffer* decks[2] = {&line, &other_};
        output_ = std::make_unique<ZUAudioMultiOutput>(&mixer_, decks, &mic_, nullptr);
        output_->updateAudioDevices(indexOf("card"), -1, kPeriod, nullptr, 0);
        output_->updateRoutingForInputDeck(0, 1);
        output_->updateRoutingForOutputDeck(0, 1);
    }
    ~LineInputRig() {
        output_.reset();
        clearExtraAudioDevices();
        freeScanAudioDevices();
    }
    template <typename Source>
    bool period(Source&& source, float* out) {
        return capture_->outputPeriod(source, out);
    }

private:
    CLiveInputSource mic_, other_;
    CZUMixer mixer_;
    ZUPumpedAudioDevice card_;
    std::unique_ptr<CaptureStandIn> capture_;
    std::unique_ptr<ZUAudioMultiOutput> output_;
};

TEST(LiveInputCapture, AToneInPassThroughComesOutWholeAtEveryRateAndCaptureForm) {
    constexpr double kSeconds = 3.0;
    for (const int rate : {44100, 48000, 96000}) {
        for (const auto& form : kCaptureForms) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + form.name);
            CLiveInputSource line(nullptr, kEngineMaxBlockFrames);
            LineInputRig rig(line, rate, form.form);
            auto tone = [rate](long frame, float* into) {
                into[0] = into[1] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * kToneHz * frame / rate));
            };
            const long periods = std::lround(kSeconds * rate / kPeriod);
            std::vector<float> played(2 * static_cast<size_t>(periods) * kPeriod);
            for (long p = 0; p < periods; p++)
                ASSERT_TRUE(rig.period(tone, played.data() + 2 * p * kPeriod));
            // The start-up fill is silence; the tone then plays on without a jump of its phase.
            long first = 0;
            while (first < periods * kPeriod && std::fabs(played[2 * first]) < 1e-3f)
                first++;
            ASSERT_LT(first, rate / 5) << "the input took too long to come";
            dravik::test::PhaseJumps jumps(rate, kToneHz, 10, first + rate / 10);
            jumps.feed(played.data(), periods * kPeriod, 2);
            EXPECT_GT(jumps.windows(), 200);
            EXPECT_LT(jumps.largest(), jumps.turn() / 4) << "a frame lost or repeated";
            const double hz = dravik::test::toneFrequency(played.data() + 2 * (first + rate / 10),
                                                          periods * kPeriod - first - rate / 10, 2, rate);
            // A capture on a clock of its own is followed by a small correction of its ratio.
            const double tolerance = form.form == CaptureForm::kServerChunks1024 ? 5e-4 : 2e-5;
            EXPECT_NEAR(hz / kToneHz, 1.0, tolerance) << hz << " Hz";
        }
    }
}

// The engine's side for a long run, as a line input in pass-through meets the device (the
// mixer left out, for the run's sake): the input callback writes the block into the input's buffer
// from its start, and the output's block plays that buffer's first frames; it follows the phase
// of the tone played, allocating nothing.
struct PassThroughEngine {
    dravik::test::PhaseJumps jumps;
    float input[kEngineMaxBlockFrames] = {};
};

int passIn(float* in, int frames, int channels, void* data) {
    auto* engine = static_cast<PassThroughEngine*>(data);
    for (int i = 0; i < std::min(frames, kEngineMaxBlockFrames); i++)
        engine->input[i] = in[i * channels];
    return frames;
}

int passOut(float* out, int frames, int channels, void* data) {
    auto* engine = static_cast<PassThroughEngine*>(data);
    engine->jumps.feed(engine->input, frames, 1);
    std::fill_n(out, static_cast<size_t>(frames) * channels, 0.0f);
    return frames;
}

// A capture 0.1 % faster or slower than the output, in the forms a capture brings its input in:
// ten minutes of audio (simulated) reach a line input in pass-through with no frame dropped or
// repeated, the input FIFO held near its fill by the correction of the input's ratio, without a
// stall.
TEST(LiveInputCapture, ACaptureOnItsOwnClockIsFollowedForTenMinutesWithoutLosingAFrame) {
    constexpr double kMinutes = 10.0;
    const CaptureForm forms[] = {CaptureForm::kSamePeriod, CaptureForm::kTwoPeriodsAtOnce,
                                 CaptureForm::kServerChunks1024};
    for (const CaptureForm form : forms) {
        for (const double speed : {1.001, 0.999}) {
            SCOPED_TRACE(std::string(kCaptureForms[static_cast<int>(form)].name) + ", speed " + std::to_string(speed));
            ZUPumpedAudioDevice card;
            CaptureStandIn capture(card, form, kPeriod, 2, speed);
            addExtraAudioDevice(dravik::test::pumpedDevice("card", &card, 2, 2, kPeriod));
            scanAudioDevices();
            // The tone as the capture's clock hears it: its frames come 0.1 % faster or slower.
            auto tone = [speed](long frame, float* into) {
                into[0] = into[1] =
                    static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * kToneHz * frame / (44100.0 * speed)));
            };
            auto engine = std::make_unique<PassThroughEngine>(
                PassThroughEngine{dravik::test::PhaseJumps(44100.0, kToneHz, 10, 44100)});
            {
                unsigned inputs = 0, outputs = 0;
                CCAoutput out(indexOf("card"), -1, 44100, inputs, outputs, passIn, passOut, kPeriod, engine.get());
                ASSERT_EQ(inputs, 2u);
                const long periods = std::lround(kMinutes * 60 * 44100.0 / kPeriod);
                for (long p = 0; p < periods; p++)
                    ASSERT_TRUE(capture.outputPeriod(tone));
                EXPECT_EQ(out.InputStalls(), 0);
            }
            clearExtraAudioDevices();
            freeScanAudioDevices();
            EXPECT_GT(engine->jumps.windows(), 59000);
            EXPECT_LT(engine->jumps.largest(), engine->jumps.turn() / 4) << "a frame lost or repeated";
        }
    }
}

// The engine's side that keeps, for each frame of input it is handed, which captured frame it was
// (the capture numbers its frames); silence is -1.
struct NumberingEngine {
    std::vector<float> heard;
    size_t at = 0;
};

int keepNumbers(float* in, int frames, int channels, void* data) {
    auto* engine = static_cast<NumberingEngine*>(data);
    for (int i = 0; i < frames && engine->at < engine->heard.size(); i++)
        engine->heard[engine->at++] = in[i * channels] - 1.0f;
    return frames;
}

int silence(float* out, int frames, int channels, void*) {
    std::fill_n(out, static_cast<size_t>(frames) * channels, 0.0f);
    return frames;
}

// A capture that stops for a while (the engine finds its block missing) and one that then brings
// far more than the FIFO holds at once: each burst is one stall, and each time the FIFO starts
// over at its fill, so that the input then plays as late as it did from the start.
TEST(LiveInputCapture, AStallIsCountedOncePerBurstAndTheInputStartsOverAtItsFill) {
    ZUPumpedAudioDevice card;
    card.capturePeriod = kPeriod;
    addExtraAudioDevice(dravik::test::pumpedDevice("card", &card, 2, 2, kPeriod));
    scanAudioDevices();
    constexpr int kPeriods = 200;
    NumberingEngine engine{std::vector<float>(static_cast<size_t>(kPeriods) * kPeriod, -2.0f)};
    std::vector<long> capturedBy(kPeriods);  // the frames captured before each output period
    {
        unsigned inputs = 0, outputs = 0;
        CCAoutput out(indexOf("card"), -1, 44100, inputs, outputs, keepNumbers, silence, kPeriod, &engine);
        ASSERT_EQ(inputs, 2u);
        std::vector<float> in(2 * static_cast<size_t>(kPeriod) * 60), played(2 * kPeriod);
        long captured = 0;
        auto bring = [&](int periods) {
            const long frames = static_cast<long>(periods) * kPeriod;
            for (long i = 0; i < frames; i++)
                in[2 * i] = in[2 * i + 1] = static_cast<float>(captured + i + 1);  // exact in a float
            ASSERT_TRUE(card.pumpInput(in.data(), static_cast<int>(frames)));
            captured += frames;
        };
        for (int p = 0; p < kPeriods; p++) {
            if (p < 50 || (p >= 55 && p != 100) || p > 140) bring(1);  // stops for five periods
            if (p == 100) bring(60);                                   // then far more than the FIFO holds
            capturedBy[p] = captured;
            ASSERT_TRUE(card.pumpOutput(played.data(), kPeriod));
            if (p == 60) {
                EXPECT_EQ(out.InputStalls(), 1);
            }
        }
        EXPECT_EQ(out.InputStalls(), 2);
    }
    clearExtraAudioDevices();
    freeScanAudioDevices();
    // How far the first frame a period hears lies behind the last one captured: what the FIFO
    // held before the period took its block. The same after each stall as from the start.
    auto behind = [&](int period) {
        return capturedBy[period] - static_cast<long>(engine.heard[static_cast<size_t>(period) * kPeriod]);
    };
    EXPECT_EQ(behind(10), 2 * kPeriod) << "the start-up fill and the block";
    EXPECT_EQ(behind(70), behind(10)) << "after the capture stopped";
    EXPECT_EQ(behind(110), behind(10)) << "after it brought too much at once";
    EXPECT_EQ(engine.heard[static_cast<size_t>(52) * kPeriod], -1.0f) << "silence while it was missing";
    for (int p : {10, 70, 110})
        for (int i = 1; i < kPeriod; i++)
            ASSERT_EQ(engine.heard[static_cast<size_t>(p) * kPeriod + i],
                      engine.heard[static_cast<size_t>(p) * kPeriod + i - 1] + 1.0f)
                << p;
}

class TimecodeThroughCapture : public ::testing::Test {
protected:
    ZUDatabase library_;
    dravik::test::TempDir dir_;
};

// A steady timecode at normal speed, brought two periods at once: the deck follows at a steady
// speed, within 0.2 % (blocks heard twice and skipped throw the decoder's speed about by 1 %).
TEST_F(TimecodeThroughCapture, ACaptureThatBringsTwoPeriodsAtOnceGivesASteadySpeed) {
    ASSERT_TRUE(
        decktest::encode(decktest::signal(20 * decktest::kRate), dir_.file("track.wav"), dir_.path(), decktest::kWav));
    CSoundSource deck(0, ZUString(dir_.path().c_str()), &library_);
    ASSERT_TRUE(decktest::loadFully(deck, dir_.file("track.wav")));
    CLiveInputSource line(&deck, kEngineMaxBlockFrames);
    line.SetTimeCodeMode(1);
    LineInputRig rig(line, 44100, CaptureForm::kTwoPeriodsAtOnce);
    const tcsig::Medium medium(900);
    const double start = 400 * tcsig::kSymbol;
    auto timecode = [&](long frame, float* into) { medium.sample(start + frame, into[0], into[1]); };
    std::vector<float> out(2 * kPeriod);
    const long second = 44100 / kPeriod;
    double lowest = 2.0, highest = 0.0;
    for (long p = 0; p < 5 * second; p++) {
        ASSERT_TRUE(rig.period(timecode, out.data()));
        if (p < 2 * second) continue;  // the start-up fill and the decoder's settling
        const double speed = decktest::Access::targetSpeed(deck);
        lowest = std::min(lowest, speed);
        highest = std::max(highest, speed);
    }
    EXPECT_TRUE(deck.isPlaying());
    EXPECT_GT(lowest, 0.998);
    EXPECT_LT(highest, 1.002);
}

}  // namespace
