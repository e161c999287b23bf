/*
 * Measures loading the shots of a large video project from SQLite and planning them into groups,
 * first each step alone and then both together. Each benchmark fills a fresh test workspace with
 * the same fixed project before its timed loop, so the inserts are not timed. The load benchmark
 * also counts the SQL statements run per iteration, which reveals a query repeated for every shot
 * even when the time hides it.
 */
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "db/transaction.hpp"
#include "services/video/planning/groups.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo::video {
namespace {

constexpr int kShots = 500;
constexpr int kCharactersPerShot = 3;
constexpr int kLibrarySize = 24;
constexpr int kShotsPerAct = 4;

// A video project of 500 shots in acts of four, each shot bound to three characters of a
// library of persons and products with two sheets each.
void fill_project(db::Connection& conn) {
  // One transaction around all inserts, ended by the commit below, avoids a separate commit for
  // each of the roughly 2000 rows.
  db::Transaction tx(conn);
  conn.execute("INSERT INTO projects (id, name, type) VALUES ('p', '长片', 'video')");
  for (int c = 0; c < kLibrarySize; ++c) {
    const std::string id = "c" + std::to_string(c);
    // Every fourth character is a product: 3, 7, 11 and so on up to 23, which makes 6 of 24.
    // Products get a size and a null voice, persons a voice and a null size.
    const bool is_product = c % 4 == 3;
    conn.execute(
        "INSERT INTO characters (id, name, appearance, kind, voice_id, product_size) "
        "VALUES (?, ?, '', ?, ?, ?)",
        id, "角色" + std::to_string(c), is_product ? "product" : "person",
        is_product ? std::optional<std::string>() : "voice-" + id,
        is_product ? std::optional<std::string>("高 20 厘米") : std::nullopt);
    for (int i = 0; i < 2; ++i) {
      conn.execute(
          "INSERT INTO character_images (id, character_id, storage_key, is_primary) "
          "VALUES (?, ?, ?, ?)",
          id + "-" + std::to_string(i), id, id + "-" + std::to_string(i) + ".png", i == 0);
    }
  }
  for (int s = 0; s < kShots; ++s) {
    const std::string id = "s" + std::to_string(s);
    // Integer division: shots 0 to 3 fall in act 0, shot 499 in act 124.
    const int act = s / kShotsPerAct;
    conn.execute(
        R"(INSERT INTO shots (id, project_id, "index", content, act_index, act_title, act_scene,
                              act_mood, shot_size, camera, audio)
           VALUES (?, 'p', ?, ?, ?, ?, '街道｜夜', '紧张', '中景 Medium Shot', '跟拍 Tracking',
                   ?))",
        id, s, "第" + std::to_string(s) + "个镜头：主角穿过人群，回头张望。", act,
        "第" + std::to_string(act) + "幕", "角色" + std::to_string(s % kLibrarySize) + "：快走！");
    // Steps of 7 modulo 24 keep the three characters of a shot distinct: shot 20 gets c20, c3 and
    // c10.
    for (int k = 0; k < kCharactersPerShot; ++k) {
      conn.execute("INSERT INTO shot_characters (shot_id, character_id) VALUES (?, ?)", id,
                   "c" + std::to_string((s + k * 7) % kLibrarySize));
    }
  }
  tx.commit();
}

int count_statement(unsigned, void* counter, void*, void*) {
  ++*static_cast<std::int64_t*>(counter);
  return 0;
}

void BM_LoadShotsWithImages(benchmark::State& state) {
  testkit::TestWorkspace ws;
  auto conn = ws.pool().acquire();
  fill_project(*conn);
  std::int64_t statements = 0;
  // Registered after the inserts, so they stay out of the count.
  sqlite3_trace_v2(conn->handle(), SQLITE_TRACE_STMT, count_statement, &statements);
  for (auto _ : state) {
    // As load_shots_with_images does it, on a connection whose statements we count.
    db::Transaction tx(*conn);
    benchmark::DoNotOptimize(load_shots_with_images_in(*conn, "p"));
    tx.commit();
  }
  // Tracing must end before statements goes out of scope, since the callback writes through its
  // address.
  sqlite3_trace_v2(conn->handle(), 0, nullptr, nullptr);
  state.counters["statements"] =
      benchmark::Counter(static_cast<double>(statements), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * kShots);
}
BENCHMARK(BM_LoadShotsWithImages)->Unit(benchmark::kMillisecond);

void BM_PlanGroups(benchmark::State& state) {
  testkit::TestWorkspace ws;
  fill_project(*ws.pool().acquire());
  // Loaded once outside the loop, so only the planning is timed.
  const std::vector<ShotWithImage> shots = load_shots_with_images(ws.pool(), "p");
  for (auto _ : state)
    benchmark::DoNotOptimize(plan_groups(shots, "赛璐璐动画，高饱和"));
  state.SetItemsProcessed(state.iterations() * kShots);
}
BENCHMARK(BM_PlanGroups)->Unit(benchmark::kMillisecond);

void BM_LoadAndPlanFromThePool(benchmark::State& state) {
  testkit::TestWorkspace ws;
  fill_project(*ws.pool().acquire());
  for (auto _ : state) {
    const std::vector<ShotWithImage> shots = load_shots_with_images(ws.pool(), "p");
    benchmark::DoNotOptimize(plan_groups(shots, std::nullopt));
  }
  state.SetItemsProcessed(state.iterations() * kShots);
}
BENCHMARK(BM_LoadAndPlanFromThePool)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kivo::video
