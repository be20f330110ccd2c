#pragma once
// Saves the library file while the program runs, so that a crash or a power cut loses little:
// at once when work that changed many records ended (an addition, an analysis batch:
// `ZUDatabase::requestSave`), and otherwise at most `kMaxWait` after the first change not yet
// saved; the settings' saver's policy (ZUSavePolicy) without settling. The close's save stays
// the last.
//
// Threads: its own ("librarySave"), which makes the library's save (copied under the library's
// locks, written after them). Made and deleted on one thread; the report is called on the
// saver's thread.

#include "base/common/ZUSavePolicy.h"
#include "base/common/ZUString.h"
#include "base/common/ZUThread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

class ZUDatabase;

class ZULibrarySaver {
public:
    // The longest a change waits for a save.
    static constexpr std::chrono::minutes kMaxWait{3};
    // How often the thread looks for changes and requests.
    static constexpr int kCheckPeriodMs = 1000;

    using Report = ZUSavePolicy::Report;

    // What the library holds now counts as saved (it was just read from the file).
    ZULibrarySaver(ZUDatabase& library, const ZUString& path, Report report);
    // Stops the thread; a save under way ends first.
    ~ZULibrarySaver();
    ZULibrarySaver(const ZULibrarySaver&) = delete;
    ZULibrarySaver& operator=(const ZULibrarySaver&) = delete;

    // Any thread: the library file holds every change up to this change count.
    uint64_t savedChanges() const { return savedChanges_.load(); }

private:
    static bool check(void* self);
    void checkNow();

    ZUDatabase& library_;
    const ZUString path_;
    const Report report_;
    // Written by the saver's thread alone.
    std::atomic<uint64_t> savedChanges_;
    // The saver's thread alone uses these.
    uint64_t seenRequests_;
    ZUSavePolicy policy_{{ZUSavePolicy::Clock::duration::zero(), kMaxWait}, "library"};
    // Declared last: stopped before the state above goes.
    std::unique_ptr<ZUThread> thread_;
};
