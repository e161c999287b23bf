/*
 * Times the making of a migrated workspace and the reading of 10,000 shot rows, once through the
 * connection pool and once through SQLite's C API. The read benchmarks share one table, filled on
 * first use and kept for the life of the process, and one query text, so their difference lies in
 * how the rows are fetched and turned into records. A last benchmark alternates both reads and
 * reports the ratio of their times.
 */
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>

#include "db/migrate.hpp"
#include "db/models/shot.hpp"
#include "db/pool.hpp"
#include "db/transaction.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo {
namespace {

using db::models::Shot;
using testkit::TestWorkspace;

constexpr int kRows = 10'000;
constexpr const char* kQuery = "SELECT * FROM shots WHERE project_id = ? ORDER BY \"index\"";

// A database can be migrated from nothing only once, so each pass makes its own workspace, whose
// construction and destruction are timed too.
void BM_OpenAndMigrateNewWorkspace(benchmark::State& state) {
  for (auto _ : state) {
    TestWorkspace ws(TestWorkspace::NotMigrated{});
    const auto result = db::migrate(ws.pool());
    if (!result)
      state.SkipWithError(result.error().text.c_str());
  }
}
BENCHMARK(BM_OpenAndMigrateNewWorkspace)->Unit(benchmark::kMillisecond);

// Holds the rows for the read benchmarks, ten shots to an act and one starting every second: row
// 25 falls in act 2 and runs from 25000 to 25900 ms.
struct ShotTable {
  TestWorkspace ws;
  ShotTable() {
    auto conn = ws.pool().acquire();
    db::Transaction tx(*conn);
    conn->execute("INSERT INTO projects (id, name) VALUES ('p', 'bench')");
    // Prepared once and reused, so the SQL is not parsed again for each of the 10,000 rows.
    auto insert = conn->prepare(
        "INSERT INTO shots (id, project_id, \"index\", content, prompt, act_index, start_ms, "
        "end_ms) VALUES (?, 'p', ?, ?, ?, ?, ?, ?)");
    for (int i = 0; i < kRows; ++i) {
      insert.bind_all("shot-" + std::to_string(i), i, "镜头内容，第" + std::to_string(i) + "镜",
                      "prompt " + std::to_string(i), i / 10, i * 1000, i * 1000 + 900);
      insert.step();
      // SQLite takes new bindings on a stepped statement only after a reset.
      insert.reset();
    }
    tx.commit();
  }
};

// The static is built by the first caller. The benchmarks call this before their loops, so filling
// the table is not timed.
ShotTable& shot_table() {
  static ShotTable table;
  return table;
}

std::size_t read_through_pool(const db::Pool& pool) {
  return pool.query<Shot>(kQuery, "p").size();
}

// Keeps NULL apart from empty text. The bytes are copied because SQLite's pointer does not outlive
// the next step, and the explicit length keeps text with a zero byte whole.
std::optional<std::string> optional_text(sqlite3_stmt* stmt, int i) {
  if (sqlite3_column_type(stmt, i) == SQLITE_NULL)
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
}

// SQLite reads NULL as 0 here, so without the type check a shot without an act would seem to
// belong to act 0.
std::optional<std::int64_t> optional_int(sqlite3_stmt* stmt, int i) {
  if (sqlite3_column_type(stmt, i) == SQLITE_NULL)
    return std::nullopt;
  return sqlite3_column_int64(stmt, i);
}

// The same rows into the same records, by column position on a connection kept open.
std::size_t read_raw(sqlite3* db) {
  // Preparing and finalising happen on every call, so the raw figure includes parsing the query
  // but not opening the database.
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, kQuery, -1, &stmt, nullptr);
  sqlite3_bind_text(stmt, 1, "p", 1, SQLITE_STATIC);
  std::vector<Shot> shots;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // Column positions of SELECT * after all migrations.
    shots.push_back(Shot{
        .id = *optional_text(stmt, 0),
        .project_id = *optional_text(stmt, 1),
        .index = sqlite3_column_int(stmt, 2),
        .content = *optional_text(stmt, 3),
        .prompt = optional_text(stmt, 4),
        .style_hint = optional_text(stmt, 5),
        .style_id = optional_text(stmt, 6),
        .status = *optional_text(stmt, 7),
        .selected_image_id = optional_text(stmt, 8),
        .act_index = optional_int(stmt, 14),
        .act_title = optional_text(stmt, 15),
        .act_scene = optional_text(stmt, 16),
        .act_mood = optional_text(stmt, 17),
        .shot_size = optional_text(stmt, 18),
        .camera = optional_text(stmt, 19),
        .audio = optional_text(stmt, 20),
        .start_ms = sqlite3_column_int64(stmt, 12),
        .end_ms = sqlite3_column_int64(stmt, 13),
        .created_at = *optional_text(stmt, 10),
        .updated_at = *optional_text(stmt, 11),
    });
  }
  // An unfinalised statement would make the callers' sqlite3_close fail as busy.
  sqlite3_finalize(stmt);
  return shots.size();
}

void BM_ReadTenThousandShots_Pool(benchmark::State& state) {
  auto& table = shot_table();
  for (auto _ : state)
    benchmark::DoNotOptimize(read_through_pool(table.ws.pool()));
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ReadTenThousandShots_Pool)->Unit(benchmark::kMillisecond);

void BM_ReadTenThousandShots_RawCApi(benchmark::State& state) {
  auto& table = shot_table();
  sqlite3* db = nullptr;
  sqlite3_open(table.ws.database().c_str(), &db);
  for (auto _ : state)
    benchmark::DoNotOptimize(read_raw(db));
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ReadTenThousandShots_RawCApi)->Unit(benchmark::kMillisecond);

// Both reads alternately in one loop, so the ratio compares like with like.
void BM_ReadTenThousandShots_PoolOverRaw(benchmark::State& state) {
  auto& table = shot_table();
  sqlite3* db = nullptr;
  sqlite3_open(table.ws.database().c_str(), &db);
  std::chrono::nanoseconds pool_time{}, raw_time{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(read_through_pool(table.ws.pool()));
    // One time stamp ends the pool read and starts the raw one, so no time falls between the two
    // sums.
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(read_raw(db));
    const auto t2 = std::chrono::steady_clock::now();
    pool_time += t1 - t0;
    raw_time += t2 - t1;
  }
  sqlite3_close(db);
  // Divides the sums over all passes, not the passes one by one: 90 ms of pool reads against 60 ms
  // of raw reads gives 1.5.
  state.counters["pool_over_raw"] =
      static_cast<double>(pool_time.count()) / static_cast<double>(raw_time.count());
}
BENCHMARK(BM_ReadTenThousandShots_PoolOverRaw)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kivo
