#include "media/tags/ZUTagCopy.h"

#include "base/common/ZUAtomicFileStream.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUString.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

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

// A copy begun and not ended, and the song it was made for (links followed).
struct Listed {
    std::string copy;
    std::string song;
};

// The list's file begins with this line; a list without it (an older run's) names copies alone.
constexpr std::string_view kListHeader = "tag copies and their songs";

// The list as in its file, with this run's copies still under way; under listLock.
std::mutex listLock;
std::string listFile;
bool listRead = false;
std::vector<Listed> listed;
std::set<std::string> running;

// The song a copy is named for, in the copy's folder; "" when the name is no copy's.
std::string songBeside(const std::string& copy) {
    const fs::path path(copy);
    const std::string song = tagCopySong(path.filename().string());
    return song.empty() ? song : (path.parent_path() / song).string();
}

// The list's bytes, never through a link: a link at its place leads to someone else's file.
std::string readListBytes() {
    const int fd = ::open(listFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st {};
    std::string bytes;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0 || errno == ELOOP) ZULOG("tag: the list of tag copies is not a file of its own: not read");
        if (fd >= 0) ::close(fd);
        return bytes;
    }
    char chunk[4096];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, static_cast<size_t>(got));
    ::close(fd);
    return bytes;
}

void readListLocked() {
    if (listRead || listFile.empty()) return;
    listRead = true;
    // One path after another, each ended by a zero byte: no path holds one.
    std::vector<std::string> entries;
    const std::string bytes = readListBytes();
    for (size_t at = 0, end; at < bytes.size(); at = end + 1) {
        end = bytes.find('\0', at);
        if (end == std::string::npos) end = bytes.size();
        entries.push_back(bytes.substr(at, end - at));
    }
    if (!entries.empty() && entries.front() == kListHeader) {
        for (size_t i = 1; i + 1 < entries.size(); i += 2)
            listed.push_back({entries[i], entries[i + 1]});
        return;
    }
    for (const std::string& copy : entries)
        if (!copy.empty()) listed.push_back({copy, songBeside(copy)});
}

bool writeListLocked() {
    std::string bytes(kListHeader);
    bytes += '\0';
    for (const Listed& entry : listed) {
        bytes += entry.copy;
        bytes += '\0';
        bytes += entry.song;
        bytes += '\0';
    }
    // The program's own file: a link put at its place is replaced, never written through.
    return writeFileAtomically(ZUString::fromFileSystem(listFile.c_str()), bytes, false, ZULinkAtTarget::Replace);
}

// The folder opened with no link on the way: each step taken without following one. -1, errno
// set (ELOOP or ENOTDIR where a link or no folder is on the way), when it cannot be.
int openFolderWithoutLinks(const std::string& folder) {
    if (folder.empty() || folder.front() != '/') {
        errno = ENOTDIR;
        return -1;
    }
    int at = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (size_t from = 1; at >= 0 && from < folder.size();) {
        size_t end = folder.find('/', from);
        if (end == std::string::npos) end = folder.size();
        const std::string step = folder.substr(from, end - from);
        from = end + 1;
        if (step.empty()) continue;
        // A path the list holds was written without them: one that has them was changed since.
        const int next = step == "." || step == ".."
                             ? (errno = ENOTDIR, -1)
                             : ::openat(at, step.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(at);
        errno = error;
        at = next;
    }
    return at;
}

// What the sweep does with one listed copy.
enum class Swept { Removed, Gone, Kept };

// The entry at `leaf` in the folder, not followed if it is a link, into `st`.
bool entryAt(int dir, const std::string& leaf, struct stat& st) {
    return ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Swept sweep(const Listed& entry, const timespec& before) {
    const fs::path path(entry.copy);
    const std::string leaf = path.filename().string();
    // Only a copy's name, for the song it was made for, beside it.
    if (entry.song.empty() || songBeside(entry.copy) != entry.song) return Swept::Gone;
    const int dir = openFolderWithoutLinks(path.parent_path().string());
    if (dir < 0) {
        // A link on the way leads elsewhere than where the copy was made: never followed. A
        // folder out of reach now (a drive not mounted) is looked at again at the next start.
        return errno == ELOOP || errno == ENOTDIR ? Swept::Gone : Swept::Kept;
    }
    struct stat st {
    }, song{};
    Swept result = Swept::Gone;
    // What is not plainly a copy of ours is forgotten and left: a file with no song beside it
    // was not made by a save of that song (an earlier version made copies beside a link to the
    // song). One written since the start is another running copy of the program's.
    if (entryAt(dir, leaf, st) && S_ISREG(st.st_mode) && entryAt(dir, fs::path(entry.song).filename().string(), song) &&
        (S_ISREG(song.st_mode) || S_ISLNK(song.st_mode)) && st.st_nlink == 1 && st.st_uid == ::geteuid()) {
        if (!earlier(st.st_mtim, before))
            result = Swept::Kept;
        else if (::unlinkat(dir, leaf.c_str(), 0) == 0)
            result = Swept::Removed;
    }
    ::close(dir);
    return result;
}

}  // namespace

void setTagCopyList(const std::string& file) {
    std::lock_guard<std::mutex> hold(listLock);
    listFile = file;
    listRead = false;
    listed.clear();
}

std::string makeTagCopy(const std::string& song, std::string* why) {
    const fs::path path(song);
    std::string name = (path.parent_path() / copyName(path.filename().string(), kTemplate)).string();
    const int fd = ::mkstemps(name.data(), static_cast<int>(path.extension().string().size()));
    if (fd < 0) return std::string();
    ::close(fd);
    std::lock_guard<std::mutex> hold(listLock);
    if (listFile.empty()) return name;
    readListLocked();
    // Listed once it exists: a name listed before would name a file of someone else's should
    // the name be taken.
    listed.push_back({name, song});
    running.insert(name);
    if (writeListLocked()) return name;
    listed.pop_back();
    running.erase(name);
    ::unlink(name.c_str());
    if (why) *why = "the list of tag copies in the data folder could not be written";
    errno = EIO;
    return std::string();
}

void endTagCopy(const std::string& copy) {
    std::lock_guard<std::mutex> hold(listLock);
    running.erase(copy);
    if (listFile.empty()) return;
    readListLocked();
    const auto at = std::find_if(listed.begin(), listed.end(), [&](const Listed& e) { return e.copy == copy; });
    if (at == listed.end()) return;
    listed.erase(at);
    // Should this fail, the next start finds the name gone and forgets it.
    writeListLocked();
}

void leaveTagCopy(const std::string& copy) {
    std::lock_guard<std::mutex> hold(listLock);
    running.erase(copy);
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

int removeListedTagCopies(const timespec& before, const std::function<void(const std::string& folder)>& visiting) {
    std::vector<Listed> earlierRuns;
    {
        std::lock_guard<std::mutex> hold(listLock);
        readListLocked();
        for (const Listed& entry : listed)
            if (!running.count(entry.copy)) earlierRuns.push_back(entry);
    }
    // The folders are visited without the lock: a sleeping drive may take seconds to answer.
    std::set<std::string> done;
    int removed = 0;
    for (const Listed& entry : earlierRuns) {
        if (visiting) visiting(fs::path(entry.copy).parent_path().string());
        const Swept result = sweep(entry, before);
        if (result == Swept::Kept) continue;
        done.insert(entry.copy);
        if (result == Swept::Removed) ++removed;
    }
    if (visiting) visiting(std::string());
    if (done.empty()) return removed;
    std::lock_guard<std::mutex> hold(listLock);
    listed.erase(std::remove_if(listed.begin(), listed.end(), [&](const Listed& e) { return done.count(e.copy) > 0; }),
                 listed.end());
    writeListLocked();
    return removed;
}
