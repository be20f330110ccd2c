#include "media/pulselocker/pl-ref/sql/Transaction.h"

#include "base/common/ZULogging.h"
#include "media/pulselocker/pl-ref/sql/Database.h"

namespace pl::ref::sql {
Transaction::Transaction(Database& database) : database_(database) {}

Transaction::~Transaction() {
    if (!started_ || resolved_) return;
    try {
        rollback();
    } catch (const pl::Error& e) {
        // Nothing can be reported from here; the log keeps the trace.
        ZULOG("Transaction rollback on destruction failed: '%s'", e.toString().c_str());
    }
}

void Transaction::begin() {
    if (started_) throw TransactionError(1, "Transaction cannot begin twice.");
    try {
        database_.execute("SAVEPOINT pl_save_point;");
    } catch (const ExecutionError& e) {
        throw TransactionError(2, "Failed to start transaction: " + e.message());
    }
    started_ = true;
}

void Transaction::commit() {
    if (!started_) throw TransactionError(3, "Transaction not started, can't commit.");
    if (resolved_) throw TransactionError(4, "Transaction already resolved, can't commit.");
    try {
        database_.execute("RELEASE SAVEPOINT pl_save_point;");
    } catch (const ExecutionError& e) {
        throw TransactionError(5, "Failed to commit transaction: " + e.message());
    }
    resolved_ = true;
}

void Transaction::rollback() {
    if (!started_) throw TransactionError(6, "Transaction not started, can't roll back.");
    if (resolved_) throw TransactionError(7, "Transaction already resolved, can't roll back.");
    try {
        database_.execute("ROLLBACK TO SAVEPOINT pl_save_point;");
    } catch (const ExecutionError& e) {
        throw TransactionError(8, "Failed to roll back transaction: " + e.message());
    }
    try {
        database_.execute("RELEASE SAVEPOINT pl_save_point;");
    } catch (const ExecutionError& e) {
        // Only the outermost savepoint's release reaches the file, which another connection
        // may hold: the transaction still ends, or it would keep its lock and take in every
        // later change of this connection, never to be written.
        try {
            database_.execute("ROLLBACK;");
        } catch (const ExecutionError&) {
        }
        resolved_ = true;
        throw TransactionError(8, "Failed to roll back transaction: " + e.message());
    }
    resolved_ = true;
}
}  // namespace pl::ref::sql
