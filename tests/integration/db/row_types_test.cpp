/*
 * Checks how database rows become model records and how records become JSON. The fixture fills a
 * migrated workspace with a few rows that leave many columns to their defaults, and the tests read
 * them back through query<T>. They cover NULL and default values, JSON held in text columns, the
 * order of JSON fields, and queries whose result cannot fill a record. In the last case the query
 * has to throw instead of returning a partly filled record.
 */
#include <gtest/gtest.h>

#include "db/error.hpp"
#include "db/models/character.hpp"
#include "db/models/character_image.hpp"
#include "db/models/project.hpp"
#include "db/models/shot.hpp"
#include "db/models/shot_image.hpp"
#include "db/models/style.hpp"
#include "db/models/video_clip.hpp"
#include "db/models/video_segment.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo {
namespace {

using namespace db::models;
using testkit::TestWorkspace;

class RowTypes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The connection is borrowed here and kept for the whole test. The rows are chosen in
    // contrasting pairs: shot s0 has an act index and times while s1 has none, and image i0 has
    // NULL params while i1 has an object. The clip's params are deliberately not valid JSON.
    conn_.emplace(ws_.pool().acquire());
    (*conn_)->execute_script(R"(
      INSERT INTO styles (id, name, prompt, preview_storage_key) VALUES ('st', '水彩', 'p', 'k.webp');
      INSERT INTO projects (id, name, style_id) VALUES ('pr', '项目', 'st');
      INSERT INTO shots (id, project_id, "index", act_index, start_ms, end_ms)
        VALUES ('s0', 'pr', 0, 0, 0, 1500);
      INSERT INTO shots (id, project_id, "index") VALUES ('s1', 'pr', 1);
      INSERT INTO shot_images (id, shot_id, storage_key, params, is_selected)
        VALUES ('i0', 's0', 'a.png', NULL, 1);
      INSERT INTO shot_images (id, shot_id, storage_key, prompt, params)
        VALUES ('i1', 's0', 'b.png', 'p', '{"seed":7,"size":"1:1"}');
      INSERT INTO characters (id, name, appearance) VALUES ('ch', '小明', 'a');
      INSERT INTO character_images (id, character_id, storage_key, is_primary)
        VALUES ('ci', 'ch', 'c.png', 1);
      INSERT INTO video_segments (id, project_id, group_index, shot_ids)
        VALUES ('vs', 'pr', 2, '["s0","s1"]');
      INSERT INTO video_clips (id, project_id, storage_key, duration, params)
        VALUES ('vc', 'pr', 'v.mp4', 2.5, '{not parsed');
    )");
  }

  // The first star opens the optional, the second the pooled handle.
  db::Connection& conn() { return **conn_; }

  // Declared before conn_, so the connection is destroyed first and goes back to a pool that still
  // exists.
  TestWorkspace ws_;
  std::optional<db::PooledConnection> conn_;
};

TEST_F(RowTypes, EveryRecordReadsFromSelectStar) {
  const auto style = conn().query<Style>("SELECT * FROM styles");
  ASSERT_EQ(style.size(), 1u);
  // The insert did not name this column; the value is the table's default, as are the project type
  // and the character kind below.
  EXPECT_EQ(style[0].status, "active");
  EXPECT_EQ(style[0].error, std::nullopt);

  const auto project = conn().query<Project>("SELECT * FROM projects");
  ASSERT_EQ(project.size(), 1u);
  EXPECT_EQ(project[0].style_id, "st");
  EXPECT_EQ(project[0].type, "comic");

  const auto character = conn().query<Character>("SELECT * FROM characters");
  ASSERT_EQ(character.size(), 1u);
  EXPECT_EQ(character[0].kind, "person");

  const auto images = conn().query<CharacterImage>("SELECT * FROM character_images");
  ASSERT_EQ(images.size(), 1u);
  EXPECT_TRUE(images[0].is_primary);

  const auto segment = conn().query<VideoSegment>("SELECT * FROM video_segments");
  ASSERT_EQ(segment.size(), 1u);
  EXPECT_EQ(segment[0].group_index, 2);
  // The list of shots stays the stored text; reading the record does not parse it.
  EXPECT_EQ(segment[0].shot_ids, R"(["s0","s1"])");

  const auto clip = conn().query<VideoClip>("SELECT * FROM video_clips");
  ASSERT_EQ(clip.size(), 1u);
  EXPECT_DOUBLE_EQ(clip[0].duration, 2.5);
  // Text that is no JSON comes back unchanged, so a clip's params are a plain string, unlike those
  // of a shot image.
  EXPECT_EQ(clip[0].params, "{not parsed");
}

TEST_F(RowTypes, ShotImageParams) {
  const auto images = conn().query<ShotImage>("SELECT * FROM shot_images ORDER BY id");
  ASSERT_EQ(images.size(), 2u);
  // SQL NULL becomes an empty optional and not a JSON null.
  EXPECT_EQ(images[0].params, std::nullopt);
  EXPECT_TRUE(images[0].is_selected);
  EXPECT_EQ(images[1].params, json({{"seed", 7}, {"size", "1:1"}}));

  // Cuts the stored object short. The next query throws although image i0 is still readable: one
  // bad row fails the whole result.
  conn().execute("UPDATE shot_images SET params = '{\"seed\":' WHERE id = 'i1'");
  EXPECT_THROW(conn().query<ShotImage>("SELECT * FROM shot_images"), db::Error);
}

TEST_F(RowTypes, JsonFormsKeepFieldOrderAndNulls) {
  const auto shots = conn().query<Shot>("SELECT * FROM shots ORDER BY \"index\"");
  const auto shots_json = to_json(std::span<const Shot>(shots));
  ASSERT_EQ(shots_json.size(), 2u);
  std::vector<std::string> keys;
  // The keys are collected in the order the object yields them, so a type that sorts its keys
  // would fail here, as would a renamed, missing or additional field. The table's video_clip_id
  // column is not part of this form.
  for (const auto& [key, value] : shots_json[0].items())
    keys.push_back(key);
  EXPECT_EQ(keys, std::vector<std::string>(
                      {"id",         "project_id", "index",    "content",           "prompt",
                       "style_hint", "style_id",   "status",   "selected_image_id", "act_index",
                       "act_title",  "act_scene",  "act_mood", "shot_size",         "camera",
                       "audio",      "start_ms",   "end_ms",   "created_at",        "updated_at"}));
  // An act index of 0 is a real value and must stay a number; shot s1, which has none, gives null.
  // A missing value keeps its key instead of being left out.
  EXPECT_EQ(shots_json[0]["act_index"], 0);
  EXPECT_TRUE(shots_json[1]["act_index"].is_null());
  EXPECT_EQ(shots_json[0]["end_ms"], 1500);
  EXPECT_TRUE(shots_json[0]["prompt"].is_null());

  const auto images = conn().query<ShotImage>("SELECT * FROM shot_images ORDER BY id");
  // Compares the exact text. The params appear as a nested object and not as a quoted string, and
  // the flag as true or false though the column holds 1 or 0. The creation times depend on the
  // clock, so they are taken from the records.
  EXPECT_EQ(dump_json(to_json(std::span<const ShotImage>(images))),
            R"([{"id":"i0","shot_id":"s0","storage_key":"a.png","prompt":null,"params":null,)"
            R"("is_selected":true,"created_at":")" +
                images[0].created_at +
                R"("},{"id":"i1","shot_id":"s0","storage_key":"b.png","prompt":"p",)"
                R"("params":{"seed":7,"size":"1:1"},"is_selected":false,"created_at":")" +
                images[1].created_at + R"("}])");
}

TEST_F(RowTypes, QueriesThatCannotDeliverARecordFail) {
  struct Case {
    std::string_view name, sql;
  };
  // The first query leaves out start_ms. The other two drop one column in the inner SELECT and add
  // it again with a bad value, so the name occurs once in the result. 4294967296 is 2 to the power
  // of 32 and would turn into 0 if it were cut to 32 bits.
  const Case cases[] = {
      {"column not selected",
       "SELECT id, project_id, \"index\", content, prompt, style_hint, "
       "style_id, status, selected_image_id, act_index, act_title, act_scene, "
       "act_mood, shot_size, camera, audio, end_ms, created_at, updated_at "
       "FROM shots"},
      {"NULL where a value is required",
       "SELECT *, NULL AS content FROM (SELECT id, project_id, "
       "\"index\", prompt, style_hint, style_id, status, "
       "selected_image_id, act_index, act_title, act_scene, "
       "act_mood, shot_size, camera, audio, start_ms, end_ms, "
       "created_at, updated_at FROM shots)"},
      {"index beyond 32 bits",
       "SELECT *, 4294967296 AS \"index\" FROM (SELECT id, project_id, "
       "content, prompt, style_hint, style_id, status, selected_image_id, "
       "act_index, act_title, act_scene, act_mood, shot_size, camera, "
       "audio, start_ms, end_ms, created_at, updated_at FROM shots)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bad values are met only while reading a row, so these cases depend on the shots the
    // fixture inserted.
    EXPECT_THROW(conn().query<Shot>(c.sql), db::Error);
  }
}

}  // namespace
}  // namespace kivo
