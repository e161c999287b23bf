#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <vector>

#include "db/pool.hpp"
#include "db/transaction.hpp"
#include "services/projects/editing.hpp"
#include "support/json.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo {
namespace {

using testkit::TestWorkspace;

constexpr int kProjects = 100;
constexpr int kShotsPerProject = 200;
constexpr int kShotsPerAct = 20;
constexpr int kShotsPerGroup = 5;
constexpr int kCharactersPerProject = 3;

std::atomic<std::int64_t> statements{0};

int count_statement(unsigned, void*, void*, void*) {
  ++statements;
  return 0;
}

// Video projects whose every shot has a selected image, bound characters and acts of 20 shots,
// and a segment for every planned group: all finished, as a film nearly done looks, or the last
// one still being made.
struct VideoWorkspace {
  TestWorkspace ws;
  Workspace workspace{ws.storage(), ws.root() / "exports", ws.root() / "replacement",
                      std::make_shared<db::Pool>(ws.pool()), Uuid{}};

  explicit VideoWorkspace(bool last_segment_in_progress) {
    auto conn = ws.pool().acquire();
    db::Transaction tx(*conn);
    for (int p = 0; p < kProjects; ++p) {
      const std::string project = "project-" + std::to_string(p);
      conn->execute("INSERT INTO projects (id, name, type) VALUES (?, ?, 'video')", project,
                    "影片 " + std::to_string(p));
      std::vector<std::string> characters;
      for (int c = 0; c < kCharactersPerProject; ++c) {
        characters.push_back(project + "-character-" + std::to_string(c));
        conn->execute("INSERT INTO characters (id, name, appearance) VALUES (?, ?, '短发')",
                      characters.back(), "角色" + std::to_string(c));
        conn->execute(
            "INSERT INTO character_images (id, character_id, storage_key, is_primary) VALUES (?, "
            "?, ?, 1)",
            characters.back() + "-image", characters.back(), testkit::storage_key("png"));
      }
      std::vector<std::string> group;
      for (int s = 0; s < kShotsPerProject; ++s) {
        const std::string shot = project + "-shot-" + std::to_string(s);
        const std::string image = shot + "-image";
        conn->execute(
            "INSERT INTO shots (id, project_id, \"index\", content, act_index, act_title) VALUES "
            "(?, ?, ?, ?, ?, ?)",
            shot, project, s, "画面 " + std::to_string(s), s / kShotsPerAct,
            "第" + std::to_string(s / kShotsPerAct) + "幕");
        conn->execute(
            "INSERT INTO shot_images (id, shot_id, storage_key, is_selected) VALUES (?, ?, ?, 1)",
            image, shot, testkit::storage_key("png"));
        conn->execute("UPDATE shots SET selected_image_id = ? WHERE id = ?", image, shot);
        conn->execute("INSERT INTO shot_characters (shot_id, character_id) VALUES (?, ?)", shot,
                      characters[s % kCharactersPerProject]);
        group.push_back(shot);
        if (group.size() == kShotsPerGroup) {
          conn->execute(
              "INSERT INTO video_segments (id, project_id, group_index, shot_ids, status, "
              "storage_key) VALUES (?, ?, ?, ?, ?, ?)",
              shot + "-segment", project, s / kShotsPerGroup, json(group).dump(),
              last_segment_in_progress && s + 1 == kShotsPerProject ? "processing" : "done",
              testkit::storage_key("mp4"));
          group.clear();
        }
      }
    }
    tx.commit();
  }

  // Counts every statement the pool's connections run from now on.
  void trace_statements() {
    std::vector<db::PooledConnection> all;
    for (std::size_t i = 0; i < db::Pool::kMaxConnections; ++i)
      all.push_back(ws.pool().acquire());
    for (auto& conn : all)
      sqlite3_trace_v2(conn->handle(), SQLITE_TRACE_STMT, count_statement, nullptr);
  }
};

void BM_ListVideoProjects(benchmark::State& state) {
  VideoWorkspace video(state.range(0) != 0);
  video.trace_statements();
  std::int64_t listed = 0;
  statements = 0;
  for (auto _ : state) {
    const ojson views = projects::list_projects(video.workspace);
    listed += static_cast<std::int64_t>(views.size());
    benchmark::DoNotOptimize(views);
  }
  if (listed != state.iterations() * kProjects)
    state.SkipWithError("wrong number of projects listed");
  state.counters["statements_per_project"] =
      static_cast<double>(statements.load()) / static_cast<double>(listed);
  state.counters["time_per_project"] = benchmark::Counter(
      static_cast<double>(listed), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ListVideoProjects)
    ->ArgName("last_segment_in_progress")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
}  // namespace kivo
