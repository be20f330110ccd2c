/*
 * Moves the first caller into a private mount namespace, then binds one path over another, keeping
 * any failure as text instead of throwing.
 */
#include "BindMount.h"

#include <errno.h>
#include <sched.h>
#include <sys/mount.h>

#include <cstring>

namespace dravik::test {

namespace {

// Empty when the thread has a private mount namespace of its own.
std::string privateNamespace() {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace of its own: ") + std::strerror(errno);
    // A new namespace can still share mount propagation with its parent; without this, binds could
    // spread back.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mounts not made private: ") + std::strerror(errno);
    return {};
}

}  // namespace

BindMount::BindMount(const std::string& from, const std::string& to) : to_(to) {
    // Runs once per process; later objects reuse its result, even a failure.
    static const std::string own = privateNamespace();
    if (!own.empty()) {
        why_ = own;
    } else if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        why_ = "mount --bind " + from + " " + to + ": " + std::strerror(errno);
    } else {
        made_ = true;
    }
}

BindMount::~BindMount() {
    // Detaches even while files under it are open, where a plain unmount fails with EBUSY.
    if (made_) ::umount2(to_.c_str(), MNT_DETACH);
}

}  // namespace dravik::test
