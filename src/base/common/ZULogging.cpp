/*
 * Formats each message into a fixed stack buffer behind a common prefix, adds the source place and
 * thread when given, and hands the finished line to the output file or standard error. The single
 * logger is built on first use, which also registers stop() to run at exit. Once stop() has
 * detached and closed the file, later lines go to standard error.
 */
#include "base/common/ZULogging.h"

#include "base/common/ZUString.h"
#include "base/common/ZUThread.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {
constexpr int kLineSize = 4096;
constexpr int kMessageLimit = 4000;  // 3999 bytes and the terminator
constexpr char kPrefix[] = "-- qvm: ";

// The environment is read once, on the first call; later changes to it have no effect. An unset or
// empty value and exactly "0" mean off, so even "00" turns the lines on.
std::atomic<bool>& debugLines() {
    static std::atomic<bool> on{[] {
        const char* value = std::getenv("DRAVIK_DEBUG_LOG");
        return value && *value && std::strcmp(value, "0") != 0;
    }()};
    return on;
}
}  // namespace

bool ZULogging::debugEnabled() {
    return debugLines().load(std::memory_order_relaxed);
}

void ZULogging::setDebugEnabled(bool on) {
    debugLines().store(on, std::memory_order_relaxed);
}

ZULogging* ZULogging::getInstance() {
    // Never freed: threads may still log while the process exits.
    static ZULogging* instance = [] {
        debugLines();  // read the variable before any thread can log
        auto* logger = new ZULogging();
        // Called on the new object directly: ZULOG would enter getInstance() again while its
        // static is still being initialised.
        logger->log(nullptr, 0, nullptr, "log started");
        std::atexit(&ZULogging::stop);
        return logger;
    }();
    return instance;
}

void ZULogging::stop() {
    ZULogging* logger = getInstance();
    // Logged before the lock is taken, because write() locks the same non-recursive mutex while a
    // file is set.
    logger->log(nullptr, 0, nullptr, "~log stopped");
    std::lock_guard<std::mutex> lock(logger->fileMutex_);
    if (FILE* file = logger->file_.exchange(nullptr)) std::fclose(file);
}

void ZULogging::setOutputFile(FILE* file) {
    // write() holds this lock while it uses the file, so once this returns no line is still going
    // to the previous one, which is not closed here.
    std::lock_guard<std::mutex> lock(fileMutex_);
    file_.store(file);
}

void ZULogging::log(const char* file, int line, const char* function, const char* format, ...) {
    char text[kLineSize];
    std::memcpy(text, kPrefix, sizeof kPrefix);
    size_t used = sizeof kPrefix - 1;

    va_list args;
    va_start(args, format);
    int written = std::vsnprintf(text + used, kMessageLimit, format ? format : "", args);
    va_end(args);
    // vsnprintf returns the length the whole message would have had: for 5000 bytes, 3999 were
    // stored and used becomes 8 + 3999 = 4007. A negative result leaves the prefix alone.
    if (written > 0) used += std::min(written, kMessageLimit - 1);
    // Never leave half of a UTF-8 character at the cut.
    if (written >= kMessageLimit)
        while (used > sizeof kPrefix - 1 && (static_cast<unsigned char>(text[used - 1]) & 0xC0) == 0x80)
            used--;
    text[used] = '\0';

    if (file && function) {
        char fileName[kLineSize];
        ZUString(file).getNameAndExt().toUTF8(fileName, sizeof fileName);
        char threadName[127];
        if (!getCurrentThreadName(threadName, sizeof threadName)) threadName[0] = '\0';
        // The suffix always fits: the message gives way when the line is full.
        char suffix[1024];
        int suffixLength = threadName[0]
                               ? std::snprintf(suffix, sizeof suffix, " (%.300s:#%d, %.300s, thread:%s)", fileName,
                                               line, function, threadName)
                               : std::snprintf(suffix, sizeof suffix, " (%.300s:#%d, %.300s, thread:%p)", fileName,
                                               line, function, reinterpret_cast<void*>(getCurrentThreadId()));
        suffixLength = std::min<int>(suffixLength, sizeof suffix - 1);
        // With used at 4007 and a suffix of 200 bytes, the message is cut back to 3895, so the
        // suffix's terminator lands on the last byte, 4095.
        if (used + static_cast<size_t>(suffixLength) >= kLineSize) used = kLineSize - 1 - suffixLength;
        std::memcpy(text + used, suffix, static_cast<size_t>(suffixLength) + 1);
    }
    write(text);
}

void ZULogging::write(const char* text) {
    if (file_.load()) {
        std::lock_guard<std::mutex> lock(fileMutex_);
        // Looked at again under the lock, since the file may have been taken away after the first
        // look.
        if (FILE* file = file_.load()) {
            std::fputs(text, file);
            std::fputc('\n', file);
            std::fflush(file);
            return;
        }
    }
    writeLogLineToStderr(text);
}

void writeLogLineToStderr(const char* text) {
    // One write per line keeps lines of concurrent callers whole.
    char line[kLineSize + 1];
    size_t length = std::min(std::strlen(text), static_cast<size_t>(kLineSize - 1));
    std::memcpy(line, text, length);
    line[length] = '\n';
    ssize_t ignored = ::write(STDERR_FILENO, line, length + 1);
    (void)ignored;
}
