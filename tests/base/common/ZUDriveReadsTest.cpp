// Reads of files a drive may hold: the mount that holds a path, found by its text alone; a drive
// that holds its reads holds nothing of another drive's, within the bounds per drive and in all;
// reads nobody wants any more are dropped unread; the object may go while its reads last.

#include "TestWait.h"
#include "base/common/ZUDriveReads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using dravik::test::waitFor;

TEST(ZUDriveReads, TheMountOfAPathIsFoundByItsTextAlone) {
    const std::string table =
        "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "30 22 0:40 / /mnt/share rw - fuse.sshfs host: rw\n"
        "31 22 0:41 / /mnt/share\\040two rw - cifs //host/two rw\n"
        "32 30 0:42 / /mnt/share/inner rw - nfs host:/inner rw\n";
    const std::vector<std::string> mounts = mountPointsOf(table);
    ASSERT_EQ(mounts.size(), 4u);
    EXPECT_EQ(mounts[2], "/mnt/share two") << "escapes undone";
    const struct {
        const char* path;
        const char* mount;
    } cases[] = {
        {"/home/dj/song.mp3", "/"},
        {"/mnt/share/song.mp3", "/mnt/share"},
        {"/mnt/share", "/mnt/share"},
        {"/mnt/shared/song.mp3", "/"},
        {"/mnt/share two/song.mp3", "/mnt/share two"},
        {"/mnt/share/inner/a/b.flac", "/mnt/share/inner"},
        {"song.mp3", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mountPointOf(c.path, mounts), c.mount) << c.path;
}

// Reads that wait until their drive is let go, as on a share whose server is gone.
class Drives : public std::enable_shared_from_this<Drives> {
public:
    std::function<void()> read(const std::string& path) {
        return [self = shared_from_this(), path] {
            std::unique_lock<std::mutex> hold(self->lock_);
            self->released_.wait(hold, [&] { return self->held_.count(driveOf(path)) == 0; });
            self->done_.push_back(path);
        };
    }
    void hold(const std::string& drive) {
        std::lock_guard<std::mutex> guard(lock_);
        held_.insert(drive);
    }
    void releaseAll() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            held_.clear();
        }
        released_.notify_all();
    }
    bool done(const std::string& path) {
        std::lock_guard<std::mutex> guard(lock_);
        return std::find(done_.begin(), done_.end(), path) != done_.end();
    }
    size_t doneCount() {
        std::lock_guard<std::mutex> guard(lock_);
        return done_.size();
    }
    // The first folder names the drive: "/a/x" is on "a".
    static std::string driveOf(const std::string& path) { return path.substr(1, path.find('/', 1) - 1); }

private:
    std::mutex lock_;
    std::condition_variable released_;
    std::set<std::string> held_;
    std::vector<std::string> done_;
};

TEST(ZUDriveReads, ADriveThatHoldsItsReadsHoldsNothingOfAnother) {
    auto drives = std::make_shared<Drives>();
    ZUDriveReads reads(Drives::driveOf, 2, 3);
    drives->hold("share");
    drives->hold("stick");
    for (const char* path : {"/share/1", "/share/2", "/share/3", "/share/4"})
        reads.ask(path, drives->read(path));
    ASSERT_TRUE(waitFor([&] { return reads.running() == 2 && reads.waiting() == 2; }));
    EXPECT_EQ(reads.inHand(), (std::vector<std::string>{"/share/1", "/share/2"})) << "two of a drive at once";

    reads.ask("/local/cover", drives->read("/local/cover"));
    // Its room is free again only once its thread is through, not when the read is.
    EXPECT_TRUE(waitFor([&] { return drives->done("/local/cover") && reads.running() == 2; }))
        << "another drive's read goes on";

    // Three in all: a third drive that holds takes the last room, a fourth waits for it.
    reads.ask("/stick/1", drives->read("/stick/1"));
    ASSERT_TRUE(waitFor([&] { return reads.running() == 3 && reads.waiting() == 2; }));
    reads.ask("/other/1", drives->read("/other/1"));
    ASSERT_TRUE(waitFor([&] { return reads.waiting() == 3; }));
    EXPECT_FALSE(drives->done("/other/1"));

    drives->releaseAll();
    EXPECT_TRUE(waitFor([&] { return drives->doneCount() == 7 && reads.running() == 0; }))
        << "everything read once the drives answer";
    EXPECT_TRUE(reads.inHand().empty());
}

TEST(ZUDriveReads, ReadsNobodyWantsAnyMoreAreDroppedUnread) {
    auto drives = std::make_shared<Drives>();
    ZUDriveReads reads(Drives::driveOf, 1, 8);
    drives->hold("share");
    reads.ask("/share/held", drives->read("/share/held"));
    ASSERT_TRUE(waitFor([&] { return reads.running() == 1; }));
    auto wantedNow = std::make_shared<std::atomic<int>>(0);
    // Each request of a node supersedes the one before: only the newest is wanted.
    for (int i = 1; i <= 20; ++i) {
        wantedNow->store(i);
        const std::string path = "/share/" + std::to_string(i);
        reads.ask(path, drives->read(path), [wantedNow, i] { return wantedNow->load() == i; });
    }
    EXPECT_TRUE(waitFor([&] { return reads.waiting() <= 2; })) << "the queue of a held drive keeps what is wanted";
    drives->releaseAll();
    EXPECT_TRUE(waitFor([&] { return drives->done("/share/20") && reads.running() == 0; }));
    EXPECT_EQ(drives->doneCount(), 2u) << "the held read and the newest; none of the others";
}

TEST(ZUDriveReads, ItMayGoWhileItsReadsLast) {
    auto drives = std::make_shared<Drives>();
    drives->hold("share");
    {
        ZUDriveReads reads(Drives::driveOf);
        reads.ask("/share/held", drives->read("/share/held"));
        reads.ask("/share/held too", drives->read("/share/held too"));
        reads.ask("/share/queued", drives->read("/share/queued"));
        ASSERT_TRUE(waitFor([&] { return reads.running() == 2; }));
    }
    drives->releaseAll();
    EXPECT_TRUE(waitFor([&] { return drives->doneCount() == 2; })) << "the reads under way end on their own";
    EXPECT_FALSE(drives->done("/share/queued")) << "the queued one was dropped";
}

}  // namespace
