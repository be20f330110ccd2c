#pragma once
// A store made in a temporary folder by the store itself, and a second connection
// on its files (user.db with content.db and storage.db attached) for tests that
// drive the query collections or look at the rows directly.

#include "media/pulselocker/pl-ref/StorageStrategy.h"
#include "media/pulselocker/pl-ref/sql/Database.h"

#include "TempDir.h"

#include <string>

namespace dravik::test {
struct StoreFolder {
    TempDir dir;
    StoreFolder() { pl::ref::StorageStrategy made(dir.path()); }
    std::string file(const std::string& name) const { return dir.path() + "/Pulselocker/" + name; }
};

struct StoreConnection {
    pl::ref::sql::Database db;
    explicit StoreConnection(const StoreFolder& folder) : db(folder.file("user.db")) {
        db.execute("ATTACH DATABASE '" + folder.file("content.db") + "' AS content;");
        db.execute("ATTACH DATABASE '" + folder.file("storage.db") + "' AS storage;");
    }
    int count(const std::string& table) { return db.get<int>("SELECT count(*) FROM " + table + ";"); }
};
}  // namespace dravik::test
