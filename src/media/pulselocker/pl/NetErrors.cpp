/*
 * Gives each transport error its class code and name: pl::Error is a virtual base, so every
 * constructor here passes them itself, and the derived errors default-construct NetError.
 */
#include "media/pulselocker/pl/NetErrors.h"

namespace pl::net {
NetError::NetError(int64_t code, const std::string& message) : pl::Error(code, message, 0x0F400000, "NetError") {}
NetError::~NetError() = default;

OfflineError::OfflineError(int64_t code, const std::string& message)
    : pl::Error(code, message, 0x0F410000, "OfflineError") {}
OfflineError::~OfflineError() = default;

SlowAnswerError::SlowAnswerError(int64_t code, const std::string& message)
    : pl::Error(code, message, kClassCode, "SlowAnswerError") {}
SlowAnswerError::~SlowAnswerError() = default;
}  // namespace pl::net
