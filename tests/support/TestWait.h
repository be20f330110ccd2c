#pragma once
// Bounded waiting for tests: a condition polled every millisecond up to a time limit. A wait
// ends as soon as its condition holds, so the default limit is generous: a loaded machine with
// two cores and a sanitizer can take seconds over what a quiet one takes in milliseconds.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace dravik::test {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// How much slower than a quiet machine this one runs now: its load past its cores, from 1 to 4.
// A fixed wait for something to happen (a close, a script's run, a few passes drawn) is
// multiplied by it, as the program tests' start-up waits are.
inline double loadFactor() {
    double load = 0;
    if (getloadavg(&load, 1) != 1) return 1.0;
    const double cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp(load / cores, 1.0, 4.0);
}

// A quiet machine's milliseconds, stretched by the load factor.
inline int stretchedMs(int quietMs) {
    return static_cast<int>(quietMs * loadFactor());
}

template <typename Pred>
bool waitFor(Pred pred, int timeoutMs = 30000) {
    auto start = Clock::now();
    while (!pred()) {
        if (msSince(start) > timeoutMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace dravik::test
