#pragma once
// The longest time the screen's picture stood still, read from an X server twice a second: a
// window whose drawing stops shows as a long still picture. Only a picture that stood while
// `counts` said yes all along counts (a set counts only while sound comes out).

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace dravik::test {

class StillPicture {
public:
    StillPicture(const std::string& display, std::function<bool()> counts);
    ~StillPicture();
    StillPicture(const StillPicture&) = delete;
    StillPicture& operator=(const StillPicture&) = delete;
    double longestSeconds() const { return longest_.load(); }
    // Seconds into the watch at which the longest still picture began.
    double longestAt() const { return longestAt_.load(); }
    // The longest time between two looks (a loaded machine reads the screen slowly): the
    // figures are that coarse.
    double longestLookGap() const { return longestGap_.load(); }

private:
    void run(const std::string& display);

    std::function<bool()> counts_;
    std::atomic<bool> stop_{false};
    std::atomic<double> longest_{0};
    std::atomic<double> longestAt_{0};
    std::atomic<double> longestGap_{0};
    std::thread watcher_;
};

}  // namespace dravik::test
