#pragma once
// One savepoint ("pl_save_point") on a Database, kept on the stack of the
// operation it protects; destroyed while open, it rolls its changes back.
// Transactions nest: commit and rollback act on the innermost open one.

#include "media/pulselocker/pl-ref/sql/SQLError.h"

namespace pl::ref::sql {
class Database;

class Transaction {
public:
    explicit Transaction(Database& database);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void begin();
    void commit();
    void rollback();

    bool started() const { return started_; }
    bool resolved() const { return resolved_; }

private:
    Database& database_;
    bool started_ = false;
    bool resolved_ = false;
};
}  // namespace pl::ref::sql
