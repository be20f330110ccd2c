#pragma once
// When a store the program changes in memory is written to its file while the program runs, and
// what follows a write that failed: one policy for the library's saver and the settings' saver.
// A change is written once nothing changed for `settle` (none when zero), at the latest `maxWait`
// after the first change not yet written, and at once when asked or when the file is not known
// to hold the store (a first start's defaults). A write that failed is tried again `maxWait`
// later, or when asked. A write that could not be made is reported with why; one that chose not
// to write (a file it must not replace, no failure kept) is only logged.
//
// Thread: the saver's own; one policy is used by one thread.

#include "base/common/ZUAtomicFileStream.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

class ZUSavePolicy {
public:
    using Clock = std::chrono::steady_clock;
    struct Timing {
        Clock::duration settle;
        Clock::duration maxWait;
    };
    // Told after each write: true once written, else why not. It must not run the toolkit's loop
    // (a dialog): a saver on a toolkit timer would look again inside it.
    using Report = std::function<void(const std::string& path, bool saved, const ZUSaveFailure& failure)>;

    // `what` names the store in the log ("settings", "library").
    ZUSavePolicy(Timing timing, const char* what) : timing_(timing), what_(what) {}

    // The store's state when it was read; `isSaved`: its file holds that state.
    void begin(const std::string& state, bool isSaved, Clock::time_point now);
    bool begun() const { return begun_; }
    // One look at the store's state: true when it is to be written now. `atOnce`: asked to.
    bool due(const std::string& state, Clock::time_point now, bool atOnce);
    // Writes that state through `write` (false when it could not), logs it and reports it.
    bool write(const std::string& state, const std::string& path, const std::function<bool()>& write,
               Clock::time_point now, const Report& report);

private:
    const Timing timing_;
    const char* const what_;
    bool begun_ = false;
    std::optional<std::string> saved_;
    std::string seen_;
    Clock::time_point changedAt_{};
    Clock::time_point waitingSince_{};
    bool waiting_ = false;
    std::optional<Clock::time_point> failedAt_;
};
