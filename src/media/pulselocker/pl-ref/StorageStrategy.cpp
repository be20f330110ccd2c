/*
 * Keeps JSON objects and named streams in three SQLite files seen through one connection: the user
 * file is main, with content and storage attached beside it. Objects go through a collection
 * chosen by type name and made on first use. A stream is a plain file on disk plus an index row in
 * storage.files, and the methods here keep the two in step. One recursive mutex guards the
 * connection, as methods call each other with it held: _createStream prunes, and pruning calls
 * _removeStream. The constructor attaches the files and upgrades their schemas before other calls
 * can come.
 */
#include "media/pulselocker/pl-ref/StorageStrategy.h"

#include "media/pulselocker/pl-ref/StorePaths.h"
#include "media/pulselocker/pl-ref/StoreRecovery.h"
#include "media/pulselocker/pl-ref/StoreSchema.h"
#include "media/pulselocker/pl-ref/sql/CollectionSupport.h"
#include "media/pulselocker/pl-ref/sql/ContentQueryCollections.h"
#include "media/pulselocker/pl-ref/sql/Transaction.h"
#include "media/pulselocker/pl-ref/sql/UserQueryCollections.h"
#include "media/pulselocker/pl/StorageErrors.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

namespace pl::ref {
namespace {
// user.db keeps the sign-in token: the folder is the user's alone and the file is
// made 0600 before SQLite first opens it (its journals take the file's mode).
std::string privateUserDatabase(const std::string& dataFolder) {
    std::string folder = _getAppDataPath(dataFolder);
    ::chmod(folder.c_str(), 0700);
    std::string path = _getUserDatabasePath(dataFolder);
    // The mode here counts only for a file this call makes; the chmod below sets it on one that
    // was already there. There is no O_TRUNC, so an existing database keeps its content.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    ::chmod(path.c_str(), 0600);
    return path;
}

void attach(sql::Database& database, const std::string& path, const char* sql) {
    // The path is bound as a value, so a quote in a folder name cannot break the statement.
    sql::PreparedStatement attachStatement(database, sql);
    attachStatement.execute(path);
}

using CollectionFactory = std::function<std::shared_ptr<sql::QueryCollection>(sql::Database&)>;

template <typename Collection>
CollectionFactory single() {
    return [](sql::Database& database) { return std::make_shared<Collection>(database); };
}

CollectionFactory userLink(const char* second) {
    // The lambda keeps the bare pointer, and the factories live as long as the program: pass
    // string literals only.
    return [second](sql::Database& database) {
        return std::make_shared<sql::DualIdQueryCollection>(database, "user", second);
    };
}

// Object type names, compared as exact text, and the collection that keeps each.
const std::map<std::string, CollectionFactory>& collectionFactories() {
    static const std::map<std::string, CollectionFactory> factories = {
        {"artist", single<sql::ArtistQueryCollection>()},
        {"label", single<sql::LabelQueryCollection>()},
        {"lockerSong", single<sql::LockerQueryCollection>()},
        {"playEvent", single<sql::PlayEventQueryCollection>()},
        {"playlist", single<sql::PlaylistQueryCollection>()},
        {"playlistSong", single<sql::PlaylistSongQueryCollection>()},
        {"release", single<sql::ReleaseQueryCollection>()},
        {"song", single<sql::SongQueryCollection>()},
        {"user", single<sql::UserQueryCollection>()},
        {"userArtist", userLink("artist")},
        {"userLabel", userLink("label")},
        {"userPlaylist", single<sql::UserPlaylistQueryCollection>()},
        {"userRelease", userLink("release")},
        {"userSong", userLink("song")},
    };
    return factories;
}

// Codes carried by the errors thrown below. 2 and 3 both mean a stream cannot be opened for
// reading: 2 when the index has no row for it, 3 when the row is there but the file does not open.
constexpr int kUnknownType = 1;
constexpr int kNotIndexed = 2;
constexpr int kFileGone = 3;
constexpr int kBadStreamName = 4;
constexpr int kFileNotCreated = 5;

// Accepts a single path component. The leading dot rules out "." and ".." along with hidden files,
// the slash rules out other folders, and a zero byte would cut the path short at c_str(), so that
// another file than the named one would be opened.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

const std::string& checkedStreamName(const std::string& name) {
    if (!isPlainFileName(name)) throw storage::StorageError(kBadStreamName, "Invalid stream name '" + name + "'.");
    return name;
}

bool mainHasTable(sql::Database& database, const std::string& table) {
    // The main prefix asks about the user file alone; a table of the same name in content or
    // storage does not count.
    auto statement = database.prepare("SELECT count(*) FROM main.sqlite_master WHERE type = 'table' AND name = ?");
    statement->execute(table);
    return statement->column<int>(0) > 0;
}
}  // namespace

StorageStrategy::StorageStrategy(const std::string& dataFolder)
    : dataFolder_(dataFolder), database_(privateUserDatabase(dataFolder)) {
    // Both files must be attached before _upgrade, which reads their versions under the names
    // content and storage.
    attach(database_, _getContentDatabasePath(dataFolder_), "ATTACH DATABASE ? AS content");
    attach(database_, _getStorageDatabasePath(dataFolder_), "ATTACH DATABASE ? AS storage");
    _upgrade();
}

StorageStrategy::~StorageStrategy() = default;

namespace {
// The columns of a table, as the connection's schema of that name knows them; none for a
// table it does not have or cannot read.
std::vector<std::string> columnsOf(sqlite3* db, const std::string& schema, const std::string& table) {
    std::vector<std::string> columns;
    sqlite3_stmt* info = nullptr;
    const std::string sql = "PRAGMA \"" + schema + "\".table_info(\"" + table + "\")";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &info, nullptr) == SQLITE_OK)
        while (sqlite3_step(info) == SQLITE_ROW)
            columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(info, 1)));
    // Finalizing null does nothing, so a failed prepare needs no branch of its own.
    sqlite3_finalize(info);
    return columns;
}

// The tables of the schema in the order they were made: a table comes after those it refers to.
std::vector<std::string> tablesOf(sqlite3* db, const std::string& schema) {
    std::vector<std::string> tables;
    sqlite3_stmt* list = nullptr;
    // SQLite's own tables, such as sqlite_sequence, are left out: they cannot be filled like
    // ordinary ones.
    const std::string sql = "SELECT name FROM \"" + schema +
                            "\".sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &list, nullptr) == SQLITE_OK)
        while (sqlite3_step(list) == SQLITE_ROW)
            tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
    sqlite3_finalize(list);
    return tables;
}

long long copyReadableRows(sqlite3* from, sqlite3* to, const std::string& schema, const std::string& table) {
    // Names come from this store's own schema; the damaged file only says which it has.
    const std::vector<std::string> ours = columnsOf(to, schema, table);
    const std::vector<std::string> theirs = columnsOf(from, "main", table);
    std::string names, marks;
    for (const std::string& column : ours) {
        // Only columns both sides have are copied; the others get their default in the new row. If
        // ours are id, name and added and theirs are id and name, the lists become "id", "name"
        // and ?, ?.
        if (std::find(theirs.begin(), theirs.end(), column) == theirs.end()) continue;
        names += (names.empty() ? "\"" : ", \"") + column + "\"";
        marks += marks.empty() ? "?" : ", ?";
    }
    // Nothing in common, which is also how a table missing from the damaged file shows.
    if (names.empty()) return 0;
    sqlite3_stmt* read = nullptr;
    sqlite3_stmt* write = nullptr;
    long long copied = 0;
    const std::string select = "SELECT " + names + " FROM main.\"" + table + "\"";
    // OR IGNORE skips a row that breaks a uniqueness or NOT NULL rule, so one bad or already
    // present row does not stop the others.
    const std::string insert =
        "INSERT OR IGNORE INTO \"" + schema + "\".\"" + table + "\" (" + names + ") VALUES (" + marks + ")";
    if (sqlite3_prepare_v2(from, select.c_str(), -1, &read, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(to, insert.c_str(), -1, &write, nullptr) == SQLITE_OK) {
        const int count = sqlite3_column_count(read);
        // The first row that cannot be read ends the table: what follows it is lost.
        while (sqlite3_step(read) == SQLITE_ROW) {
            // Parameters count from 1, result columns from 0. Binding whole values keeps each
            // one's type, blobs and nulls included.
            for (int i = 0; i < count; ++i)
                sqlite3_bind_value(write, i + 1, sqlite3_column_value(read, i));
            // A skipped row also ends in SQLITE_DONE, so the change count decides whether it was
            // really added.
            if (sqlite3_step(write) == SQLITE_DONE && sqlite3_changes(to) > 0) ++copied;
            // A statement must be reset before it can be bound again for the next row.
            sqlite3_reset(write);
            sqlite3_clear_bindings(write);
        }
    }
    sqlite3_finalize(read);
    sqlite3_finalize(write);
    return copied;
}
}  // namespace

long long StorageStrategy::_salvage(const DamagedStoreFile& damaged) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    sqlite3* from = nullptr;
    long long copied = 0;
    // A file cut short announces more pages than it has; SQLite reads what is there only with
    // its schema marked writable (the connection is read-only all the same).
    if (sqlite3_open_v2(damaged.movedTo.c_str(), &from, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_exec(from, "PRAGMA writable_schema = ON", nullptr, nullptr, nullptr) == SQLITE_OK) {
        // One transaction for all tables, so rows are not committed one at a time. It takes the
        // mutex a second time, which the recursive mutex allows.
        Batch batch(*this);
        for (const std::string& table : tablesOf(database_.handle(), damaged.schema))
            copied += copyReadableRows(from, database_.handle(), damaged.schema, table);
        batch.commit();
    }
    // Also runs after a failed open, which can still leave a handle to close; closing null does
    // nothing.
    sqlite3_close(from);
    return copied;
}

bool StorageStrategy::_userStoreReadsWhole() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return !quickCheckFindsDamage(database_.handle());
}

// The mutex is held for as long as the object lives, not just for one statement, so calls from
// other threads that need it wait and cannot slip their statements into this transaction.
StorageStrategy::Batch::Batch(StorageStrategy& store) : lock_(store.mutex_), transaction_(store.database_) {
    transaction_.begin();
}

std::unique_ptr<pl::StorageStrategy::Group> StorageStrategy::_beginGroup() {
    class BatchGroup : public Group {
    public:
        explicit BatchGroup(StorageStrategy& store) : batch(store) {}
        void commit() override { batch.commit(); }

    private:
        Batch batch;
    };
    // The caller holds the store's mutex until it lets go of this object, and must do so on the
    // thread that began the group, as a mutex is unlocked by the thread that locked it.
    return std::make_unique<BatchGroup>(*this);
}

// May add to collections_, so callers hold mutex_. The type must match a factory name exactly:
// "Song" is not "song" and throws.
sql::QueryCollection& StorageStrategy::collection(const std::string& type) {
    auto found = collections_.find(type);
    if (found != collections_.end()) return *found->second;
    auto factory = collectionFactories().find(type);
    if (factory == collectionFactories().end())
        throw storage::StorageError(kUnknownType, "Unknown content type '" + type + "'");
    return *collections_.emplace(type, factory->second(database_)).first->second;
}

void StorageStrategy::_save(const JSONNode& object) {
    std::lock_guard lock(mutex_);
    // The object names its own type; an unknown one throws before anything is written.
    collection(object.textAt("__pl_type__")).save(object);
}

// A fetch reads many statements; one read transaction takes the files' locks once
// for all of them (each statement on its own locks and checks three files) and
// reads one consistent state.
template <typename Fetch>
auto StorageStrategy::reading(Fetch&& fetch) {
    std::lock_guard lock(mutex_);
    sql::Transaction read(database_);
    read.begin();
    // If fetch throws, for an unknown type for instance, the commit below is not reached.
    auto result = fetch();
    read.commit();
    return result;
}

JSONNode StorageStrategy::_fetch(const std::string& type, long long id) {
    return reading([&] { return collection(type).fetch(id, false); });
}

std::vector<JSONNode> StorageStrategy::_fetch(const std::string& type, const std::string& key,
                                              const std::string& value) {
    return reading([&] { return collection(type).fetch(key, value, false); });
}

std::vector<JSONNode> StorageStrategy::_fetch(const std::string& type, const std::string& key, long long value) {
    return reading([&] { return collection(type).fetch(key, value, false); });
}

void StorageStrategy::_remove(const std::string& type, long long id) {
    std::lock_guard lock(mutex_);
    collection(type).remove(id);
}

void StorageStrategy::_remove(const std::string& type, const JSONNode& object) {
    std::lock_guard lock(mutex_);
    collection(type).remove(object);
}

std::string StorageStrategy::streamPath(const std::string& name, Permanence permanence) const {
    std::string folder =
        permanence == Temporary ? _getTempStoragePath(dataFolder_) : _getLockerStoragePath(dataFolder_);
    // The name check sits where the path is built, so a caller gets either a path inside the
    // chosen folder or an exception.
    return folder + "/" + checkedStreamName(name);
}

std::shared_ptr<std::istream> StorageStrategy::_openStream(const std::string& name, Permanence permanence) {
    std::lock_guard lock(mutex_);
    std::string path = streamPath(name, permanence);
    long long fileId = 0;
    {
        // The row is looked up under name and permanence together: a temporary stream is not found
        // as a locker one. The block ends the statement before the same table is written below.
        auto find = database_.prepare("SELECT file_id FROM storage.files WHERE file_name = ? AND is_temp = ?");
        if (!find->execute(name, permanence == Temporary))
            throw storage::NotFoundError(kNotIndexed, "No file found named '" + name + "'.");
        fileId = find->column<long long>(0);
    }
    auto stream = _openFileForRead(path);
    if (!stream || !stream->good()) {
        // The index promised a file that does not open. The row goes first, so the next call
        // reports the stream as not indexed.
        database_.prepare("DELETE FROM storage.files WHERE file_id = ?")->execute(fileId);
        throw storage::NotFoundError(kFileGone, "File named '" + name + "' was removed.");
    }
    // This date is what _pruneTempCache sorts by, so a stream that is read stays in the cache
    // longer than one left alone.
    database_.prepare("UPDATE storage.files   SET last_accessed_date = CURRENT_TIMESTAMP WHERE file_id = ?")
        ->execute(fileId);
    return stream;
}

std::shared_ptr<std::iostream> StorageStrategy::_createStream(const std::string& name, Permanence permanence) {
    std::lock_guard lock(mutex_);
    // Cleared so that the message below cannot give the reason of some earlier failure.
    errno = 0;
    auto stream = _openFileForWrite(streamPath(name, permanence));
    // Indexing a file that does not exist would let a download "succeed" into nothing.
    if (!stream || !stream->good())
        throw storage::StorageError(kFileNotCreated, "Unable to create file named '" + name + "'" +
                                                         (errno ? std::string(": ") + std::strerror(errno) : "") + ".");
    database_
        .prepare(
            "INSERT INTO storage.files ( file_name, is_temp, last_accessed_date, created_date ) VALUES ( ?, ?, "
            "CURRENT_TIMESTAMP, CURRENT_TIMESTAMP )")
        ->execute(name, permanence == Temporary);
    // The new name is passed along so that pruning cannot pick the file just made.
    if (permanence == Temporary) _pruneTempCache(name);
    return stream;
}

void StorageStrategy::_pruneTempCache(const std::string& created) {
    sql::Transaction transaction(database_);
    transaction.begin();
    std::vector<std::string> names;
    {
        // Times have whole seconds: among files of one second the later made stay, so a stream
        // another thread has just made is not taken before it is opened.
        auto oldest = database_.prepare(
            "SELECT file_name FROM storage.files WHERE is_temp = 1 AND file_name <> ?1 ORDER BY last_accessed_date "
            "DESC, created_date DESC, file_id DESC LIMIT 10 OFFSET 49");
        // The new file is left out of the list and the 49 latest others are skipped, so 50 stay.
        // With 53 temporary rows, 52 are sorted and 3 go; one call removes at most 10, and a
        // longer backlog shrinks over several calls.
        oldest->bind(1, created);
        while (oldest->step())
            names.push_back(oldest->column<std::string>(0));
    }
    // Deleting waits until the names are collected and the SELECT is gone, so the rows it walks do
    // not change under it.
    for (const std::string& name : names) {
        // _removeStream throws on a name that is not plain, which would end the pruning at that
        // row.
        if (isPlainFileName(name)) {
            _removeStream(name, Temporary);
        } else {
            // Never a path: such a row can only be dropped from the index.
            database_.prepare("DELETE FROM storage.files WHERE file_name = ? AND is_temp = 1")->execute(name);
        }
    }
    transaction.commit();
}

void StorageStrategy::_removeStream(const std::string& name, Permanence permanence) {
    std::lock_guard lock(mutex_);
    // Built first because it checks the name: a bad one throws before the row is deleted.
    std::string path = streamPath(name, permanence);
    database_.prepare("DELETE FROM storage.files WHERE file_name = ? AND is_temp = ?")
        ->execute(name, permanence == Temporary);
    // The row goes before the file. Should the file stay behind, _openStream refuses it for want
    // of a row, and _removeTemporaryStreams still finds it if it is a temporary one.
    _removeFile(path);
}

void StorageStrategy::_removeTemporaryStreams() {
    std::lock_guard lock(mutex_);
    database_.prepare("DELETE FROM storage.files WHERE is_temp = 1")->execute();
    std::error_code error;
    // Walks the folder, not the index, so files without a row go too. A folder that cannot be
    // opened gives an empty loop instead of an exception. is_regular_file follows links, hence the
    // second test: a link to a file is left alone.
    for (const auto& entry : std::filesystem::directory_iterator(_getTempStoragePath(dataFolder_), error))
        if (entry.is_regular_file(error) && !entry.is_symlink(error)) _removeFile(entry.path().string());
}

bool StorageStrategy::_streamExists(const std::string& name, Permanence permanence) {
    // Answers false where streamPath would throw.
    if (!isPlainFileName(name)) return false;
    struct stat info {};
    // Looks at the disk alone: a file without an index row exists here, yet _openStream will not
    // open it.
    return ::stat(streamPath(name, permanence).c_str(), &info) == 0;
}

void StorageStrategy::_upgrade() {
    sql::Transaction transaction(database_);
    transaction.begin();
    // A new file, version 0, gets the current schema at once. An older one enters at its version
    // and falls through the later steps: from 1 it runs 1 to 2, 2 to 3 and 3 to 4. Nothing here
    // writes user_version, so the scripts must, or the same step would run again at the next
    // start.
    switch (database_.get<int>("PRAGMA content.user_version")) {
        case 0:
            database_.execute(schema::contentCreation());
            break;
        case 1:
            // The two flags are read from the user file, which is still as it was found: its own
            // steps come further down. Keep that order.
            database_.execute(
                schema::contentStep1To2(mainHasTable(database_, "playlists"), mainHasTable(database_, "locker_songs")));
            [[fallthrough]];
        case 2:
            database_.execute(schema::contentStep2To3());
            [[fallthrough]];
        case 3:
            database_.execute(schema::contentStep3To4());
            break;
        // Version 4, and anything newer, is left as it is.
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
    // One transaction spans the steps of all three files, so an exception in a late step leaves
    // the earlier ones uncommitted as well.
    transaction.commit();

    // VACUUM cannot run inside a transaction, so it follows the commit. Without a schema name it
    // rebuilds main alone; the other two files are opened on connections of their own, which needs
    // this one to have let go of its locks.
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
