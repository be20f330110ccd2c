#pragma once
// The one process-wide logger: one line per call, to standard error (or to a file when one is
// set). Safe from any thread; lines never interleave. Tracing lines (ZULOG_DEBUG) are written
// only while debug lines are on: off by default, on when DRAVIK_DEBUG_LOG is set to a value
// other than "0", or through setDebugEnabled.

#include <atomic>
#include <cstdio>
#include <mutex>

class ZULogging {
public:
    static ZULogging* getInstance();

    // file and function may be null; the source suffix is added only when both are given.
    void log(const char* file, int line, const char* function, const char* format, ...)
        __attribute__((format(printf, 5, 6)));

    // Sends lines to this file instead of the system log (null returns to the system log).
    void setOutputFile(FILE* file);

    static bool debugEnabled();
    static void setDebugEnabled(bool on);

private:
    ZULogging() = default;
    static void stop();
    void write(const char* text);

    std::mutex fileMutex_;  // taken only while a file is set
    std::atomic<FILE*> file_{nullptr};
};

// Writes one finished line to the system log (standard error here); "%" is not interpreted.
void writeLogLineToStderr(const char* text);

#define ZULOG(...) ZULogging::getInstance()->log(nullptr, 0, nullptr, __VA_ARGS__)
#define ZULOG_DEBUG(...)                                                                                \
    do {                                                                                                \
        if (ZULogging::debugEnabled()) ZULogging::getInstance()->log(nullptr, 0, nullptr, __VA_ARGS__); \
    } while (0)
#define ZULOG_HERE(...) ZULogging::getInstance()->log(__FILE__, __LINE__, __func__, __VA_ARGS__)
