/*
 * Times projects::list_projects on two databases filled before timing starts. The first has 100
 * video projects of 200 shots, where an SQLite trace callback also counts the statements run,
 * through a shared counter. The second has 10,000 small projects, where the listing is set against
 * list_raw, which builds JSON from one hand-written query. Both benchmarks check how many projects
 * came back, so a short listing can't pass as a fast one.
 */
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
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
// Keep this a multiple of kShotsPerGroup: a segment is inserted only when a group fills up, so
// leftover shots would get none and no segment would be marked as processing. Here 200 / 5 gives
// 40 segments a project.
constexpr int kShotsPerProject = 200;
constexpr int kShotsPerAct = 20;
constexpr int kShotsPerGroup = 5;
constexpr int kCharactersPerProject = 3;

// Atomic because SQLite calls the trace callback on whichever thread runs the statement.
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
          // Reached at the fifth shot of each group: s = 4 gives group_index 0, s = 199 gives 39.
          // The id comes from that last shot, and only s = 199 can be marked as processing.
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
    // Holds all the connections at once so that each acquire gives a different one; returning them
    // one by one could hand out the same one again. The callback is set on the SQLite handle, so
    // it outlasts this vector.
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
  // Clears what an earlier run left, as the library may call this function several times while it
  // settles the iteration count.
  statements = 0;
  for (auto _ : state) {
    const ojson views = projects::list_projects(video.workspace);
    listed += static_cast<std::int64_t>(views.size());
    benchmark::DoNotOptimize(views);
  }
  if (listed != state.iterations() * kProjects)
    state.SkipWithError("wrong number of projects listed");
  // Falls below 1 when statements are shared between projects: 5 statements for a listing of 100
  // would give 0.05, while one query for each project would add 1.
  state.counters["statements_per_project"] =
      static_cast<double>(statements.load()) / static_cast<double>(listed);
  // kIsRate divides the projects listed by the elapsed time and kInvert turns that into seconds
  // per project: 100 projects in 0.05 s become 0.0005 s.
  state.counters["time_per_project"] = benchmark::Counter(
      static_cast<double>(listed), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ListVideoProjects)
    ->ArgName("last_segment_in_progress")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

constexpr int kManyProjects = 10'000;

// Comic projects of three shots each, two of them with a selected image, half of them styled,
// and a tenth image projects with two outputs: the listing of a busy workspace.
struct ManyProjects {
  TestWorkspace ws;
  Workspace workspace{ws.storage(), ws.root() / "exports", ws.root() / "replacement",
                      std::make_shared<db::Pool>(ws.pool()), Uuid{}};

  ManyProjects() {
    auto conn = ws.pool().acquire();
    db::Transaction tx(*conn);
    conn->execute(
        "INSERT INTO styles (id, name, prompt, preview_storage_key) VALUES ('style', '水彩', "
        "'watercolour', '')");
    // Multiples of ten become image projects: 1,000 of them with 2,000 outputs, beside 9,000
    // comics with 27,000 shots and 18,000 images. Even numbers get the style, so every image
    // project has it and 4,000 of the comics do.
    for (int p = 0; p < kManyProjects; ++p) {
      const std::string project = "project-" + std::to_string(p);
      const bool image = p % 10 == 0;
      conn->execute("INSERT INTO projects (id, name, type, style_id) VALUES (?, ?, ?, ?)", project,
                    "项目 " + std::to_string(p), image ? "image" : "comic",
                    p % 2 == 0 ? std::optional<std::string>("style") : std::nullopt);
      if (image) {
        for (int o = 0; o < 2; ++o)
          conn->execute(
              "INSERT INTO image_project_outputs (id, project_id, storage_key, prompt, "
              "aspect_ratio, created_at) VALUES (?, ?, ?, '画面', '1:1', ?)",
              project + "-output-" + std::to_string(o), project, testkit::storage_key("png"),
              "2026-01-0" + std::to_string(o + 1) + "T00:00:00Z");
        continue;
      }
      for (int s = 0; s < 3; ++s) {
        const std::string shot = project + "-shot-" + std::to_string(s);
        conn->execute(
            "INSERT INTO shots (id, project_id, \"index\", content) VALUES (?, ?, ?, '画面')", shot,
            project, s);
        // The third shot stays without an image, so a comic has 3 shots but 2 usable ones, and
        // list_raw reports it as draft.
        if (s == 2)
          continue;
        conn->execute(
            "INSERT INTO shot_images (id, shot_id, storage_key, is_selected) VALUES (?, ?, ?, 1)",
            shot + "-image", shot, testkit::storage_key("png"));
        conn->execute("UPDATE shots SET selected_image_id = ? WHERE id = ?", shot + "-image", shot);
      }
    }
    tx.commit();
  }
};

std::optional<std::string> column_text(sqlite3_stmt* stmt, int i) {
  // Tested before the text is read, since sqlite3_column_text gives a null pointer for NULL and a
  // std::string must not be built from one. An empty string stays distinct from NULL.
  if (sqlite3_column_type(stmt, i) == SQLITE_NULL)
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
}

ojson text_or_null(sqlite3_stmt* stmt, int i) {
  auto text = column_text(stmt, i);
  return text ? ojson(*text) : ojson(nullptr);
}

// The same fields of every project in one statement, grouped on the database's side, into the
// same JSON objects: the least a listing can do.
std::size_t list_raw(sqlite3* db) {
  // Relies on SQLite's rule that bare columns beside a lone MIN or MAX come from the row holding
  // that value: firsts gives the image of the lowest shot index, outputs the key of the latest
  // created_at. COUNT(si.id) skips the NULLs of the left join, so usable leaves out shots without
  // a selected image or with a blank key.
  static constexpr const char* kQuery = R"(
    WITH counts AS (
      SELECT s.project_id, COUNT(*) AS shots, COUNT(si.id) AS usable FROM shots s
      LEFT JOIN shot_images si ON si.id = s.selected_image_id AND si.shot_id = s.id
        AND trim(si.storage_key) <> '' GROUP BY s.project_id),
    firsts AS (
      SELECT s.project_id, si.storage_key, MIN(s."index") FROM shots s
      JOIN shot_images si ON si.id = s.selected_image_id GROUP BY s.project_id),
    outputs AS (
      SELECT project_id, COUNT(*) AS n, storage_key AS newest, MAX(created_at)
      FROM image_project_outputs GROUP BY project_id)
    SELECT p.id, p.name, p.script, p.status, p.style_id, st.name, p.narrator_voice_id,
           p.aspect_ratio, p.type, COALESCE(c.shots, o.n, 0), c.usable,
           COALESCE(p.cover_storage_key, f.storage_key, o.newest), p.created_at, p.updated_at, o.n
    FROM projects p LEFT JOIN styles st ON st.id = p.style_id
    LEFT JOIN counts c ON c.project_id = p.id LEFT JOIN firsts f ON f.project_id = p.id
    LEFT JOIN outputs o ON o.project_id = p.id
    ORDER BY julianday(p.updated_at) DESC)";
  sqlite3_stmt* stmt = nullptr;
  // If this fails, stmt stays null, sqlite3_step returns an error instead of a row, and the 0
  // returned fails the caller's row check.
  sqlite3_prepare_v2(db, kQuery, -1, &stmt, nullptr);
  ojson out = ojson::array();
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const std::int64_t count = sqlite3_column_int64(stmt, 9);
    // Column 14 is o.n, NULL unless the project has outputs. With outputs, one is enough for
    // completed; otherwise there must be at least one shot and each must be usable, so 3 shots
    // with 2 usable give draft, as do 0 shots.
    const bool done = sqlite3_column_type(stmt, 14) != SQLITE_NULL
                          ? count > 0
                          : count > 0 && sqlite3_column_int64(stmt, 10) == count;
    ojson view = ojson::object();
    view["id"] = text_or_null(stmt, 0);
    view["name"] = text_or_null(stmt, 1);
    view["script"] = text_or_null(stmt, 2);
    view["status"] = done ? "completed" : "draft";
    view["style_id"] = text_or_null(stmt, 4);
    view["style_name"] = text_or_null(stmt, 5);
    view["narrator_voice_id"] = text_or_null(stmt, 6);
    view["aspect_ratio"] = text_or_null(stmt, 7);
    view["type"] = text_or_null(stmt, 8);
    view["shot_count"] = count;
    view["cover_storage_key"] = text_or_null(stmt, 11);
    view["created_at"] = text_or_null(stmt, 12);
    view["updated_at"] = text_or_null(stmt, 13);
    out.push_back(std::move(view));
  }
  // Must come before the caller closes db, because sqlite3_close refuses with SQLITE_BUSY while a
  // statement is open.
  sqlite3_finalize(stmt);
  return out.size();
}

// The listing and the raw statement alternately in one loop, so the ratio compares like with
// like.
void BM_ListTenThousandProjectsOverRaw(benchmark::State& state) {
  ManyProjects many;
  sqlite3* db = nullptr;
  sqlite3_open(many.ws.database().c_str(), &db);
  std::chrono::nanoseconds ours{}, raw{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const ojson views = projects::list_projects(many.workspace);
    const auto t1 = std::chrono::steady_clock::now();
    const std::size_t raw_rows = list_raw(db);
    const auto t2 = std::chrono::steady_clock::now();
    if (views.size() != kManyProjects || raw_rows != kManyProjects)
      state.SkipWithError("wrong number of projects listed");
    ours += t1 - t0;
    raw += t2 - t1;
  }
  sqlite3_close(db);
  const double calls = static_cast<double>(state.iterations());
  // The library's own time covers both listings, so each gets its own mean here; 300 ms against
  // 200 ms would make time_over_raw 1.5.
  state.counters["ms"] = std::chrono::duration<double, std::milli>(ours).count() / calls;
  state.counters["raw_ms"] = std::chrono::duration<double, std::milli>(raw).count() / calls;
  state.counters["time_over_raw"] =
      static_cast<double>(ours.count()) / static_cast<double>(raw.count());
}
BENCHMARK(BM_ListTenThousandProjectsOverRaw)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace kivo
