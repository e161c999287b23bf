/*
 * Drives one video project through the command interface from script to exported film. Each
 * command that starts a job returns at once, so the test waits for that job to end before it uses
 * the rows the job leaves. The script has two acts, the second of which is refused, so the flow
 * goes through a failed segment, a rewrite of its shots and a regeneration before the export. The
 * segment listing supplies the shot ids that the rewrite and regeneration need.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mirevale-sim/moderation.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/eventually.hpp"
#include "testkit/manual_clock.hpp"
#include "testkit/scoped_env.hpp"

namespace kivo::testkit {
namespace {

namespace fs = std::filesystem;

// Two paragraphs: the stand-in's writer makes an act of each, one group per act, titled by its
// first sentence. A later sentence of the second holds a word its moderation refuses.
constexpr const char* kScript =
    "阿林走进旧仓库。他四下张望。\n\n夜色降临码头。一场血腥的打斗突然爆发。阿林转身逃走。";

class FilmLoop : public ::testing::Test {
 public:
  // Unwraps the outcome with value_of, so the tests index the returned JSON directly.
  ojson call(std::string_view name, json arguments) {
    return value_of(core.call(session, name, std::move(arguments)));
  }
  // Polls the job through the pages' command until it has ended.
  ojson finished(const ojson& started) {
    const std::string id = started["id"];
    ojson job;
    // The lambda writes into job by reference, so the last polled state is returned. EXPECT does
    // not stop the test, so on a timeout the caller gets a job that is still active, and its own
    // status check fails too.
    EXPECT_TRUE(eventually([&] {
      job = call("get_job", {{"jobId", id}});
      return job["status"] != "pending" && job["status"] != "running";
    }));
    return job;
  }
  ojson segments(const std::string& project) {
    return call("list_video_segments", {{"projectId", project}});
  }

  ManualClock manual_clock;
  CommandHarness core;
  ScopedEnv ffmpeg{"FFMPEG_PATH", "/usr/bin/ffmpeg"};
  // Members are built in declaration order, and this one calls core, so it must stay below it.
  Session session = core.open_account();
};

TEST_F(FilmLoop, RefusedActIsRewrittenRegeneratedAndJoined) {
  const std::string project =
      call("create_project", {{"body", {{"name", "雨夜/追逐"}, {"type", "video"}}}})["id"];
  const std::string style = call("list_styles", json::object()).at(0)["id"];
  call("update_project",
       {{"projectId", project}, {"body", {{"script", kScript}, {"style_id", style}}}});
  // Generation works on the shots this job makes, so the test stops here if the split did not
  // succeed.
  ASSERT_EQ(finished(call("split_storyboard", {{"projectId", project},
                                               {"body", json::object()},
                                               {"token", session.token}}))["status"],
            "done");

  // The service refuses the second act's segment.
  const ojson generated =
      finished(call("generate_videos", {{"projectId", project}, {"token", session.token}}));
  EXPECT_EQ(generated["done"], 1);
  EXPECT_EQ(generated["failed"], 1);
  ojson listed = segments(project);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["status"], "done");
  EXPECT_EQ(listed[1]["status"], "failed");
  EXPECT_EQ(listed[1]["error"], sim::kModerationRefusal);

  // Its act is rewritten; nothing flagged is left in the act.
  const ojson rewritten = finished(call("rewrite_video_act", {{"projectId", project},
                                                              {"groupIndex", 1},
                                                              {"shotIds", listed[1]["shot_ids"]},
                                                              {"token", session.token}}));
  // groupIndex counts from zero, so 1 is the second act. listed still holds the listing taken
  // before the rewrite, and its shot ids also serve the regeneration below.
  EXPECT_EQ(rewritten["status"], "done");
  EXPECT_EQ(rewritten["target_shot_ids"], listed[1]["shot_ids"]);
  for (const auto& shot : call("list_shots", {{"projectId", project}}))
    EXPECT_FALSE(sim::is_flagged(shot["content"].get<std::string>())) << shot["content"];

  // Regenerated, the group passes; the film joins both segments.
  const ojson regenerated =
      finished(call("regenerate_video_segment", {{"projectId", project},
                                                 {"groupIndex", 1},
                                                 {"shotIds", listed[1]["shot_ids"]},
                                                 {"token", session.token}}));
  EXPECT_EQ(regenerated["status"], "done");
  listed = segments(project);
  EXPECT_EQ(listed[1]["status"], "done");

  const ojson film = call("export_video", {{"projectId", project}});
  EXPECT_EQ(film["duration"], 30.0);
  EXPECT_EQ(film["created_at"], "");
  const ojson films = call("list_video_clips", {{"projectId", project}});
  ASSERT_EQ(films.size(), 1u);
  EXPECT_EQ(films[0]["id"], film["id"]);

  const fs::path chosen = core.root() / "chosen";
  fs::create_directories(chosen);
  core.platform.picked_folder = chosen;
  // The slash in the project name cannot stay in a file name and becomes a space. Segment numbers
  // in file names count from one with two digits, so the segment at index 0 is exported as 01.
  EXPECT_EQ(call("export_video_clip", {{"projectId", project}}),
            (chosen / "雨夜 追逐-成片.mp4").string());
  EXPECT_EQ(call("export_video_segment", {{"projectId", project}, {"segmentId", listed[0]["id"]}}),
            (chosen / "雨夜 追逐-第01段.mp4").string());
}

}  // namespace
}  // namespace kivo::testkit
