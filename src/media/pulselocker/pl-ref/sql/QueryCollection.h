#pragma once
// A query collection translates one type of the streaming client's records
// between JSON objects and the store's rows: it saves an object with the objects
// nested in it, fetches objects back, and removes rows. Collections take no lock;
// the storage strategy serialises every call.
//
// Members are read with the JSON type's lookups (a missing member raises
// pl::json::AccessError); values are always bound, never written into SQL text.
// The only outside names that reach SQL text are the keys of the keyed and pattern
// fetches, and those pass checkedIdentifier.

#include "media/pulselocker/pl-ref/sql/Database.h"
#include "media/pulselocker/pl/JSONNode.h"

#include <string>
#include <vector>

namespace pl::ref::sql {
class QueryCollection {
public:
    virtual void save(const JSONNode& object) = 0;
    // The object whose key is id; pl::storage::NotFoundError when there is none.
    // shallow leaves out nested collections (a playlist's songs, a release's label and songs).
    virtual JSONNode fetch(long long id, bool shallow) = 0;
    // Every object whose column key equals id, in database order.
    virtual std::vector<JSONNode> fetch(const std::string& key, long long id, bool shallow) = 0;
    // Every object whose column key matches pattern under SQL LIKE (the caller adds wildcards).
    virtual std::vector<JSONNode> fetch(const std::string& key, const std::string& pattern, bool shallow) = 0;
    // Deleting what is not there is no error.
    virtual void remove(long long id) = 0;
    virtual void remove(const JSONNode& object) = 0;

protected:
    // Collections are owned as their concrete type, never deleted through this one.
    ~QueryCollection() = default;
};

// Records with one integer key column: the keyed and pattern fetches find the
// keys and fetch each object through the concrete collection.
class SingleIdQueryCollection : public QueryCollection {
public:
    std::vector<JSONNode> fetch(const std::string& key, long long id, bool shallow) override;
    std::vector<JSONNode> fetch(const std::string& key, const std::string& pattern, bool shallow) override;
    void remove(const JSONNode& object) override;
    using QueryCollection::fetch;
    using QueryCollection::remove;

protected:
    SingleIdQueryCollection(Database& database, std::string idColumn, std::string tableName);
    ~SingleIdQueryCollection() = default;

    Database& database;
    const std::string idColumn;
    const std::string tableName;

private:
    template <typename Value>
    std::vector<JSONNode> fetchMatching(const std::string& key, const char* comparison, const Value& value,
                                        bool shallow);
};
}  // namespace pl::ref::sql
