#pragma once
// The collections of catalogue content in content.db: artists and labels with
// their image sets, releases with their label, songs and album art, and songs
// with their release, label, artists and territories. A save writes the nested
// objects too, all or nothing (nested saves are savepoints inside the outer one).

#include "media/pulselocker/pl-ref/sql/QueryCollection.h"

namespace pl::ref::sql {
class ArtistQueryCollection final : public SingleIdQueryCollection {
public:
    explicit ArtistQueryCollection(Database& database);
    void save(const JSONNode& object) override;
    JSONNode fetch(long long id, bool shallow) override;
    void remove(long long id) override;
    using SingleIdQueryCollection::fetch;
    using SingleIdQueryCollection::remove;
};

class LabelQueryCollection final : public SingleIdQueryCollection {
public:
    explicit LabelQueryCollection(Database& database);
    void save(const JSONNode& object) override;
    JSONNode fetch(long long id, bool shallow) override;
    void remove(long long id) override;
    using SingleIdQueryCollection::fetch;
    using SingleIdQueryCollection::remove;
};

// A release object without "label" is the partial release a song embeds: only
// its id, title, date, update time and album art are written; a stored release
// keeps its other columns.
class ReleaseQueryCollection final : public SingleIdQueryCollection {
public:
    explicit ReleaseQueryCollection(Database& database);
    void save(const JSONNode& object) override;
    JSONNode fetch(long long id, bool shallow) override;
    void remove(long long id) override;
    using SingleIdQueryCollection::fetch;
    using SingleIdQueryCollection::remove;
};

class SongQueryCollection final : public SingleIdQueryCollection {
public:
    explicit SongQueryCollection(Database& database);
    void save(const JSONNode& object) override;
    JSONNode fetch(long long id, bool shallow) override;
    void remove(long long id) override;
    using SingleIdQueryCollection::fetch;
    using SingleIdQueryCollection::remove;
};
}  // namespace pl::ref::sql
