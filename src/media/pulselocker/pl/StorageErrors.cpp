/*
 * Gives each storage exception its own class number and name.
 */
#include "media/pulselocker/pl/StorageErrors.h"

namespace pl::storage {
StorageError::StorageError(int64_t code, const std::string& message)
    : pl::Error(code, message, 0x0F300000, "StorageError") {}
StorageError::~StorageError() = default;

// A virtual base is built by the most derived class, so pl::Error is initialised here and not
// through StorageError.
NotFoundError::NotFoundError(int64_t code, const std::string& message)
    : pl::Error(code, message, 0x0F310000, "NotFoundError") {}
NotFoundError::~NotFoundError() = default;
}  // namespace pl::storage
