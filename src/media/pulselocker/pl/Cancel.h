#pragma once
// Cancel handles of the streaming client library: a copyable handle to one shared flag,
// set once (atomically) by whoever gives up on the work, read by the work as it goes.
// CancellationError ends a locker synchronisation that was cancelled; AbandonedError a
// media load given up through its handle.

#include "media/pulselocker/pl/Error.h"

#include <atomic>
#include <memory>
#include <string>

namespace pl {
class Cancel {
public:
    Cancel() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() { flag_->exchange(true); }
    bool isCancelled() const { return flag_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

// The token of a locker synchronisation run.
using SyncCancel = Cancel;

class CancellationError : public virtual Error {
public:
    static constexpr uint32_t kClassCode = 0x07010000;
    CancellationError(int64_t code, const std::string& message);
    ~CancellationError() override;
};

class AbandonedError : public virtual Error {
public:
    static constexpr uint32_t kClassCode = 0x01040000;
    AbandonedError(int64_t code, const std::string& message);
    ~AbandonedError() override;
};
}  // namespace pl
