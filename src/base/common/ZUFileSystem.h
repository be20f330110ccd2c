#pragma once
// Free functions over the file system: existence tests, opening, creating and deleting,
// copying a folder, listing a folder, the user's and the application's folders, and the
// table of mounted volumes for the browser's disk list. Paths use "/" and are UTF-8 on
// disk. Nothing here throws: results report failures.

#include "base/common/ZUString.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class wxString;

FILE* OpenFileFromZUString(const ZUString& path, const ZUString& mode);
FILE* OpenFileFromWxUnicode(wxString path, wxString mode);

// True when a file or a folder exists at the path.
bool FileExists(const ZUString& path);
// True when the file can be opened for reading.
bool FileExists(const char* path);
// True when a regular file is at the path, links followed. Asked without opening it: opening or
// reading a named pipe or a device may wait for ever.
bool FileIsRegular(const ZUString& path);
// Opens a regular file for reading without ever waiting: a named pipe, a device or a socket at
// the path is not read (logged, -1) just as a missing file gives -1 (not logged). The
// descriptor reads blocking as usual and closes on exec.
int OpenRegularFileDescriptor(const char* path);
// Whether a read above found something other than a regular file at the path (as given) and
// left it unread: start-up tells the user of the settings files so found. Any thread.
bool FoundNoRegularFileWhenRead(const std::string& path);
// The same as a binary read stream; null for a missing or unreadable file or anything else.
FILE* OpenRegularFile(const ZUString& path);
FILE* OpenRegularFile(const char* path);
// Why a file could not be opened that is not an errno value: something other than a regular
// file (a named pipe, a device, a socket, a folder) is at the path.
constexpr int kNotARegularFile = -1;
// Creates or empties a regular file for writing ("wb") without ever waiting: a named pipe or a
// device at the path is neither opened for long nor written. Null with error set to an errno
// value or kNotARegularFile.
FILE* CreateRegularFileForWriting(const char* path, int& error);
// What an error of the functions above means, in the words of strerror.
std::string FileErrorText(int error);
// Removes a file or an empty folder.
bool FileDelete(const ZUString& path);
bool DirExists(const ZUString& path);
// Creates one folder (not its parents), permissions 0755.
bool DirCreate(const ZUString& path);
// Case-insensitive suffix test; no dot is implied (pass ".mp3").
bool FileHasExtension(const char* name, const char* ext);

// Copies the files of a folder (hidden ones too) into `to`, created when missing, replacing
// files of the same name; subfolders only when recursive is not 0. False when `from` is no
// readable folder; single files that fail to copy do not change the result. Each file is
// copied whole or not at all.
bool CopyDir(wxString from, wxString to, int recursive);
// The same, with subfolders, for the files `to` lacks: whatever is there already stays. False
// also when a file could not be copied.
bool CopyDirMissingFiles(const ZUString& from, const ZUString& to);

// Listing a folder: every entry but "." and "..", in the file system's order, taken once at
// findFirst. The pattern is kept but not applied. findFirst stores no handle and returns false
// for an unreadable or empty folder. A handle belongs to the thread that made it.
bool findFirst(const ZUString& folder, const ZUString& pattern, void** handle, ZUString* name, bool* isDir);
bool findNext(void* handle, ZUString* name, bool* isDir);
void findClose(void* handle);
bool findDirHasSubdirs(const ZUString& folder);
// What a path names on the machine, links followed: one file or folder has one.
struct ZUFileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator<(const ZUFileId& other) const {
        return device != other.device ? device < other.device : inode < other.inode;
    }
    bool operator==(const ZUFileId& other) const { return device == other.device && inode == other.inode; }
    bool operator!=(const ZUFileId& other) const { return !(*this == other); }
};
// False when nothing is at the path.
bool getFileId(const ZUString& path, ZUFileId* id);
// True when an entry is no folder and is not named ".DS_Store".
bool findDirHasFiles(const ZUString& folder);

// The XDG Documents folder, else $HOME/Documents; empty without a home folder.
ZUString getDocumentsFolder();
// The resources folder ending with "/": $DRAVIK_RESOURCES, else <exe>/../share/dravik, else the
// source tree's resources/. Writes at most size bytes, terminator included.
void getResourcesFolder(char* out, int size = 4096);
// No system-wide record of the music library exists here: always false (the importer then
// tries its fallback paths).
bool getSystemITunesLibraryPath(ZUString* path);

// The volumes table (main thread only): at most 40 mounted file systems from the mount table,
// pseudo file systems left out, named by their label or their mount path's last component.
int RescanAndGetTotalVolumes();
// name needs 256 bytes and path 512; kind is 100, or -1 (nothing copied) for a bad index.
void GetVolume(int index, char* name, char* path, int& kind);
// The mounted file system a path lies on, found in the mount table by the path's text alone (a
// drive that does not answer is never asked): the deepest mount point that is the path or a
// folder above it. Empty fields when the table cannot be read.
struct ZUMountOfPath {
    std::string point;   // where it is mounted
    std::string source;  // what is mounted there: a device, "host:/folder", "//server/share"
    std::string type;    // "ext4", "nfs", "fuse.sshfs"
};
ZUMountOfPath mountOfPath(const std::string& path);

// Where the system facts are read; tests point them at fixtures.
struct ZUSystemPaths {
    std::string mountInfo = "/proc/self/mountinfo";
    std::string diskByLabel = "/dev/disk/by-label";
    std::string powerSupply = "/sys/class/power_supply";
};
ZUSystemPaths& zuSystemPaths();
