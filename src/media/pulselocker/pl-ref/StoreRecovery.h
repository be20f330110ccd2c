#pragma once
// A store file that SQLite cannot read whole (cut short, overwritten) is moved aside, never
// deleted: the store starts afresh beside it and takes over the rows that can still be read.

#include <string>
#include <vector>

struct sqlite3;

namespace pl::ref {
struct DamagedStoreFile {
    std::string movedTo;  // the damaged file's new path, "<file>.damaged-<UTC time>"
    std::string schema;   // the store's name for it: "main" (user.db), "content" or "storage"
};

// Whether SQLite's quick check of the open database finds it damaged. A check that cannot run
// (the file busy or locked by another connection, out of memory) finds nothing: only a store
// that is plainly damaged is ever moved aside.
bool quickCheckFindsDamage(sqlite3* db);

// Checks the store's database files (user.db alone unless all is set) and moves each that
// fails SQLite's check aside, with its journals. Raises pl::storage::StorageError when a
// damaged file cannot be moved.
std::vector<DamagedStoreFile> setAsideDamagedStoreFiles(const std::string& dataFolder, bool all);
}  // namespace pl::ref
