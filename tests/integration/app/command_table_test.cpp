#include <gtest/gtest.h>

#include <future>
#include <set>

#include "app/command_table.hpp"
#include "testkit/command_harness.hpp"

namespace kivo::testkit {
namespace {

TEST(CommandTable, SeventyOneDistinctNamesInRegistrationOrder) {
  const std::set<std::string_view> distinct(app::kCommandNames.begin(), app::kCommandNames.end());
  EXPECT_EQ(distinct.size(), 71u);
  EXPECT_EQ(app::kCommandNames.front(), "ping");
  EXPECT_EQ(app::kCommandNames[30], "generate_shot");
  EXPECT_EQ(app::kCommandNames[69], "close_workspace");
  EXPECT_EQ(app::kCommandNames.back(), "open_workspace");
}

// Every command of the table either reaches its handler or, until its feature lands, is
// refused as unknown; nothing else is registered.
TEST(CommandTable, RegisteredCommandsReachTheirHandlers) {
  const std::set<std::string_view> registered = {
      "generate_project_image",
      "save_image_project_references",
      "save_image_project",
      "get_image_project",
      "delete_project",
      "add_shot",
      "export_replacement_video",
      "assemble_replacement_video",
      "cache_replacement_segment",
      "download_replacement_video",
      "adopt_replacement_draft",
      "close_workspace",
      "create_character",
      "create_project",
      "create_style",
      "delete_character",
      "delete_character_image",
      "delete_shot",
      "delete_style",
      "discard_replacement_draft",
      "export_comic_strip",
      "export_project_image",
      "export_video",
      "export_video_clip",
      "export_video_segment",
      "export_zip",
      "finalize_character",
      "finalize_style",
      "generate_batch",
      "generate_shot",
      "generate_videos",
      "get_character",
      "get_job",
      "get_project",
      "get_replacement_project",
      "import_replacement_video",
      "list_active_jobs",
      "list_character_images",
      "list_characters",
      "list_clothing_sources",
      "list_product_sources",
      "list_projects",
      "list_shot_images",
      "list_shots",
      "list_styles",
      "list_video_clips",
      "list_video_segments",
      "open_external",
      "open_workspace",
      "ping",
      "ping_db",
      "prepare_replacement_video",
      "regenerate_character_image",
      "regenerate_shot",
      "regenerate_style_preview",
      "regenerate_video_segment",
      "replacement_frame",
      "reorder_shots",
      "rewrite_video_act",
      "save_export_file",
      "save_replacement_project",
      "select_replacement_people",
      "select_shot_image",
      "set_primary_character_image",
      "split_storyboard",
      "submit_replacement_video",
      "update_character",
      "update_project",
      "update_shot",
      "update_style",
      "upload_shot_image",
  };
  CommandHarness core;
  for (const std::string_view name : app::kCommandNames) {
    SCOPED_TRACE(std::string(name));
    std::promise<app::Outcome> answer;
    core.dispatcher().dispatch(name, "{}",
                               [&](app::Outcome out) { answer.set_value(std::move(out)); });
    const app::Outcome out = answer.get_future().get();
    const bool unknown =
        out.kind == app::Outcome::Kind::refusal && out.text.find("not found") != std::string::npos;
    EXPECT_EQ(unknown, !registered.contains(name)) << out.envelope().dump();
  }
}

}  // namespace
}  // namespace kivo::testkit
