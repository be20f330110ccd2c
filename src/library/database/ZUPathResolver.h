#pragma once
// Finds where paths really lead (every link followed, "." and ".." taken out), as realpath does,
// but keeps each step, so that thousands of paths in a few hundred folders cost about one lookup
// each; and it reads a folder only on a device it was told is awake, so that asking about paths
// on a drive nothing else woke never spins that drive up.
//
// One thread; made for one task (an addition) and dropped after it: what it kept may be stale
// later.

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>
#include <unordered_map>

class ZUPathResolver {
public:
    // Where an absolute path leads, reading any folder on the way; the devices of the folders read
    // count as awake from then on. Nothing for a relative path, a path that leads nowhere, or a
    // loop of links.
    std::optional<std::string> resolveWaking(const std::string& path) { return resolve(path, true, 0); }
    // What a path leads to: where, and which file or folder it is (its device and inode, which
    // a bind mount or a second mount of one drive share with the first path).
    struct Found {
        std::string path;
        dev_t device = 0;
        ino_t inode = 0;
    };
    std::optional<Found> findWaking(const std::string& path);
    // The same, reading only folders on devices found awake so far: nothing when the path leads
    // through a folder on another device.
    std::optional<Found> findAwake(const std::string& path);

private:
    struct Entry {
        std::string path;  // resolved
        dev_t device = 0;  // the device of the entry itself (for a mount point, the mounted one)
        ino_t inode = 0;
        bool folder = false;
    };
    std::optional<std::string> resolve(const std::string& path, bool wake, int links);
    const Entry* entry(const std::string& path, bool wake, int links);
    const Entry* remember(const std::string& path, const Entry& entry);

    // Each path asked about, once settled (found or missing; not one left unread on a sleeping
    // device): what it resolves to, or null for nothing there.
    std::unordered_map<std::string, std::optional<Entry>> known_;
    std::set<dev_t> awake_;
};
