#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>

#include <string>
#include <vector>

#include "db/pool.hpp"
#include "db/transaction.hpp"
#include "services/shots/records.hpp"
#include "services/shots/reorder.hpp"
#include "services/video/planning/groups.hpp"
#include "support/ids.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/shot_rows.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo {
namespace {

constexpr int kShots = 300;
constexpr int kShotsPerAct = 5;  // 60 acts, so 60 groups and 60 segments
constexpr int kCharactersPerShot = 3;

// A video project of 300 shots in acts of five, each shot bound to the same three characters
// (so no move meets the act limits), each character with a primary image.
struct Storyboard {
  testkit::TestWorkspace test;
  std::string project;
  std::vector<std::string> shot_ids;

  Storyboard() {
    testkit::ProjectRows rows(test.pool());
    testkit::CharacterRows characters(test.pool());
    project = rows.project("video");
    std::vector<std::string> cast;
    for (int c = 0; c < kCharactersPerShot; ++c) {
      cast.push_back(characters.character("角色" + std::to_string(c)));
      characters.image(cast.back(), testkit::storage_key("png"), true, "2025-01-01T00:00:00Z");
    }
    for (int i = 0; i < kShots; ++i) {
      shot_ids.push_back(rows.shot(project, i, i / kShotsPerAct));
      for (const auto& character : cast)
        characters.bind(shot_ids.back(), character);
    }
  }

  // Puts every shot back in its act and place, and gives every group a finished segment that
  // matches the plan, so each timed move starts from the same state.
  void reset() {
    auto conn = test.pool().acquire();
    db::Transaction tx(*conn);
    for (int i = 0; i < kShots; ++i) {
      conn->execute("UPDATE shots SET \"index\" = ?, act_index = ?, act_title = NULL WHERE id = ?",
                    i, i / kShotsPerAct, shot_ids[i]);
    }
    conn->execute("DELETE FROM video_segments WHERE project_id = ?", project);
    const auto plan =
        video::plan_groups(video::load_shots_with_images_in(*conn, project), std::nullopt);
    for (const auto& group : plan) {
      conn->execute(
          "INSERT INTO video_segments (id, project_id, group_index, shot_ids, status, "
          "storage_key, prompt_hash) VALUES (?, ?, ?, ?, 'done', ?, ?)",
          new_id(), project, group.group_index, json(group.shot_ids).dump(),
          testkit::storage_key("mp4"), group.prompt_hash);
    }
    tx.commit();
  }
};

int count_statement(unsigned, void* count, void*, void*) {
  ++*static_cast<std::int64_t*>(count);
  return 0;
}

// What a hand-written listing costs: the shots and their secondary data, each part read by one
// statement on a raw connection into plain rows.
std::size_t list_shots_set_based(sqlite3* db, const std::string& project) {
  constexpr const char* kStatements[] = {
      "SELECT * FROM shots WHERE project_id = ?1 ORDER BY \"index\"",
      "SELECT sc.shot_id, c.id, c.name FROM shot_characters sc JOIN characters c ON c.id = "
      "sc.character_id JOIN shots s ON s.id = sc.shot_id WHERE s.project_id = ?1 ORDER BY "
      "sc.shot_id, c.name",
      "SELECT ci.character_id, ci.storage_key FROM character_images ci WHERE ci.character_id IN "
      "(SELECT sc.character_id FROM shot_characters sc JOIN shots s ON s.id = sc.shot_id WHERE "
      "s.project_id = ?1) ORDER BY ci.character_id, ci.is_primary = 1 DESC, ci.created_at DESC",
      "SELECT s.id, si.storage_key FROM shots s JOIN shot_images si ON si.id = "
      "s.selected_image_id WHERE s.project_id = ?1",
      "SELECT shot_id, COUNT(*) FROM shot_images WHERE shot_id IN (SELECT id FROM shots WHERE "
      "project_id = ?1) GROUP BY shot_id",
      "SELECT s.id, st.name FROM shots s JOIN styles st ON st.id = s.style_id WHERE "
      "s.project_id = ?1",
  };
  std::vector<std::vector<std::string>> rows;
  for (const char* sql : kStatements) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, project.data(), static_cast<int>(project.size()), SQLITE_STATIC);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      auto& row = rows.emplace_back();
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const auto* text = sqlite3_column_text(stmt, i);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
    }
    sqlite3_finalize(stmt);
  }
  return rows.size();
}

// The listing and its set-based reference alternately in one loop, so the ratio compares like
// with like; the listing's statements are counted on every connection of the pool.
void BM_ListShotsOverSetBasedRaw(benchmark::State& state) {
  Storyboard board;
  std::int64_t statements = 0;
  {
    std::vector<db::PooledConnection> all;
    for (std::size_t i = 0; i < db::Pool::kMaxConnections; ++i)
      all.push_back(board.test.pool().acquire());
    for (auto& conn : all)
      sqlite3_trace_v2(conn->handle(), SQLITE_TRACE_STMT, count_statement, &statements);
  }
  sqlite3* raw = nullptr;
  sqlite3_open(board.test.pool().database().c_str(), &raw);
  std::chrono::nanoseconds ours{}, reference{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(shots::list_shots(board.test.pool(), board.project));
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(list_shots_set_based(raw, board.project));
    const auto t2 = std::chrono::steady_clock::now();
    ours += t1 - t0;
    reference += t2 - t1;
  }
  sqlite3_close(raw);
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["shots"] = kShots;
  state.counters["list_shots_ms"] = static_cast<double>(ours.count()) / 1e6 / iterations;
  state.counters["set_based_raw_ms"] = static_cast<double>(reference.count()) / 1e6 / iterations;
  state.counters["list_over_raw"] =
      static_cast<double>(ours.count()) / static_cast<double>(reference.count());
  state.counters["statements_per_listing"] = static_cast<double>(statements) / iterations;
}
BENCHMARK(BM_ListShotsOverSetBasedRaw)->Unit(benchmark::kMillisecond);

// Times only the transaction of a move: the span the database's write lock is held.
// Within one act: one segment turns stale, the others stay. Across acts: the last shot joins the
// first act, which then needs two groups, so every later segment is renumbered.
void BM_PlaceShotWriteLock(benchmark::State& state) {
  Storyboard board;
  const bool across_acts = state.range(0) != 0;
  const shots::ShotPlacement move =
      across_acts ? shots::ShotPlacement{board.shot_ids.back(), board.shot_ids.front(), true}
                  : shots::ShotPlacement{board.shot_ids[150], board.shot_ids[154], true};
  for (auto _ : state) {
    state.PauseTiming();
    board.reset();
    auto conn = board.test.pool().acquire();
    state.ResumeTiming();
    shots::move_shot_in_transaction(*conn, board.project, move);
  }
  state.SetLabel(across_acts ? "across acts" : "within one act");
}
BENCHMARK(BM_PlaceShotWriteLock)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kivo
