/*
 * Decides which database files are damaged and renames those out of the store's way.
 * setAsideDamagedStoreFiles walks the files, readsWhole opens each on a connection of its own, and
 * quickCheckFindsDamage gives the verdict, also for a connection the caller has open. The returned
 * list tells where each damaged file went.
 */
#include "media/pulselocker/pl-ref/StoreRecovery.h"

#include "media/pulselocker/pl-ref/StorePaths.h"
#include "media/pulselocker/pl/StorageErrors.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace pl::ref {
namespace {
constexpr int kNotMovedAside = 7;

// A lock held elsewhere has this long to clear; after that the result is a busy code, which
// damageCode does not count as damage.
constexpr int kBusyWaitMs = 2000;

bool damageCode(int code) {
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// SQLite's quick check finds what a read would meet: pages cut off, a header that is no
// database's.
bool readsWhole(const std::string& path) {
    sqlite3* db = nullptr;
    // Read-only, so the check cannot create or change the file. SQLite may hand out a handle even
    // when opening fails, hence the close on both paths.
    const int opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (opened == SQLITE_OK) sqlite3_busy_timeout(db, kBusyWaitMs);
    const bool damaged = opened == SQLITE_OK ? quickCheckFindsDamage(db) : damageCode(opened);
    sqlite3_close(db);
    return !damaged;
}

std::string utcStamp() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    char text[32];
    gmtime_r(&now, &utc);
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
    return text;
}

void moveAside(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0)
        throw storage::StorageError(kNotMovedAside, "Unable to move the damaged store file '" + from +
                                                        "' aside: " + std::strerror(errno) + ".");
}
}  // namespace

bool quickCheckFindsDamage(sqlite3* db) {
    sqlite3_stmt* check = nullptr;
    int code = sqlite3_prepare_v2(db, "PRAGMA main.quick_check", -1, &check, nullptr);
    bool damaged = damageCode(code);
    if (code == SQLITE_OK) {
        code = sqlite3_step(check);
        if (code == SQLITE_ROW) {
            // A sound file gives exactly one row, "ok"; other text, or a further row, describes a
            // problem.
            const unsigned char* verdict = sqlite3_column_text(check, 0);
            damaged = !verdict || std::strcmp(reinterpret_cast<const char*>(verdict), "ok") != 0 ||
                      sqlite3_step(check) != SQLITE_DONE;
        } else {
            // Extended codes carry the primary code in the low byte: 267 & 0xff is 11,
            // SQLITE_CORRUPT.
            damaged = damageCode(sqlite3_extended_errcode(db) & 0xff);
        }
    }
    sqlite3_finalize(check);
    return damaged;
}

std::vector<DamagedStoreFile> setAsideDamagedStoreFiles(const std::string& dataFolder, bool all) {
    const struct {
        std::string path;
        const char* schema;
    } files[] = {{_getUserDatabasePath(dataFolder), "main"},
                 {_getContentDatabasePath(dataFolder), "content"},
                 {_getStorageDatabasePath(dataFolder), "storage"}};
    std::vector<DamagedStoreFile> damaged;
    const std::string stamp = utcStamp();
    for (const auto& file : files) {
        // With an error code these calls do not throw: a failed exists counts as no file, and a
        // failed file_size is not 0, so readsWhole decides.
        std::error_code error;
        // A file not made yet, or made empty for its mode, is a new store's.
        if (!std::filesystem::exists(file.path, error) || std::filesystem::file_size(file.path, error) == 0 ||
            readsWhole(file.path)) {
            if (!all) break;
            continue;
        }
        // Journals get their suffix after the new name, since SQLite finds them by the database's
        // name plus that suffix.
        const std::string movedTo = file.path + ".damaged-" + stamp;
        moveAside(file.path, movedTo);
        // A journal left beside the file belongs to it, not to the new store.
        for (const char* journal : {"-journal", "-wal", "-shm"})
            if (std::filesystem::exists(file.path + journal, error)) moveAside(file.path + journal, movedTo + journal);
        damaged.push_back({movedTo, file.schema});
        if (!all) break;
    }
    return damaged;
}
}  // namespace pl::ref
