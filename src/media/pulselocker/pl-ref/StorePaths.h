#pragma once
// Where the streaming-service store keeps its files: the folder "Pulselocker" in
// the per-user data folder, holding user.db, content.db, storage.db and the media
// folders tmp and locker. The data folder is the caller's (the program passes its
// own; tests pass a temporary one). Every function first makes the store folder
// (mode 0700: user.db holds the sign-in) and the two media folders where missing.
// A folder that cannot be made raises pl::storage::StorageError.

#include <string>

namespace pl::ref {
std::string _getAppDataPath(const std::string& dataFolder);
std::string _getUserDatabasePath(const std::string& dataFolder);
std::string _getContentDatabasePath(const std::string& dataFolder);
std::string _getStorageDatabasePath(const std::string& dataFolder);
std::string _getTempStoragePath(const std::string& dataFolder);
std::string _getLockerStoragePath(const std::string& dataFolder);
}  // namespace pl::ref
