// The line input's latency as the output card plays it: a capture on a clock of its own passed
// through to the output of a stand-in card as coarse as a real one (positions moving a period at a
// time, an output buffer of two 1184-frame periods, threads woken a little late and now and then
// held off), measured from each captured frame to the moment the output card plays it, and judged
// by the worst period after each trouble, not by an average. After the output card is pulled out
// and plugged in again (also where the input then starts above its least, its capture's thread
// having come late), after a short gap in what the output plays that no underrun reports, and after
// the capture loses a moment, the latency is back at its least within a few seconds and stays
// there, and the pitch does not bend for it.

#include "CaptureStandIn.h"
#include "PumpedDevice.h"
#include "ToneMeasure.h"
#include "output/audiodevice/CCAoutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

using dravik::test::CaptureForm;
using dravik::test::CaptureStandIn;

constexpr int kPeriod = 1184;
constexpr double kRate = 44100.0;
constexpr double kToneHz = 1000.0;
// A tone on the first two channels, the captured frame's number on the other two with opposite
// signs, so that they cancel where the input looks for the tone's waves.
constexpr int kChannels = 4;
constexpr long kNumbered = 65536;

// The least latency is the most a period lies behind in a settled stretch; after a trouble, every
// period from kBackWithinSeconds on lies within kWithinFrames of it (the loop's own wander and the
// wake-ups' jitter), and the pitch in every kPitchWindowSeconds from a second on within kPitch.
constexpr double kSettledSeconds = 5.0;
constexpr double kStartSeconds = 10.0;
constexpr double kBackWithinSeconds = 5.0;
constexpr double kWithinFrames = 64.0;
constexpr double kPitchWindowSeconds = 2.0;
constexpr double kPitch = 1e-4;

void numberedTone(long n, float* into) {
    const double turns = std::fmod(kToneHz * static_cast<double>(n % 44100) / kRate, 1.0);
    into[0] = into[1] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * turns));
    const float number = static_cast<float>(n % kNumbered + 1) / (2 * kNumbered);
    into[2] = number;
    into[3] = -number;
}

// The engine passes each block of input through to the output.
struct PassThrough {
    std::vector<float> block = std::vector<float>(static_cast<size_t>(kEngineMaxBlockFrames) * kChannels);
};

int keepInput(float* in, int frames, int channels, void* data) {
    std::copy_n(in, static_cast<size_t>(frames) * channels, static_cast<PassThrough*>(data)->block.data());
    return frames;
}

int playInput(float* out, int frames, int channels, void* data) {
    std::copy_n(static_cast<PassThrough*>(data)->block.data(), static_cast<size_t>(frames) * channels, out);
    return frames;
}

// A card whose capture runs `speed` times as fast as its output; each period its output card plays,
// when it plays it and how far behind its capture it lies.
class Rig {
public:
    explicit Rig(double speed) : speed_(speed) {
        capture_ = std::make_unique<CaptureStandIn>(card_, CaptureForm::kSamePeriod, kPeriod, kChannels, speed);
        card_.captureOnItsOwnClock = true;
        capture_->setHeldOff(0.02, 0.01);
        capture_->onPlayed([this](const float* frames, int count, double at) { note(frames, count, at); });
        addExtraAudioDevice(dravik::test::pumpedDevice("card", &card_, kChannels, kChannels, kPeriod));
        scanAudioDevices();
        unsigned inputs = 0, outputs = 0;
        out_ = std::make_unique<CCAoutput>(getAudioDeviceTotal(0, 0) - 1, -1, 44100, inputs, outputs, keepInput,
                                           playInput, kPeriod, &engine_);
    }
    ~Rig() {
        out_.reset();
        clearExtraAudioDevices();
        freeScanAudioDevices();
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    bool play(double seconds) {
        for (long p = 0; p < std::lround(seconds * kRate / kPeriod); p++)
            if (!capture_->outputPeriod(numberedTone)) return false;
        return true;
    }
    double now() const { return capture_->renderedAt(); }
    CaptureStandIn& capture() { return *capture_; }
    CCAoutput& out() { return *out_; }

    // The most a period played from `from` to `to` (seconds) lay behind its capture, in frames.
    double most(double from, double to) const {
        double most = -1.0;
        for (const Played& p : played_)
            if (p.at >= from && p.at < to && p.behind >= 0.0) most = std::max(most, p.behind);
        return most;
    }
    // The most a period played from `from` to `to` strayed from `least`.
    double worstFrom(double least, double from, double to) const {
        double worst = 0.0;
        for (const Played& p : played_)
            if (p.at >= from && p.at < to && p.behind >= 0.0) worst = std::max(worst, std::fabs(p.behind - least));
        return worst;
    }
    // The most the tone played from `from` to `to` strayed from the capture's pitch, in windows.
    double worstPitch(double from, double to) const {
        double worst = 0.0;
        for (double w = from; w + kPitchWindowSeconds <= to; w += kPitchWindowSeconds) {
            std::vector<float> window;
            for (size_t i = 0; i < played_.size(); i++)
                if (played_[i].at >= w && played_[i].at < w + kPitchWindowSeconds)
                    window.insert(window.end(), tone_.begin() + static_cast<long>(i) * kPeriod,
                                  tone_.begin() + static_cast<long>(i + 1) * kPeriod);
            const double hz = dravik::test::toneFrequency(window.data(), static_cast<long>(window.size()), 1, kRate);
            worst = std::max(worst, std::fabs(hz / (kToneHz * speed_) - 1.0));
        }
        return worst;
    }

private:
    struct Played {
        double at;
        double behind;  // -1: not known (silence, the number's wrap, a slip at its start)
    };

    // The number of the period's first frame, from its first two frames (the input converter
    // blends neighbouring frames, so a number may fall between two).
    void note(const float* frames, int count, double at) {
        const double first = frames[2] * 2 * kNumbered - 1, second = frames[kChannels + 2] * 2 * kNumbered - 1;
        double behind = -1.0;
        if (first >= 0.0 && std::fabs(second - first - 1.0) < 0.1) {
            const double brought = static_cast<double>(capture_->brought());
            const double n = first + kNumbered * std::floor((brought - first) / kNumbered);
            behind = (at - capture_->capturedAt(n)) * kRate;
        }
        played_.push_back({at, behind});
        for (int i = 0; i < count; i++)
            tone_.push_back(frames[i * kChannels]);
    }

    double speed_;
    ZUPumpedAudioDevice card_;
    std::unique_ptr<CaptureStandIn> capture_;
    PassThrough engine_;
    std::unique_ptr<CCAoutput> out_;
    std::vector<Played> played_;
    std::vector<float> tone_;
};

long periodsFor(double seconds) {
    return std::lround(seconds * kRate / kPeriod);
}

// The output card pulled out for one to three seconds and plugged in again, seven times; in three
// of them the capture's thread came late just before the card returned, so that the input started
// over above its least, as a busy machine makes it: every time the latency is back at its least
// within a few seconds of the return, to the end.
TEST(InputLatency, TheOutputPulledOutAndBackComesBackToTheLeastLatency) {
    for (const double speed : {1.0, 1.005}) {
        SCOPED_TRACE("speed " + std::to_string(speed));
        Rig rig(speed);
        ASSERT_TRUE(rig.play(kStartSeconds));
        const double least = rig.most(kSettledSeconds, kStartSeconds);
        ASSERT_GT(least, 0.0);
        for (int round = 0; round < 7; round++) {
            const bool lateCapture = round % 2 == 1;
            const double out = 1.0 + 0.3 * round;
            rig.capture().pullOutput(periodsFor(out));
            ASSERT_TRUE(rig.play(out - 0.2));
            if (lateCapture) rig.capture().late(2);
            ASSERT_TRUE(rig.play(0.2));
            const double back = rig.now();
            ASSERT_TRUE(rig.play(12.0));
            const double worst = rig.worstFrom(least, back + kBackWithinSeconds, rig.now());
            std::printf(
                "speed %.3f, return %d: started %d frames behind (%d at the least); from %.0f s on the "
                "latency strays %.1f frames from its least, %.0f\n",
                speed, round + 1, rig.out().InputStartedAt(), rig.out().InputLeastLatency(), kBackWithinSeconds, worst,
                least);
            if (lateCapture) {
                EXPECT_GT(rig.out().InputStartedAt(), rig.out().InputLeastLatency())
                    << "the input started over above its least";
            }
            EXPECT_LE(worst, kWithinFrames) << "return " << round + 1;
        }
    }
}

// What the output plays stops for a moment (233 and 655 frames: its clock lost that much, and no
// underrun says so), or the capture loses a period: the input neither starts over nor bends its
// pitch, and its latency is back at its least within a second or two.
TEST(InputLatency, AMomentLostByEitherCardLeavesNoStepInTheLatency) {
    struct Trouble {
        const char* name;
        int outputPause;
        long captureStall;
    };
    const Trouble troubles[] = {
        {"a gap of 233 frames in what the output plays", 233, 0},
        {"a gap of 655 frames in what the output plays", 655, 0},
        {"a period the capture lost", 0, 1},
    };
    for (const double speed : {1.0, 1.005}) {
        Rig rig(speed);
        ASSERT_TRUE(rig.play(kStartSeconds));
        const double least = rig.most(kSettledSeconds, kStartSeconds);
        ASSERT_GT(least, 0.0);
        for (const Trouble& trouble : troubles) {
            SCOPED_TRACE(std::string(trouble.name) + ", speed " + std::to_string(speed));
            const long starts = rig.out().InputStarts();
            const double at = rig.now();
            if (trouble.outputPause > 0) rig.capture().pauseOutput(trouble.outputPause);
            if (trouble.captureStall > 0) rig.capture().stall(trouble.captureStall);
            ASSERT_TRUE(rig.play(10.0));
            const double worst = rig.worstFrom(least, at + 2.0, rig.now());
            const double pitch = rig.worstPitch(at + 1.0, rig.now());
            std::printf(
                "speed %.3f, %s: the latency strays %.1f frames from its least from 2 s on; the pitch %.1f ppm\n",
                speed, trouble.name, worst, pitch * 1e6);
            EXPECT_EQ(rig.out().InputStarts(), starts) << "the input did not start over";
            EXPECT_LE(worst, kWithinFrames);
            EXPECT_LE(pitch, kPitch);
        }
        EXPECT_EQ(rig.out().InputStalls(), 0);
    }
}

}  // namespace
