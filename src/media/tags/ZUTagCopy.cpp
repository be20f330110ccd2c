#include "media/tags/ZUTagCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarker = ".tags-";
// What mkstemps replaces with letters and digits.
constexpr std::string_view kTemplate = "XXXXXX";

timespec now() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

const timespec kProgramStart = now();

bool earlier(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool isRandomPart(std::string_view part) {
    for (char c : part)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return part.size() == kTemplate.size();
}

// The copy's leaf name for the song's leaf name, with that random part.
std::string copyName(const std::string& song, std::string_view random) {
    const fs::path leaf(song);
    // Built step by step: GCC 12 at -O3 reports a false -Wrestrict on "." + string.
    std::string name = ".";
    name += leaf.stem().string();
    name += kMarker;
    name += random;
    name += leaf.extension().string();
    return name;
}

bool removeIn(int dir, const std::string& leaf, const std::string& song, const timespec& before) {
    struct stat copy {};
    struct stat original {};
    if (::fstatat(dir, leaf.c_str(), &copy, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(copy.st_mode) || copy.st_nlink != 1 ||
        copy.st_uid != ::geteuid() || !earlier(copy.st_mtim, before))
        return false;
    // The song itself may be a link: an older save made its copy beside the link.
    if (::fstatat(dir, song.c_str(), &original, 0) != 0 || !S_ISREG(original.st_mode)) return false;
    return ::unlinkat(dir, leaf.c_str(), 0) == 0;
}

}  // namespace

std::string makeTagCopy(const std::string& song) {
    const fs::path path(song);
    std::string name = (path.parent_path() / copyName(path.filename().string(), kTemplate)).string();
    const int fd = ::mkstemps(name.data(), static_cast<int>(path.extension().string().size()));
    if (fd < 0) return std::string();
    ::close(fd);
    return name;
}

std::string tagCopySong(const std::string& leaf) {
    const size_t shortest = 1 + kMarker.size() + kTemplate.size();
    if (leaf.size() <= shortest || leaf[0] != '.') return std::string();
    // The song's extension is what follows the copy's last dot, or there is none.
    for (const size_t extAt : {leaf.rfind('.'), leaf.size()}) {
        if (extAt < shortest) continue;
        const size_t randomAt = extAt - kTemplate.size();
        const size_t markerAt = randomAt - kMarker.size();
        const std::string_view random(leaf.data() + randomAt, kTemplate.size());
        if (leaf.compare(markerAt, kMarker.size(), kMarker) != 0 || !isRandomPart(random)) continue;
        const std::string song = leaf.substr(1, markerAt - 1) + leaf.substr(extAt);
        if (song != "." && song != ".." && song.find('/') == std::string::npos && copyName(song, random) == leaf)
            return song;
    }
    return std::string();
}

timespec tagCopyCutoff() {
    return kProgramStart;
}

bool removeStaleTagCopy(const std::string& folder, const std::string& leaf, const timespec& before) {
    const std::string song = tagCopySong(leaf);
    if (song.empty()) return false;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const bool removed = removeIn(dir, leaf, song, before);
    ::close(dir);
    return removed;
}

int removeStaleTagCopies(const std::string& folder, const timespec& before) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string leaf = entry->d_name;
        const std::string song = tagCopySong(leaf);
        if (!song.empty() && removeIn(::dirfd(dir), leaf, song, before)) ++removed;
    }
    ::closedir(dir);
    return removed;
}
