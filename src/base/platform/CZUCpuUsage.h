#pragma once
// The skin's CPU and battery meters: the share of the whole machine this process used since
// the previous call, and the lowest battery charge. One owner thread (the GUI tick).

#include "base/common/ZUHighPrecisionTimeCounter.h"

class CZUCpuUsage {
public:
    CZUCpuUsage();

    // first is always 0; usage is CPU seconds / wall seconds / logical cores since the
    // previous call (0 on the first call).
    void getUsage(float& first, float& usage);
    // 1 on mains power or without battery facts; else the lowest charge ratio of the batteries.
    void getBatteryLevel(float& level);

private:
    ZUHighPrecisionTimeCounter timer_;
    double previousCpuSeconds_ = 0;
    int cores_;
};
