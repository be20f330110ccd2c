#pragma once
// The arithmetic of a scroll bar: slider length, slider position on its track and the first
// visible data unit. The slider position or the data offset leads (the last one set) and
// GetCalculations derives the other, clamping both. Doubles in the caller's units.

class CZUScroller {
public:
    // Mode 0 keeps the offset within [0, data - display + 1]; any other mode allows
    // [1 - display, data - 1], so one unit stays visible at either edge.
    explicit CZUScroller(int mode);

    void SetDisplaySize(double d);
    void SetSliderSizes(double track, double minSlider);
    void SetDataSize(double n);
    void SetDataOffset(double o);
    void SetSliderPos(double p);

    double GetSliderCurrentSize() const { return sliderSize_; }
    double GetSliderCurrentPos() const { return sliderPos_; }
    double GetDataCurrentOffset() const { return dataOffset_; }

    void GetCalculations(double& sliderSize, double& sliderPos, double& dataOffset);

private:
    int mode_;
    int sliderLeads_ = 1;
    double displaySize_ = 100;
    double minSliderSize_ = 10;
    double trackSize_ = 100;
    double sliderSize_ = 10;
    double sliderPos_ = 0;
    double dataSize_ = 100;
    double dataOffset_ = 0;
};
