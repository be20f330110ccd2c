#include "media/tags/ZUTagCopy.h"

#include "base/common/ZUAtomicFileStream.h"
#include "base/common/ZUString.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The list as in its file, with this run's copies still under way; under listLock.
std::mutex listLock;
std::string listFile;
bool listRead = false;
std::vector<std::string> listed;
std::set<std::string> running;

void readListLocked() {
    if (listRead || listFile.empty()) return;
    listRead = true;
    std::ifstream in(listFile, std::ios::binary);
    std::string entry;
    // One path after another, each ended by a zero byte: no path holds one.
    while (std::getline(in, entry, '\0'))
        if (!entry.empty()) listed.push_back(entry);
}

bool writeListLocked() {
    std::string bytes;
    for (const std::string& entry : listed) {
        bytes += entry;
        bytes += '\0';
    }
    return writeFileAtomically(ZUString::fromFileSystem(listFile.c_str()), bytes);
}

// What the sweep does with one listed copy.
enum class Swept { Removed, Gone, Kept };

Swept sweep(const std::string& copy, const timespec& before) {
    const fs::path path(copy);
    const std::string leaf = path.filename().string();
    const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder out of reach now (a drive not mounted) is looked at again at the next start.
    if (dir < 0) return Swept::Kept;
    struct stat st {};
    Swept result = Swept::Gone;
    // What is not plainly a copy of ours is forgotten and left; one written since the start is
    // another running copy of the program's.
    if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !tagCopySong(leaf).empty() &&
        S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid()) {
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
    listed.push_back(name);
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
    const auto at = std::find(listed.begin(), listed.end(), copy);
    if (at == listed.end()) return;
    listed.erase(at);
    // Should this fail, the next start finds the name gone and forgets it.
    writeListLocked();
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

int removeListedTagCopies(const timespec& before) {
    std::vector<std::string> earlierRuns;
    {
        std::lock_guard<std::mutex> hold(listLock);
        readListLocked();
        for (const std::string& copy : listed)
            if (!running.count(copy)) earlierRuns.push_back(copy);
    }
    // The folders are visited without the lock: a sleeping drive may take seconds to answer.
    std::set<std::string> done;
    int removed = 0;
    for (const std::string& copy : earlierRuns) {
        const Swept result = sweep(copy, before);
        if (result == Swept::Kept) continue;
        done.insert(copy);
        if (result == Swept::Removed) ++removed;
    }
    if (done.empty()) return removed;
    std::lock_guard<std::mutex> hold(listLock);
    listed.erase(std::remove_if(listed.begin(), listed.end(), [&](const std::string& c) { return done.count(c) > 0; }),
                 listed.end());
    writeListLocked();
    return removed;
}
