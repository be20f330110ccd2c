#pragma once
// The failures of the streaming client library's JSON values: a member that is
// not there, a value of another kind than the reader expects, and text that is
// not JSON. Each is a pl::Error, so callers that catch pl::Error see them all.

#include "media/pulselocker/pl/Error.h"

#include <string>

namespace pl::json {
class AccessError : public virtual pl::Error {
public:
    AccessError(int64_t code, const std::string& message);
    ~AccessError() override;
};

class ShapeError : public virtual pl::Error {
public:
    ShapeError(int64_t code, const std::string& message);
    ~ShapeError() override;
};

// Raised by the parser for text that is not one JSON value.
class ParseError : public virtual pl::Error {
public:
    ParseError(int64_t code, const std::string& message);
    ~ParseError() override;
};
}  // namespace pl::json
