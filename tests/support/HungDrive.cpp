// Serves a backing folder through libfuse's callbacks, each of which finds its HungDrive through
// the request's context. Except for init and release, a callback first passes waitWhileHung, which
// blocks it while its kind of request is hung, and then makes the matching system call on the
// backing path, returning failures as negative errno. The constructor enters a private mount
// namespace, mounts, and only then starts the loop thread; the destructor undoes this in reverse,
// freeing blocked requests first.
#define FUSE_USE_VERSION 31
#include "HungDrive.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace dravik::test {

namespace {

// Valid only inside a callback, where libfuse has set the context for the thread; the pointer is
// the `this` given to fuse_new.
HungDrive* drive() {
    return static_cast<HungDrive*>(fuse_get_context()->private_data);
}

void* init(struct fuse_conn_info*, struct fuse_config* config) {
    // Nothing kept by the kernel: each lookup, stat and read comes here.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->direct_io = 1;
    config->use_ino = 0;
    // A drive that gives up takes interrupts: a process killed while it waits goes, its thread's
    // request answered with EINTR. One that holds takes none, so the kernel waits it out.
    config->intr = drive()->kind() == HungDrive::Kind::GivesUpOnInterrupt ? 1 : 0;
    // What init returns becomes the private data of later requests, so any other value would break
    // drive().
    return fuse_get_context()->private_data;
}

// The top folder is exempt from waiting, so the mount point itself can be looked at while lookups
// hang. lstat shows links as links, which readlink then resolves.
int getattr(const char* path, struct stat* st, struct fuse_file_info*) {
    if (std::strcmp(path, "/") != 0 && !drive()->waitWhileHung(true)) return -EINTR;
    return ::lstat(drive()->backingPath(path).c_str(), st) == 0 ? 0 : -errno;
}

int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
            enum fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0 && !drive()->waitWhileHung(true)) return -EINTR;
    DIR* dir = ::opendir(drive()->backingPath(path).c_str());
    if (!dir) return -errno;
    // Offset 0 for each entry makes the library gather the whole listing in one call, so the
    // offset argument can be ignored.
    while (struct dirent* entry = ::readdir(dir))
        fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    ::closedir(dir);
    return 0;
}

int open(const char* path, struct fuse_file_info* info) {
    if (!drive()->waitWhileHung(true)) return -EINTR;
    // Masked so that an open through the mount can neither create nor empty a backing file.
    const int fd = ::open(drive()->backingPath(path).c_str(), info->flags & ~(O_CREAT | O_TRUNC));
    if (fd < 0) return -errno;
    info->fh = static_cast<uint64_t>(fd);
    info->direct_io = 1;
    return 0;
}

int read(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* info) {
    if (!drive()->waitWhileHung(false)) return -EINTR;
    // pread takes its own offset, so loop threads reading through one descriptor don't disturb
    // each other's position.
    const ssize_t got = ::pread(static_cast<int>(info->fh), buffer, size, offset);
    return got < 0 ? -errno : static_cast<int>(got);
}

// Never waits, so a file can be closed while the drive hangs.
int release(const char*, struct fuse_file_info* info) {
    ::close(static_cast<int>(info->fh));
    return 0;
}

int readlink(const char* path, char* buffer, size_t size) {
    if (!drive()->waitWhileHung(true)) return -EINTR;
    // ::readlink writes no terminator; one byte is kept for it, and a longer target is cut.
    const ssize_t got = ::readlink(drive()->backingPath(path).c_str(), buffer, size - 1);
    if (got < 0) return -errno;
    buffer[got] = 0;
    return 0;
}

int unlink(const char* path) {
    if (!drive()->waitWhileHung(true)) return -EINTR;
    return ::unlink(drive()->backingPath(path).c_str()) == 0 ? 0 : -errno;
}

const struct fuse_operations kOperations = [] {
    struct fuse_operations o {};
    o.init = init;
    o.getattr = getattr;
    o.readdir = readdir;
    o.open = open;
    o.read = read;
    o.release = release;
    o.readlink = readlink;
    o.unlink = unlink;
    return o;
}();

// Empty when the thread has a private mount namespace of its own.
std::string privateNamespace() {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace of its own: ") + std::strerror(errno);
    // Without this, a mount made here could spread back to the original namespace through shared
    // mounts.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mounts not made private: ") + std::strerror(errno);
    return {};
}

}  // namespace

HungDrive::HungDrive(const std::string& backing, const std::string& mountPoint, Kind kind)
    : backing_(backing), mountPoint_(mountPoint), kind_(kind) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        why_ = std::string("/dev/fuse: ") + std::strerror(errno);
        return;
    }
    // Runs once per process, on the thread that constructs the first drive; later drives reuse its
    // result, a failure included.
    static const std::string own = privateNamespace();
    if (!own.empty()) {
        why_ = own;
        return;
    }
    // The library tells a request's thread of an interrupt by this signal; the flag it sets is
    // what counts, the signal itself need do nothing.
    struct sigaction nothing {};
    // With no handler installed, SIGUSR1's default action would end the process.
    nothing.sa_handler = [](int) {};
    ::sigaction(SIGUSR1, &nothing, nullptr);
    std::vector<char*> argv{const_cast<char*>("hung-drive")};
    struct fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    fuse_ = fuse_new(&args, &kOperations, sizeof kOperations, this);
    fuse_opt_free_args(&args);
    if (!fuse_) {
        why_ = "fuse_new failed";
        return;
    }
    if (fuse_mount(fuse_, mountPoint_.c_str()) != 0) {
        why_ = "fuse_mount " + mountPoint_ + " failed";
        fuse_destroy(fuse_);
        // Null makes mounted() false and tells the destructor there is nothing to unmount or join.
        fuse_ = nullptr;
        return;
    }
    loop_ = std::thread([this] { fuse_loop_mt(fuse_, 0); });
}

HungDrive::~HungDrive() {
    if (!fuse_) return;
    // Must come first: a callback still blocked in waitWhileHung would keep the join below from
    // returning.
    release();
    fuse_exit(fuse_);
    // The loop's threads wait in the device; the unmount ends them.
    fuse_unmount(fuse_);
    loop_.join();
    fuse_destroy(fuse_);
}

void HungDrive::hang(bool lookups) {
    std::lock_guard<std::mutex> hold(lock_);
    hungReads_ = true;
    hungLookups_ = lookups;
}

void HungDrive::release() {
    std::lock_guard<std::mutex> hold(lock_);
    hungReads_ = hungLookups_ = false;
    released_.notify_all();
}

int HungDrive::waiting() {
    std::lock_guard<std::mutex> hold(lock_);
    return waiting_;
}

bool HungDrive::waitWhileHung(bool lookup) {
    constexpr auto kLookForInterrupt = std::chrono::milliseconds(20);
    std::unique_lock<std::mutex> hold(lock_);
    ++waiting_;
    bool answered = true;
    // An interrupt doesn't notify the condition variable, hence the look every 20 ms. When nothing
    // is hung the predicate holds at once and the lock is never let go, so waiting() doesn't see
    // that request counted.
    while (!released_.wait_for(hold, kLookForInterrupt, [&] { return !(lookup ? hungLookups_ : hungReads_); }))
        if (kind_ == Kind::GivesUpOnInterrupt && fuse_interrupted()) {
            answered = false;
            break;
        }
    --waiting_;
    return answered;
}

}  // namespace dravik::test
