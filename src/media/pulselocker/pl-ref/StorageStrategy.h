#pragma once
// The streaming-service store: records in the SQLite files of the store folder,
// opened as one connection (user.db main, content.db and storage.db attached) and
// brought to the current schema on every construction; media as files in the
// store's "tmp" (temporary, pruned to the 50 most recently used) and "locker"
// (permanent) folders, indexed in storage.files.
//
// Every record and stream operation except _streamExists holds one recursive
// mutex from start to end; the streams handed out are not guarded. A top-level
// save commits (and syncs) on its own; a Batch groups many into one commit.

#include "media/pulselocker/pl-ref/StoreRecovery.h"
#include "media/pulselocker/pl-ref/sql/Database.h"
#include "media/pulselocker/pl-ref/sql/QueryCollection.h"
#include "media/pulselocker/pl-ref/sql/Transaction.h"
#include "media/pulselocker/pl/StorageStrategy.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace pl::ref {
class StorageStrategy : public pl::StorageStrategy {
public:
    // dataFolder: the per-user data folder; the store lives in its "Pulselocker"
    // folder. Raises the SQL layer's errors when a file cannot be opened or upgraded.
    explicit StorageStrategy(const std::string& dataFolder);
    ~StorageStrategy() override;
    StorageStrategy(const StorageStrategy&) = delete;
    StorageStrategy& operator=(const StorageStrategy&) = delete;

    // Unknown type names raise pl::storage::StorageError 1.
    void _save(const JSONNode& object) override;
    JSONNode _fetch(const std::string& type, long long id) override;
    std::vector<JSONNode> _fetch(const std::string& type, const std::string& key, const std::string& value) override;
    std::vector<JSONNode> _fetch(const std::string& type, const std::string& key, long long value) override;
    void _remove(const std::string& type, long long id) override;
    void _remove(const std::string& type, const JSONNode& object) override;

    // Stream names are plain file names: empty names, names with "/" and names
    // beginning with "." raise StorageError 4.
    // NotFoundError 2 for a stream never indexed, 3 (and the index row dropped) for
    // an indexed stream whose file is gone.
    std::shared_ptr<std::istream> _openStream(const std::string& name, Permanence permanence) override;
    // A file that cannot be created raises StorageError 5 and is not indexed.
    std::shared_ptr<std::iostream> _createStream(const std::string& name, Permanence permanence) override;
    void _removeStream(const std::string& name, Permanence permanence) override;
    // A look at the folder only: no lock, no index.
    bool _streamExists(const std::string& name, Permanence permanence) override;
    // Deletes every temporary stream (streamed songs are not kept past the program's run),
    // also files of the temporary folder an earlier run left without an index row.
    void _removeTemporaryStreams();

    std::unique_ptr<Group> _beginGroup() override;

    // Copies into this store, table by table, the rows of a damaged store file that can still
    // be read (each table up to the first row that cannot), under the columns both know;
    // returns how many. The damaged file is only read.
    long long _salvage(const DamagedStoreFile& damaged);
    // SQLite's quick check of user.db passes.
    bool _userStoreReadsWhole();

    // Many operations committed as one: holds the store's mutex and one savepoint
    // from construction to commit; destroyed uncommitted, it undoes them all.
    class Batch {
    public:
        explicit Batch(StorageStrategy& store);
        void commit() { transaction_.commit(); }

    private:
        std::unique_lock<std::recursive_mutex> lock_;
        sql::Transaction transaction_;
    };

protected:
    void _upgrade();
    void _upgradeUserV1();
    // Dates have whole seconds: the stream just created is kept out of the choice,
    // or a burst of downloads could prune the file being written.
    void _pruneTempCache(const std::string& created);

    sql::QueryCollection& collection(const std::string& type);
    template <typename Fetch>
    auto reading(Fetch&& fetch);
    std::string streamPath(const std::string& name, Permanence permanence) const;

    std::recursive_mutex mutex_;
    std::string dataFolder_;
    sql::Database database_;
    std::map<std::string, std::shared_ptr<sql::QueryCollection>> collections_;
};
}  // namespace pl::ref
