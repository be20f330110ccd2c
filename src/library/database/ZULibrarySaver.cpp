#include "library/database/ZULibrarySaver.h"

#include "library/database/ZUDatabase.h"

#include <string>
#include <utility>

ZULibrarySaver::ZULibrarySaver(ZUDatabase& library, const ZUString& path, Report report)
    : library_(library), path_(path), report_(std::move(report)), seenRequests_(library.saveRequests()) {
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
    const uint64_t requests = library_.saveRequests();
    const bool requested = requests != seenRequests_;
    seenRequests_ = requests;
    const std::string changes = std::to_string(library_.changeCount());
    const auto now = ZUSavePolicy::Clock::now();
    if (policy_.due(changes, now, requested))
        policy_.write(
            changes, path_.toStdString(), [this] { return library_.save(path_, true); }, now, report_);
}
