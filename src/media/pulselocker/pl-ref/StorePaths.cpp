/*
 * Builds each store path by joining fixed names onto the caller's data folder. Each lookup goes
 * through storeFolder, so asking for a path also creates the folders it stands in, but not the
 * database files.
 */
#include "media/pulselocker/pl-ref/StorePaths.h"

#include "media/pulselocker/pl/StorageErrors.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace pl::ref {
namespace {
constexpr int kFolderNotMade = 6;

// An existing folder passes through EEXIST and keeps the mode it has. mkdir makes one level only,
// so a missing data folder raises the error.
void makeFolder(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return;
    throw storage::StorageError(kFolderNotMade,
                                "Unable to create folder '" + path + "': " + std::strerror(errno) + ".");
}

std::string storeFolder(const std::string& dataFolder) {
    std::string folder = dataFolder + "/Pulselocker";
    // The parent comes first, since tmp and locker cannot be made without it.
    makeFolder(folder, 0700);
    makeFolder(folder + "/tmp", 0755);
    makeFolder(folder + "/locker", 0755);
    return folder;
}
}  // namespace

std::string _getAppDataPath(const std::string& dataFolder) {
    return storeFolder(dataFolder);
}

std::string _getUserDatabasePath(const std::string& dataFolder) {
    return storeFolder(dataFolder) + "/user.db";
}

std::string _getContentDatabasePath(const std::string& dataFolder) {
    return storeFolder(dataFolder) + "/content.db";
}

std::string _getStorageDatabasePath(const std::string& dataFolder) {
    return storeFolder(dataFolder) + "/storage.db";
}

std::string _getTempStoragePath(const std::string& dataFolder) {
    return storeFolder(dataFolder) + "/tmp";
}

std::string _getLockerStoragePath(const std::string& dataFolder) {
    return storeFolder(dataFolder) + "/locker";
}
}  // namespace pl::ref
