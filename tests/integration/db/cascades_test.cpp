/*
 * Checks the schema that the migrations build: first what a delete takes with it, then one repair
 * of stored data. The delete test makes a new migrated workspace for each case, fills it with
 * seed_graph, runs one DELETE and compares row counts. The repair test stops the migrations
 * partway, inserts rows in two time formats and runs one more migration over them. Both send plain
 * SQL through a connection, so the results come from the schema and the migrations, not from
 * service code.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

#include "db/migrate.hpp"
#include "db/pool.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo {
namespace {

using testkit::TestWorkspace;

// One style, project, shot with a selected image, character with every kind of child row, and
// the rows that hang off the project.
void seed_graph(db::Connection& conn) {
  // Parents go in before the rows that refer to them, as foreign keys require. A shot and its
  // selected image refer to each other, so the shot starts without a selection and is updated once
  // the image exists. Each table gets one row, so a later count of 0 means deleted and 1 means
  // kept. The settlement row names no project at all.
  conn.execute_script(R"(
    INSERT INTO styles (id, name, prompt, preview_storage_key) VALUES ('st', 's', 'p', 'k');
    INSERT INTO projects (id, name, style_id) VALUES ('pr', 'p', 'st');
    INSERT INTO characters (id, name, appearance, style_id) VALUES ('ch', 'c', 'a', 'st');
    INSERT INTO shots (id, project_id, "index", style_id) VALUES ('sh', 'pr', 0, 'st');
    INSERT INTO shot_images (id, shot_id, storage_key) VALUES ('im', 'sh', 'k');
    UPDATE shots SET selected_image_id = 'im' WHERE id = 'sh';
    INSERT INTO shot_characters (shot_id, character_id) VALUES ('sh', 'ch');
    INSERT INTO character_images (id, character_id, storage_key) VALUES ('ci', 'ch', 'k');
    INSERT INTO product_source_images (character_id, position, data_url) VALUES ('ch', 0, 'd');
    INSERT INTO clothing_source_images (character_id, position, data_url) VALUES ('ch', 0, 'd');
    INSERT INTO audio_tracks (id, project_id, "index", text, storage_key) VALUES ('au', 'pr', 0, 't', 'k');
    INSERT INTO video_clips (id, project_id, storage_key) VALUES ('vc', 'pr', 'k');
    INSERT INTO video_segments (id, project_id, group_index, shot_ids) VALUES ('vs', 'pr', 0, '[]');
    INSERT INTO image_project_references (project_id, position, data_url) VALUES ('pr', 0, 'd');
    INSERT INTO image_project_outputs (id, project_id, storage_key, prompt, aspect_ratio)
      VALUES ('io', 'pr', 'k', 'p', '1:1');
    INSERT INTO video_replacement_imports (clip_id, project_id) VALUES ('clip', 'pr');
    INSERT INTO storyboard_settlements (request_id) VALUES ('req');
  )");
}

// A count(*) query gives one row even over an empty table, so a step without a row is a failure
// and not a count of zero.
std::int64_t count(db::Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.step());
  return stmt.row().int64_at(0);
}

// One delete and the state it must leave. Each pair in counts_after holds a query and its expected
// result; a query may filter, so a count can also prove that a reference was set to null.
struct CascadeCase {
  std::string_view name;
  std::string_view delete_sql;
  std::vector<std::pair<std::string_view, std::int64_t>> counts_after;
};

TEST(Schema, DeletesCascadeAsDeclared) {
  // A project takes its shots along and, through them, the shot's images and character links, two
  // levels down. The character stays, because just the link row hangs off the shot, and the import
  // row stays although its project_id is 'pr'. Deleting a style or a selected image clears the
  // reference instead: style_id starts as 'st' in all three tables, so a count of 1 for IS NULL
  // shows that the row survived and lost its value.
  const std::vector<CascadeCase> cases = {
      {"project",
       "DELETE FROM projects WHERE id = 'pr'",
       {{"SELECT count(*) FROM shots", 0},
        {"SELECT count(*) FROM shot_images", 0},
        {"SELECT count(*) FROM shot_characters", 0},
        {"SELECT count(*) FROM audio_tracks", 0},
        {"SELECT count(*) FROM video_clips", 0},
        {"SELECT count(*) FROM video_segments", 0},
        {"SELECT count(*) FROM image_project_references", 0},
        {"SELECT count(*) FROM image_project_outputs", 0},
        {"SELECT count(*) FROM video_replacement_imports", 1},
        {"SELECT count(*) FROM storyboard_settlements", 1},
        {"SELECT count(*) FROM characters", 1},
        {"SELECT count(*) FROM character_images", 1}}},
      {"shot",
       "DELETE FROM shots WHERE id = 'sh'",
       {{"SELECT count(*) FROM shot_images", 0},
        {"SELECT count(*) FROM shot_characters", 0},
        {"SELECT count(*) FROM projects", 1},
        {"SELECT count(*) FROM characters", 1}}},
      {"character",
       "DELETE FROM characters WHERE id = 'ch'",
       {{"SELECT count(*) FROM character_images", 0},
        {"SELECT count(*) FROM shot_characters", 0},
        {"SELECT count(*) FROM product_source_images", 0},
        {"SELECT count(*) FROM clothing_source_images", 0},
        {"SELECT count(*) FROM shots", 1}}},
      {"style",
       "DELETE FROM styles WHERE id = 'st'",
       {{"SELECT count(*) FROM projects WHERE style_id IS NULL", 1},
        {"SELECT count(*) FROM shots WHERE style_id IS NULL", 1},
        {"SELECT count(*) FROM characters WHERE style_id IS NULL", 1}}},
      {"shot image",
       "DELETE FROM shot_images WHERE id = 'im'",
       {{"SELECT count(*) FROM shots WHERE selected_image_id IS NULL", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each delete needs the full graph, so a case must not inherit the rows left by the one
    // before.
    TestWorkspace ws;
    auto conn = ws.pool().acquire();
    seed_graph(*conn);
    conn->execute(c.delete_sql);
    for (const auto& [sql, expected] : c.counts_after)
      EXPECT_EQ(count(*conn, sql), expected) << sql;
  }
}

TEST(Schema, TimeStampRepairRewritesOnlyThePlainForm) {
  TestWorkspace ws(TestWorkspace::NotMigrated{});
  const auto all = db::workspace_migrations();
  // The rows below have to go in between the seventh and the eighth migration, since the eighth
  // rewrites what it finds when it runs.
  ASSERT_TRUE(db::migrate(ws.pool(), all.first(7)));
  auto conn = ws.pool().acquire();
  // The 'rfc' row already has the target form and guards against a rewrite that would, say, add a
  // second Z. Created and updated times differ by one second, so a repair that copied one column
  // into the other would be noticed.
  conn->execute_script(R"(
    INSERT INTO projects (id, name, created_at, updated_at)
      VALUES ('plain', 'p', '2024-03-05 07:08:09', '2024-03-05 07:08:10');
    INSERT INTO projects (id, name, created_at, updated_at)
      VALUES ('rfc', 'p', '2024-03-05T07:08:09Z', '2024-03-05T07:08:10Z');
    INSERT INTO styles (id, name, prompt, preview_storage_key, created_at)
      VALUES ('s', 'n', 'p', 'k', '2024-03-05 07:08:09');
    INSERT INTO video_segments (id, project_id, group_index, shot_ids, updated_at)
      VALUES ('v', 'plain', 0, '[]', '2024-03-05 07:08:10');
  )");
  ASSERT_TRUE(db::migrate(ws.pool(), all.first(8)));
  // A null turns into the word NULL, which fails the comparison with a readable text. In SQLite ||
  // gives null if either side is null, so one joined query covers both time columns.
  const auto text = [&](std::string_view sql) {
    auto stmt = conn->prepare(sql);
    EXPECT_TRUE(stmt.step());
    return stmt.row().optional_text_at(0).value_or("NULL");
  };
  EXPECT_EQ(text("SELECT created_at || ' ' || updated_at FROM projects WHERE id = 'plain'"),
            "2024-03-05T07:08:09Z 2024-03-05T07:08:10Z");
  EXPECT_EQ(text("SELECT created_at || ' ' || updated_at FROM projects WHERE id = 'rfc'"),
            "2024-03-05T07:08:09Z 2024-03-05T07:08:10Z");
  EXPECT_EQ(text("SELECT created_at FROM styles"), "2024-03-05T07:08:09Z");
  EXPECT_EQ(text("SELECT updated_at FROM video_segments"), "2024-03-05T07:08:10Z");
}

}  // namespace
}  // namespace kivo
