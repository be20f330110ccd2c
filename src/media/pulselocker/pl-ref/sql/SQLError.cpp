/*
 * Gives each error class of the SQLite layer its own type code and name. pl::Error is a virtual
 * base, so the class actually thrown initialises it directly, and the intermediate SQLError
 * constructor adds nothing.
 */
#include "media/pulselocker/pl-ref/sql/SQLError.h"

#include <sqlite3.h>

namespace pl::ref::sql {
SQLError::SQLError(int64_t code, const std::string& message) : pl::Error(code, message, 0x0F100000, "SQLError") {}
SQLError::~SQLError() = default;

ExecutionError::ExecutionError(int64_t code, const std::string& message)
    : pl::Error(code, message, 0x0F110000, "ExecutionError") {}
ExecutionError::~ExecutionError() = default;

TransactionError::TransactionError(int64_t code, const std::string& message)
    : pl::Error(code, message, 0x0F120000, "TransactionError") {}
TransactionError::~TransactionError() = default;

PreparedStatementError::PreparedStatementError(int64_t code, const std::string& message)
    : pl::Error(code, message, 0x0F130000, "PreparedStatementError") {}
PreparedStatementError::~PreparedStatementError() = default;

// Without a connection there is no handle to ask, so the result is "SQLite Error: out of memory.
// ".
std::string sqliteMessageHead(sqlite3* db) {
    const char* text = db ? sqlite3_errmsg(db) : "out of memory";
    return std::string("SQLite Error: ") + (text ? text : "") + ". ";
}
}  // namespace pl::ref::sql
