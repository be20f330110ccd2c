#include "base/common/ZUDamagedCopy.h"

#include "base/common/ZUAtomicFileStream.h"
#include "base/common/ZULogging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kCopyBlockBytes = 64 * 1024;

// A regular file opened for reading without waiting (never a pipe or a device); -1 otherwise.
int openRegularFile(const std::string& path, off_t* size = nullptr) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat info;
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        if (size) *size = info.st_size;
        return fd;
    }
    if (fd >= 0) close(fd);
    return -1;
}

// Fills the block as far as the file goes; the bytes read, -1 on an error.
ssize_t readBlock(int fd, char* block, size_t size) {
    size_t have = 0;
    while (have < size) {
        const ssize_t got = read(fd, block + have, size - have);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        have += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(have);
}

struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) close(fd);
    }
};

// Whether the two files hold the same bytes, compared a block at a time.
bool sameContent(const std::string& a, const std::string& b) {
    off_t sizeA = 0, sizeB = 0;
    FileCloser x{openRegularFile(a, &sizeA)}, y{openRegularFile(b, &sizeB)};
    if (x.fd < 0 || y.fd < 0 || sizeA != sizeB) return false;
    std::vector<char> blockA(kCopyBlockBytes), blockB(kCopyBlockBytes);
    for (;;) {
        const ssize_t gotA = readBlock(x.fd, blockA.data(), blockA.size());
        const ssize_t gotB = readBlock(y.fd, blockB.data(), blockB.size());
        if (gotA < 0 || gotA != gotB || std::memcmp(blockA.data(), blockB.data(), static_cast<size_t>(gotA)) != 0)
            return false;
        if (gotA == 0) return true;
    }
}

// Writes a copy of the file (in one step, readable by its owner alone) a block at a time.
bool copyFile(const std::string& from, const std::string& to) {
    FileCloser in{openRegularFile(from)};
    if (in.fd < 0) return false;
    ZUAtomicFileStream out;
    if (!out.open(ZUString(to.c_str())) || !out.restrictToOwner()) return false;
    std::vector<char> block(kCopyBlockBytes);
    for (;;) {
        const ssize_t got = readBlock(in.fd, block.data(), block.size());
        if (got < 0) {
            out.discard();
            return false;
        }
        if (got == 0) break;
        out.write(block.data(), got);
    }
    return out.close();
}

bool isRegularFile(const std::string& path, off_t* size = nullptr) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (size) *size = info.st_size;
    return true;
}

}  // namespace

bool FileHasContentToLose(const ZUString& path) {
    off_t size = 0;
    return isRegularFile(path.toStdString(), &size) && size > 0;
}

ZUString KeepDamagedCopy(const ZUString& path) {
    const std::string file = path.toStdString();
    if (!isRegularFile(file)) return ZUString();
    for (int n = 1; n <= kMaxDamagedCopies; n++) {
        std::string copy = file + ".damaged";
        if (n > 1) copy.append("-").append(std::to_string(n));
        struct stat info;
        if (lstat(copy.c_str(), &info) == 0) {
            if (S_ISREG(info.st_mode) && sameContent(file, copy)) return ZUString(copy.c_str());
            continue;
        }
        return copyFile(file, copy) ? ZUString(copy.c_str()) : ZUString();
    }
    return ZUString();
}

void KeepUnreadFile(const ZUString& path, const char* what) {
    if (!FileHasContentToLose(path)) return;
    const ZUString copy = KeepDamagedCopy(path);
    if (copy.isEmpty())
        ZULOG("error: %s '%s' could not be read, and no copy of it could be written", what, path.toStdString().c_str());
    else
        ZULOG("error: %s '%s' could not be read; a copy is kept in '%s'", what, path.toStdString().c_str(),
              copy.toStdString().c_str());
}
