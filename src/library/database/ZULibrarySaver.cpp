#include "library/database/ZULibrarySaver.h"

#include "base/common/ZULogging.h"
#include "library/database/ZUDatabase.h"

#include <utility>

ZULibrarySaver::ZULibrarySaver(ZUDatabase& library, const ZUString& path, Report report)
    : library_(library),
      path_(path),
      report_(std::move(report)),
      savedChanges_(library.changeCount()),
      seenRequests_(library.saveRequests()) {
    thread_ = std::make_unique<ZUThread>(&ZULibrarySaver::check, this, 0, kCheckPeriodMs, "librarySave");
}

ZULibrarySaver::~ZULibrarySaver() {
    thread_.reset();
}

bool ZULibrarySaver::check(void* self) {
    static_cast<ZULibrarySaver*>(self)->checkNow();
    return true;
}

void ZULibrarySaver::checkNow() {
    const uint64_t requests = library_.saveRequests();
    const bool requested = requests != seenRequests_;
    seenRequests_ = requests;
    const uint64_t changes = library_.changeCount();
    if (changes == savedChanges_) {
        waiting_ = false;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!waiting_) {
        waiting_ = true;
        waitingSince_ = now;
    }
    if (!requested && now - waitingSince_ < kMaxWait) return;
    takeLastSaveFailure();
    const bool saved = library_.save(path_, true);
    ZUSaveFailure failure;
    if (saved) {
        // Changes made while it was copied are saved next time.
        savedChanges_ = changes;
        waiting_ = false;
        ZULOG("library saved while running: '%s'", path_.toStdString().c_str());
    } else {
        // Tried again a whole wait later, not at every check.
        waitingSince_ = now;
        failure = takeLastSaveFailure();
        ZULOG("error: the library could not be saved while running: '%s'", path_.toStdString().c_str());
        // A save that chose not to write (over what is no regular file) said why in the log.
        if (failure.path.empty()) return;
    }
    if (report_) report_(saved, failure);
}
