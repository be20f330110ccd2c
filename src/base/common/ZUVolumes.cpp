// The volumes table over the kernel's mount table.

#include "base/common/ZUDriveReads.h"
#include "base/common/ZUFileSystem.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

namespace {

// Further mounts are ignored: a rescan stops reading once the table is full.
constexpr int kMaxVolumes = 40;
// Stored for each volume found; GetVolume reports -1 for an index outside the table, so the two
// stay distinct.
constexpr int kVolumeKind = 100;

// Sizes include the terminator. Rescans cut a longer name but skip a volume whose path does not
// fit.
struct VolumeRecord {
    char name[256];
    char path[512];
    int kind;
};

// Only the first volumeCount records are valid; later ones may hold data of an earlier scan. No
// lock guards the table, so a rescan must not overlap a GetVolume on another thread.
VolumeRecord volumes[kMaxVolumes];
int volumeCount = 0;

// File systems that hold no user data.
const std::set<std::string> kPseudoFileSystems = {
    "autofs", "binfmt_misc", "bpf",      "cgroup",          "cgroup2",     "configfs",  "debugfs",
    "devpts", "devtmpfs",    "efivarfs", "fusectl",         "hugetlbfs",   "mqueue",    "nsfs",
    "proc",   "pstore",      "ramfs",    "rpc_pipefs",      "securityfs",  "selinuxfs", "sysfs",
    "tmpfs",  "tracefs",     "squashfs", "fuse.gvfsd-fuse", "fuse.portal", "nfsd"};

// Mount paths escape blanks, tabs, line feeds and backslashes as \ooo.
std::string unescapeMountPath(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The first digit stops at 3 so that the value fits a byte: \377 is 3 * 64 + 7 * 8 + 7 =
        // 255, and \040 is 4 * 8 = 32, a blank. Other backslashes are kept as they are.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' && text[i + 2] >= '0' &&
            text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Empty when the path does not exist or cannot be resolved.
std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The label whose link in the by-label folder leads to the device, or empty.
std::string labelOfDevice(const std::string& device) {
    // Sources that are not absolute paths, such as "tmpfs" or a network share, have no device to
    // look up.
    if (device.empty() || device[0] != '/') return {};
    // The device may itself be a link, so both sides are resolved before they are compared.
    std::string target = realPath(device);
    if (target.empty()) return {};
    const std::string& folder = zuSystemPaths().diskByLabel;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return {};
    std::string label;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        if (realPath(folder + "/" + entry->d_name) == target) {
            label = entry->d_name;
            break;
        }
    }
    closedir(dir);
    return label;
}

// Link names made by udev write special characters as \x and two hex digits: "My\x20Disk" becomes
// "My Disk". An incomplete escape stays as it is.
std::string decodeUdevEscapes(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && std::isxdigit((unsigned char)text[i + 2]) &&
            std::isxdigit((unsigned char)text[i + 3])) {
            out += static_cast<char>(std::strtol(text.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Cuts UTF-8 text to at most max bytes without splitting a character.
std::string cutUtf8(const std::string& text, size_t max) {
    if (text.size() <= max) return text;
    size_t end = max;
    // text[end] is the first byte to be dropped. If it continues a character, the cut moves back
    // to that character's start: with max 255 and a two-byte character at 254 and 255, end becomes
    // 254.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

bool isValidUtf8(const std::string& text) {
    return ZUString(text.c_str()).hasContent();
}

// One line of the mount table: id parent major:minor root mount-point options [optional...] -
// type source super-options. False for a line of another form.
bool readMountLine(const std::string& line, ZUMountOfPath& mount) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    std::string field;
    // Splitting at blanks works because those inside paths are still escaped; unescaping must come
    // after it.
    while (fields >> field)
        parts.push_back(field);
    // Six fixed fields come first, then a varying number of optional ones up to "-". In "36 35
    // 98:0 / /mnt rw shared:1 - ext4 /dev/sda1 rw" dash becomes 7, so the type is field 8 and the
    // source field 9.
    size_t dash = 6;
    while (dash < parts.size() && parts[dash] != "-")
        ++dash;
    // Also catches a line without "-", where dash runs to the end. mount is not changed then.
    if (parts.size() < 5 || dash + 2 >= parts.size()) return false;
    mount.point = unescapeMountPath(parts[4]);
    mount.type = parts[dash + 1];
    mount.source = unescapeMountPath(parts[dash + 2]);
    return true;
}

}  // namespace

// The reference is writable, and the paths are read afresh on each use here, so a change counts
// from the next call.
ZUSystemPaths& zuSystemPaths() {
    // Never destroyed: the shared drive reads' keeper, which outlives main by design, reads the
    // mount table's path while the process ends.
    static ZUSystemPaths* paths = new ZUSystemPaths;
    return *paths;
}

// Compares text only, so links in path are not followed. The longest mount point above the path
// wins; the result stays empty when the table cannot be read or nothing matches.
ZUMountOfPath mountOfPath(const std::string& path) {
    std::ifstream in(zuSystemPaths().mountInfo);
    ZUMountOfPath found;
    std::string line;
    while (std::getline(in, line)) {
        ZUMountOfPath mount;
        if (!readMountLine(line, mount)) continue;
        const std::string& p = mount.point;
        // The slash test keeps "/mnt" from claiming "/mnt2/a".
        const bool above = p == "/" || path == p || (path.compare(0, p.size(), p) == 0 && path[p.size()] == '/');
        // A later mount on the same point covers the earlier one.
        if (above && p.size() >= found.point.size()) found = mount;
    }
    return found;
}

int RescanAndGetTotalVolumes() {
    // Reset first, so an unreadable mount table gives 0 volumes, not the old list.
    volumeCount = 0;
    std::ifstream in(zuSystemPaths().mountInfo);
    std::string line;
    while (volumeCount < kMaxVolumes && std::getline(in, line)) {
        ZUMountOfPath mount;
        if (!readMountLine(line, mount) || kPseudoFileSystems.count(mount.type)) continue;
        std::string mountPath = mount.point;
        // Skipped, not cut: a shortened path would lead to another folder.
        if (mountPath.size() >= sizeof(VolumeRecord::path)) continue;
        std::string name = decodeUdevEscapes(labelOfDevice(mount.source));
        if (name.empty()) {
            // Without a label the last folder names the volume: "/media/USB" gives "USB". The root
            // has nothing after its slash and keeps "/".
            size_t slash = mountPath.rfind('/');
            name =
                slash == std::string::npos || slash + 1 == mountPath.size() ? mountPath : mountPath.substr(slash + 1);
        }
        if (!isValidUtf8(name)) name.clear();
        // Leaves one byte for the terminator, which the memcpy below copies along.
        name = cutUtf8(name, sizeof(VolumeRecord::name) - 1);
        // The count grows after the last test that can skip a mount, so the table has no gaps.
        VolumeRecord& record = volumes[volumeCount++];
        std::memcpy(record.name, name.c_str(), name.size() + 1);
        std::memcpy(record.path, mountPath.c_str(), mountPath.size() + 1);
        record.kind = kVolumeKind;
    }
    return volumeCount;
}

// Works on text already read, and keeps pseudo file systems and repeated points in table order.
// Lines with fewer than five fields add nothing.
std::vector<std::string> mountPointsOf(const std::string& mountTable) {
    std::vector<std::string> points;
    std::istringstream lines(mountTable);
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mount-point ...
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 5 && fields >> field; ++i)
            if (i == 4) points.push_back(unescapeMountPath(field));
    }
    return points;
}

std::string mountPointOf(const std::string& path, const std::vector<std::string>& mountPoints) {
    if (path.empty() || path[0] != '/') return {};
    std::string best;
    for (const std::string& point : mountPoints) {
        // Just a longer point can replace the best one, so "/home" beats "/" for "/home/a" in
        // either order.
        if (point.size() <= best.size() && !best.empty()) continue;
        const bool holds = point == "/" || (path.compare(0, point.size(), point) == 0 &&
                                            (path.size() == point.size() || path[point.size()] == '/'));
        if (holds) best = point;
    }
    return best;
}

// For a bad index kind becomes -1 and name and path stay untouched, so check kind first. An index
// holds until the next rescan.
void GetVolume(int index, char* name, char* path, int& kind) {
    if (index < 0 || index >= volumeCount) {
        kind = -1;
        return;
    }
    // The buffers need room for 256 and 512 bytes, the sizes in VolumeRecord; null skips that
    // part.
    if (name) std::strcpy(name, volumes[index].name);
    if (path) std::strcpy(path, volumes[index].path);
    kind = volumes[index].kind;
}
