#pragma once
// Every open of one file waits until the test lets it through, as a read of a network drive that
// stopped answering waits: the kernel asks this listener first (fanotify permission events, which
// need root). Nothing of the test itself opens the file while it is held.

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace dravik::test {

class HeldOpens {
public:
    explicit HeldOpens(const std::string& path) {
        fd_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY);
        if (fd_ < 0) {
            why_ = std::string("fanotify_init: ") + std::strerror(errno);
            return;
        }
        if (fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, path.c_str()) != 0) {
            why_ = std::string("fanotify_mark: ") + std::strerror(errno);
            close(fd_);
            fd_ = -1;
            return;
        }
        thread_ = std::thread([this] { run(); });
    }
    ~HeldOpens() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);  // an open still asked about goes through
    }
    HeldOpens(const HeldOpens&) = delete;
    HeldOpens& operator=(const HeldOpens&) = delete;

    bool holding() const { return fd_ >= 0; }
    const std::string& why() const { return why_; }
    // The opens that came so far, held or let through.
    int opens() const { return opens_.load(); }
    // Lets the held opens through, and every later one.
    void release() { released_ = true; }

private:
    static constexpr int kPollMs = 20;

    void run() {
        std::vector<int> held;
        while (!stop_) {
            if (released_) {
                for (int file : held)
                    answer(file);
                held.clear();
            }
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, kPollMs) <= 0) continue;
            alignas(fanotify_event_metadata) char buffer[4096];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (event->fd < 0) continue;
                ++opens_;
                if (released_)
                    answer(event->fd);
                else
                    held.push_back(event->fd);
            }
        }
        for (int file : held)
            answer(file);
    }
    void answer(int file) {
        fanotify_response response{file, FAN_ALLOW};
        (void)!write(fd_, &response, sizeof response);
        close(file);
    }

    int fd_ = -1;
    std::string why_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> released_{false};
    std::atomic<int> opens_{0};
    std::thread thread_;
};

}  // namespace dravik::test
