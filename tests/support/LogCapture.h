#pragma once
// Sends the program's log to a temporary file while it lives, so a test can read the lines; the
// reading goes through a second handle, so lines written meanwhile are neither lost nor overwritten.

#include "base/common/ZULogging.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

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

    std::string text() const {
        std::fflush(file_);
        std::string result;
        std::FILE* reader = std::fopen(("/proc/self/fd/" + std::to_string(fileno(file_))).c_str(), "r");
        if (!reader) return result;
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, reader)) > 0)
            result.append(buffer, got);
        std::fclose(reader);
        return result;
    }
    bool contains(const std::string& needle) const { return text().find(needle) != std::string::npos; }
    // Polls until the text appears or the time is up.
    bool waitFor(const std::string& needle, double seconds) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (contains(needle)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return contains(needle);
    }

private:
    std::FILE* file_;
};

}  // namespace dravik::test
