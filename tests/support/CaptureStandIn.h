#pragma once
// A capture stand-in for a pumped device: it plays the device's two halves on a simulated clock,
// bringing the input in one of the forms real captures bring it in, beside an output that takes
// one period at a time. Nothing waits: ten minutes of audio run as fast as the engine renders.

#include "output/audiodevice/ZUPumpedAudioDevice.h"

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

class CaptureStandIn {
public:
    // period: the output's period; channels: the device's inputs; speed: the capture's clock
    // against the output's (1.001: 0.1 % fast). Tells the device its capture before it opens.
    CaptureStandIn(ZUPumpedAudioDevice& device, CaptureForm form, int period, int channels, double speed = 1.0)
        : device_(device), period_(period), channels_(channels), speed_(speed) {
        switch (form) {
            case CaptureForm::kSamePeriod:
                chunk_ = period;
                device.capturePeriod = period;
                break;
            case CaptureForm::kTwoPeriodsAtOnce:
                chunk_ = 2 * period;
                device.capturePeriod = period;
                break;
            case CaptureForm::kPeriod1024:
                chunk_ = 1024;
                device.capturePeriod = 1024;
                break;
            case CaptureForm::kServerChunks1024:
                chunk_ = 1024;
                device.capturePeriod = 0;
                break;
        }
        device.captureOnItsOwnClock = form == CaptureForm::kServerChunks1024 || speed != 1.0;
        in_.resize(static_cast<size_t>(chunk_) * channels);
        out_.resize(static_cast<size_t>(period) * 8 * channels);
    }

    // One output period: first what the capture has captured by now, in its chunks, each frame
    // from source(frame index, frame); then the output's period into `out` (or a buffer of the
    // stand-in's when null, for a device of as many outputs as inputs at most 8).
    template <typename Source>
    bool outputPeriod(Source&& source, float* out = nullptr) {
        const long captured = static_cast<long>(std::floor(static_cast<double>(periods_) * period_ * speed_ + 1e-9));
        while (brought_ + chunk_ <= captured) {
            for (int i = 0; i < chunk_; i++)
                source(brought_ + i, in_.data() + static_cast<size_t>(i) * channels_);
            if (!device_.pumpInput(in_.data(), chunk_)) return false;
            brought_ += chunk_;
        }
        periods_++;
        return device_.pumpOutput(out ? out : out_.data(), period_);
    }

    long brought() const { return brought_; }

private:
    ZUPumpedAudioDevice& device_;
    int period_;
    int channels_;
    double speed_;
    int chunk_ = 0;
    long periods_ = 0;
    long brought_ = 0;
    std::vector<float> in_;
    std::vector<float> out_;
};

}  // namespace dravik::test
