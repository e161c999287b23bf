/*
 * Records which statements the pool itself runs when it hands a connection out again, using
 * SQLite's statement trace. A helper installs the trace, lets a borrower misuse or rest the
 * connection, moves a manual clock and returns what the next acquire ran. The first test compares
 * that list for several kinds of borrow, and the second shows that one passed test is enough.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "testkit/manual_time.hpp"
#include "testkit/scoped_settings.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo {
namespace {

using namespace std::chrono_literals;

// SQLite calls this as each traced statement starts; for this event the third argument is the
// statement. The context must be the vector given to sqlite3_trace_v2.
int record_statement(unsigned, void* context, void* statement, void*) {
  auto* seen = static_cast<std::vector<std::string>*>(context);
  seen->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
  return 0;
}

// What the pool itself ran on its one connection while handing it out again, after a borrower
// did `use` with it and the clock moved by `idle`.
std::vector<std::string> statements_of_the_hand_out(const std::function<void(db::Connection&)>& use,
                                                    clock::Duration idle) {
  testkit::ScopedSettings scoped;
  testkit::ManualTime time;
  scoped->clock = &time;
  testkit::TestWorkspace ws;
  std::vector<std::string> seen;
  {
    auto conn = ws.pool().acquire();
    // The trace belongs to the SQLite handle and stays on it after the connection is given back,
    // which is how the pool's own statements get recorded.
    sqlite3_trace_v2(conn->handle(), SQLITE_TRACE_STMT, record_statement, &seen);
  }
  // An exception from the borrower destroys conn while unwinding, so the pool gets the connection
  // back in that situation. It is swallowed here to let the next hand-out be examined.
  try {
    auto conn = ws.pool().acquire();
    use(*conn);
  } catch (const std::exception&) {
  }
  time.sleep_for(idle);
  // Drops the borrower's statements and whatever ran on giving back, leaving those of the acquire
  // below. An expected ROLLBACK therefore has to happen at hand-out.
  seen.clear();
  auto conn = ws.pool().acquire();
  EXPECT_EQ(ws.pool().open_connections(), 1u) << "the same connection comes back";
  EXPECT_TRUE(conn->autocommit());
  return seen;
}

TEST(PoolHandOut, TestsAConnectionOnlyWhereItMayHaveGoneBad) {
  const std::vector<std::string> none;
  const std::vector<std::string> tested = {"SELECT 1"};
  struct Case {
    std::string_view name;
    std::function<void(db::Connection&)> use;
    clock::Duration idle;
    std::vector<std::string> expected;
  };
  // The last two cases fix the idle limit: 59 s brings no test, exactly 60 s does.
  const Case cases[] = {
      {"a clean borrow", [](db::Connection& c) { c.execute("SELECT 1 + 1"); }, 1s, none},
      {"a failed statement, caught by its borrower",
       [](db::Connection& c) {
         try {
           c.execute("SELECT * FROM no_such_table");
         } catch (const db::Error&) {
         }
       },
       1s, tested},
      {"given back while an error unwinds",
       [](db::Connection&) { throw std::runtime_error("the borrower failed"); }, 1s, tested},
      {"left inside a transaction",
       [](db::Connection& c) { c.execute_script("BEGIN"); },
       1s,
       {"ROLLBACK", "SELECT 1"}},
      {"idle just under a minute", [](db::Connection&) {}, 59s, none},
      {"idle a minute", [](db::Connection&) {}, 60s, tested},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(statements_of_the_hand_out(c.use, c.idle), c.expected);
  }
}

TEST(PoolHandOut, TestedConnectionIsHandedOutCleanOnce) {
  testkit::TestWorkspace ws;
  {
    auto conn = ws.pool().acquire();
    EXPECT_THROW(conn->execute("SELECT * FROM no_such_table"), db::Error);
  }
  std::vector<std::string> seen;
  {
    // This acquire already tests the connection, but the trace starts afterwards, so that SELECT 1
    // is not recorded. Had the suspicion stayed, the third acquire would add another one to the
    // list.
    auto conn = ws.pool().acquire();
    sqlite3_trace_v2(conn->handle(), SQLITE_TRACE_STMT, record_statement, &seen);
    conn->execute("SELECT 2");
  }
  auto conn = ws.pool().acquire();
  EXPECT_EQ(seen, std::vector<std::string>{"SELECT 2"}) << "a passed test clears the suspicion";
}

}  // namespace
}  // namespace kivo
