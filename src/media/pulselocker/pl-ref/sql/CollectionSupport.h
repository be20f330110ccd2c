#pragma once
// What the query collections share: building fetched objects, image sets, and
// reading a statement's rows whole before nested fetches reuse cached statements.

#include "media/pulselocker/pl-ref/sql/Database.h"
#include "media/pulselocker/pl/JSONNode.h"

#include <map>
#include <string>
#include <vector>

namespace pl::ref::sql {
// Plain members in ascending byte order of their names.
using PlainMembers = std::map<std::string, JSONNode>;
JSONNode objectFrom(const PlainMembers& plain);

// An image set text from a view: NULL or empty reads as an empty object.
JSONNode imagesFrom(const std::string& text);

// How a fetched column becomes a member: an image set is stored as its JSON text.
enum class ColumnKind { Integer, Real, Boolean, Text, Images };
struct FetchColumn {
    const char* name;
    ColumnKind kind;
};
// A record's one-row fetch: these columns of source (a table or view) where idColumn equals the id.
struct RecordFetch {
    const char* source;
    const char* idColumn;
    std::vector<FetchColumn> columns;
};

// The record's columns as plain members by name; pl::storage::NotFoundError(notFoundCode,
// notFound) when no row has the id.
PlainMembers fetchRecord(Database& database, const RecordFetch& record, long long id, int notFoundCode,
                         const std::string& notFound);

// One image row (id, size, url) per member of images; anything but an object
// or an array writes no rows.
void saveImages(Database& database, const std::string& sql, long long id, const JSONNode& images);

// Column 0 of every row of sql with value bound to its one parameter, read to the
// end so the statement is free again before the caller fetches anything else.
template <typename Column, typename Value>
std::vector<Column> firstColumn(Database& database, const std::string& sql, const Value& value) {
    std::vector<Column> out;
    auto statement = database.prepare(sql);
    statement->bind(1, value);
    while (statement->step())
        out.push_back(statement->template column<Column>(0));
    return out;
}
}  // namespace pl::ref::sql
