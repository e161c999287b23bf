/*
 * Exercises the connection pool from outside: lazy opening, the upper limit, the waiting queue,
 * time-outs, retirement by idle time and age, and clean-up of open transactions. Tests that need
 * the limit hold kMaxConnections borrowed connections at once and release one by resetting its
 * optional. Time-outs are shortened through scoped settings, and retirement is driven by a clock
 * that the test moves, so no test waits for real minutes.
 */
#include "db/pool.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "db/error.hpp"
#include "db/transaction.hpp"
#include "testkit/scoped_settings.hpp"
#include "testkit/sqlite_sleep_probe.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using testkit::ScopedSettings;
using testkit::TestWorkspace;

// Spins without a time limit, so the condition must be one that another thread is sure to bring
// about.
void wait_until(const std::function<bool()>& condition) {
  while (!condition())
    std::this_thread::yield();
}

std::int64_t single_int(db::Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.step());
  return stmt.row().int64_at(0);
}

TEST(Pool, OpensNothingUntilTheFirstCaller) {
  TestWorkspace ws(TestWorkspace::NotMigrated{});
  // A pool of its own on a path where no file exists yet, so creation of the file can be tied to
  // the first acquire.
  db::Pool pool(ws.database());
  EXPECT_EQ(pool.open_connections(), 0u);
  EXPECT_FALSE(std::filesystem::exists(ws.database()));
  {
    auto conn = pool.acquire();
    EXPECT_EQ(pool.open_connections(), 1u);
  }
  EXPECT_TRUE(std::filesystem::exists(ws.database()));
  auto again = pool.acquire();
  EXPECT_EQ(pool.open_connections(), 1u);
}

TEST(Pool, EveryConnectionEnforcesForeignKeys) {
  TestWorkspace ws;
  // Foreign key enforcement is a setting of each SQLite connection, not of the file. Holding the
  // full number at once makes sure that different connections are asked.
  std::vector<db::PooledConnection> held;
  for (std::size_t i = 0; i < db::Pool::kMaxConnections; ++i)
    held.push_back(ws.pool().acquire());
  for (auto& conn : held)
    EXPECT_EQ(single_int(*conn, "PRAGMA foreign_keys"), 1);
  EXPECT_THROW(
      held[0]->execute("INSERT INTO shots (id, project_id, \"index\") VALUES ('s', 'none', 0)"),
      db::Error);
}

TEST(Pool, SixthCallerWaitsAndCallersAreServedInArrivalOrder) {
  TestWorkspace ws;
  std::vector<std::optional<db::PooledConnection>> held;
  for (std::size_t i = 0; i < db::Pool::kMaxConnections; ++i)
    held.emplace_back(ws.pool().acquire());
  EXPECT_EQ(ws.pool().open_connections(), db::Pool::kMaxConnections);

  std::mutex order_mutex;
  std::vector<int> served;
  std::vector<std::thread> callers;
  for (int caller = 0; caller < 3; ++caller) {
    callers.emplace_back([&, caller] {
      // conn is declared before the lock, so it is destroyed last: the number is recorded while
      // the connection is still held. The next caller cannot be served, and cannot write its
      // number, before that.
      auto conn = ws.pool().acquire();
      std::lock_guard lock(order_mutex);
      served.push_back(caller);
    });
    // Starting the next thread only once this one is queued fixes the arrival order as 0, 1, 2.
    wait_until([&] { return ws.pool().waiting_callers() == static_cast<std::size_t>(caller) + 1; });
  }
  {
    std::lock_guard lock(order_mutex);
    EXPECT_TRUE(served.empty());
  }
  // One connection comes back: the callers pass it on one after the other.
  held[0].reset();
  for (auto& t : callers)
    t.join();
  EXPECT_EQ(served, std::vector<int>({0, 1, 2}));
  EXPECT_EQ(ws.pool().open_connections(), db::Pool::kMaxConnections);
}

TEST(Pool, CallerWaitingPastTheLimitGetsADatabaseError) {
  ScopedSettings scoped;
  scoped->db.acquire_timeout = 20ms;
  TestWorkspace ws;
  std::vector<std::optional<db::PooledConnection>> held;
  for (std::size_t i = 0; i < db::Pool::kMaxConnections; ++i)
    held.emplace_back(ws.pool().acquire());
  EXPECT_THROW(ws.pool().acquire(), db::Error);
  // A caller that gave up must leave the queue, or a connection given back later could be meant
  // for nobody.
  EXPECT_EQ(ws.pool().waiting_callers(), 0u);
  held[0].reset();
  auto conn = ws.pool().acquire();
  EXPECT_EQ(single_int(*conn, "SELECT 1"), 1);
}

TEST(Pool, ConcurrentWriterWaitsOnTheBusyTimeoutInsteadOfFailing) {
  testkit::SqliteSleepProbe probe;
  TestWorkspace ws;
  auto first = ws.pool().acquire();
  // Immediate mode takes the write lock at BEGIN, so the second writer is sure to meet it.
  std::optional<db::Transaction> writing(std::in_place, *first, db::Transaction::Mode::immediate);
  first->execute("INSERT INTO projects (id, name) VALUES ('a', 'first')");

  std::optional<std::string> second_error;
  std::thread second([&] {
    try {
      // The first connection is still borrowed, so this runs on another one. The error is kept in
      // a variable because an exception leaving a thread function ends the program.
      ws.pool().execute("INSERT INTO projects (id, name) VALUES ('b', 'second')");
    } catch (const db::Error& e) {
      second_error = e.what();
    }
  });
  // Let go only once the second writer met the lock and waits on it.
  EXPECT_TRUE(probe.wait_for_sleep());
  writing->commit();
  second.join();
  EXPECT_EQ(second_error, std::nullopt);
  EXPECT_EQ(single_int(*first, "SELECT count(*) FROM projects"), 2);
}

// The steady time is a fixed base plus an offset that the test moves, so idle time and age change
// only on request. The system time stays real.
class FakeClock : public clock::Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point steady_now() const override { return base_ + offset; }
  std::chrono::steady_clock::duration offset{};

 private:
  std::chrono::steady_clock::time_point base_ = std::chrono::steady_clock::now();
};

// A TEMP table lives only as long as its connection, so it tells a reused connection from a
// new one.
bool is_marked(db::Connection& conn) {
  return single_int(conn, "SELECT count(*) FROM sqlite_temp_schema WHERE name = 'marker'") == 1;
}

TEST(Pool, RetiresIdleAndOldConnections) {
  ScopedSettings scoped;
  FakeClock clock;
  scoped->clock = &clock;
  TestWorkspace ws;

  struct Case {
    std::string_view name;
    std::chrono::seconds idle_before_reuse;
    bool kept;
  };
  // 599 s and 600 s stand on either side of the idle limit; reaching it exactly already retires
  // the connection.
  const Case cases[] = {
      {"used again soon", 599s, true},
      {"idle for 600 s", 600s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto conn = ws.pool().acquire();
      // The connection may still carry the marker from an earlier round, hence IF NOT EXISTS.
      conn->execute_script("CREATE TEMP TABLE IF NOT EXISTS marker (x)");
    }
    clock.offset += c.idle_before_reuse;
    auto conn = ws.pool().acquire();
    EXPECT_EQ(is_marked(*conn), c.kept);
    EXPECT_EQ(ws.pool().open_connections(), 1u);
  }

  // Used all the time, but older than 1800 s: never handed out again.
  {
    auto conn = ws.pool().acquire();
    conn->execute_script("CREATE TEMP TABLE IF NOT EXISTS marker (x)");
  }
  // The marked connection was opened at the last acquire above, and the clock has not moved since.
  // Its age here is 500, 1000, 1500 and then 2000 s, so it survives three rounds and is replaced
  // in the fourth. Each gap of 500 s stays below the idle limit, which leaves age as the reason.
  for (int i = 0; i < 4; ++i) {
    clock.offset += 500s;
    auto conn = ws.pool().acquire();
    EXPECT_EQ(is_marked(*conn), i < 3) << i;
  }
}

TEST(Pool, TransactionLeftOpenIsRolledBackBeforeReuse) {
  TestWorkspace ws;
  {
    auto conn = ws.pool().acquire();
    // Given back without COMMIT. Reused as it is, the next borrower would see the row and continue
    // inside a foreign transaction.
    conn->execute_script("BEGIN; INSERT INTO projects (id, name) VALUES ('p', 'n')");
  }
  auto conn = ws.pool().acquire();
  EXPECT_TRUE(conn->autocommit());
  EXPECT_EQ(single_int(*conn, "SELECT count(*) FROM projects"), 0);
}

TEST(Pool, UnopenableFileIsADatabaseError) {
  TestWorkspace ws(TestWorkspace::NotMigrated{});
  // One path lacks its parent folder, the other holds a byte that is not valid UTF-8.
  for (const auto& path : {ws.root() / "missing-folder" / "kivo.db", ws.root() / "bad\xff.db"}) {
    SCOPED_TRACE(path.native());
    db::Pool pool(path);
    EXPECT_THROW(pool.acquire(), db::Error);
    // A failed open must not count as a connection, or repeated failures would use up the limit.
    EXPECT_EQ(pool.open_connections(), 0u);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

}  // namespace
}  // namespace kivo
