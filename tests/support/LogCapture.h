#pragma once
// Captures the log lines written while it lives.

#include "common/ZULogging.h"

#include <cstdio>
#include <string>

namespace dravik::test {
class LogCapture {
public:
    LogCapture() : file_(std::tmpfile()) { ZULogging::getInstance()->setOutputFile(file_); }
    ~LogCapture() {
        ZULogging::getInstance()->setOutputFile(nullptr);
        std::fclose(file_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() {
        std::fflush(file_);
        std::rewind(file_);
        std::string all;
        char buffer[512];
        while (size_t n = std::fread(buffer, 1, sizeof(buffer), file_))
            all.append(buffer, n);
        return all;
    }

private:
    FILE* file_;
};
}  // namespace dravik::test
