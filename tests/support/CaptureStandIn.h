#pragma once
// A capture stand-in for a pumped device: a capture card on a simulated clock beside an output
// that takes one period at a time. The card captures into a buffer of its own, sized as the
// device layer sizes a capture's (captureBufferFrames), and delivers in one of the forms real
// captures deliver in; before each output period the connection reads it as the device's I/O
// thread reads a capture (CCAoutput::readCapture). Its clock may run fast or slow against the
// output's; it may stall (capture nothing for a while), be unplugged (gone, then back), and the
// I/O thread may come late (the card's buffer overruns when it holds too little). Nothing
// waits: an hour of audio runs as fast as the engine renders.

#include "output/audiodevice/CCAoutput.h"
#include "output/audiodevice/ZUAudioDeviceStream.h"
#include "output/audiodevice/ZUPumpedAudioDevice.h"

#include <algorithm>
#include <cmath>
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

    // A card whose own period is capturePeriod, delivering one whenever it is captured.
    static CaptureStandIn withPeriod(ZUPumpedAudioDevice& device, int capturePeriod, int period, int channels,
                                     double speed) {
        CaptureStandIn card(device, CaptureForm::kSamePeriod, period, channels, speed);
        card.chunk_ = capturePeriod;
        card.setUp(capturePeriod, speed != 1.0);
        return card;
    }

    // One output period: the card captures what its clock brought since the last one, each frame
    // from source(frame index, frame), the connection reads it, then the output's period goes
    // into `out` (or a buffer of the stand-in's when null, for a device of as many outputs as
    // inputs at most 8).
    template <typename Source>
    bool outputPeriod(Source&& source, float* out = nullptr) {
        periods_++;
        const long captured = static_cast<long>(std::floor(static_cast<double>(periods_) * period_ * speed_ + 1e-9));
        while (delivered_ + chunk_ <= captured) {
            capture(source);
            delivered_ += chunk_;
        }
        if (!device_.pumpCapture(*this, piece_.data(), pieceFrames_, mostReads_)) return false;
        return device_.pumpOutput(out ? out : out_.data(), period_);
    }

    // The card captures nothing for the next `periods` output periods (its input is lost).
    void stall(long periods) { stalledUntil_ = periods_ + periods; }
    // The card is gone for the next `periods` output periods, then back (opened again, its buffer
    // empty).
    void unplug(long periods) { goneUntil_ = periods_ + periods; }
    // The I/O thread comes late: nothing is read for the next `periods` output periods.
    void late(long periods) { lateUntil_ = periods_ + periods; }

    // The card's place: the frames it captured and the part of its next piece its clock has
    // brought so far.
    double position() const {
        const double partial = static_cast<double>(periods_) * period_ * speed_ - static_cast<double>(delivered_);
        return static_cast<double>(brought_) + (periods_ <= stalledUntil_ || periods_ <= goneUntil_ ? 0.0 : partial);
    }
    // Frames the card captured, and those it lost in its own buffer's overruns.
    long brought() const { return brought_; }
    long lostInBuffer() const { return lost_; }
    int bufferFrames() const { return bufferFrames_; }

    double pendingFrames() override {
        if (periods_ <= stalledUntil_ || periods_ <= goneUntil_) return 0.0;
        return static_cast<double>(periods_) * period_ * speed_ - static_cast<double>(delivered_) + heldFrames();
    }

    int read(float* into, int frames) override {
        if (periods_ <= goneUntil_) {
            held_.clear();
            head_ = 0;
            return kGone;
        }
        if (periods_ <= lateUntil_) return 0;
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
    int chunk_ = 0;
    int bufferFrames_ = 0;
    int pieceFrames_ = 0;
    int mostReads_ = 0;
    long periods_ = 0;
    long delivered_ = 0;  // chunks' frames the clock brought, captured or not
    long brought_ = 0;    // frames captured (the source's index)
    long lost_ = 0;
    long stalledUntil_ = -1, goneUntil_ = -1, lateUntil_ = -1;
    bool overran_ = false;
    std::vector<float> held_;  // the card's buffer, read from head_ on
    size_t head_ = 0;
    std::vector<float> in_;
    std::vector<float> piece_;
    std::vector<float> out_;
};

}  // namespace dravik::test
