#pragma once
// The collections of the user's own records in user.db: users with their sign-in,
// playlists with their songs, playlist and locker links, play events, and the
// user's links to artists, labels, releases and songs. Link collections have no
// single key: their fetch(id) and remove(id) take the id named in each class, and
// the operations they cannot serve raise SQLError without touching a table.

#include "media/pulselocker/pl-ref/sql/QueryCollection.h"

namespace pl::ref::sql {
class UserQueryCollection final : public SingleIdQueryCollection {
public:
    explicit UserQueryCollection(Database& database);
    void save(const JSONNode& object) override;
    JSONNode fetch(long long id, bool shallow) override;
    void remove(long long id) override;
    using SingleIdQueryCollection::fetch;
    using SingleIdQueryCollection::remove;
};

// A playlist without "created_date" is known only by name and date: its row is
// written and its songs, if any, are not.
class PlaylistQueryCollection final : public SingleIdQueryCollection {
public:
    explicit PlaylistQueryCollection(Database& database);
    void save(const JSONNode& object) override;
    // Songs in rank order, each complete.
    JSONNode fetch(long long id, bool shallow) override;
    void remove(long long id) override;
    using SingleIdQueryCollection::fetch;
    using SingleIdQueryCollection::remove;
};

class PlayEventQueryCollection final : public SingleIdQueryCollection {
public:
    explicit PlayEventQueryCollection(Database& database);
    // A plain insert: an event id already stored raises PreparedStatementError.
    void save(const JSONNode& object) override;
    JSONNode fetch(long long id, bool shallow) override;
    void remove(long long id) override;
    using SingleIdQueryCollection::fetch;
    using SingleIdQueryCollection::remove;
};

// Songs of a playlist: remove(id) takes a playlist id and drops all its links.
class PlaylistSongQueryCollection final : public QueryCollection {
public:
    explicit PlaylistSongQueryCollection(Database& database) : database(database) {}
    void save(const JSONNode& object) override;
    JSONNode fetch(long long id, bool shallow) override;
    std::vector<JSONNode> fetch(const std::string& key, long long id, bool shallow) override;
    std::vector<JSONNode> fetch(const std::string& key, const std::string& pattern, bool shallow) override;
    void remove(long long id) override;
    void remove(const JSONNode& object) override;

private:
    Database& database;
};

// A user's playlists: one row per playlist; fetch(id) and remove(id) take a playlist id.
class UserPlaylistQueryCollection final : public QueryCollection {
public:
    explicit UserPlaylistQueryCollection(Database& database) : database(database) {}
    void save(const JSONNode& object) override;
    JSONNode fetch(long long id, bool shallow) override;
    std::vector<JSONNode> fetch(const std::string& key, long long id, bool shallow) override;
    std::vector<JSONNode> fetch(const std::string& key, const std::string& pattern, bool shallow) override;
    void remove(long long id) override;
    void remove(const JSONNode& object) override;

private:
    Database& database;
};

// Songs of a user's locker: remove(id) takes a user id and empties that locker.
class LockerQueryCollection final : public QueryCollection {
public:
    explicit LockerQueryCollection(Database& database) : database(database) {}
    // Saving a link that exists already is no error and adds no row.
    void save(const JSONNode& object) override;
    JSONNode fetch(long long id, bool shallow) override;
    std::vector<JSONNode> fetch(const std::string& key, long long id, bool shallow) override;
    std::vector<JSONNode> fetch(const std::string& key, const std::string& pattern, bool shallow) override;
    void remove(long long id) override;
    void remove(const JSONNode& object) override;

private:
    Database& database;
};

// A user's link to one kind of record, in the table <first>_<second>s with the
// columns <first>_id and <second>_id; one row per second id, which fetch(id) and
// remove(id) take.
class DualIdQueryCollection final : public QueryCollection {
public:
    DualIdQueryCollection(Database& database, const std::string& firstWord, const std::string& secondWord);
    void save(const JSONNode& object) override;
    JSONNode fetch(long long id, bool shallow) override;
    std::vector<JSONNode> fetch(const std::string& key, long long id, bool shallow) override;
    std::vector<JSONNode> fetch(const std::string& key, const std::string& pattern, bool shallow) override;
    void remove(long long id) override;
    void remove(const JSONNode& object) override;

private:
    Database& database;
    const std::string tableName;
    const std::string firstIdColumn;
    const std::string secondIdColumn;
    const std::string saveSql;
    const std::string fetchSql;
    const std::string fetchByKeyPrefix;
};
}  // namespace pl::ref::sql
