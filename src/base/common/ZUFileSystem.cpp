/*
 * Turns the program's path strings into bytes for the C library and does its file work through
 * POSIX calls and C or C++ streams. ZUString paths go through toFsPath or fsPath first. Regular
 * files are checked by path before the open and by descriptor after it, and places refused for
 * reading go into one locked set shared by the threads. Listing and copying take a folder's names
 * whole before they act on the entries. A listing's state lives on the heap between findFirst and
 * findClose.
 */
#include "base/common/ZUFileSystem.h"

#include "base/common/ZUAtomicFileStream.h"
#include "base/common/ZULogging.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <wx/string.h>

namespace {

// Counted in bytes without the terminator: 4090 passes toFsPath, 4091 is refused.
constexpr int kMaxPathBytes = 4090;

// The path's bytes for the C library, or false when it does not fit or does not convert.
bool toFsPath(const ZUString& path, std::string& out) {
    if (!path.hasContent()) return false;
    // out may be filled even when the answer is false, so use it only after true.
    out = path.toFileSystem();
    // The C library stops at a zero byte and would act on a different, shorter path.
    return out.size() <= static_cast<size_t>(kMaxPathBytes) && out.find('\0') == std::string::npos;
}

// An empty string stands for every path toFsPath refuses; isDirectory takes it as no folder.
std::string fsPath(const ZUString& path) {
    std::string out;
    return toFsPath(path, out) ? out : std::string();
}

// Guards unreadPlaces. Paths are only ever added, so a place stays listed even after a regular
// file is put there.
std::mutex unreadLock;
std::set<std::string> unreadPlaces;

// The path is kept as the caller spelled it, and FoundNoRegularFileWhenRead finds it by that
// spelling alone. The lock is taken after logging, so it covers the insert only.
void leftUnread(const char* path) {
    ZULOG("error: '%s' is not a regular file: not read", path);
    std::lock_guard<std::mutex> hold(unreadLock);
    unreadPlaces.insert(path);
}

// stat follows links, so a link to a folder counts as a folder. copyDirImpl relies on this to tell
// linked folders from linked files.
bool isDirectory(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The state of one listing. names is a snapshot, so entries created after findFirst do not appear;
// next is the index of the entry findNext gives out next.
struct FindHandle {
    std::string folder;
    ZUString pattern;
    std::vector<std::string> names;
    size_t next = 0;
};

// The folder is closed again before any name is acted on, so a recursive copy does not keep one
// open at each level.
bool readEntryNames(const std::string& folder, std::vector<std::string>& names) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    while (dirent* entry = readdir(dir)) {
        // Without this a recursive copy would enter the folder itself and its parent.
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return true;
}

// Lets callers append an entry name directly. An empty path becomes "/", the root, so the copy
// functions test for empty before they call this.
std::string withSeparator(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// A file copied whole or not at all: a copy cut off leaves no half file behind.
bool copyFileWhole(const std::string& source, const std::string& target) {
    std::ifstream in(source, std::ios::binary);
    // Tested before the target is opened, so an unreadable source leaves the target alone.
    if (!in) return false;
    ZUAtomicFileStream out;
    if (!out.open(ZUString::fromFileSystem(target.c_str()))) return false;
    out << in.rdbuf();
    if (in.bad()) {
        out.discard();
        return false;
    }
    return out.close();
}

// Both paths must end with "/", as names are appended to them directly. With replace false, files
// already in the target stay, but subfolders are still entered to fill in what is missing deeper
// down.
bool copyDirImpl(const std::string& from, const std::string& to, bool recursive, bool replace) {
    if (!isDirectory(from)) return false;
    // The umask narrows the mode: 0777 under a umask of 022 gives 0755. Only the last folder of
    // the path is made, not its parents.
    if (!isDirectory(to)) mkdir(to.c_str(), 0777);
    std::vector<std::string> names;
    if (!readEntryNames(from, names)) return false;
    bool whole = true;
    for (const std::string& name : names) {
        std::string source = from + name;
        struct stat st;
        // A linked folder is not followed: a link back up the tree would never end.
        if (lstat(source.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // The copy stands left of && so that it runs even after an earlier failure; the other
            // way round, one failed file would stop all later ones.
            if (recursive) whole = copyDirImpl(source + "/", to + name + "/", true, replace) && whole;
            continue;
        }
        // A link to a file passes this test, and the file's content is copied, not the link.
        if (S_ISLNK(st.st_mode) && isDirectory(source)) continue;
        struct stat there;
        // lstat also sees a link whose target is gone, so such a link counts as present and is
        // kept.
        if (!replace && lstat((to + name).c_str(), &there) == 0) continue;
        whole = copyFileWhole(source, to + name) && whole;
    }
    return whole;
}

// True when test(full path, name) holds for an entry of the folder.
template <typename Test>
bool anyEntry(const ZUString& folder, Test test) {
    std::string path = withSeparator(fsPath(folder));
    std::vector<std::string> names;
    if (folder.isEmpty() || !readEntryNames(path, names)) return false;
    // The first entry that passes ends the search; an empty folder gives false.
    for (const std::string& name : names)
        if (test(path + name, name)) return true;
    return false;
}

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    return home && *home ? std::string(home) : std::string();
}

// XDG_DOCUMENTS_DIR from the environment or from user-dirs.dirs ("$HOME/..." or absolute).
std::string xdgDocumentsFolder(const std::string& home) {
    // The environment's value is returned as it stands; expanding $HOME and refusing relative
    // paths apply to the file's value only.
    if (const char* env = std::getenv("XDG_DOCUMENTS_DIR"); env && *env) return env;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string file = (config && *config ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
    std::ifstream in(file);
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    while (std::getline(in, line)) {
        // rfind from position 0 can match only at the line's start, so this is a prefix test, and
        // a commented-out line is passed over.
        if (line.rfind(key, 0) != 0) continue;
        // The key is 19 characters long, its opening quote at index 18. A last quote at 18 means
        // the value is never closed, and at 19 that it is empty; both give an empty result.
        size_t end = line.rfind('"');
        if (end <= key.size()) return {};
        std::string value = line.substr(key.size(), end - key.size());
        // Drops the five characters of "$HOME": with home "/home/u", "$HOME/Papers" becomes
        // "/home/u/Papers".
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        return value.empty() || value[0] != '/' ? std::string() : value;
    }
    return {};
}

std::string executableFolder() {
    char buffer[4096];
    // readlink writes no terminator, so the string below is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) return {};
    std::string exe(buffer, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

}  // namespace

FILE* OpenFileFromZUString(const ZUString& path, const ZUString& mode) {
    std::string bytes;
    if (!toFsPath(path, bytes)) return nullptr;
    std::string modeBytes = mode.toStdString();
    if (modeBytes.empty()) return nullptr;
    return std::fopen(bytes.c_str(), modeBytes.c_str());
}

FILE* OpenFileFromWxUnicode(wxString path, wxString mode) {
    return OpenFileFromZUString(ZUString(path), ZUString(mode));
}

bool FileExists(const ZUString& path) {
    std::string bytes;
    struct stat st;
    return toFsPath(path, bytes) && stat(bytes.c_str(), &st) == 0;
}

// A string literal picks this overload, which asks whether the file opens and not just whether
// something is there.
bool FileExists(const char* path) {
    if (!path) return false;
    FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

bool FileIsRegular(const ZUString& path) {
    std::string bytes;
    struct stat st;
    return toFsPath(path, bytes) && stat(bytes.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int OpenRegularFileDescriptor(const char* path) {
    if (!path || !*path) return -1;
    struct stat info;
    if (stat(path, &info) != 0) return -1;
    // Not even opened: opening some devices already acts.
    if (!S_ISREG(info.st_mode)) {
        leftUnread(path);
        return -1;
    }
    // O_NONBLOCK: a named pipe put at the path since would otherwise wait for a writer.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    // fstat asks about the file really opened, so a change at the path after the first test cannot
    // slip through.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        leftUnread(path);
        return -1;
    }
    // Only the open needed O_NONBLOCK. The other status flags are read first so that they are
    // kept.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool FoundNoRegularFileWhenRead(const std::string& path) {
    std::lock_guard<std::mutex> hold(unreadLock);
    return unreadPlaces.count(path) != 0;
}

FILE* CreateRegularFileForWriting(const char* path, int& error) {
    error = 0;
    if (!path || !*path) {
        error = ENOENT;
        return nullptr;
    }
    // A failing stat is no error yet: the file may not exist, and the open below then creates it
    // or gives the reason.
    struct stat info;
    // Not even opened: opening some devices already acts, and a named pipe waits for a reader.
    if (stat(path, &info) == 0 && !S_ISREG(info.st_mode)) {
        ZULOG("error: '%s' is not a regular file: not written", path);
        error = kNotARegularFile;
        return nullptr;
    }
    // O_NONBLOCK: a named pipe put at the path since would otherwise wait for a reader. Emptied
    // only once it is known to be a regular file.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        error = errno == ENXIO ? kNotARegularFile : errno;  // ENXIO: a pipe without a reader
        return nullptr;
    }
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        ZULOG("error: '%s' is not a regular file: not written", path);
        error = kNotARegularFile;
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    FILE* file = nullptr;
    // The steps stop at the first failure. fdopen comes last, so no stream owns the descriptor
    // when it is closed below.
    if (ftruncate(fd, 0) != 0 || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        !(file = fdopen(fd, "wb"))) {
        // Saved before close, which may change errno. EIO keeps error from being 0 beside a null
        // result.
        error = errno ? errno : EIO;
        ::close(fd);
        return nullptr;
    }
    return file;
}

std::string FileErrorText(int error) {
    // kNotARegularFile is no errno value, so it must be caught before strerror.
    if (error == kNotARegularFile) return "Not a regular file (a named pipe, a device or a folder)";
    return std::strerror(error);
}

FILE* OpenRegularFile(const ZUString& path) {
    std::string bytes;
    return toFsPath(path, bytes) ? OpenRegularFile(bytes.c_str()) : nullptr;
}

FILE* OpenRegularFile(const char* path) {
    const int fd = OpenRegularFileDescriptor(path);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "rb");
    // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
    // to close.
    if (!file) ::close(fd);
    return file;
}

bool FileDelete(const ZUString& path) {
    std::string bytes;
    // remove takes away a link itself, not what it points to.
    return toFsPath(path, bytes) && std::remove(bytes.c_str()) == 0;
}

bool DirExists(const ZUString& path) {
    return isDirectory(fsPath(path));
}

bool DirCreate(const ZUString& path) {
    std::string bytes;
    // False also when the folder is already there.
    return toFsPath(path, bytes) && mkdir(bytes.c_str(), 0755) == 0;
}

bool FileHasExtension(const char* name, const char* ext) {
    if (!name || !ext) return false;
    size_t nameLength = std::strlen(name);
    size_t extLength = std::strlen(ext);
    // Keeps the pointer below from starting before the name. For "song.MP3" and ".mp3" it starts
    // at 8 - 4 = 4 and compares ".MP3".
    if (extLength > nameLength) return false;
    return strcasecmp(name + nameLength - extLength, ext) == 0;
}

bool CopyDir(wxString from, wxString to, int recursive) {
    std::string source = fsPath(ZUString(from));
    std::string target = fsPath(ZUString(to));
    // The source is tested here because the result of copyDirImpl is dropped below.
    if (source.empty() || target.empty() || !isDirectory(source)) return false;
    copyDirImpl(withSeparator(source), withSeparator(target), recursive != 0, true);
    return true;
}

bool CopyDirMissingFiles(const ZUString& from, const ZUString& to) {
    std::string source = fsPath(from);
    std::string target = fsPath(to);
    if (source.empty() || target.empty()) return false;
    return copyDirImpl(withSeparator(source), withSeparator(target), true, false);
}

bool findFirst(const ZUString& folder, const ZUString& pattern, void** handle, ZUString* name, bool* isDir) {
    if (!handle) return false;
    auto find = std::make_unique<FindHandle>();
    find->folder = withSeparator(fsPath(folder));
    find->pattern = pattern;
    // An early return here frees the listing through the unique_ptr and leaves *handle untouched.
    if (folder.isEmpty() || !readEntryNames(find->folder, find->names) || find->names.empty()) return false;
    FindHandle* raw = find.release();
    *handle = raw;
    // names is not empty, so this first step succeeds, and the caller now owns the handle until
    // findClose.
    return findNext(raw, name, isDir);
}

bool findNext(void* handle, ZUString* name, bool* isDir) {
    auto* find = static_cast<FindHandle*>(handle);
    // At the end the handle stays valid and must still be closed.
    if (!find || find->next >= find->names.size()) return false;
    const std::string& entry = find->names[find->next++];
    // A name that is no UTF-8 keeps its bytes: the file opens by it, and shows readably.
    if (name) *name = ZUString::fromFileSystem(entry.c_str());
    // Asked now, not at findFirst: an entry deleted since then is still named, but is no folder.
    if (isDir) *isDir = isDirectory(find->folder + entry);
    return true;
}

void findClose(void* handle) {
    // Null is harmless; a handle must be closed only once.
    delete static_cast<FindHandle*>(handle);
}

bool findDirHasSubdirs(const ZUString& folder) {
    return anyEntry(folder, [](const std::string& path, const std::string&) { return isDirectory(path); });
}

bool getFileId(const ZUString& path, ZUFileId* id) {
    std::string bytes;
    struct stat st;
    // Inode numbers are unique only within one file system, so the device is part of the id. Two
    // hard links to one file give equal ids.
    if (!id || !toFsPath(path, bytes) || stat(bytes.c_str(), &st) != 0) return false;
    *id = ZUFileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

bool findDirHasFiles(const ZUString& folder) {
    return anyEntry(folder, [](const std::string& path, const std::string& name) {
        // The name is compared first, which spares a stat for ".DS_Store".
        return name != ".DS_Store" && !isDirectory(path);
    });
}

ZUString getDocumentsFolder() {
    std::string home = homeFolder();
    std::string documents = xdgDocumentsFolder(home);
    if (documents.empty() && !home.empty()) documents = home + "/Documents";
    return ZUString::fromFileSystem(documents.c_str());
}

void getResourcesFolder(char* out, int size) {
    if (!out || size <= 0) return;
    std::string folder;
    // This override is taken without asking whether the folder exists, unlike the installed one
    // below.
    if (const char* env = std::getenv("DRAVIK_RESOURCES"); env && *env) {
        folder = env;
    } else if (std::string installed = executableFolder() + "/../share/dravik"; isDirectory(installed)) {
        folder = installed;
    } else {
        folder = DRAVIK_SOURCE_RESOURCES;
    }
    folder = withSeparator(folder);
    // Equal is already too long, as the terminator needs a byte: size 4096 holds 4095 characters.
    // The caller then gets an empty string, not a cut path.
    if (folder.size() >= static_cast<size_t>(size)) {
        out[0] = '\0';
        return;
    }
    std::memcpy(out, folder.c_str(), folder.size() + 1);
}

bool getSystemITunesLibraryPath(ZUString* path) {
    return false;
}
