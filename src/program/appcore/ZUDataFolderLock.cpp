#include "program/appcore/ZUDataFolderLock.h"

#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr const char* kAlreadyRunning =
    "DRAVIK 3 LE is already running. Only one copy of the program can use its data folder at a time.";
// The lock file's text once its process ended without threads a drive holds: this first, then
// for each file its drive's mount point, what is mounted there and the file, each ended by a 0.
constexpr char kEndingMark[] = "ending, held by a drive";

int heldLock = -1;
std::string heldPath;

std::string lockPath(const ZUString& folder) {
    ZUString path = folder;
    path.appendSeparatorIfNeeded();
    return path.toFileSystem() + kDataFolderLockName;
}

std::vector<std::string> fieldsOf(const std::string& text) {
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t end; (end = text.find('\0', from)) != std::string::npos; from = end + 1)
        fields.push_back(text.substr(from, end - from));
    return fields;
}

}  // namespace

bool claimDataFolder(const ZUString& folder) {
    const std::string path = lockPath(folder);
    if (heldLock >= 0 && path == heldPath) return true;
    // Never handed to a child process, which could outlive the program and keep the folder.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) {
        ZULOG("error: cannot make the data folder's lock file '%s' (%s)", path.c_str(), std::strerror(errno));
        return true;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK) return false;
        ZULOG("error: cannot lock the data folder's lock file '%s' (%s)", path.c_str(), std::strerror(error));
        return true;
    }
    // What an earlier process wrote is over: it has ended.
    if (ftruncate(fd, 0) != 0) ZULOG("error: cannot empty the data folder's lock file (%s)", std::strerror(errno));
    if (heldLock >= 0) close(heldLock);
    heldLock = fd;
    heldPath = path;
    return true;
}

ZUString dataFolderHeldText(const ZUString& folder) {
    std::ifstream in(lockPath(folder), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<std::string> fields = fieldsOf(text);
    if (fields.empty() || fields[0] != kEndingMark) return ZUString(kAlreadyRunning);
    std::string said =
        "DRAVIK 3 LE has not ended yet: it was closed with Quit Now while it waited for a drive that does not "
        "answer.";
    for (size_t i = 1; i + 2 < fields.size(); i += 3) {
        const std::string& point = fields[i];
        const std::string& source = fields[i + 1];
        const std::string& file = fields[i + 2];
        said += "\n\n";
        said += point.empty() ? "It waits for '" + file + "'."
                              : "The drive at '" + point + "'" + (source.empty() ? "" : " (" + source + ")") +
                                    " holds '" + file + "'.";
    }
    said += "\n\nIt ends when the drive answers. Until then the program cannot start again.";
    return ZUString(said.c_str());
}

void noteEndingWithoutHeldThreads(const std::vector<std::string>& files) {
    if (heldLock < 0) return;
    std::string note(kEndingMark);
    note += '\0';
    for (const std::string& file : files) {
        const ZUMountOfPath drive = mountOfPath(file);
        for (const std::string* field : {&drive.point, &drive.source, &file}) {
            note += *field;
            note += '\0';
        }
    }
    // The lock stays held by the same open file: only its text changes.
    if (ftruncate(heldLock, 0) != 0 ||
        pwrite(heldLock, note.data(), note.size(), 0) != static_cast<ssize_t>(note.size()))
        ZULOG("error: cannot write why the program waits into the lock file (%s)", std::strerror(errno));
}
