/*
 * Counts the statements SQLite holds prepared on a pooled connection to show how the statement
 * cache reuses, limits and refreshes them. Each test takes its own workspace and connection, so no
 * statement from another test enters the counts. Reuse shows in the count, a clean state in the
 * rows that a later run returns.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo {
namespace {

using testkit::TestWorkspace;

// Statements the connection holds prepared right now.
int prepared_statements(const db::Connection& conn) {
  int count = 0;
  // Passing null gives the connection's first statement and passing the last one found gives the
  // next, until null ends the walk.
  for (sqlite3_stmt* stmt = sqlite3_next_stmt(conn.handle(), nullptr); stmt;
       stmt = sqlite3_next_stmt(conn.handle(), stmt))
    ++count;
  return count;
}

struct Count {
  std::int64_t value;
  static Count from_row(const db::Row& row) { return {row.int64_at(0)}; }
};

TEST(StatementCache, TheSameTextRunsAgainOnTheStatementItPreparedBefore) {
  TestWorkspace ws;
  auto conn = ws.pool().acquire();
  conn->execute("CREATE TABLE t (n INTEGER)");
  // Taken after the CREATE, so whatever that left prepared belongs to the baseline and the ten
  // INSERT runs may add only one.
  const int before = prepared_statements(*conn);
  for (int n = 0; n < 10; ++n)
    conn->execute("INSERT INTO t (n) VALUES (?)", n);
  EXPECT_EQ(prepared_statements(*conn), before + 1);
  EXPECT_EQ(conn->query_one<Count>("SELECT COUNT(*) FROM t")->value, 10);
  // Bindings are cleared between uses: an unbound parameter reads as NULL.
  auto stmt = conn->prepare("SELECT ? IS NULL");
  ASSERT_TRUE(stmt.step());
  EXPECT_EQ(stmt.row().int64_at(0), 1);
}

TEST(StatementCache, TheSameTextInUseTwiceAtOnce) {
  TestWorkspace ws;
  auto conn = ws.pool().acquire();
  auto outer = conn->prepare("SELECT value FROM json_each('[1,2]')");
  std::int64_t sum = 0;
  while (outer.step()) {
    auto inner = conn->prepare("SELECT value FROM json_each('[1,2]')");
    while (inner.step())
      sum += outer.row().int64_at(0) * inner.row().int64_at(0);
  }
  // (1 + 2) × (1 + 2) = 9, which needs the inner loop to leave the outer statement's position
  // alone.
  EXPECT_EQ(sum, 9);
}

TEST(StatementCache, ColumnsFollowASchemaChange) {
  TestWorkspace ws;
  auto conn = ws.pool().acquire();
  conn->execute_script("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1)");
  {
    // The scope ends this use before the ALTER, so the same text is prepared again after the table
    // has changed.
    auto stmt = conn->prepare("SELECT * FROM t");
    ASSERT_TRUE(stmt.step());
    EXPECT_FALSE(stmt.row().has_column("b"));
  }
  conn->execute_script("ALTER TABLE t ADD COLUMN b INTEGER DEFAULT 7");
  auto stmt = conn->prepare("SELECT * FROM t");
  ASSERT_TRUE(stmt.step());
  EXPECT_EQ(stmt.row().int64("b"), 7);
}

TEST(StatementCache, KeepsAtMostItsLimitAndNoFailedText) {
  TestWorkspace ws;
  auto conn = ws.pool().acquire();
  // Twenty distinct texts more than the limit, so earlier ones have to go for the count to hold.
  for (std::size_t i = 0; i < db::StatementCache::kMaxStatements + 20; ++i)
    conn->execute("SELECT " + std::to_string(i));
  EXPECT_EQ(prepared_statements(*conn), static_cast<int>(db::StatementCache::kMaxStatements));
  EXPECT_THROW(conn->execute("SELECT * FROM no_such_table"), db::Error);
  EXPECT_EQ(prepared_statements(*conn), static_cast<int>(db::StatementCache::kMaxStatements));
}

}  // namespace
}  // namespace kivo
