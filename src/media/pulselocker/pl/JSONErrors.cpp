/*
 * Gives each of the three JSON failures its own class code and type name; the instance code and
 * message come from the place that throws.
 */
#include "media/pulselocker/pl/JSONErrors.h"

namespace pl::json {
AccessError::AccessError(int64_t code, const std::string& message)
    : pl::Error(code, message, 0x0F200000, "AccessError") {}
AccessError::~AccessError() = default;

ShapeError::ShapeError(int64_t code, const std::string& message) : pl::Error(code, message, 0x0F210000, "ShapeError") {}
ShapeError::~ShapeError() = default;

ParseError::ParseError(int64_t code, const std::string& message) : pl::Error(code, message, 0x0F220000, "ParseError") {}
ParseError::~ParseError() = default;
}  // namespace pl::json
