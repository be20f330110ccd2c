/*
 * Compares the store's state with the last one known to be in its file and decides when to write.
 * due() tracks when the state last changed and since when it has been unsaved; write() records the
 * outcome that later calls of due() go by.
 */
#include "base/common/ZUSavePolicy.h"

#include "base/common/ZULogging.h"

void ZUSavePolicy::begin(const std::string& state, bool isSaved, Clock::time_point now) {
    begun_ = true;
    seen_ = state;
    changedAt_ = now;
    if (isSaved) saved_ = state;
}

bool ZUSavePolicy::due(const std::string& state, Clock::time_point now, bool atOnce) {
    if (state != seen_) {
        seen_ = state;
        changedAt_ = now;
    }
    // A change that was undone needs no write and ends the wait.
    if (saved_ == state) {
        waiting_ = false;
        return false;
    }
    if (!waiting_) {
        waiting_ = true;
        waitingSince_ = now;
    }
    if (atOnce) return true;
    if (failedAt_ && now - *failedAt_ < timing_.maxWait) return false;
    const bool settled = timing_.settle > Clock::duration::zero() && now - changedAt_ >= timing_.settle;
    // With settle at 2 s and maxWait at 30 s, a change every second never settles, yet is written
    // after 30 s.
    return !saved_ || settled || now - waitingSince_ >= timing_.maxWait;
}

bool ZUSavePolicy::write(const std::string& state, const std::string& path, const std::function<bool()>& write,
                         Clock::time_point now, const Report& report) {
    // Clears what an earlier save left, so a failure taken below belongs to this write.
    takeLastSaveFailure();
    ZUSaveFailure failure;
    const bool saved = write();
    if (saved) {
        // Changes made while it was written are written next time.
        saved_ = state;
        waiting_ = false;
        failedAt_.reset();
        ZULOG("%s saved while running: '%s'", what_, path.c_str());
    } else {
        failedAt_ = now;
        failure = takeLastSaveFailure();
        ZULOG("error: %s could not be saved while running: '%s'", what_, path.c_str());
        if (failure.path.empty()) return false;
    }
    if (report) report(path, saved, failure);
    return saved;
}
