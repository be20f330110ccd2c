/*
 * Decides on a thread of its own when the library is written to its file. Each pass of checkNow()
 * compares the library's request count with the one seen last and hands the change count to the
 * policy, which says whether a save is due. A save that fails leaves savedChanges_ as it was.
 */
#include "library/database/ZULibrarySaver.h"

#include "library/database/ZUDatabase.h"

#include <string>
#include <utility>

ZULibrarySaver::ZULibrarySaver(ZUDatabase& library, const ZUString& path, Report report)
    : library_(library),
      path_(path),
      report_(std::move(report)),
      savedChanges_(library.changeCount()),
      seenRequests_(library.saveRequests()) {
    policy_.begin(std::to_string(library.changeCount()), true, ZUSavePolicy::Clock::now());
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
    // A request shows as a difference in the count, so several since the last pass are taken as
    // one.
    const uint64_t requests = library_.saveRequests();
    const bool requested = requests != seenRequests_;
    seenRequests_ = requests;
    const uint64_t count = library_.changeCount();
    const std::string changes = std::to_string(count);
    const auto now = ZUSavePolicy::Clock::now();
    // Changes made while it is written are saved next time; savedChanges() is true before the report.
    auto save = [this, count] {
        if (!library_.save(path_, true)) return false;
        savedChanges_.store(count);
        return true;
    };
    if (policy_.due(changes, now, requested)) policy_.write(changes, path_.toStdString(), save, now, report_);
}
