#pragma once
// The failures of the store's SQLite layer. Catching pl::Error sees every store
// failure; catching SQLError sees every failure of this layer.

#include "media/pulselocker/pl/Error.h"

#include <string>

struct sqlite3;

namespace pl::ref::sql {
class SQLError : public virtual pl::Error {
public:
    SQLError(int64_t code, const std::string& message);
    ~SQLError() override;

protected:
    SQLError() = default;
};

class ExecutionError : public virtual SQLError {
public:
    ExecutionError(int64_t code, const std::string& message);
    ~ExecutionError() override;
};

class TransactionError : public virtual SQLError {
public:
    TransactionError(int64_t code, const std::string& message);
    ~TransactionError() override;
};

class PreparedStatementError : public virtual SQLError {
public:
    PreparedStatementError(int64_t code, const std::string& message);
    ~PreparedStatementError() override;
};

// "SQLite Error: <connection's error text>. " — the head of every message that
// reports a failure of SQLite itself.
std::string sqliteMessageHead(sqlite3* db);
}  // namespace pl::ref::sql
