#pragma once
// The streaming-service store: the SQLite files of the store folder opened as one
// connection (user.db main, content.db and storage.db attached), brought to the
// current schema on every construction. Every operation holds the recursive mutex.

#include "pl-ref/sql/Database.h"

#include <mutex>
#include <string>

namespace pl::ref {
class StorageStrategy {
public:
    // dataFolder: the per-user data folder; the store lives in its "Pulselocker"
    // folder. Raises the SQL layer's errors when a file cannot be opened or upgraded.
    explicit StorageStrategy(const std::string& dataFolder);
    virtual ~StorageStrategy();
    StorageStrategy(const StorageStrategy&) = delete;
    StorageStrategy& operator=(const StorageStrategy&) = delete;

protected:
    void _upgrade();
    void _upgradeUserV1();

    std::recursive_mutex mutex_;
    std::string dataFolder_;
    sql::Database database_;
};
}  // namespace pl::ref
