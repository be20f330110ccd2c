/*
 * Relates a data range to a slider on a track. The setters only store and limit their inputs;
 * GetCalculations does the work and writes the results back, so the getters can lag behind the
 * setters until it runs.
 */
#include "base/common/CZUScroller.h"

#include <algorithm>

CZUScroller::CZUScroller(int mode) : mode_(mode) {}

void CZUScroller::SetDisplaySize(double d) {
    displaySize_ = std::max(1.0, d);
}

void CZUScroller::SetSliderSizes(double track, double minSlider) {
    minSliderSize_ = std::max(1.0, minSlider);
    // The track is kept longer than the smallest slider, so a slider at its minimum can still
    // move.
    trackSize_ = track <= minSliderSize_ ? minSliderSize_ + 1 : std::max(2.0, track);
}

void CZUScroller::SetDataSize(double n) {
    dataSize_ = std::max(0.0, n);
}

void CZUScroller::SetDataOffset(double o) {
    dataOffset_ = o;
    sliderLeads_ = 0;
}

void CZUScroller::SetSliderPos(double p) {
    sliderPos_ = p;
    sliderLeads_ = 1;
}

void CZUScroller::GetCalculations(double& sliderSize, double& sliderPos, double& dataOffset) {
    const double track = trackSize_, display = displaySize_, data = dataSize_;
    // With track 100, display 100, data 200 and minimum 10, the slider is 50 long and travels 50;
    // position 25 then gives offset 101 * 25 / 50 = 50.5.
    double size = data == 0 ? track : std::min(track, std::max(minSliderSize_, display * track / data));
    double travel = track - size;
    double largestOffset = data - display + 1;
    double position, offset;
    if (sliderLeads_) {
        position = std::clamp(sliderPos_, 0.0, std::max(0.0, travel));
        offset = travel > 0 ? std::max(0.0, largestOffset) * position / travel : 0;
    } else {
        if (mode_ == 0) {
            offset = std::clamp(dataOffset_, 0.0, std::max(0.0, largestOffset));
        } else {
            offset = std::min(std::max(dataOffset_, 1 - display), data - 1);
        }
        // A negative offset, possible in the other modes, rests the slider at 0.
        position = offset > 0 && largestOffset > 0 ? std::clamp(offset * travel / largestOffset, 0.0, travel) : 0;
    }
    sliderSize_ = sliderSize = size;
    sliderPos_ = sliderPos = position;
    dataOffset_ = dataOffset = offset;
}
