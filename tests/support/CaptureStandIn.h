#pragma once
// A capture stand-in for a pumped device: a capture card on a simulated clock beside an output
// that takes one period at a time, and the device's two threads, on one simulated timeline. The
// card captures into a buffer of its own, sized as the device layer sizes a capture's
// (captureBufferFrames), and its position moves in whole pieces (a period, two at once, a sound
// server's chunk), as real cards' do. As the ALSA stream's threads do, the output's thread wakes
// when the output makes room for a period and renders it, and a capture on a clock of its own has
// a thread that wakes for each piece and reads it (one in step with the output is read by the
// output's thread as it wakes); each wakes a little late (up to wakeSeconds, from a fixed seed).
// Its clock may run fast or slow against the output's; it may stall (capture nothing for a
// while), be unplugged (gone, then back), and its thread may come late (the card's buffer overruns
// when it holds too little). Nothing waits: an hour of audio runs as fast as the engine renders.

#include "output/audiodevice/CCAoutput.h"
#include "output/audiodevice/ZUAudioDeviceStream.h"
#include "output/audiodevice/ZUPumpedAudioDevice.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace dravik::test {

enum class CaptureForm {
    kSamePeriod,        // the output's own device: a period whenever one is captured
    kTwoPeriodsAtOnce,  // two periods at once, then none
    kPeriod1024,        // a capture period of 1024 frames beside the output's
    kServerChunks1024,  // a sound server: 1024-frame chunks, on a clock of its own
};

struct CaptureFormCase {
    CaptureForm form;
    const char* name;
};

inline const CaptureFormCase kCaptureForms[] = {
    {CaptureForm::kSamePeriod, "the same period"},
    {CaptureForm::kTwoPeriodsAtOnce, "two periods at once, then none"},
    {CaptureForm::kPeriod1024, "a capture period of 1024 frames"},
    {CaptureForm::kServerChunks1024, "1024-frame chunks of a sound server"},
};

// How late the simulated threads wake for their devices, at most.
constexpr double kWakeSeconds = 0.0003;

class CaptureStandIn final : public ZUCapturePort {
public:
    // period: the output's period; channels: the device's inputs; speed: the capture's clock
    // against the output's (1.001: 0.1 % fast). Tells the device its capture before it opens.
    CaptureStandIn(ZUPumpedAudioDevice& device, CaptureForm form, int period, int channels, double speed = 1.0)
        : device_(device), period_(period), channels_(channels), speed_(speed) {
        int capturePeriod = period;
        switch (form) {
            case CaptureForm::kSamePeriod:
                chunk_ = period;
                break;
            case CaptureForm::kTwoPeriodsAtOnce:
                chunk_ = 2 * period;
                break;
            case CaptureForm::kPeriod1024:
                chunk_ = capturePeriod = 1024;
                break;
            case CaptureForm::kServerChunks1024:
                chunk_ = 1024;
                capturePeriod = 0;
                break;
        }
        setUp(capturePeriod, form == CaptureForm::kServerChunks1024 || speed != 1.0);
    }

    // A card whose own period is capturePeriod, delivering `burst` of them at once.
    static CaptureStandIn withPeriod(ZUPumpedAudioDevice& device, int capturePeriod, int period, int channels,
                                     double speed, int burst = 1) {
        CaptureStandIn card(device, CaptureForm::kSamePeriod, period, channels, speed);
        card.chunk_ = burst * capturePeriod;
        card.setUp(capturePeriod, speed != 1.0);
        return card;
    }

    // The device's rate (both sides'), which turns frames into the threads' seconds.
    void setRate(double rate) { rate_ = rate; }
    void setWakeSeconds(double seconds) { wakeSeconds_ = seconds; }

    // One output period: the capture's thread reads each piece the card brings until the output
    // makes room for the period, then the output's thread renders it into `out` (or a buffer of
    // the stand-in's when null, for a device of as many outputs as inputs at most 8). Each
    // captured frame comes from source(frame index, frame).
    template <typename Source>
    bool outputPeriod(Source&& source, float* out = nullptr) {
        periods_++;
        const double outputWakes = outputStep(periods_ - 1) + wake();
        if (periods_ > lateUntil_ && !device_.captureOnItsOwnClock) {
            // A capture in step with the output is read by the output's thread as it wakes.
            if (!look(source, outputWakes, false)) return false;
        } else if (periods_ > lateUntil_) {
            // Back from being late, the capture's thread finds what came meanwhile.
            if (periods_ == lateUntil_ + 1 && !look(source, outputStep(periods_ - 1), false)) return false;
            for (double piece = nextPieceAt(); piece <= outputWakes; piece = nextPieceAt())
                if (!look(source, piece + wake(), true)) return false;
        }
        if (!device_.pumpOutputMoved(outputWakes, outputWakes)) return false;
        renderedAt_ = outputWakes;
        return device_.pumpOutput(out ? out : out_.data(), period_);
    }

    // The card captures nothing for the next `periods` output periods (its input is lost).
    void stall(long periods) { stalledUntil_ = periods_ + periods; }
    // The card is gone for the next `periods` output periods, then back (opened again, its buffer
    // empty).
    void unplug(long periods) { goneUntil_ = periods_ + periods; }
    // The capture's thread comes late: nothing is read for the next `periods` output periods.
    void late(long periods) { lateUntil_ = periods_ + periods; }

    // The card's place when the last period was rendered: the frames it captured and the part of
    // its next piece its clock had brought by then.
    double position() const {
        if (periods_ <= stalledUntil_ || periods_ <= goneUntil_) return static_cast<double>(brought_);
        return static_cast<double>(brought_) + std::max(0.0, framesAt(renderedAt_) - static_cast<double>(delivered_));
    }
    // Frames the card captured, and those it lost in its own buffer's overruns.
    long brought() const { return brought_; }
    long lostInBuffer() const { return lost_; }
    int bufferFrames() const { return bufferFrames_; }

    int read(float* into, int frames) override {
        if (periods_ <= goneUntil_) {
            held_.clear();
            head_ = 0;
            return kGone;
        }
        if (overran_) {
            overran_ = false;
            return kOverran;
        }
        const int n = std::min<int>(frames, heldFrames());
        std::copy_n(held_.begin() + static_cast<long>(head_), static_cast<size_t>(n) * channels_, into);
        head_ += static_cast<size_t>(n) * channels_;
        return n;
    }

private:
    int heldFrames() const { return static_cast<int>((held_.size() - head_) / channels_); }
    // The output's k-th step, and the capture's frames by a time, on the simulated clock.
    double outputStep(long k) const { return static_cast<double>(k) * period_ / rate_; }
    double framesAt(double time) const { return time * rate_ * speed_; }
    // When the capture's next piece is whole.
    double nextPieceAt() const { return static_cast<double>(delivered_ + chunk_) / (rate_ * speed_); }
    double wake() { return wakeSeconds_ * jitter_(random_); }

    void setUp(int capturePeriod, bool ownClock) {
        device_.capturePeriod = capturePeriod;
        device_.captureOnItsOwnClock = ownClock;
        const int ownPeriod = capturePeriod > 0 ? capturePeriod : chunk_;
        bufferFrames_ = std::max(captureBufferFrames(ownPeriod, 1.0, period_, 1.0), chunk_);
        pieceFrames_ = std::min(ownPeriod, kEngineMaxBlockFrames);
        mostReads_ = bufferFrames_ / pieceFrames_ + 2;
        in_.resize(static_cast<size_t>(chunk_) * channels_);
        piece_.resize(static_cast<size_t>(pieceFrames_) * channels_);
        out_.resize(static_cast<size_t>(period_) * 8 * channels_);
        held_.reserve(static_cast<size_t>(bufferFrames_ + chunk_) * channels_);
    }

    // The capture's thread looks at `now`: the card captured the pieces its clock brought by then,
    // and the connection reads them.
    template <typename Source>
    bool look(Source& source, double now, bool woken) {
        while (nextPieceAt() <= now) {
            capture(source);
            delivered_ += chunk_;
        }
        return device_.pumpCapture(*this, piece_.data(), pieceFrames_, mostReads_, now, woken);
    }

    template <typename Source>
    void capture(Source& source) {
        if (periods_ <= stalledUntil_ || periods_ <= goneUntil_) return;
        for (int i = 0; i < chunk_; i++)
            source(brought_ + i, in_.data() + static_cast<size_t>(i) * channels_);
        brought_ += chunk_;
        held_.erase(held_.begin(), held_.begin() + static_cast<long>(head_));
        head_ = 0;
        if (heldFrames() + chunk_ > bufferFrames_) {
            // Its buffer is full: as a card does, it stops, loses what it held and says so once.
            lost_ += heldFrames() + chunk_;
            held_.clear();
            overran_ = true;
            return;
        }
        held_.insert(held_.end(), in_.begin(), in_.end());
    }

    ZUPumpedAudioDevice& device_;
    int period_;
    int channels_;
    double speed_;
    double rate_ = 44100.0;
    double wakeSeconds_ = kWakeSeconds;
    std::mt19937 random_{7};
    std::uniform_real_distribution<double> jitter_{0.0, 1.0};
    int chunk_ = 0;
    int bufferFrames_ = 0;
    int pieceFrames_ = 0;
    int mostReads_ = 0;
    long periods_ = 0;
    long delivered_ = 0;  // chunks' frames the clock brought, captured or not
    long brought_ = 0;    // frames captured (the source's index)
    long lost_ = 0;
    long stalledUntil_ = -1, goneUntil_ = -1, lateUntil_ = -1;
    double renderedAt_ = 0.0;
    bool overran_ = false;
    std::vector<float> held_;  // the card's buffer, read from head_ on
    size_t head_ = 0;
    std::vector<float> in_;
    std::vector<float> piece_;
    std::vector<float> out_;
};

}  // namespace dravik::test
