/*
 * Builds the SQL for reading one row into a JSON object and for finding the rows that match a key
 * or pattern. fetchRecord turns a column description into a SELECT and reads the row by column
 * index into plain members, which objectFrom makes into a JSON object. The keyed and pattern
 * fetches share fetchMatching, which collects ids first and then calls the concrete collection's
 * fetch for each.
 */
#include "media/pulselocker/pl-ref/sql/QueryCollection.h"

#include "media/pulselocker/pl-ref/sql/CollectionSupport.h"
#include "media/pulselocker/pl-ref/sql/Identifier.h"
#include "media/pulselocker/pl/StorageErrors.h"

#include <utility>

namespace pl::ref::sql {
JSONNode objectFrom(const PlainMembers& plain) {
    JSONNode object = JSONNode::object();
    for (const auto& [name, value] : plain)
        object.set(name, value);
    return object;
}

// Empty text becomes an empty object and never reaches the parser.
JSONNode imagesFrom(const std::string& text) {
    return text.empty() ? JSONNode::object() : JSONNode::parse(text);
}

// The caller's sql needs three placeholders, bound in the order id, size, text; it runs once per
// member, so an empty object writes nothing.
void saveImages(Database& database, const std::string& sql, long long id, const JSONNode& images) {
    images.forEachMember([&](const std::string& size, const JSONNode& url) {
        std::string text = url.asString();
        database.prepare(sql)->execute(id, size, text);
    });
}

PlainMembers fetchRecord(Database& database, const RecordFetch& record, long long id, int notFoundCode,
                         const std::string& notFound) {
    std::string sql = "SELECT ";
    // Comparing addresses with the first column leaves out the leading comma: columns a and b give
    // "SELECT a, b". The record's own strings go in unchecked, so they must be fixed text, not
    // input.
    for (const FetchColumn& column : record.columns)
        sql += std::string(&column == &record.columns.front() ? "" : ", ") + column.name;
    sql += std::string(" FROM ") + record.source + " WHERE " + record.idColumn + " = ?";
    auto statement = database.prepare(sql);
    if (!statement->execute(id)) throw pl::storage::NotFoundError(notFoundCode, notFound);
    PlainMembers plain;
    // Result index i belongs to columns[i] because the SELECT was built from the same list.
    for (int i = 0; i < static_cast<int>(record.columns.size()); ++i) {
        const FetchColumn& column = record.columns[static_cast<size_t>(i)];
        switch (column.kind) {
            case ColumnKind::Integer:
                plain[column.name] = statement->column<long long>(i);
                break;
            case ColumnKind::Real:
                plain[column.name] = statement->column<double>(i);
                break;
            case ColumnKind::Boolean:
                plain[column.name] = statement->column<bool>(i);
                break;
            case ColumnKind::Text:
                plain[column.name] = statement->column<std::string>(i);
                break;
            case ColumnKind::Images:
                plain[column.name] = imagesFrom(statement->column<std::string>(i));
                break;
        }
    }
    // Nested fetches that follow reuse the cached statement.
    statement->reset();
    return plain;
}

SingleIdQueryCollection::SingleIdQueryCollection(Database& database, std::string idColumn, std::string tableName)
    : database(database), idColumn(std::move(idColumn)), tableName(std::move(tableName)) {}

template <typename Value>
std::vector<JSONNode> SingleIdQueryCollection::fetchMatching(const std::string& key, const char* comparison,
                                                             const Value& value, bool shallow) {
    std::string sql = "SELECT " + idColumn + " FROM " + tableName + " WHERE " + checkedIdentifier(key) + comparison;
    std::vector<JSONNode> objects;
    // The call is virtual, so nested objects load too unless shallow is set. Only NotFoundError
    // skips an id; other errors end the whole fetch.
    for (long long id : firstColumn<long long>(database, sql, value)) {
        try {
            objects.push_back(fetch(id, shallow));
        } catch (const pl::storage::NotFoundError&) {
            // A row whose object cannot be read whole is left out of the list.
        }
    }
    return objects;
}

std::vector<JSONNode> SingleIdQueryCollection::fetch(const std::string& key, long long id, bool shallow) {
    return fetchMatching(key, " = ?", id, shallow);
}

std::vector<JSONNode> SingleIdQueryCollection::fetch(const std::string& key, const std::string& pattern, bool shallow) {
    return fetchMatching(key, " LIKE ?", pattern, shallow);
}

void SingleIdQueryCollection::remove(const JSONNode& object) {
    remove(object.intAt(idColumn));
}
}  // namespace pl::ref::sql
