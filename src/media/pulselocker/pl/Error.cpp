/*
 * Holds an error's fields and joins them into one line of text for the log.
 */
#include "media/pulselocker/pl/Error.h"

#include <cstdio>
#include <utility>

namespace pl {
Error::Error(int64_t code, std::string message, uint32_t classCode, std::string typeName)
    : code_(code), classCode_(classCode), message_(std::move(message)), typeName_(std::move(typeName)) {}

Error::~Error() = default;

std::string Error::toString() const {
    // The longest head takes 36 characters, so it fits. Code 1 of class 0x07010000 gives "
    // (0x07010000:1): ".
    char head[64];
    std::snprintf(head, sizeof head, " (0x%08X:%lld): ", classCode_, static_cast<long long>(code_));
    return typeName_ + head + message_;
}
}  // namespace pl
