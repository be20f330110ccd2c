#pragma once
// Bounded waiting for tests: a condition polled every millisecond up to a time limit.

#include <chrono>
#include <thread>

namespace dravik::test {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <typename Pred>
bool waitFor(Pred pred, int timeoutMs = 5000) {
    auto start = Clock::now();
    while (!pred()) {
        if (msSince(start) > timeoutMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace dravik::test
