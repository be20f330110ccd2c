/*
 * Exercises the SQLite layer: plain SQL, cached prepared statements, nested transactions and the
 * check on names that go into SQL text. Each fixture test gets its own database file with one
 * table, works on it through the layer and reads the result back, in some cases through a second
 * connection that sees only committed changes. Failures are told apart by exception type, code and
 * message.
 */
#include "media/pulselocker/pl-ref/sql/Database.h"
#include "media/pulselocker/pl-ref/sql/Identifier.h"
#include "media/pulselocker/pl-ref/sql/Transaction.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <tuple>

using namespace pl::ref::sql;
using dravik::test::TempDir;

namespace {
// dir stands before db because members are built in order and destroyed in reverse: db needs the
// path when it opens, and closes before dir goes.
struct SqlLayer : ::testing::Test {
    TempDir dir;
    Database db{dir.file("user.db")};

    void SetUp() override { db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT UNIQUE, n REAL);"); }

    int count() { return db.get<int>("SELECT count(*) FROM t;"); }
    void insert(int id, const std::string& name) {
        db.prepare("INSERT INTO t (id, name) VALUES (?, ?);")->execute(id, name);
    }

    // Runs f and returns a copy of the E it throws, so that a test can check several fields of one
    // error. Another exception type passes through; with none, the failure is recorded and an E
    // with code 0 lets the test go on.
    template <typename E, typename F>
    E expectThrow(F&& f) {
        try {
            f();
        } catch (const E& e) {
            return e;
        }
        ADD_FAILURE() << "no error of the expected type";
        return E(0, "");
    }
};
}  // namespace

TEST_F(SqlLayer, CreatesFileAndReadsUserVersion) {
    EXPECT_EQ(db.get<int>("PRAGMA user_version;"), 0);
    db.execute("PRAGMA user_version = 7;");
    EXPECT_EQ(db.get<int>("PRAGMA user_version"), 7);
    // The INSERT yields no row, so three statements give two. Values come back as text, NULL as an
    // empty string.
    auto rows = db.execute("INSERT INTO t VALUES (1, 'a', 1.5); SELECT id, name, n FROM t; SELECT NULL;");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (Database::Row{"1", "a", "1.5"}));
    EXPECT_EQ(rows[1], (Database::Row{""}));
}

TEST_F(SqlLayer, OpenFailureIsSQLErrorWithPath) {
    // SQLite creates a missing file but not the folders above it.
    std::string path = dir.file("missing/dir/x.db");
    auto e = expectThrow<SQLError>([&] { Database bad(path); });
    EXPECT_EQ(e.code(), SQLITE_CANTOPEN);
    EXPECT_EQ(e.classCode(), 0x0F100000u);
    EXPECT_EQ(e.typeName(), "SQLError");
    EXPECT_EQ(e.message().rfind("SQLite Error: ", 0), 0u);
    EXPECT_EQ(e.message().substr(e.message().size() - path.size()), path);
}

TEST_F(SqlLayer, BindsEveryTypeAndReadsThemBack) {
    db.execute("CREATE TABLE v (i INTEGER, l INTEGER, s TEXT, b INTEGER, d REAL, z TEXT);");
    // The length 38 covers 33 characters, the NUL and the 4 of tail; without it the string would
    // end at the NUL.
    const std::string text = std::string("it's \"quoted\"'); DROP TABLE t; --\0tail", 38);
    auto ins = db.prepare("INSERT INTO v VALUES (?, ?, ?, ?, ?, NULL);");
    ins->bindAll(-5, 1LL << 40, text, true, 2.25);
    EXPECT_FALSE(ins->step());
    ins.reset();

    auto sel = db.prepare("SELECT i, l, s, b, d, z FROM v;");
    ASSERT_TRUE(sel->step());
    auto [i, l, s, b, d, z] = sel->fetch<long long, long long, std::string, bool, double, std::string>();
    EXPECT_EQ(i, -5);
    EXPECT_EQ(l, 1LL << 40);
    EXPECT_EQ(s, text);  // quotes, SQL and an embedded NUL stay data
    EXPECT_TRUE(b);
    EXPECT_DOUBLE_EQ(d, 2.25);
    EXPECT_EQ(z, "");
    EXPECT_FALSE(sel->step());
    EXPECT_EQ(count(), 0);  // the table named in the text is still there
}

// Handles to the same text share one statement and its bindings; one extra space makes another
// statement. Releasing a leaves x for b, but once b goes too, c starts with NULL, read as an empty
// string.
TEST_F(SqlLayer, CacheSharesStatementAndResetsOnLastRelease) {
    auto a = db.prepare("SELECT ?;");
    auto b = db.prepare("SELECT ?;");
    EXPECT_EQ(a.get(), b.get());
    EXPECT_NE(a.get(), db.prepare("SELECT ? ;").get());
    a->bind(1, std::string("x"));
    a.reset();
    ASSERT_TRUE(b->step());  // a live handle keeps the bindings
    EXPECT_EQ(b->column<std::string>(0), "x");
    b.reset();
    auto c = db.prepare("SELECT ?;");
    ASSERT_TRUE(c->step());
    EXPECT_EQ(std::get<std::string>(c->fetch<std::string>()), "");  // bindings cleared
}

// With 2 bound, the first step gives b and the second reports the end. The third runs the query
// afresh with the parameter back at NULL; had the 2 been kept, it would give b again.
TEST_F(SqlLayer, StepPastEndRunsAgainWithoutBindings) {
    insert(1, "a");
    insert(2, "b");
    auto sel = db.prepare("SELECT name FROM t WHERE id >= ? ORDER BY id;");
    sel->bind(1, 2);
    ASSERT_TRUE(sel->step());
    EXPECT_EQ(std::get<0>(sel->fetch<std::string>()), "b");
    EXPECT_FALSE(sel->step());
    EXPECT_FALSE(sel->step());  // id >= NULL matches nothing
    sel->bind(1, 0);
    int rows = 0;
    while (sel->step())
        ++rows;
    EXPECT_EQ(rows, 2);
}

TEST_F(SqlLayer, StatementErrors) {
    // SQLite reports no error for text that holds no statement, so the layer raises its own, with
    // code 1. SQLITE_ERROR is 1 as well, which leaves the message to tell the cases apart.
    struct Case {
        const char* sql;
        int64_t code;
        const char* text;
    } cases[] = {
        {"SELEC 1;", SQLITE_ERROR, "Failed to prepare 'SELEC 1;'."},
        {"", 1, "Unknown failure preparing statement."},
        {"-- only a comment", 1, "Unknown failure preparing statement."},
    };
    for (const auto& c : cases) {
        auto e = expectThrow<PreparedStatementError>([&] { db.prepare(c.sql); });
        EXPECT_EQ(e.code(), c.code) << c.sql;
        EXPECT_NE(e.message().find(c.text), std::string::npos) << e.message();
        EXPECT_EQ(e.classCode(), 0x0F130000u);
    }

    auto ins = db.prepare("INSERT INTO t (id, name) VALUES (?, ?);");
    // Parameters count from 1 and there are two, so these are the nearest indexes out of range.
    for (int index : {0, 3}) {
        auto e = expectThrow<PreparedStatementError>([&] { ins->bind(index, 1); });
        EXPECT_EQ(e.code(), SQLITE_RANGE);
        EXPECT_NE(e.message().find("Failed to bind value to column " + std::to_string(index) + "."), std::string::npos);
    }

    ins->execute(1, std::string("a"));
    auto dup = expectThrow<PreparedStatementError>([&] { ins->execute(2, std::string("a")); });
    EXPECT_EQ(dup.code(), SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_NE(dup.message().find("UNIQUE constraint failed"), std::string::npos);
    EXPECT_NE(dup.message().find("Failed to step through prepared statement."), std::string::npos);
    ins->execute(2, std::string("b"));  // usable again after the failure
    EXPECT_EQ(count(), 2);

    auto sel = db.prepare("SELECT id, name FROM t;");
    ASSERT_TRUE(sel->step());
    // Three values asked of a two-column row are refused, not padded with a default.
    auto e = expectThrow<PreparedStatementError>([&] { sel->fetch<int, std::string, double>(); });
    EXPECT_EQ(e.code(), 1);
    EXPECT_EQ(e.message(), "Requested result set does not match query's result size.");
}

TEST_F(SqlLayer, ExecutionErrorsAreCatchableAsEveryBase) {
    try {
        db.execute("INSERT INTO nowhere VALUES (1);");
        FAIL();
    } catch (const pl::Error& e) {
        auto* exec = dynamic_cast<const ExecutionError*>(&e);
        ASSERT_NE(exec, nullptr);
        EXPECT_EQ(e.code(), SQLITE_ERROR);
        EXPECT_EQ(e.message(),
                  "SQLite Error: no such table: nowhere. Failed to execute 'INSERT INTO nowhere VALUES (1);'.");
        EXPECT_NE(e.toString().find("ExecutionError"), std::string::npos);
    }
    insert(1, "letters");
    // Text that is no number, a query that fails and a result without rows: none of them may pass
    // as 0.
    for (const char* sql : {"SELECT name FROM t;", "SELECT x FROM nowhere;", "SELECT 1 WHERE 0;"}) {
        auto e = expectThrow<ExecutionError>([&] { db.get<int>(sql); });
        EXPECT_NE(e.message().find("Unable to retrieve int value("), std::string::npos) << sql;
    }
}

// Each misuse has its own code: ending before begin() gives 6 or 3, a second begin() 1, ending
// again after the rollback 7 or 4. Codes 5 and 8 are for SQL that fails.
TEST_F(SqlLayer, TransactionMisuseCodes) {
    Transaction t(db);
    EXPECT_EQ(expectThrow<TransactionError>([&] { t.rollback(); }).code(), 6);
    EXPECT_EQ(expectThrow<TransactionError>([&] { t.commit(); }).code(), 3);
    t.begin();
    EXPECT_EQ(expectThrow<TransactionError>([&] { t.begin(); }).code(), 1);
    t.rollback();
    EXPECT_EQ(expectThrow<TransactionError>([&] { t.commit(); }).code(), 4);
    EXPECT_EQ(expectThrow<TransactionError>([&] { t.rollback(); }).code(), 7);

    // The SQL failure of a commit keeps the flags: here the savepoint is gone.
    Transaction u(db);
    u.begin();
    // Takes away the savepoint u opened, so both its commit and its rollback name one that SQLite
    // no longer has. Neither succeeds, hence resolved() stays false.
    db.execute("RELEASE SAVEPOINT pl_save_point;");
    auto e = expectThrow<TransactionError>([&] { u.commit(); });
    EXPECT_EQ(e.code(), 5);
    EXPECT_EQ(e.message().rfind("Failed to commit transaction: SQLite Error: no such savepoint", 0), 0u);
    EXPECT_FALSE(u.resolved());
    EXPECT_EQ(expectThrow<TransactionError>([&] { u.rollback(); }).code(), 8);
    EXPECT_FALSE(u.resolved());
}

// Each level undoes only its own rows: 2 goes by rollback(), 3 by the destructor when inserting 4
// throws, and 1 stays with the outer commit. Row 5 then brings the count to 2.
TEST_F(SqlLayer, TransactionsNestAndRollBackOnException) {
    {
        Transaction outer(db);
        outer.begin();
        insert(1, "outer");
        {
            Transaction inner(db);
            inner.begin();
            insert(2, "inner");
            inner.rollback();
        }
        try {
            Transaction failing(db);
            failing.begin();
            insert(3, "lost");
            insert(4, "outer");  // UNIQUE violation leaves the scope by exception
            failing.commit();
        } catch (const SQLError&) {
        }
        outer.commit();
    }
    auto rows = db.execute("SELECT id FROM t ORDER BY id;");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "1");

    {
        Transaction later(db);
        later.begin();
        insert(5, "later");
        later.commit();
    }
    EXPECT_EQ(count(), 2);
    // Nothing is left open: changes are on disk for a second connection.
    Database other(dir.file("user.db"));
    EXPECT_EQ(other.get<int>("SELECT count(*) FROM t;"), 2);
}

// Another connection reads while a transaction ends: the commit waits for it, then fails; the
// transaction still ends, so its lock goes and later changes reach the file.
TEST_F(SqlLayer, ACommitAReaderBlocksEndsTheTransaction) {
    insert(1, "kept");
    Database reader(dir.file("user.db"));
    {
        auto reading = reader.prepare("SELECT id FROM t;");
        ASSERT_TRUE(reading->step());  // holds the file's shared lock while it reads
        Transaction t(db);
        t.begin();
        insert(2, "lost");
        EXPECT_EQ(expectThrow<TransactionError>([&] { t.commit(); }).code(), 5);
    }
    // Autocommit is off while a transaction is open. Were one left behind, the next insert would
    // join it and the reader would count 1, not the 2 rows kept and later.
    EXPECT_NE(sqlite3_get_autocommit(db.handle()), 0) << "no transaction left open";
    insert(3, "later");
    EXPECT_EQ(reader.get<int>("SELECT count(*) FROM t;"), 2);
}

TEST_F(SqlLayer, AttachedDatabaseWithBoundPath) {
    // The apostrophe would end a quoted SQL literal, but the path is bound as data. The schema
    // name becomes part of the text, so it is checked first.
    std::string path = dir.file("it's content.db");
    db.prepare("ATTACH DATABASE ? AS " + checkedIdentifier("content") + ";")->execute(path);
    db.execute("CREATE TABLE content.c (k TEXT);");
    {
        Transaction t(db);
        t.begin();
        db.prepare("INSERT INTO content.c VALUES (?);")->execute(std::string("k1"));
        insert(1, "main");
        // rolled back on destruction across both files
    }
    EXPECT_EQ(db.get<int>("SELECT count(*) FROM content.c;"), 0);
    EXPECT_EQ(count(), 0);
    // Outside a transaction this commits at once, so direct can read it from the attached file.
    // The k1 rolled back above must not show up there.
    db.prepare("INSERT INTO content.c VALUES (?);")->execute(std::string("k2"));
    EXPECT_EQ(db.get<int>("PRAGMA content.user_version;"), 0);
    Database direct(path);
    EXPECT_EQ(direct.execute("SELECT k FROM c;"), (Database::Rows{{"k2"}}));
}

TEST_F(SqlLayer, LockedDatabaseReportsBusy) {
    Database other(dir.file("user.db"));
    // Takes the write lock at once, so both ways of writing through db fail until the COMMIT.
    other.execute("BEGIN IMMEDIATE;");
    auto e = expectThrow<ExecutionError>([&] { db.execute("INSERT INTO t (id) VALUES (1);"); });
    // The low byte is the primary result code; extended codes add detail in the higher bits.
    EXPECT_EQ(e.code() & 0xFF, SQLITE_BUSY);
    auto p = expectThrow<PreparedStatementError>([&] { insert(1, "x"); });
    EXPECT_EQ(p.code() & 0xFF, SQLITE_BUSY);
    other.execute("COMMIT;");
    insert(1, "x");
    EXPECT_EQ(count(), 1);
}

// isSafeIdentifier only answers, while checkedIdentifier returns the name or throws, so it can
// stand inside SQL being put together. A dotted name such as main.t fails: schema and table have
// to be checked separately.
TEST(SqlIdentifier, OnlyPlainNamesPass) {
    for (const char* good : {"content", "storage_2", "_x", "A"})
        EXPECT_EQ(checkedIdentifier(good), good);
    for (const char* bad : {"", "2x", "a b", "x;DROP TABLE t", "a\"b", "a'b", "a-b", "na\xC3\xAFve", "main.t"}) {
        EXPECT_FALSE(isSafeIdentifier(bad)) << bad;
        EXPECT_THROW(checkedIdentifier(bad), SQLError) << bad;
    }
    EXPECT_TRUE(isSafeIdentifier(std::string(64, 'a')));
    EXPECT_FALSE(isSafeIdentifier(std::string(65, 'a')));
}
