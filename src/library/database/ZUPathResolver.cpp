/*
 * Turns an absolute path into one without links, together with the device and inode it leads to.
 * Every public call goes through entry, which settles the parent folder first and then the last
 * name, calling itself again for a link's target. Results, including settled failures, are kept in
 * a map that later calls share. A second shared set holds the devices that waking calls have read
 * from; a call that may not wake gives up before reading a folder on any other device.
 */
#include "library/database/ZUPathResolver.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr int kMaxLinks = 40;  // as many as the kernel follows on one path

std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string parentOf(const std::string& resolved) {
    const size_t slash = resolved.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : resolved.substr(0, slash);
}

}  // namespace

// No value can mean that the path does not resolve, or only that a device not known to be awake
// stood in the way. A caller already following links passes its count, so the limit covers the
// whole chain.
std::optional<std::string> ZUPathResolver::resolve(const std::string& path, bool wake, int links) {
    const Entry* found = entry(path, wake, links);
    if (!found) return std::nullopt;
    return found->path;
}

std::optional<ZUPathResolver::Found> ZUPathResolver::findWaking(const std::string& path) {
    const Entry* found = entry(path, true, 0);
    if (!found) return std::nullopt;
    return Found{found->path, found->device, found->inode};
}

// A path settled earlier is answered from the map without asking whether its device is awake.
std::optional<ZUPathResolver::Found> ZUPathResolver::findAwake(const std::string& path) {
    const Entry* found = entry(path, false, 0);
    if (!found) return std::nullopt;
    return Found{found->path, found->device, found->inode};
}

const ZUPathResolver::Entry* ZUPathResolver::remember(const std::string& path, const Entry& entry) {
    return &*known_.insert_or_assign(path, entry).first->second;
}

// Elements of the map keep their place as it grows, so an entry found stays valid while the
// recursion adds others.
const ZUPathResolver::Entry* ZUPathResolver::entry(const std::string& given, bool wake, int links) {
    // The link limit also ends a link that leads back to itself.
    if (given.empty() || given[0] != '/' || links > kMaxLinks) return nullptr;
    std::string path = given;
    // "/a/b//" and "/a/b" share one map entry; "/" itself stays whole.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const auto found = known_.find(path);
    if (found != known_.end()) return found->second ? &*found->second : nullptr;
    struct stat info {};
    if (path == "/")
        return ::lstat("/", &info) == 0 ? remember(path, Entry{"/", info.st_dev, info.st_ino, true}) : nullptr;

    const size_t slash = path.rfind('/');
    const std::string name = path.substr(slash + 1);
    const Entry* parent = entry(slash == 0 ? "/" : path.substr(0, slash), wake, links);
    if (!parent) return nullptr;  // not settled when a sleeping device stopped it: not kept
    if (!parent->folder) {
        known_.emplace(path, std::nullopt);
        return nullptr;
    }
    if (name == "." || name.empty()) return parent;
    // Goes up from the resolved parent, as the kernel does: if /l links to /x/y, then /l/.. is /x,
    // not /.
    if (name == "..") return entry(parentOf(parent->path), wake, links);
    // Looking the name up reads the parent folder, on the parent's device.
    if (wake)
        awake_.insert(parent->device);
    else if (!awake_.count(parent->device))
        return nullptr;
    const std::string child = joined(parent->path, name);
    if (::lstat(child.c_str(), &info) != 0) {
        known_.emplace(path, std::nullopt);
        return nullptr;
    }
    if (!S_ISLNK(info.st_mode)) return remember(path, Entry{child, info.st_dev, info.st_ino, S_ISDIR(info.st_mode)});
    std::vector<char> target(PATH_MAX);
    const ssize_t length = ::readlink(child.c_str(), target.data(), target.size());
    // readlink cuts a long target without an error, so a result that fills the buffer counts as a
    // failure.
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
        known_.emplace(path, std::nullopt);
        return nullptr;
    }
    const std::string to(target.data(), static_cast<size_t>(length));
    // A relative target starts at the link's folder: ../b read from /a/l becomes /a/../b, which
    // resolves to /b.
    const Entry* reached = entry(to[0] == '/' ? to : joined(parent->path, to), wake, links + 1);
    // A failure is not kept for the link, since a sleeping device or the link limit may have
    // caused it.
    return reached ? remember(path, *reached) : nullptr;
}
