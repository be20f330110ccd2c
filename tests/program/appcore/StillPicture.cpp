/*
 * A watcher thread, started by the constructor and joined by the destructor, hashes the whole root
 * window at each look and times how long the hash stays the same. The results go out through
 * atomics, so they can be read while the watch runs. The counts callback runs on that thread, so
 * what it uses must outlive this object.
 */
#include "StillPicture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace dravik::test {

namespace {
constexpr auto kLookEvery = std::chrono::milliseconds(500);
}  // namespace

StillPicture::StillPicture(const std::string& display, std::function<bool()> counts) : counts_(std::move(counts)) {
    watcher_ = std::thread([this, display] { run(display); });
}

StillPicture::~StillPicture() {
    // The flag is read once a round, so the join may wait out a sleep and a look.
    stop_ = true;
    watcher_.join();
}

void StillPicture::run(const std::string& name) {
    using Clock = std::chrono::steady_clock;
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return;
    const Window root = DefaultRootWindow(display);
    XWindowAttributes screen{};
    XGetWindowAttributes(display, root, &screen);
    const auto begin = Clock::now();
    uint64_t last = 0;
    Clock::time_point changed = begin, looked = begin;
    while (!stop_) {
        std::this_thread::sleep_for(kLookEvery);
        XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(screen.width),
                                  static_cast<unsigned>(screen.height), AllPlanes, ZPixmap);
        // A failed look moves neither time, so the next gap spans it.
        if (!image) continue;
        // FNV-1a over the picture's bytes.
        uint64_t hash = 14695981039346656037ull;
        const size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(image->height);
        const auto* p = reinterpret_cast<const unsigned char*>(image->data);
        for (size_t i = 0; i < bytes; ++i) {
            hash ^= p[i];
            hash *= 1099511628211ull;
        }
        XDestroyImage(image);
        const Clock::time_point now = Clock::now();
        longestGap_ = std::max(longestGap_.load(), std::chrono::duration<double>(now - looked).count());
        looked = now;
        // A no from counts_ restarts the stretch as a new picture does; it is asked only when the
        // hash matches.
        if (hash != last || !counts_()) {
            last = hash;
            changed = now;
            continue;
        }
        // A picture first seen at 1.0 s and again at 1.5 and 2.0 s gives 1.0 s.
        const double still = std::chrono::duration<double>(now - changed).count();
        if (still > longest_) {
            longest_ = still;
            longestAt_ = std::chrono::duration<double>(changed - begin).count();
        }
    }
    XCloseDisplay(display);
}

}  // namespace dravik::test
