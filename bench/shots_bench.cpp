#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "db/transaction.hpp"
#include "services/shots/records.hpp"
#include "services/shots/reorder.hpp"
#include "services/video/planning.hpp"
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

void BM_ListShots(benchmark::State& state) {
  Storyboard board;
  for (auto _ : state)
    benchmark::DoNotOptimize(shots::list_shots(board.test.pool(), board.project));
  state.counters["shots"] = kShots;
}
BENCHMARK(BM_ListShots)->Unit(benchmark::kMillisecond);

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
