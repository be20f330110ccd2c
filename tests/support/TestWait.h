#pragma once
// Bounded waiting for tests: a condition polled every millisecond up to a time limit. A wait
// ends as soon as its condition holds, so the default limit is generous: a loaded machine with
// two cores and a sanitizer can take seconds over what a quiet one takes in milliseconds.

#include <chrono>
#include <thread>

namespace dravik::test {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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
