/*
 * Turns stored rows into JSON objects and finds objects by a column. A lookup first selects the
 * matching ids, then loads each one through the by-id fetch, so the list and single reads build
 * objects the same way. idColumn serves both as the SQL column and as the JSON member that remove
 * reads.
 */
#include "pl-ref/sql/QueryCollection.h"

#include "pl-ref/sql/CollectionSupport.h"
#include "pl-ref/sql/Identifier.h"
#include "pl/StorageErrors.h"

#include <utility>

namespace pl::ref::sql {
JSONNode objectFrom(const PlainMembers& plain) {
    JSONNode object = JSONNode::object();
    for (const auto& [name, value] : plain)
        object.set(name, value);
    return object;
}

JSONNode imagesFrom(const std::string& text) {
    return text.empty() ? JSONNode::object() : JSONNode::parse(text);
}

// Runs the statement once per image size; sql must take id, size and address in that order.
void saveImages(Database& database, const std::string& sql, long long id, const JSONNode& images) {
    images.forEachMember([&](const std::string& size, const JSONNode& url) {
        std::string text = url.asString();
        database.prepare(sql)->execute(id, size, text);
    });
}

SingleIdQueryCollection::SingleIdQueryCollection(Database& database, std::string idColumn, std::string tableName)
    : database(database), idColumn(std::move(idColumn)), tableName(std::move(tableName)) {}

template <typename Value>
std::vector<JSONNode> SingleIdQueryCollection::fetchMatching(const std::string& key, const char* comparison,
                                                             const Value& value, bool shallow) {
    // Column names cannot be bound as parameters, so key is checked before it joins the text,
    // while the value itself is bound.
    std::string sql = "SELECT " + idColumn + " FROM " + tableName + " WHERE " + checkedIdentifier(key) + comparison;
    std::vector<JSONNode> objects;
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

// In the pattern, % and _ act as wildcards, and SQLite's LIKE by default ignores case for ASCII
// letters.
std::vector<JSONNode> SingleIdQueryCollection::fetch(const std::string& key, const std::string& pattern, bool shallow) {
    return fetchMatching(key, " LIKE ?", pattern, shallow);
}

void SingleIdQueryCollection::remove(const JSONNode& object) {
    remove(object.intAt(idColumn));
}
}  // namespace pl::ref::sql
