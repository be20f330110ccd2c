/*
 * Opens the SQLite connection, runs plain SQL text and hands out cached prepared statements. The
 * cache owns each statement for the life of the connection, while callers hold shared handles
 * whose release only resets it. SQLite failures become exceptions carrying the extended error code
 * and message.
 */
#include "media/pulselocker/pl-ref/sql/Database.h"

#include <sqlite3.h>

#include <charconv>
#include <stdexcept>
#include <typeinfo>

namespace pl::ref::sql {
Database::Database(const std::string& path) {
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still leave a handle that holds the error details, so code and message
        // are read before it is closed. Without a handle, rc is all there is.
        int64_t code = db_ ? sqlite3_extended_errcode(db_) : rc;
        std::string message = sqliteMessageHead(db_) + "Failed to create database " + path;
        sqlite3_close(db_);
        db_ = nullptr;
        throw SQLError(code, message);
    }
    sqlite3_extended_result_codes(db_, 1);
    // A reader elsewhere (a copy being made, a look from outside) delays a commit briefly
    // rather than failing it.
    sqlite3_busy_timeout(db_, kBusyWaitMs);
}

Database::~Database() {
    // Statements must be finalized first: sqlite3_close refuses to close a connection that still
    // has any.
    cache_.clear();
    sqlite3_close(db_);
}

namespace {
// Called by sqlite3_exec once per row; returning anything but 0 would abort the run.
int collectRow(void* context, int columns, char** values, char**) {
    auto* rows = static_cast<Database::Rows*>(context);
    Database::Row row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i)
        row.emplace_back(values[i] ? values[i] : "");
    rows->push_back(std::move(row));
    return 0;
}
}  // namespace

Database::Rows Database::execute(const std::string& sql) {
    Rows rows;
    char* error = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), collectRow, &rows, &error);
    // The text is not used, since the message is built from the connection, but sqlite3_exec
    // allocated it and it must be freed.
    sqlite3_free(error);
    if (rc != SQLITE_OK)
        throw ExecutionError(sqlite3_extended_errcode(db_),
                             sqliteMessageHead(db_) + "Failed to execute '" + sql + "'.");
    return rows;
}

template <>
int Database::get<int>(const std::string& sql) {
    try {
        Rows rows = execute(sql);
        if (rows.empty() || rows.front().empty()) throw ExecutionError(1, "No value returned.");
        const std::string& text = rows.front().front();
        int value = 0;
        // The whole text must be a number: "12" gives 12, while "12a" stops at the "a" and is
        // rejected, as is a NULL read as "".
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size() || text.empty())
            throw std::invalid_argument("not a decimal integer: " + text);
        return value;
    } catch (const std::exception& e) {
        throw ExecutionError(sqlite3_extended_errcode(db_),
                             sqliteMessageHead(db_) + "Unable to retrieve int value(" + typeid(e).name() + ").");
    } catch (const pl::Error& e) {
        throw ExecutionError(sqlite3_extended_errcode(db_),
                             sqliteMessageHead(db_) + "Unable to retrieve int value(" + typeid(e).name() + ").");
    }
}

// While a handle for the same text is live, the same statement is returned, sharing its bindings
// and row position. Finish with one use before preparing that text again.
std::shared_ptr<PreparedStatement> Database::prepare(const std::string& sql) {
    auto found = cache_.find(sql);
    if (found == cache_.end()) {
        auto statement = std::make_unique<PreparedStatement>(*this, sql);
        found = cache_.emplace(sql, CacheEntry{std::move(statement), {}}).first;
    }
    CacheEntry& entry = found->second;
    if (auto live = entry.handle.lock()) return live;
    // The deleter resets rather than deletes, because the cache entry keeps ownership.
    std::shared_ptr<PreparedStatement> handle(entry.statement.get(), [](PreparedStatement* s) { s->reset(); });
    entry.handle = handle;
    return handle;
}
}  // namespace pl::ref::sql
