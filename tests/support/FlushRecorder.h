#pragma once
// What a save flushed to disk, in order, seen through the flush seam of
// base/common/ZUAtomicFileStream.h: a save that replaces `target` safely flushes the new file
// before it has the target's name, then the folder once the target is that file.

#include "base/common/ZUAtomicFileStream.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace dravik::test {

class FlushRecorder {
public:
    explicit FlushRecorder(const std::string& target) {
        std::lock_guard<std::mutex> hold(lock());
        target_() = target;
        seen_().clear();
        setFlushObserverForTests(&observe);
    }
    ~FlushRecorder() { setFlushObserverForTests(nullptr); }
    FlushRecorder(const FlushRecorder&) = delete;
    FlushRecorder& operator=(const FlushRecorder&) = delete;

    // "file" for the new file flushed before it replaced the target, "folder" for the target's
    // folder flushed once it held the new file; anything else as "other".
    std::vector<std::string> seen() const {
        std::lock_guard<std::mutex> hold(lock());
        return seen_();
    }

private:
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::string& target_() {
        static std::string t;
        return t;
    }
    static std::vector<std::string>& seen_() {
        static std::vector<std::string> s;
        return s;
    }
    static ino_t& flushedFile() {
        static ino_t i = 0;
        return i;
    }
    static void observe(int fd) {
        std::lock_guard<std::mutex> hold(lock());
        struct stat flushed {};
        struct stat target {};
        struct stat folder {};
        const bool haveTarget = ::stat(target_().c_str(), &target) == 0;
        ::stat(std::filesystem::path(target_()).parent_path().c_str(), &folder);
        if (::fstat(fd, &flushed) != 0) {
            seen_().push_back("other");
        } else if (S_ISREG(flushed.st_mode) && (!haveTarget || target.st_ino != flushed.st_ino)) {
            flushedFile() = flushed.st_ino;
            seen_().push_back("file");
        } else if (S_ISDIR(flushed.st_mode) && flushed.st_ino == folder.st_ino && haveTarget &&
                   target.st_ino == flushedFile()) {
            seen_().push_back("folder");
        } else {
            seen_().push_back("other");
        }
    }
};

}  // namespace dravik::test
