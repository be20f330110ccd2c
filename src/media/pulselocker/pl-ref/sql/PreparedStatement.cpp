/*
 * Wraps one compiled SQLite statement: values are bound by position, rows are stepped through and
 * columns read by type. Parameters count from 1 and columns from 0. Reaching the end or failing
 * resets the statement and clears its bindings, so column values must be read while step() has
 * returned true.
 */
#include "media/pulselocker/pl-ref/sql/PreparedStatement.h"

#include "media/pulselocker/pl-ref/sql/Database.h"

#include <sqlite3.h>

namespace pl::ref::sql {
PreparedStatement::PreparedStatement(Database& database, const std::string& sql) : database_(database) {
    sqlite3* db = database_.handle();
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr);
    if (rc != SQLITE_OK) {
        // The destructor does not run when a constructor throws, so cleanup has to happen here.
        sqlite3_finalize(statement_);
        statement_ = nullptr;
        throw PreparedStatementError(sqlite3_extended_errcode(db),
                                     sqliteMessageHead(db) + "Failed to prepare '" + sql + "'.");
    }
    // SQLite reports success but gives no statement for text that is empty or only a comment.
    if (!statement_) throw PreparedStatementError(1, "Unknown failure preparing statement.");
}

PreparedStatement::~PreparedStatement() {
    sqlite3_finalize(statement_);
}

const char* PreparedStatement::sql() const {
    return sqlite3_sql(statement_);
}

bool PreparedStatement::step() {
    int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) {
        reset();
        return false;
    }
    sqlite3* db = database_.handle();
    // Code and message are taken before the reset, as later calls on the connection can replace
    // them.
    int64_t code = sqlite3_extended_errcode(db);
    std::string message = sqliteMessageHead(db) + "Failed to step through prepared statement.";
    // A failed statement stays unusable until reset; leave it clean for the next user.
    reset();
    throw PreparedStatementError(code, message);
}

void PreparedStatement::reset() {
    sqlite3_reset(statement_);
    // sqlite3_reset keeps bound values, so they are cleared separately; otherwise a parameter left
    // unbound next time would reuse the old one.
    sqlite3_clear_bindings(statement_);
}

void PreparedStatement::throwBindError(int index) const {
    sqlite3* db = database_.handle();
    throw PreparedStatementError(
        sqlite3_extended_errcode(db),
        sqliteMessageHead(db) + "Failed to bind value to column " + std::to_string(index) + ".");
}

template <>
void PreparedStatement::bind<int>(int index, const int& value) {
    if (sqlite3_bind_int(statement_, index, value) != SQLITE_OK) throwBindError(index);
}

template <>
void PreparedStatement::bind<long long>(int index, const long long& value) {
    if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) throwBindError(index);
}

template <>
void PreparedStatement::bind<long>(int index, const long& value) {
    // long and long long are distinct types even where equal in size, so each needs its own
    // specialization.
    bind<long long>(index, static_cast<long long>(value));
}

template <>
void PreparedStatement::bind<std::string>(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may go away before
    // step(). Passing the size keeps embedded zero bytes.
    if (sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        throwBindError(index);
}

template <>
void PreparedStatement::bind<bool>(int index, const bool& value) {
    bind<int>(index, value ? 1 : 0);
}

template <>
void PreparedStatement::bind<double>(int index, const double& value) {
    if (sqlite3_bind_double(statement_, index, value) != SQLITE_OK) throwBindError(index);
}

void PreparedStatement::checkColumnCount(int expected) const {
    // Guards fetch(): asking for two types from a three-column query throws instead of silently
    // dropping a column.
    if (sqlite3_column_count(statement_) != expected)
        throw PreparedStatementError(1, "Requested result set does not match query's result size.");
}

template <>
long long PreparedStatement::column<long long>(int index) const {
    // A NULL column reads as 0, as it does in the other numeric reads.
    return sqlite3_column_int64(statement_, index);
}

template <>
long PreparedStatement::column<long>(int index) const {
    return static_cast<long>(sqlite3_column_int64(statement_, index));
}

template <>
int PreparedStatement::column<int>(int index) const {
    return sqlite3_column_int(statement_, index);
}

template <>
std::string PreparedStatement::column<std::string>(int index) const {
    // The text is requested before its length, because that call may convert the value and the
    // byte count must match the converted form.
    const unsigned char* text = sqlite3_column_text(statement_, index);
    // NULL becomes an empty string, so callers cannot tell the two apart.
    if (!text) return {};
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement_, index)));
}

template <>
double PreparedStatement::column<double>(int index) const {
    return sqlite3_column_double(statement_, index);
}

template <>
bool PreparedStatement::column<bool>(int index) const {
    // Any nonzero integer counts as true; bind<bool> stores 1 or 0.
    return sqlite3_column_int64(statement_, index) != 0;
}
}  // namespace pl::ref::sql
