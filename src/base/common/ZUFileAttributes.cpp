#include "base/common/ZUFileAttributes.h"

#include "base/common/ZUFileSystem.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace {

// A list or value that grows between asking its size and reading it is asked again, this often.
constexpr int kReadTries = 4;

using Attributes = std::map<std::string, std::string>;

// Reads through `get` (size 0 asks the size); false, errno set, when it fails.
template <typename Get>
bool readSized(Get get, std::string& out) {
    for (int i = 0; i < kReadTries; ++i) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0) return false;
        out.assign(static_cast<size_t>(size), '\0');
        const ssize_t got = get(out.data(), out.size());
        if (got >= 0) {
            out.resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
    errno = ERANGE;
    return false;
}

// The file's extended attributes by name; a file system without them has none.
bool readAttributes(const std::string& file, Attributes& attributes, std::string& failed, int& error) {
    std::string names;
    if (!readSized([&](char* to, size_t size) { return ::llistxattr(file.c_str(), to, size); }, names)) {
        if (errno == ENOTSUP) return true;
        failed = "their list";
        error = errno;
        return false;
    }
    for (size_t at = 0; at < names.size();) {
        const std::string name(names.c_str() + at);
        at += name.size() + 1;
        if (name.empty()) continue;
        std::string value;
        const auto get = [&](char* to, size_t size) { return ::lgetxattr(file.c_str(), name.c_str(), to, size); };
        if (readSized(get, value)) {
            attributes[name] = value;
        } else if (errno != ENODATA) {  // gone since it was listed
            failed = "'" + name + "'";
            error = errno;
            return false;
        }
    }
    return true;
}

bool keepOwner(const std::string& copy, const struct stat& st, std::string& why) {
    if (::lchown(copy.c_str(), st.st_uid, st.st_gid) == 0) return true;
    const int error = errno;
    struct stat made {};
    // A user who is no super-user keeps an owner and group that are the ones the copy has.
    if (::lstat(copy.c_str(), &made) == 0 && made.st_uid == st.st_uid && made.st_gid == st.st_gid) return true;
    why = "its owner and group could not be kept: " + FileErrorText(error);
    return false;
}

// The copy's attributes made the original's; a set that failed counts as kept when the copy
// holds that value anyway (a label the folder gave it).
bool keepExtendedAttributes(const std::string& original, const std::string& copy, std::string& why) {
    Attributes wanted, had;
    std::string failed;
    int error = 0;
    if (!readAttributes(original, wanted, failed, error)) {
        why = "its extended attributes could not be read (" + failed + "): " + FileErrorText(error);
        return false;
    }
    if (!readAttributes(copy, had, failed, error)) {
        why = "the extended attributes of its copy could not be read (" + failed + "): " + FileErrorText(error);
        return false;
    }
    for (const auto& [name, value] : had) {
        if (wanted.count(name) || ::lremovexattr(copy.c_str(), name.c_str()) == 0 || errno == ENODATA) continue;
        why =
            "its copy took the extended attribute '" + name + "', which it lacks, and kept it: " + FileErrorText(errno);
        return false;
    }
    for (const auto& [name, value] : wanted) {
        if (::lsetxattr(copy.c_str(), name.c_str(), value.data(), value.size(), 0) == 0) continue;
        error = errno;
        const auto held = had.find(name);
        if (held != had.end() && held->second == value) continue;
        why = "its extended attribute '" + name + "' could not be kept: " + FileErrorText(error);
        return false;
    }
    return true;
}

}  // namespace

bool keepFileAttributes(const std::string& original, const struct stat& st, const std::string& copy, std::string& why) {
    // The owner first (a change of owner clears the set-id bits and file capabilities), the
    // mode last: an ACL set before it gives the same group bits that the mode then keeps.
    if (!keepOwner(copy, st, why) || !keepExtendedAttributes(original, copy, why)) return false;
    if (::chmod(copy.c_str(), st.st_mode & 07777) == 0) return true;
    why = "its mode could not be kept: " + FileErrorText(errno);
    return false;
}
