/*
 * Gives the two errors of given-up work their class codes and type names, which the most derived
 * type passes to the virtual base Error.
 */
#include "media/pulselocker/pl/Cancel.h"

namespace pl {
CancellationError::CancellationError(int64_t code, const std::string& message)
    : Error(code, message, kClassCode, "CancellationError") {}
CancellationError::~CancellationError() = default;

AbandonedError::AbandonedError(int64_t code, const std::string& message)
    : Error(code, message, kClassCode, "AbandonedError") {}
AbandonedError::~AbandonedError() = default;
}  // namespace pl
