#pragma once
// One compiled SQL statement of a Database, with typed binding and typed row
// reads. Values are always bound, never pasted into the statement text.
// Not safe for concurrent use; the store serialises every call.

#include "media/pulselocker/pl-ref/sql/SQLError.h"

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>

struct sqlite3_stmt;

namespace pl::ref::sql {
class Database;

class PreparedStatement {
public:
    PreparedStatement(Database& database, const std::string& sql);
    ~PreparedStatement();
    PreparedStatement(const PreparedStatement&) = delete;
    PreparedStatement& operator=(const PreparedStatement&) = delete;

    // True when a row is ready; false when done (the statement is then reset
    // and its bindings cleared).
    bool step();
    void reset();

    template <typename T>
    void bind(int index, const T& value);

    template <typename... Values>
    void bindAll(const Values&... values) {
        int index = 1;
        (bind(index++, values), ...);
    }

    template <typename... Values>
    bool execute(const Values&... values) {
        bindAll(values...);
        return step();
    }

    template <typename... Columns>
    std::tuple<Columns...> fetch() {
        checkColumnCount(static_cast<int>(sizeof...(Columns)));
        return fetchColumns<Columns...>(std::index_sequence_for<Columns...>{});
    }

    // Typed read of column index (from 0) of the current row.
    template <typename T>
    T column(int index) const;

    const char* sql() const;

private:
    template <typename... Columns, std::size_t... I>
    std::tuple<Columns...> fetchColumns(std::index_sequence<I...>) {
        return std::tuple<Columns...>(column<Columns>(static_cast<int>(I))...);
    }
    void checkColumnCount(int expected) const;
    [[noreturn]] void throwBindError(int index) const;

    Database& database_;
    sqlite3_stmt* statement_ = nullptr;
};

template <>
void PreparedStatement::bind<int>(int index, const int& value);
template <>
void PreparedStatement::bind<long long>(int index, const long long& value);
template <>
void PreparedStatement::bind<long>(int index, const long& value);
template <>
void PreparedStatement::bind<std::string>(int index, const std::string& value);
template <>
void PreparedStatement::bind<bool>(int index, const bool& value);
template <>
void PreparedStatement::bind<double>(int index, const double& value);

template <>
long long PreparedStatement::column<long long>(int index) const;
template <>
long PreparedStatement::column<long>(int index) const;
template <>
int PreparedStatement::column<int>(int index) const;
template <>
std::string PreparedStatement::column<std::string>(int index) const;
template <>
double PreparedStatement::column<double>(int index) const;
template <>
bool PreparedStatement::column<bool>(int index) const;
}  // namespace pl::ref::sql
