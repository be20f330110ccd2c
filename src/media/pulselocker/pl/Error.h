#pragma once
// The streaming client library's error value: every failure the library or the
// store reports carries an instance code, a class code, a message and a type name.

#include <cstdint>
#include <string>

namespace pl {
class Error {
public:
    Error(int64_t code, std::string message, uint32_t classCode = 0x0F000000, std::string typeName = "Error");
    virtual ~Error();

    int64_t code() const { return code_; }
    uint32_t classCode() const { return classCode_; }
    const std::string& message() const { return message_; }
    const std::string& typeName() const { return typeName_; }

    // "<type name> (<class code>:<instance code>): <message>", the text the program logs.
    std::string toString() const;

protected:
    // For derived types under virtual inheritance: the most derived type
    // sets the fields through this constructor.
    Error() = default;

    int64_t code_ = 0;
    uint32_t classCode_ = 0;
    std::string message_;
    std::string typeName_;
};
}  // namespace pl
