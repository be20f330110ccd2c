/*
 * Opens three SQLite files as one connection and brings each to the current schema by its own
 * user_version. The constructor settles the folder and file modes before database_ opens user.db,
 * then attaches the other two, because the upgrade names them by their schema names. All schema
 * steps share one transaction; compaction follows it.
 */
#include "pl-ref/StorageStrategy.h"

#include "pl-ref/StorePaths.h"
#include "pl-ref/StoreSchema.h"
#include "pl-ref/sql/Transaction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pl::ref {
namespace {
// user.db keeps the sign-in token: the folder is the user's alone and the file is
// made 0600 before SQLite first opens it (its journals take the file's mode).
std::string privateUserDatabase(const std::string& dataFolder) {
    std::string folder = _getAppDataPath(dataFolder);
    ::chmod(folder.c_str(), 0700);
    std::string path = _getUserDatabasePath(dataFolder);
    // Without O_TRUNC an existing database keeps its contents. The mode given here applies only to
    // a file being created, so the chmod below is what tightens an older one.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    ::chmod(path.c_str(), 0600);
    return path;
}

void attach(sql::Database& database, const std::string& path, const char* sql) {
    sql::PreparedStatement attachStatement(database, sql);
    attachStatement.execute(path);
}

bool mainHasTable(sql::Database& database, const std::string& table) {
    auto statement = database.prepare("SELECT count(*) FROM main.sqlite_master WHERE type = 'table' AND name = ?");
    statement->execute(table);
    return statement->column<int>(0) > 0;
}
}  // namespace

StorageStrategy::StorageStrategy(const std::string& dataFolder)
    : dataFolder_(dataFolder), database_(privateUserDatabase(dataFolder)) {
    attach(database_, _getContentDatabasePath(dataFolder_), "ATTACH DATABASE ? AS content");
    attach(database_, _getStorageDatabasePath(dataFolder_), "ATTACH DATABASE ? AS storage");
    _upgrade();
}

StorageStrategy::~StorageStrategy() = default;

void StorageStrategy::_upgrade() {
    sql::Transaction transaction(database_);
    transaction.begin();
    // A new file reports version 0 and gets the full schema at once. Older ones fall through the
    // remaining steps: version 2 runs 2 to 3, then 3 to 4. A higher version is left as it is.
    switch (database_.get<int>("PRAGMA content.user_version")) {
        case 0:
            database_.execute(schema::contentCreation());
            break;
        case 1:
            // This step depends on tables still present in user.db, so it must run before the
            // user.db steps below.
            database_.execute(
                schema::contentStep1To2(mainHasTable(database_, "playlists"), mainHasTable(database_, "locker_songs")));
            [[fallthrough]];
        case 2:
            database_.execute(schema::contentStep2To3());
            [[fallthrough]];
        case 3:
            database_.execute(schema::contentStep3To4());
            break;
        default:
            break;
    }
    if (database_.get<int>("PRAGMA storage.user_version") == 0) database_.execute(schema::storageCreation());
    switch (database_.get<int>("PRAGMA user_version")) {
        case 0:
            database_.execute(schema::userCreation());
            break;
        case 1:
            _upgradeUserV1();
            [[fallthrough]];
        case 2:
            database_.execute(schema::userStep2To3());
            break;
        default:
            break;
    }
    transaction.commit();

    // SQLite refuses VACUUM inside a transaction, hence after the commit. Without a schema name it
    // compacts only the main file, so the attached ones are opened separately.
    database_.execute("VACUUM");
    for (const std::string& path : {_getContentDatabasePath(dataFolder_), _getStorageDatabasePath(dataFolder_)}) {
        sql::Database other(path);
        other.execute("VACUUM");
    }
}

void StorageStrategy::_upgradeUserV1() {
    database_.execute(schema::userStep1To2());
}
}  // namespace pl::ref
