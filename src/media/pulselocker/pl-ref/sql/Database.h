#pragma once
// One SQLite connection of the streaming-service store with its cache of
// prepared statements. Takes no lock: the storage strategy serialises every
// call. Handles from prepare() must not outlive the Database.

#include "media/pulselocker/pl-ref/sql/PreparedStatement.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace pl::ref::sql {
class Database {
public:
    using Row = std::vector<std::string>;
    using Rows = std::vector<Row>;

    // How long a statement waits for another connection's lock before it fails.
    static constexpr int kBusyWaitMs = 1000;

    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs every statement of the text; the rows they produce, NULL as "".
    Rows execute(const std::string& sql);

    template <typename T>
    T get(const std::string& sql);

    // The cached statement for this text; releasing the last handle resets it.
    std::shared_ptr<PreparedStatement> prepare(const std::string& sql);

    sqlite3* handle() const { return db_; }

private:
    struct CacheEntry {
        std::unique_ptr<PreparedStatement> statement;
        std::weak_ptr<PreparedStatement> handle;
    };

    sqlite3* db_ = nullptr;
    // Keyed by the text itself, so two texts can never share a statement.
    std::map<std::string, CacheEntry> cache_;
};

template <>
int Database::get<int>(const std::string& sql);
}  // namespace pl::ref::sql
