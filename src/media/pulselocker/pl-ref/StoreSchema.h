#pragma once
// The SQL that makes and upgrades the store's three files: the creation scripts
// of each file's current version and the steps that bring older files forward.
// Each is one text of several statements for Database::execute; the store runs
// them inside its upgrade transaction (StorageStrategy::_upgrade).
//
// Foreign keys stay unenforced: the pragma that would turn them on does nothing
// inside a transaction, and with them on, replacing a label or release row would
// cascade into deleting that label's or release's songs.

#include <string>

namespace pl::ref::schema {
constexpr int kContentVersion = 5;
constexpr int kStorageVersion = 1;
constexpr int kUserVersion = 5;

std::string contentCreation();
std::string storageCreation();
std::string userCreation();

// Content steps; step one to two also empties the user file's playlists and
// locker songs when those tables exist (mainHasPlaylists, mainHasLockerSongs).
std::string contentStep1To2(bool mainHasPlaylists, bool mainHasLockerSongs);
std::string contentStep2To3();
std::string contentStep3To4();

std::string userStep1To2();
std::string userStep2To3();
}  // namespace pl::ref::schema
