#pragma once
// A drive that stops answering, for tests: a FUSE filesystem served by this process that shows a
// folder's files (read through), mounted on an empty folder in a mount namespace of the calling
// thread's own (as BindMount's), so that programs the thread starts afterwards see it and nothing
// of it outlives the process. While hung, a read of a file's data (and, when asked, a lookup or
// stat of anything below the top folder) waits until release(), as on a network share whose
// server stopped answering; the kernel keeps nothing of the files' data or names, so every read
// and lookup reaches it. Two kinds: a drive that gives up on an interrupt answers a waiting request
// of a killed process with EINTR, so the process ends; a drive that holds keeps every request until
// release(), as sshfs or a desktop's network share whose server is gone does, and the kernel then
// waits for its answer even for a process killed with SIGKILL. The destructor releases what waits
// and unmounts. Needs root and /dev/fuse: without them `mounted()` is false and `why()` says what
// failed.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct fuse;

namespace dravik::test {

class HungDrive {
public:
    enum class Kind { GivesUpOnInterrupt, HoldsThroughKill };

    // Shows the files under `backing` at `mountPoint` (an empty folder).
    HungDrive(const std::string& backing, const std::string& mountPoint, Kind kind = Kind::GivesUpOnInterrupt);
    ~HungDrive();
    HungDrive(const HungDrive&) = delete;
    HungDrive& operator=(const HungDrive&) = delete;
    bool mounted() const { return fuse_ != nullptr; }
    const std::string& why() const { return why_; }

    // From now on reads wait; with lookups, so does every lookup below the top folder.
    void hang(bool lookups = false);
    // Everything that waits goes on, and nothing waits any more.
    void release();
    // How many requests wait now.
    int waiting();

    // The filesystem's side (called on its own threads).
    std::string backingPath(const char* path) const { return backing_ + path; }
    // False when the request was interrupted (its process killed) while it waited; a drive that
    // holds never gives up.
    bool waitWhileHung(bool lookup);
    Kind kind() const { return kind_; }

private:
    std::string backing_;
    std::string mountPoint_;
    Kind kind_;
    std::string why_;
    struct fuse* fuse_ = nullptr;
    std::thread loop_;
    std::mutex lock_;
    std::condition_variable released_;
    bool hungReads_ = false;
    bool hungLookups_ = false;
    int waiting_ = 0;
};

}  // namespace dravik::test
