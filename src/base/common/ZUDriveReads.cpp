/*
 * Carries a request from ask to a thread of its own: ask appends to incoming and wakes the keeper,
 * which finds the drive, moves the read to that drive's queue and starts what the counts allow.
 * Each finished read calls ended, which lowers the counts and wakes the keeper for the next. All
 * of it lives in State, shared by the object, the keeper and each read thread, so a read that
 * hangs can outlast the object. One lock guards State except the copy of the mount table, which
 * only the keeper touches.
 */
#include "base/common/ZUDriveReads.h"

#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUThread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <utility>

namespace {
// Mounts come and go while the program runs (a share mounted, a stick pulled out).
constexpr auto kMountTableAge = std::chrono::seconds(1);
}  // namespace

struct ZUDriveReads::State : std::enable_shared_from_this<State> {
    struct Read {
        std::string path;
        std::string drive;
        std::function<void()> read;
        std::function<bool()> wanted;
        bool isWanted() const { return !wanted || wanted(); }
    };

    State(DriveOf driveOf, int perDrive, int maxReads)
        : driveOf(std::move(driveOf)), perDrive(perDrive), maxReads(maxReads) {}

    // "driveReads": takes new reads to their drives' queues and starts what has room.
    void keep() {
        setThreadName("driveReads");
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            wake.wait(hold, [this] { return stop || changed || !incoming.empty(); });
            if (stop) return;
            changed = false;
            std::deque<Read> fresh;
            // Taken out so that the drives are found without the lock and ask is not held up;
            // until they are queued, waiting() does not count these reads.
            fresh.swap(incoming);
            hold.unlock();
            for (Read& r : fresh)
                r.drive = driveOfPath(r.path);
            hold.lock();
            for (Read& r : fresh) {
                std::deque<Read>& queue = queued[r.drive];
                if (runningOn[r.drive] >= perDrive) dropUnwanted(queue);
                queue.push_back(std::move(r));
            }
            startWhatHasRoom();
        }
    }

    std::string driveOfPath(const std::string& path) {
        if (driveOf) return driveOf(path);
        const auto now = std::chrono::steady_clock::now();
        // The clock's zero means never read. A table exactly one second old is still used, so a
        // new mount may go unnoticed that long.
        if (mountsRead == std::chrono::steady_clock::time_point{} || now - mountsRead > kMountTableAge) {
            // The kernel's own table: reading it asks nothing of any drive.
            std::ifstream in(zuSystemPaths().mountInfo);
            std::stringstream text;
            text << in.rdbuf();
            mounts = mountPointsOf(text.str());
            mountsRead = now;
        }
        return mountPointOf(path, mounts);
    }

    static void dropUnwanted(std::deque<Read>& queue) {
        for (auto it = queue.begin(); it != queue.end();)
            it = it->isWanted() ? std::next(it) : queue.erase(it);
    }

    void startWhatHasRoom() {
        for (auto drive = queued.begin(); drive != queued.end() && running < maxReads;) {
            std::deque<Read>& queue = drive->second;
            // With 2 per drive and 8 in all, a drive with five reads waiting starts two and keeps
            // three; four such drives take all the room and a fifth waits for a read to end.
            while (!queue.empty() && running < maxReads && runningOn[drive->first] < perDrive) {
                Read r = std::move(queue.front());
                queue.pop_front();
                // An unwanted read is gone here without using up room, and the loop tries the
                // next.
                if (r.isWanted()) start(std::move(r));
            }
            drive = queue.empty() ? queued.erase(drive) : std::next(drive);
        }
    }

    void start(Read r) {
        // Copied because r is moved into the thread's function, and the catch below still needs
        // the drive.
        const std::string drive = r.drive;
        const uint64_t number = ++started;
        running++;
        runningOn[drive]++;
        inHand.emplace_back(number, r.path);
        try {
            // Detached, since a read may never return; self keeps State alive for ended. An
            // exception that leaves read ends the program.
            std::thread([self = shared_from_this(), r = std::move(r), number] {
                setThreadName("driveRead");
                r.read();
                self->ended(r.drive, number);
            }).detach();
        } catch (const std::system_error& e) {
            ZULOG("error: no thread for a read of '%s': %s", inHand.back().second.c_str(), e.what());
            // The lock is held since the entry was added, so the last one is this read's. The read
            // is dropped, not queued again.
            inHand.pop_back();
            running--;
            runningOn[drive]--;
        }
    }

    void ended(const std::string& drive, uint64_t number) {
        std::lock_guard<std::mutex> hold(lock);
        running--;
        if (--runningOn[drive] <= 0) runningOn.erase(drive);
        // Found by number, not path: the same file may be in hand twice.
        inHand.remove_if([number](const auto& file) { return file.first == number; });
        changed = true;
        wake.notify_one();
    }

    const DriveOf driveOf;
    const int perDrive;
    const int maxReads;

    mutable std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    bool changed = false;  // a read ended: another may start
    std::deque<Read> incoming;
    std::map<std::string, std::deque<Read>> queued;
    std::map<std::string, int> runningOn;
    int running = 0;
    uint64_t started = 0;
    std::list<std::pair<uint64_t, std::string>> inHand;

    // The keeper's alone.
    std::vector<std::string> mounts;
    std::chrono::steady_clock::time_point mountsRead;
};

ZUDriveReads::ZUDriveReads(DriveOf driveOf, int perDrive, int maxReads)
    : state_(std::make_shared<State>(std::move(driveOf), perDrive, maxReads)) {
    keeper_ = std::thread([state = state_] { state->keep(); });
}

ZUDriveReads::~ZUDriveReads() {
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->stop = true;
    }
    state_->wake.notify_one();
    keeper_.join();
    std::lock_guard<std::mutex> hold(state_->lock);
    // A read under way may keep State alive for long, so the queued functions and what they hold
    // are let go now.
    state_->incoming.clear();
    state_->queued.clear();
}

ZUDriveReads& ZUDriveReads::shared() {
    static ZUDriveReads* reads = [] {
        // Never deleted: the destructor would join a keeper that has been detached, which throws.
        auto* made = new ZUDriveReads;
        // Never joined: the program ends with it, whatever its reads wait for.
        made->keeper_.detach();
        return made;
    }();
    return *reads;
}

void ZUDriveReads::ask(const std::string& path, std::function<void()> read, std::function<bool()> wanted) {
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->incoming.push_back({path, std::string(), std::move(read), std::move(wanted)});
    }
    state_->wake.notify_one();
}

std::vector<std::string> ZUDriveReads::inHand() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    std::vector<std::string> files;
    for (const auto& file : state_->inHand)
        files.push_back(file.second);
    return files;
}

int ZUDriveReads::running() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->running;
}

int ZUDriveReads::waiting() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    int count = static_cast<int>(state_->incoming.size());
    for (const auto& drive : state_->queued)
        count += static_cast<int>(drive.second.size());
    return count;
}
