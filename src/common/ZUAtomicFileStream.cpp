#include "ZUAtomicFileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace {
std::atomic<unsigned> tempCounter{0};

bool syncToDisk(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    ::close(fd);
    return ok;
}
}  // namespace

ZUAtomicFileStream::~ZUAtomicFileStream() {
    if (temp_.empty()) return;
    if (std::uncaught_exceptions() > exceptionsAtOpen_)
        discard();
    else
        close();
}

bool ZUAtomicFileStream::open(const ZUString& path) {
    if (!temp_.empty()) discard();
    clear();
    target_ = path.hasContent() ? path.toStdString() : std::string();
    if (target_.empty() || target_.back() == '/') {
        setstate(std::ios::failbit);
        return false;
    }
    temp_ = target_ + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(tempCounter.fetch_add(1));
    std::ofstream::open(temp_, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!is_open()) {
        temp_.clear();
        setstate(std::ios::failbit);
        return false;
    }
    // The new file keeps the access rights of the one it replaces.
    struct stat old;
    if (stat(target_.c_str(), &old) == 0) chmod(temp_.c_str(), old.st_mode & 07777);
    exceptionsAtOpen_ = std::uncaught_exceptions();
    return true;
}

bool ZUAtomicFileStream::close() {
    if (temp_.empty()) return false;
    bool ok;
    if (is_open()) {
        flush();
        ok = good();
        std::ofstream::close();
        ok = ok && !fail();
    } else {
        ok = !fail();  // closed through the base class: its close flushed
    }
    ok = ok && syncToDisk(temp_) && std::rename(temp_.c_str(), target_.c_str()) == 0;
    if (!ok) {
        std::remove(temp_.c_str());
        setstate(std::ios::failbit);
    }
    temp_.clear();
    return ok;
}

void ZUAtomicFileStream::discard() {
    if (temp_.empty()) return;
    std::ofstream::close();
    std::remove(temp_.c_str());
    temp_.clear();
    setstate(std::ios::failbit);
}

bool ZUAtomicFileStream::restrictToOwner() {
    return !temp_.empty() && chmod(temp_.c_str(), S_IRUSR | S_IWUSR) == 0;
}

bool writeFileAtomically(const ZUString& path, std::string_view bytes) {
    ZUAtomicFileStream out;
    if (!out.open(path)) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out.close();
}
