#pragma once
// Reads of files that a drive may hold, for what the screen shows (a cover, the tag editor's look
// at a song): a network share whose server is gone answers no read and no look-up, and the kernel
// waits for its answer, even for a killed process.
//
// How many workers: each read runs on a thread of its own ("driveRead"), started for it and never
// joined; at most kPerDrive reads of one drive at once, and kMaxReads in all. What each may hold:
// a read holds its own thread and what its function holds; a drive that holds its reads holds
// kPerDrive threads and nothing of another drive's files. What bounds a request: its drive's room
// only, so later reads of a drive that holds wait in its queue; a read nobody wants any more by
// then (its `wanted` says false) is dropped unread, at its turn and whenever its drive's queue
// grows. The drive of a path is its mount, found by the path's text in the mount table (read again
// at most once a second), so that asking asks nothing of any drive. One thread, "driveReads",
// keeps the queues and starts the reads. What destruction does: the queued reads are dropped
// unread; reads under way end on their own, holding nothing of the object.
//
// Threads: ask, inHand and the counts from any thread but the audio thread (they take a lock held
// for queue work only); `wanted` runs on "driveReads" under that lock, so it must not ask for a
// read; `read` on its own thread.

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The mount points of a mount table's text (as /proc/self/mountinfo gives it), escapes undone.
std::vector<std::string> mountPointsOf(const std::string& mountTable);
// The mount that holds an absolute path, found by the path's text alone (nothing on any drive is
// asked): the longest mount point that is the path or a folder above it; "" for a relative path.
// (ZUVolumes.cpp, beside the volumes table.)
std::string mountPointOf(const std::string& path, const std::vector<std::string>& mountPoints);

class ZUDriveReads {
public:
    static constexpr int kPerDrive = 2;
    static constexpr int kMaxReads = 8;
    // The drive a path is on; the default is its mount.
    using DriveOf = std::function<std::string(const std::string& path)>;

    explicit ZUDriveReads(DriveOf driveOf = {}, int perDrive = kPerDrive, int maxReads = kMaxReads);
    ~ZUDriveReads();
    ZUDriveReads(const ZUDriveReads&) = delete;
    ZUDriveReads& operator=(const ZUDriveReads&) = delete;

    // The program's, made on first use and never destroyed: its reads may outlast everything.
    static ZUDriveReads& shared();

    // Runs read on a thread of its own once path's drive has room; wanted (none: always) is asked
    // before it starts.
    void ask(const std::string& path, std::function<void()> read, std::function<bool()> wanted = {});
    // The files being read now, in the order their reads started.
    std::vector<std::string> inHand() const;
    // Reads under way, and reads waiting for their turn.
    int running() const;
    int waiting() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread keeper_;
};
