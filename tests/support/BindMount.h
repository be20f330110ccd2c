#pragma once
// A bind mount for a test, made in a mount namespace of the calling thread's own (private: it
// never reaches the machine's mounts, and goes with the process) and undone by the destructor.
// Threads and programs the thread starts afterwards see it; make it on the test's main thread
// before what should see it. Needs root (CAP_SYS_ADMIN): without it, `made()` is false and
// `why()` says what failed, for the test to skip with.

#include <string>

namespace dravik::test {

class BindMount {
public:
    BindMount(const std::string& from, const std::string& to);
    ~BindMount();
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool made() const { return made_; }
    const std::string& why() const { return why_; }

private:
    std::string to_;
    std::string why_;
    bool made_ = false;
};

}  // namespace dravik::test
