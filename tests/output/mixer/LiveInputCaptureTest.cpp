// Deck A's line input heard through the device's capture, whatever form the capture brings its
// input in: a tone in pass-through comes out of the card whole (no frame lost or repeated once the
// start-up fill has passed) at 44.1, 48 and 96 kHz, also for up to an hour from a capture on a
// clock of its own, fast or slow, at small and large periods; a stall, an unplugged card and a
// late I/O thread are counted and said, and over once the card is back; and a timecode through a
// capture that brings two periods at once steers the deck at a steady speed.

#include "CaptureStandIn.h"
#include "PumpedDevice.h"
#include "ToneMeasure.h"
#include "engine/deck/DeckTestSupport.h"
#include "engine/liveinput/CLiveInputSource.h"
#include "library/database/ZUDatabase.h"
#include "output/audiodevice/CCAoutput.h"
#include "output/audiodevice/ZUInputFifo.h"
#include "output/mixer/CZUMixer.h"
#include "output/mixer/ZUAudioMultiOutput.h"
#include "signal/timecode/TimecodeSignal.h"

#include <gtest/gtest.h>

#include <functional>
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
        capture_->setRate(rate);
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
            ASSERT_LT(first, rate / 4) << "the input took too long to come";
            dravik::test::PhaseJumps jumps(rate, kToneHz, 10, first + rate / 10);
            jumps.feed(played.data(), periods * kPeriod, 2);
            EXPECT_GT(jumps.windows(), 200);
            EXPECT_LT(jumps.largest(), jumps.turn() / 4) << "a frame lost or repeated";
            const double hz = dravik::test::toneFrequency(played.data() + 2 * (first + rate / 10),
                                                          periods * kPeriod - first - rate / 10, 2, rate);
            // A sound server's pieces are followed as a clock of its own, from its first seconds.
            const double tolerance = form.form == CaptureForm::kServerChunks1024 ? 1e-4 : 2e-5;
            EXPECT_NEAR(hz / kToneHz, 1.0, tolerance) << hz << " Hz";
        }
    }
}

// The engine's side for a long run, as a line input in pass-through meets the device (the
// mixer left out, for the run's sake), allocating nothing: it follows the phase of the tone on
// the first input channel (at the pitch it should have), measures the tone's frequency minute by minute from its rising
// zero crossings, and keeps the captured frame the block's first frame was, from a ramp on the second channel.
constexpr long kRampFrames = 65536;

struct PassThroughEngine {
    PassThroughEngine(double rate, double hz, long from) : jumps(rate, hz, 10, from), rate(rate), from(from) {}
    dravik::test::PhaseJumps jumps;
    double rate;
    long from;
    long frame = 0;
    float last = 0.0f;
    // The minute's first and last rising crossing and the crossings between.
    double first = -1.0, latest = -1.0;
    long crossings = 0;
    double lowestHz = 1e9, highestHz = 0.0;
    float ramp[2] = {0.0f, 0.0f};  // the block's first two frames
    bool heard = false;

    void closeMinute() {
        if (crossings > 0 && latest > first) {
            const double hz = crossings * rate / (latest - first);
            lowestHz = std::min(lowestHz, hz);
            highestHz = std::max(highestHz, hz);
        }
        first = -1.0;
        crossings = 0;
    }
};

int passIn(float* in, int frames, int channels, void* data) {
    auto* engine = static_cast<PassThroughEngine*>(data);
    engine->jumps.feed(in, frames, channels);
    engine->ramp[0] = in[1];
    engine->ramp[1] = frames > 1 ? in[channels + 1] : in[1];
    engine->heard = std::fabs(in[0]) + std::fabs(in[1]) > 0.0f;
    const long minute = static_cast<long>(60 * engine->rate);
    for (int i = 0; i < frames; i++, engine->frame++) {
        const float x = in[i * channels];
        if (engine->frame >= engine->from && engine->last < 0.0f && x >= 0.0f) {
            const double at = static_cast<double>(engine->frame - 1) + engine->last / (engine->last - x);
            if (engine->first < 0.0)
                engine->first = at;
            else
                engine->crossings++;
            engine->latest = at;
        }
        engine->last = x;
        if (engine->frame >= engine->from && (engine->frame - engine->from) % minute == minute - 1)
            engine->closeMinute();
    }
    return frames;
}

int passOut(float* out, int frames, int channels, void*) {
    std::fill_n(out, static_cast<size_t>(frames) * channels, 0.0f);
    return frames;
}

// A 1 kHz tone at the card's nominal rate (so a card 0.5 % fast brings it at 1005 Hz of real
// time), and the capture's frame numbers as a ramp (or the tone again, a stereo sound).
auto toneAndRamp(int rate, bool ramp) {
    return [rate, ramp](long frame, float* into) {
        into[0] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * kToneHz * (frame % rate) / rate));
        into[1] = ramp ? static_cast<float>(frame % kRampFrames) / kRampFrames - 0.5f : into[0];
    };
}

// A pumped card at a rate, its capture a stand-in; the connection opened on it with the
// pass-through engine.
struct LongRun {
    // speed: the capture's clock against the output's, which the tone's pitch follows.
    LongRun(int rate, int period, double speed, std::function<CaptureStandIn(ZUPumpedAudioDevice&)> makeCapture,
            double settleSeconds)
        : rate(rate),
          period(period),
          engine(kEngineRateHz, kToneHz * speed, std::lround(settleSeconds * kEngineRateHz)) {
        capture = std::make_unique<CaptureStandIn>(makeCapture(card));
        capture->setRate(rate);
        TCAdevice entry = dravik::test::pumpedDevice("card", &card, 2, 2, period);
        entry.rate = rate;
        entry.maxBufferFrames = 4096;
        addExtraAudioDevice(entry);
        scanAudioDevices();
        unsigned inputs = 0, outputs = 0;
        out =
            std::make_unique<CCAoutput>(indexOf("card"), -1, 44100, inputs, outputs, passIn, passOut, period, &engine);
    }
    ~LongRun() {
        out.reset();
        clearExtraAudioDevices();
        freeScanAudioDevices();
    }
    // One output period; false when the device is closed.
    bool step() { return capture->outputPeriod(toneAndRamp(rate, ramp)); }
    // How far, in captured frames, the block just played lies behind the capture's place (-1
    // when the ramp is at its wrap or silent).
    double behind() const {
        if (!engine.heard || std::fabs(engine.ramp[1] - engine.ramp[0]) > 0.01f) return -1;
        const double heard = (engine.ramp[0] + 0.5) * kRampFrames;
        return std::fmod(std::fmod(capture->position() - heard, kRampFrames) + kRampFrames, kRampFrames);
    }
    long periodsFor(double seconds) const { return std::lround(seconds * rate / period); }

    int rate;
    int period;
    bool ramp = true;
    ZUPumpedAudioDevice card;
    std::unique_ptr<CaptureStandIn> capture;
    PassThroughEngine engine;
    std::unique_ptr<CCAoutput> out;
};

struct SkewCase {
    double speed;
    double minutes;
};

// The table of cards on clocks of their own, fast and slow: the tone comes out at the card's
// pitch (1000 x its speed) minute after minute within 0.01 %, no frame lost or repeated after the
// start, no stall and no overrun, and the latency a second's average stays within one period of
// where it settled, at 44.1 and 48 kHz.
TEST(LiveInputCapture, ACaptureOnItsOwnClockIsFollowedFastOrSlowWithoutLosingAFrame) {
    const SkewCase cases[] = {{1.001, 10}, {1.005, 60}, {1.02, 10}, {0.999, 10}, {0.995, 60}, {0.98, 10}};
    for (const int rate : {44100, 48000}) {
        for (const SkewCase& c : cases) {
            if (rate != 44100 && c.minutes > 10) continue;  // the hour once per speed
            SCOPED_TRACE(std::to_string(rate) + " Hz, speed " + std::to_string(c.speed));
            LongRun run(
                rate, kPeriod, c.speed,
                [&](ZUPumpedAudioDevice& card) {
                    return CaptureStandIn(card, CaptureForm::kSamePeriod, kPeriod, 2, c.speed);
                },
                10.0);
            const long settled = run.periodsFor(10.0), second = run.periodsFor(1.0);
            double settledBehind = -1.0, sum = 0.0, worst = 0.0;
            long counted = 0;
            const long periods = run.periodsFor(c.minutes * 60);
            for (long p = 0; p < periods; p++) {
                ASSERT_TRUE(run.step());
                if (p < settled) continue;
                const double behind = run.behind();
                if (behind >= 0) sum += behind, counted++;
                if ((p - settled) % second != second - 1 || counted == 0) continue;
                const double average = sum / counted;
                if (settledBehind < 0.0) settledBehind = average;
                worst = std::max(worst, std::fabs(average - settledBehind));
                sum = 0.0, counted = 0;
            }
            EXPECT_EQ(run.out->InputStalls(), 0);
            EXPECT_EQ(run.out->InputOverruns(), 0);
            EXPECT_EQ(run.out->InputSlippedFrames(), 0);
            EXPECT_EQ(run.capture->lostInBuffer(), 0);
            EXPECT_LT(run.engine.jumps.largest(), run.engine.jumps.turn() / 4) << "a frame lost or repeated";
            EXPECT_NEAR(run.engine.lowestHz / (kToneHz * c.speed), 1.0, 1e-4) << run.engine.lowestHz << " Hz";
            EXPECT_NEAR(run.engine.highestHz / (kToneHz * c.speed), 1.0, 1e-4) << run.engine.highestHz << " Hz";
            EXPECT_LE(worst, kPeriod) << "the latency moved from " << settledBehind << " frames";
            EXPECT_EQ(run.out->State() & (kCAinputLost | kCAinputEverBeyondRange), 0u);
        }
    }
}

struct PeriodCase {
    int outputPeriod;
    int capturePeriod;
    double speed;
};

// Small and large periods of the output and of the capture, on one clock and on clocks of their
// own: the capture's buffer covers the output's cycles (no overrun), the input plays whole, and
// on one clock at exactly the capture's pitch.
TEST(LiveInputCapture, EveryPeriodPlaysWholeOnOneClockAndOnTwo) {
    const PeriodCase cases[] = {{kPeriod, 128, 1.0}, {kPeriod, 256, 1.0}, {kPeriod, 4096, 1.0},  {128, 128, 1.0},
                                {256, 256, 1.0},     {4096, 4096, 1.0},   {kPeriod, 256, 1.005}, {128, 128, 0.995},
                                {256, 1024, 1.005},  {4096, 4096, 0.995}, {kPeriod, 128, 0.995}, {4096, 256, 1.005}};
    for (const int rate : {44100, 48000}) {
        for (const PeriodCase& c : cases) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, periods " + std::to_string(c.outputPeriod) + " / " +
                         std::to_string(c.capturePeriod) + ", speed " + std::to_string(c.speed));
            LongRun run(
                rate, c.outputPeriod, c.speed,
                [&](ZUPumpedAudioDevice& card) {
                    return CaptureStandIn::withPeriod(card, c.capturePeriod, c.outputPeriod, 2, c.speed);
                },
                5.0);
            ASSERT_GE(run.capture->bufferFrames(), 2 * c.outputPeriod) << "the capture's buffer";
            const long periods = run.periodsFor(c.speed == 1.0 ? 70.0 : 130.0);
            for (long p = 0; p < periods; p++)
                ASSERT_TRUE(run.step());
            EXPECT_EQ(run.out->InputStalls(), 0);
            EXPECT_EQ(run.out->InputOverruns(), 0);
            EXPECT_EQ(run.capture->lostInBuffer(), 0);
            EXPECT_LT(run.engine.jumps.largest(), run.engine.jumps.turn() / 4) << "a frame lost or repeated";
            const double tolerance = c.speed == 1.0 ? 2e-5 : 1e-4;
            EXPECT_NEAR(run.engine.lowestHz / (kToneHz * c.speed), 1.0, tolerance) << run.engine.lowestHz << " Hz";
            EXPECT_NEAR(run.engine.highestHz / (kToneHz * c.speed), 1.0, tolerance) << run.engine.highestHz << " Hz";
        }
    }
}

// A sound server's pieces on the output's own clock (followed as a clock of its own): the ratio
// settles at none, so the pitch is exact, minute after minute.
TEST(LiveInputCapture, ASoundServersPiecesOnOneClockKeepTheExactPitch) {
    for (const CaptureForm form : {CaptureForm::kServerChunks1024, CaptureForm::kTwoPeriodsAtOnce}) {
        SCOPED_TRACE(kCaptureForms[static_cast<int>(form)].name);
        LongRun run(
            44100, kPeriod, 1.0,
            [&](ZUPumpedAudioDevice& card) {
                CaptureStandIn capture(card, form, kPeriod, 2);
                card.captureOnItsOwnClock = true;
                return capture;
            },
            10.0);
        for (long p = 0; p < run.periodsFor(5 * 60 + 10); p++)
            ASSERT_TRUE(run.step());
        EXPECT_EQ(run.out->InputStalls(), 0);
        EXPECT_NEAR(run.engine.lowestHz / kToneHz, 1.0, 2e-5) << run.engine.lowestHz << " Hz";
        EXPECT_NEAR(run.engine.highestHz / kToneHz, 1.0, 2e-5) << run.engine.highestHz << " Hz";
    }
}

// A clock further off than the ratio follows: the connection says so, and keeps the input whole
// by leaving out or repeating single waves at zero crossings, never by a stall or an overrun;
// what it slips is what the ratio could not follow.
TEST(LiveInputCapture, BeyondTheRangeSingleWavesAreDroppedOrRepeated) {
    for (const double speed : {1.05, 0.95}) {
        SCOPED_TRACE("speed " + std::to_string(speed));
        // The pitch at the ratio's limit.
        LongRun run(
            44100, kPeriod, speed / (1.0 + std::copysign(ZUInputFifo::largestCorrection(), speed - 1.0)),
            [&](ZUPumpedAudioDevice& card) {
                return CaptureStandIn(card, CaptureForm::kSamePeriod, kPeriod, 2, speed);
            },
            10.0);
        run.ramp = false;
        const long periods = run.periodsFor(120.0);
        long long slippedAtTen = 0;
        for (long p = 0; p < periods; p++) {
            ASSERT_TRUE(run.step());
            if (p == run.periodsFor(10.0)) slippedAtTen = run.out->InputSlippedFrames();
        }
        EXPECT_TRUE(run.out->State() & kCAinputBeyondRange);
        EXPECT_EQ(run.out->InputStalls(), 0);
        EXPECT_EQ(run.out->InputOverruns(), 0);
        EXPECT_EQ(run.capture->lostInBuffer(), 0);
        // Each slip a whole wave: the tone's phase moves by the part of a frame the wave is not
        // a whole number of frames long, never by a piece of the sound.
        EXPECT_LT(run.engine.jumps.largest(), 2 * run.engine.jumps.turn()) << "more than a wave slipped";
        const double beyond = std::fabs(speed - 1.0) - ZUInputFifo::largestCorrection();
        const double slipped = static_cast<double>(run.out->InputSlippedFrames() - slippedAtTen);
        EXPECT_NEAR(slipped / (110.0 * kEngineRateHz), beyond, 0.005);
    }
}

// A card that captures nothing for two seconds, then one unplugged for fifteen: each is one stall,
// said as a lasting loss (and the card as gone) while it lasts and no more after it; the input
// plays again within a fifth of a second of the card's return, as late as the fill it starts
// over at and the block, as it did from the start.
TEST(LiveInputCapture, AStallAndAnUnplugAreCountedSaidAndOverOnceTheCardIsBack) {
    for (const double speed : {1.0, 1.005}) {
        SCOPED_TRACE("speed " + std::to_string(speed));
        LongRun run(
            44100, kPeriod, speed,
            [&](ZUPumpedAudioDevice& card) {
                return CaptureStandIn(card, CaptureForm::kSamePeriod, kPeriod, 2, speed);
            },
            5.0);
        auto playFor = [&](double seconds) {
            for (long p = 0; p < run.periodsFor(seconds); p++)
                ASSERT_TRUE(run.step());
        };
        // The fill it started at, the block, and up to a piece each that the start waited for and
        // that the capture holds.
        auto startedOver = [&](int fill) { EXPECT_NEAR(run.behind(), fill + 2 * kPeriod, kPeriod); };
        const int first = run.out->InputLatency();
        playFor(10.0);
        startedOver(first);
        run.capture->stall(run.periodsFor(2.0));
        playFor(1.8);
        EXPECT_EQ(run.out->State() & (kCAinputLost | kCAcaptureGone), unsigned(kCAinputLost));
        playFor(0.4);
        const int second = run.out->InputLatency();
        EXPECT_EQ(run.out->InputStalls(), 1);
        EXPECT_TRUE(run.engine.heard) << "the input is back";
        EXPECT_EQ(run.out->State() & kCAinputLost, 0u);
        playFor(3.0);
        startedOver(second);

        run.capture->unplug(run.periodsFor(15.0));
        playFor(14.8);
        EXPECT_EQ(run.out->State() & (kCAinputLost | kCAcaptureGone), unsigned(kCAinputLost | kCAcaptureGone));
        playFor(0.4);
        const int third = run.out->InputLatency();
        EXPECT_EQ(run.out->InputStalls(), 2);
        EXPECT_TRUE(run.engine.heard) << "the input is back";
        EXPECT_EQ(run.out->State() & (kCAinputLost | kCAcaptureGone), 0u);
        playFor(3.0);
        startedOver(third);
        EXPECT_EQ(run.out->InputOverruns(), 0);
        EXPECT_EQ(run.capture->lostInBuffer(), 0);
    }
}

// The I/O thread late: by a cycle the capture's buffer holds what came meanwhile, and the fill
// it starts over at grows for the bigger delivery and comes back down once the capture is steady;
// by five its buffer overruns, counted once.
TEST(LiveInputCapture, ALateCycleRaisesTheFillForAWhileAndALongerOneIsAnOverrun) {
    LongRun run(
        44100, kPeriod, 1.0,
        [&](ZUPumpedAudioDevice& card) { return CaptureStandIn(card, CaptureForm::kSamePeriod, kPeriod, 2); }, 5.0);
    auto playFor = [&](double seconds) {
        for (long p = 0; p < run.periodsFor(seconds); p++)
            ASSERT_TRUE(run.step());
    };
    playFor(5.0);
    const int steady = run.out->InputLatency();
    run.capture->late(1);
    playFor(1.0);
    EXPECT_GT(run.out->InputLatency(), steady);
    EXPECT_EQ(run.out->InputOverruns(), 0);
    EXPECT_EQ(run.capture->lostInBuffer(), 0);
    playFor(12.0);
    EXPECT_EQ(run.out->InputLatency(), steady) << "the fill came back down";
    run.capture->late(5);
    playFor(1.0);
    EXPECT_EQ(run.out->InputOverruns(), 1);
    EXPECT_GT(run.capture->lostInBuffer(), 0);
}

// A capture on a clock of its own whose thread comes late by a few periods: the engine finds less
// than its block, and a wave is played twice rather than the input stopping; once the late input
// is in, a wave goes again, so the input plays as late as before at once, its pitch never bent to
// take the repeated wave back.
TEST(LiveInputCapture, AWaveRepeatedForALateCaptureIsDroppedAgainOnceItsInputIsIn) {
    constexpr int kSmallPeriod = 512;
    LongRun run(
        44100, kSmallPeriod, 1.005,
        [&](ZUPumpedAudioDevice& card) {
            CaptureStandIn capture(card, CaptureForm::kSamePeriod, kSmallPeriod, 2, 1.005);
            card.captureOnItsOwnClock = true;
            return capture;
        },
        10.0);
    auto playFor = [&](double seconds) {
        for (long p = 0; p < run.periodsFor(seconds); p++)
            ASSERT_TRUE(run.step());
    };
    // The latency: the most a block lies behind over a beat of the capture's pieces against the
    // output's blocks (200 blocks at 0.5 %), within which the part of its next piece the capture
    // has brought runs through a whole piece.
    auto latency = [&] {
        double most = -1;
        for (int p = 0; p < 220; p++) {
            run.step();
            most = std::max(most, run.behind());
        }
        return most;
    };
    playFor(10.0);
    const double before = latency();
    const long long slippedBefore = run.out->InputSlippedFrames();
    ASSERT_GT(before, 0.0);
    run.capture->late(3);
    playFor(1.0);
    EXPECT_EQ(run.out->InputStalls(), 0);
    EXPECT_EQ(run.out->InputOverruns(), 0);
    const long long slipped = run.out->InputSlippedFrames() - slippedBefore;
    EXPECT_GT(slipped, 0) << "a wave was played twice for want of input";
    EXPECT_LE(slipped, 4 * kSmallPeriod);
    EXPECT_NEAR(latency(), before, 64.0) << "the repeated wave went again";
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

// A capture that stops for a while (the engine finds its block missing: a stall) and one that
// then brings far more than the FIFO holds at once (an overrun): each burst is counted once, and
// each time the FIFO starts over at its fill, so that the input then plays as late as it did
// from the start.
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
        EXPECT_EQ(out.InputStalls(), 1);
        EXPECT_EQ(out.InputOverruns(), 1);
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
