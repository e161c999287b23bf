/*
 * Takes one project from creation to a generated, selected shot image through CommandHarness
 * calls, then checks that the traces it leaves agree: the request recorded by core.cloud, the file
 * in the workspace storage directory and the rows the list commands return. Each step feeds the
 * next, as the project id is needed to add the shot and the shot id to generate its image. The
 * storage_key then ties the answer, the file and the shot listing together.
 */
#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/image_codec.hpp"
#include "support/text.hpp"
#include "testkit/shot_image_fixture.hpp"

namespace kivo::testkit {
namespace {

struct StyleRow {
  std::string id;
  std::string prompt;
  static StyleRow from_row(const db::Row& row) { return {row.text("id"), row.text("prompt")}; }
};

// From a new project to a generated, selected image, every step a command as the pages send it.
TEST(ShotImageFlow, FromANewProjectToAGeneratedSelectedImage) {
  CommandHarness core;
  const Session s = core.open_account();
  const auto workspace = core.state().workspace(*Uuid::parse(s.id));
  // A blank prompt would leave the prefix check below with nothing before its comma, so only a
  // style with text is taken; rowid order makes the pick repeatable.
  const auto style = workspace->pool->query_one<StyleRow>(
      "SELECT id, prompt FROM styles WHERE status = 'active' AND trim(prompt) <> '' "
      "ORDER BY rowid LIMIT 1");
  ASSERT_TRUE(style);

  const ojson project = value_of(
      core.call(s, "create_project",
                {{"body", {{"name", "雨夜"}, {"type", "video"}, {"aspect_ratio", "9:16"}}}}));
  const std::string project_id = project["id"];
  value_of(core.call(s, "update_project",
                     {{"projectId", project_id}, {"body", {{"style_id", style->id}}}}));
  const ojson shot = value_of(core.call(
      s, "add_shot", {{"projectId", project_id}, {"body", {{"content", "雨夜街头，少女回头"}}}}));
  const std::string shot_id = shot["id"];

  const ojson image = value_of(core.call(
      s, "generate_shot", {{"shotId", shot_id}, {"body", json::object()}, {"token", s.token}}));

  const auto sent = core.cloud.requests("POST", "/images/generate");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + s.token);
  const json body = json::parse(sent[0].body);
  EXPECT_EQ(body["aspect_ratio"], "9:16");
  const std::string prompt = body["prompt"];
  // The style was set on the project and not on the shot, so finding it in front shows that the
  // prompt falls back to the project's style.
  EXPECT_TRUE(prompt.starts_with(std::string(text::trim(style->prompt)) + ", 雨夜街头，少女回头, "))
      << prompt;
  EXPECT_TRUE(prompt.ends_with("标题或水印。")) << prompt;

  const std::string key = image["storage_key"];
  // A file that cannot be read becomes empty bytes, and the format check then reports it.
  const std::string bytes = files::read_file(workspace->storage_dir / key).value_or("");
  const auto format = image_codec::sniff(bytes);
  EXPECT_TRUE(format == image_codec::Format::png || format == image_codec::Format::jpeg);

  const ojson history = value_of(core.call(s, "list_shot_images", {{"shotId", shot_id}}));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0], image);
  EXPECT_TRUE(history[0]["is_selected"].get<bool>());

  const ojson shots = value_of(core.call(s, "list_shots", {{"projectId", project_id}}));
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0]["status"], "generated");
  EXPECT_EQ(shots[0]["selected_image_storage_key"], key);
  EXPECT_EQ(shots[0]["image_count"], 1);
  EXPECT_TRUE(has_one_selection(*workspace->pool, shot_id));
}

}  // namespace
}  // namespace kivo::testkit
