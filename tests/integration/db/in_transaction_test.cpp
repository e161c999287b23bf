/*
 * Checks that the transaction helpers commit a body's work and hand back its result, and that a
 * failure carries the right message. Failures are provoked at three points in turn: in the body,
 * at the start and at the commit. A small notes table shows which writes stayed.
 */
#include "db/in_transaction.hpp"

#include <gtest/gtest.h>

#include "testkit/expect_app_error.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo::db {
namespace {

using testkit::expect_app_error;

struct Count {
  std::int64_t value = 0;
  static Count from_row(const Row& row) { return {row.int64_at(0)}; }
};

class InTransaction : public ::testing::Test {
 protected:
  InTransaction() { pool.execute("CREATE TABLE notes (text TEXT)"); }

  std::int64_t notes() { return pool.query_one<Count>("SELECT COUNT(*) FROM notes")->value; }

  // ws comes before pool because pool opens the database that ws provides; members are built in
  // this order and destroyed in reverse.
  testkit::TestWorkspace ws{testkit::TestWorkspace::NotMigrated{}};
  Pool pool{ws.database()};
};

TEST_F(InTransaction, CommitsTheBodysWorkAndAnswersIt) {
  const auto answer = in_transaction(pool, {.commit = "提交失败: "}, [](Connection& conn) {
    conn.execute("INSERT INTO notes VALUES ('a')");
    return 7;
  });
  EXPECT_EQ(answer, 7);
  in_write_transaction(pool, {.commit = "提交失败: "},
                       [](Connection& conn) { conn.execute("INSERT INTO notes VALUES ('b')"); });
  EXPECT_EQ(notes(), 2);
}

TEST_F(InTransaction, FailuresKeepTheirWordingAndRollBack) {
  // The body's own error passes unchanged and nothing it wrote stays.
  expect_app_error(
      [&] {
        in_transaction(pool, {.commit = "提交失败: "}, [](Connection& conn) {
          conn.execute("INSERT INTO notes VALUES ('a')");
          throw AppError::not_found("项目不存在");
        });
      },
      "项目不存在", "not_found");
  EXPECT_EQ(notes(), 0);

  auto conn = pool.acquire();
  // With a transaction already open on this connection, the helper's own start fails.
  conn->execute_script("BEGIN");
  expect_app_error([&] { in_transaction(*conn, {.commit = "提交失败: "}, [](Connection&) {}); },
                   "开启事务失败: cannot start a transaction within a transaction", "error");
  // Without this the next call would fail at its start instead of at the commit.
  conn->execute_script("ROLLBACK");

  expect_app_error(
      [&] {
        // The body ends the transaction itself, so the helper's commit finds none to close.
        in_transaction(*conn, {"读取失败: ", "提交失败: "},
                       [](Connection& open) { open.execute_script("COMMIT"); });
      },
      "提交失败: cannot commit - no transaction is active", "error");
}

}  // namespace
}  // namespace kivo::db
