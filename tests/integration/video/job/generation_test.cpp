/*
 * Tests the video generation jobs by starting them as commands and then comparing three things:
 * the finished job, the segment rows in the workspace database, and the files in its storage
 * folder. Shots are planned into groups of five, and a group's outcome appears both as a segment
 * row and as a job result keyed by the group index. Failures are arranged beforehand, by queuing
 * scripted cloud replies or by editing rows and files directly. The recorded cloud requests then
 * show which groups were really submitted and which were kept.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "db/models/video_segment.hpp"
#include "mirevale-sim/video_results.hpp"
#include "services/jobs/registry.hpp"
#include "services/storage/media_store.hpp"
#include "services/video/job/run.hpp"
#include "services/video/segments/store.hpp"
#include "support/http_client.hpp"
#include "support/ids.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/eventually.hpp"
#include "testkit/expect_app_error.hpp"
#include "testkit/manual_clock.hpp"
#include "testkit/project_rows.hpp"

namespace kivo::testkit {
namespace {

using Kind = app::Outcome::Kind;
using db::models::VideoSegment;
using sim::ScriptedReply;

// Builds an error reply in the form the cloud uses, a JSON body with code and message. A test
// queues it before starting a job, and one queued reply answers one request, so later submissions
// succeed again.
ScriptedReply refusal(int status, const std::string& code, const std::string& message) {
  ScriptedReply out;
  out.status = status;
  out.body = json{{"code", code}, {"message", message}}.dump();
  return out;
}

class VideoGeneration : public ::testing::Test {
 public:
  // The workspace is looked up on each call through the current session, so this and storage()
  // still work after a test restarts the core and replaces session.
  const db::Pool& pool() { return *core.state().workspace(*Uuid::parse(session.id))->pool; }
  std::filesystem::path storage() {
    return core.state().workspace(*Uuid::parse(session.id))->storage_dir;
  }
  // A styled video project of `shots` shots in one act: groups of five.
  std::string film(int shots) {
    const std::string id = rows.project("video");
    rows.set(id, "style_id = ?", rows.style("水彩", "watercolor"));
    // Only the latest film's shots are remembered, so group() describes the project made last.
    shot_ids.clear();
    for (int i = 0; i < shots; ++i)
      shot_ids.push_back(rows.shot(id, i, 1));
    return id;
  }
  std::vector<std::string> group(std::size_t index) const {
    // Only the end is clamped to the number of shots. With 7 shots, group(0) covers positions 0 to
    // 4 and group(1) covers 5 and 6. An index whose start lies past the last shot would give an
    // invalid range, so callers must pass a group that exists.
    const auto from = shot_ids.begin() + static_cast<std::ptrdiff_t>(index * 5);
    const auto to =
        shot_ids.begin() + static_cast<std::ptrdiff_t>(std::min(shot_ids.size(), index * 5 + 5));
    return {from, to};
  }
  // extra is taken by value and its projectId and token are overwritten, so a test that needs a
  // missing or different token has to use core.call directly.
  app::Outcome generate(const std::string& project, json extra = json::object()) {
    extra["projectId"] = project;
    extra["token"] = session.token;
    return core.call(session, "generate_videos", extra);
  }
  // The ids are sent along with the index because the command refuses a group whose shots no
  // longer match them.
  app::Outcome regenerate(const std::string& project, std::int64_t index,
                          const std::vector<std::string>& ids) {
    return core.call(session, "regenerate_video_segment",
                     {{"projectId", project},
                      {"groupIndex", index},
                      {"shotIds", ids},
                      {"token", session.token}});
  }
  // The job once it has ended.
  jobs::Job finished(const app::Outcome& started) {
    const std::string id = value_of(started)["id"];
    // Waits for the job to become inactive, whether it succeeded or failed, then returns a copy
    // that later jobs do not change. A start that was refused has no id to follow, so this is for
    // accepted commands.
    EXPECT_TRUE(testkit::eventually([&] { return !jobs::get_job(id)->is_active(); }));
    return *jobs::get_job(id);
  }
  // Ordering by group_index lets tests use the position as the group index, as long as each group
  // has one row. A row with index -1 would come first and shift the others.
  std::vector<VideoSegment> segments(const std::string& project) {
    return pool().query<VideoSegment>(
        "SELECT * FROM video_segments WHERE project_id = ? ORDER BY group_index", project);
  }
  std::optional<std::string> cover_of(const std::string& project) {
    struct Cover {
      std::optional<std::string> key;
      static Cover from_row(const db::Row& row) { return {row.optional_text_at(0)}; }
    };
    // The project must exist, since the result is dereferenced. An empty optional therefore means
    // that the cover column is NULL.
    return pool()
        .query_one<Cover>("SELECT cover_storage_key FROM projects WHERE id = ?", project)
        ->key;
  }
  // False for a missing key as well as for a key whose file is gone, so EXPECT_FALSE on a known
  // key shows that the file was deleted.
  bool stored(const std::optional<std::string>& key) {
    return key && std::filesystem::is_regular_file(storage() / *key);
  }

  ManualClock manual_clock;
  CommandHarness core;
  Session session = core.open_account();
  // pool() reads both core and session, so the order of these members matters: core, then session,
  // then rows.
  ProjectRows rows{pool()};
  std::vector<std::string> shot_ids;
};

TEST_F(VideoGeneration, EveryGroupEndsAsAStoredSegment) {
  // Seven shots give a group of five and a group of two.
  const std::string project = film(7);
  rows.set(project, "aspect_ratio = ?", "2:3");
  const auto started = generate(project, {{"model", "mini"}, {"resolution", "1080p"}});
  EXPECT_EQ(value_of(started)["type"], "video_generate");
  EXPECT_EQ(value_of(started)["total"], 1);  // one act, before the job has planned

  const auto job = finished(started);
  EXPECT_EQ(job.status, "done");
  // Planning has replaced the initial total of one act with the two groups.
  EXPECT_EQ(job.total, 2);
  EXPECT_EQ(job.done, 2);
  const auto rows_after = segments(project);
  ASSERT_EQ(rows_after.size(), 2u);
  for (const auto& row : rows_after) {
    SCOPED_TRACE(row.group_index);
    EXPECT_EQ(row.status, "done");
    EXPECT_TRUE(stored(row.storage_key));
    EXPECT_TRUE(row.cloud_task_id);
    // Compared as parsed JSON, so the spacing of the stored text does not matter, while the order
    // of the ids does.
    EXPECT_EQ(json::parse(row.shot_ids), json(group(static_cast<std::size_t>(row.group_index))));
    // Results are keyed by the group index as text, and image_url carries the storage key of the
    // video.
    EXPECT_EQ(job.results.at(std::to_string(row.group_index)).image_url, row.storage_key);
  }
  const auto sent = core.cloud.requests("POST", "/videos/generate");
  ASSERT_EQ(sent.size(), 2u);
  const json body = json::parse(sent[0].body);
  // The sent values differ from those asked for: with the mini model, 1080p goes out as 480p, and
  // the project's 2:3 goes out as 16:9.
  EXPECT_EQ(body["mode"], "mini");
  EXPECT_EQ(body["resolution"], "480p");
  EXPECT_EQ(body["ratio"], "16:9");
  EXPECT_EQ(body["project_id"], project);

  // A second run keeps what still matches and submits nothing.
  core.cloud.clear_requests();
  // This run names no model or resolution, yet both segments still count as matching. Kept
  // segments are included in done, which is why it is 2 with no request sent.
  const auto again = finished(generate(project));
  EXPECT_EQ(again.status, "done");
  EXPECT_EQ(again.done, 2);
  EXPECT_TRUE(core.cloud.requests("POST", "/videos/generate").empty());
  EXPECT_EQ(segments(project), rows_after);
}

TEST_F(VideoGeneration, ARefusedGroupFailsAloneAndOthersAreKept) {
  const std::string project = film(7);
  // Only one refusal is queued for two groups, so whichever submits first takes it and the other
  // succeeds.
  core.cloud.queue("POST", "/videos/generate",
                   refusal(402, "insufficient_balance", std::string(300, 'x')));
  const auto job = finished(generate(project));
  EXPECT_EQ(job.status, "done");
  EXPECT_EQ(job.done, 1);
  EXPECT_EQ(job.failed, 1);

  const auto rows_after = segments(project);
  ASSERT_EQ(rows_after.size(), 2u);
  // Which group meets the refusal is not fixed, so the failed row is found by its status.
  const auto failed = rows_after[0].status == "failed" ? rows_after[0] : rows_after[1];
  EXPECT_EQ(failed.status, "failed");
  // The row keeps the first 240 characters of the message, while the job result keeps all 300.
  EXPECT_EQ(failed.error, std::string(240, 'x'));
  EXPECT_EQ(job.results.at(std::to_string(failed.group_index)).error, std::string(300, 'x'));

  // The next run regenerates only the failed group.
  core.cloud.clear_requests();
  const auto again = finished(generate(project));
  // The count covers the segment kept from the first run and the one made now, although only one
  // request is sent.
  EXPECT_EQ(again.done, 2);
  EXPECT_EQ(core.cloud.requests("POST", "/videos/generate").size(), 1u);
}

TEST_F(VideoGeneration, FailedRegenerationRestoresTheFinishedSegment) {
  const std::string project = film(3);
  const auto first = finished(generate(project));
  ASSERT_EQ(first.status, "done");
  const auto before = segments(project).at(0);

  core.cloud.queue("POST", "/videos/generate", refusal(500, "internal", "内容审核未通过"));
  const auto job = finished(regenerate(project, 0, group(0)));
  // The job reports the failure, but the row goes back to done with its old file. The row's error
  // field still records why the attempt failed, so a done row can carry an error.
  EXPECT_EQ(job.status, "failed");
  const auto after = segments(project).at(0);
  EXPECT_EQ(after.id, before.id);
  EXPECT_EQ(after.status, "done");
  EXPECT_EQ(after.storage_key, before.storage_key);
  EXPECT_EQ(after.error, "内容审核未通过");
  EXPECT_TRUE(stored(after.storage_key));

  // A successful one replaces the file.
  const auto ok = finished(regenerate(project, 0, group(0)));
  EXPECT_EQ(ok.status, "done");
  const auto renewed = segments(project).at(0);
  // Regeneration reuses the row and changes its key, and the old file is removed once the new one
  // has taken its place.
  EXPECT_EQ(renewed.id, before.id);
  EXPECT_NE(renewed.storage_key, before.storage_key);
  EXPECT_TRUE(stored(renewed.storage_key));
  EXPECT_FALSE(stored(before.storage_key));
}

// A download of the announced length that FFmpeg cannot read through never becomes a segment,
// nor replaces a finished one.
TEST_F(VideoGeneration, ADownloadThatDoesNotReadIsNeverStored) {
  const std::string broken = "云端返回的视频文件已损坏，请重新生成";
  // Counts the videos directly inside the storage folder, so a file left behind by a failed
  // download shows up even if no row refers to it.
  const auto mp4_files = [&] {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(storage()))
      count += entry.path().extension() == ".mp4";
    return count;
  };
  for (const auto fault : {sim::VideoFileFault::cut_body, sim::VideoFileFault::not_a_video}) {
    SCOPED_TRACE(static_cast<int>(fault));
    const std::string project = film(3);
    // Taken anew in each round, because the previous round leaves its finished video in the same
    // folder.
    const std::size_t files_before = mp4_files();
    sim::queue_video_file_fault(core.cloud, fault);
    const auto job = finished(generate(project));
    EXPECT_EQ(job.status, "failed");
    EXPECT_EQ(job.results.at("0").error, broken);
    const auto failed = segments(project).at(0);
    EXPECT_EQ(failed.status, "failed");
    EXPECT_EQ(failed.error, broken);
    EXPECT_EQ(failed.storage_key, std::nullopt);
    EXPECT_EQ(mp4_files(), files_before);

    // The fault was used up by the first run, so this one succeeds and gives the next step a
    // finished segment to protect.
    ASSERT_EQ(finished(generate(project)).status, "done");
    const auto done = segments(project).at(0);
    sim::queue_video_file_fault(core.cloud, fault);
    EXPECT_EQ(finished(regenerate(project, 0, group(0))).status, "failed");
    const auto kept = segments(project).at(0);
    EXPECT_EQ(kept.status, "done");
    EXPECT_EQ(kept.storage_key, done.storage_key);
    EXPECT_EQ(kept.error, broken);
    EXPECT_TRUE(stored(kept.storage_key));
    // The one extra file is the good video from the successful run; the failed regeneration added
    // nothing and removed nothing.
    EXPECT_EQ(mp4_files(), files_before + 1);
  }
}

TEST_F(VideoGeneration, AllGroupsRunKeepsOnlyFinishedSegmentsThatStillMatch) {
  const std::string project = film(12);  // groups of 5, 5 and 2
  ASSERT_EQ(finished(generate(project)).status, "done");
  const auto first = segments(project);
  ASSERT_EQ(first.size(), 3u);
  // Group 0 predates hashes, group 1 was made from another prompt, group 2 failed; a stale row
  // without a group still holds a file.
  pool().execute("UPDATE video_segments SET prompt_hash = NULL WHERE id = ?", first[0].id);
  pool().execute("UPDATE video_segments SET prompt_hash = 'ffffffffffffffff' WHERE id = ?",
                 first[1].id);
  pool().execute("UPDATE video_segments SET status = 'failed' WHERE id = ?", first[2].id);
  const std::string stray_key = storage_key("mp4");
  make_test_video(storage() / stray_key);
  const std::string stray = rows.segment(project, -1, {"gone"}, "stale", stray_key);

  core.cloud.clear_requests();
  const auto job = finished(generate(project));
  EXPECT_EQ(job.status, "done");
  EXPECT_EQ(job.total, 3);
  EXPECT_EQ(job.done, 3);
  // Groups 1 and 2 are submitted again. Group 0 is kept, since a missing hash does not count as a
  // mismatch.
  EXPECT_EQ(core.cloud.requests("POST", "/videos/generate").size(), 2u);

  const auto after = segments(project);
  // Three rows also means that the stray one is gone: with index -1 it would have sorted first and
  // made four.
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].id, first[0].id);
  EXPECT_EQ(after[0].storage_key, first[0].storage_key);
  for (std::size_t i : {1u, 2u}) {
    SCOPED_TRACE(i);
    // A run over all groups replaces an unusable segment with a new row and deletes its file,
    // unlike a single regeneration, which keeps the row id.
    EXPECT_NE(after[i].id, first[i].id);
    EXPECT_EQ(after[i].status, "done");
    EXPECT_FALSE(stored(first[i].storage_key));
  }
  EXPECT_FALSE(stored(stray_key));
}

// A run killed while the cloud generated its groups leaves paid tasks behind; the next run marks
// their rows failed at its first open. Generating such a group again, alone or with the others,
// takes up its paid task instead of paying for a new one, as long as its prompt is unchanged.
TEST_F(VideoGeneration, GeneratingAgainTakesUpTheTasksAKilledRunPaidFor) {
  const std::string project = film(12);  // groups of 5, 5 and 2
  ASSERT_EQ(finished(generate(project)).status, "done");
  // Counts the video charges among the first 50 transactions, which is enough for the few
  // submissions made here. A request count alone would not show whether a task was paid for twice.
  const auto charges = [&] {
    http::Request request =
        http::Request::get(core.cloud.api_base() + "/billing/transactions?page=1&per=50");
    request.bearer = session.token;
    const auto page = parse_json(http::send(request)->body);
    return std::ranges::count(page->at("items"), json("video_charge"),
                              [](const json& entry) { return entry.at("kind"); });
  };
  // What the killed run had submitted and was following; group 2's shots changed since.
  std::vector<std::string> paid;
  for (const auto& row : segments(project)) {
    // Submitted straight to the cloud, outside any job, so that a real paid task exists which no
    // running job follows.
    http::Request submit =
        http::Request::post_json(core.cloud.api_base() + "/videos/generate",
                                 {{"client_request_id", new_id()},
                                  {"prompt", "第" + std::to_string(row.group_index) + "段"},
                                  {"reference_images", json::array()},
                                  {"resolution", "720p"}});
    submit.bearer = session.token;
    // segments() is ordered by group, so position i in paid holds the task of group i, as the
    // final loop relies on.
    paid.push_back(parse_json(http::send(submit)->body)->at("id").get<std::string>());
    // The file must be deleted while the key is still in hand, since the update below sets it to
    // NULL.
    storage::delete_image(storage(), *row.storage_key);
    // Puts the row in the state of an interrupted generation: processing, without a file, and
    // pointing at the paid task. Only group 2 gets a different hash, so its paid task no longer
    // fits its prompt.
    pool().execute(
        "UPDATE video_segments SET status = 'processing', storage_key = NULL, cloud_task_id = ?, "
        "prompt_hash = CASE WHEN group_index = 2 THEN 'ffffffffffffffff' ELSE prompt_hash END "
        "WHERE id = ?",
        paid.back(), row.id);
  }
  const auto charged = charges();

  core.restart();
  session = core.open_account();
  // Drops the requests made while setting up, so the count below covers only the two runs after
  // the restart.
  core.cloud.clear_requests();
  EXPECT_EQ(finished(regenerate(project, 0, group(0))).status, "done");
  EXPECT_EQ(finished(generate(project)).status, "done");

  // Group 0 resumes its task through the single regeneration and group 1 through the full run.
  // Only group 2 is submitted and charged anew, hence one request and one more charge.
  EXPECT_EQ(core.cloud.requests("POST", "/videos/generate").size(), 1u);
  EXPECT_EQ(charges(), charged + 1);
  const auto after = segments(project);
  ASSERT_EQ(after.size(), 3u);
  for (const auto& row : after) {
    SCOPED_TRACE(row.group_index);
    EXPECT_EQ(row.status, "done");
    EXPECT_TRUE(stored(row.storage_key));
    // Compares two truth values: groups 0 and 1 must still have the paid task id, and group 2 must
    // have another.
    EXPECT_EQ(row.cloud_task_id == paid[static_cast<std::size_t>(row.group_index)],
              row.group_index != 2);
  }
}

// The pages add the stored refresh token to both commands; the job renews a refused login with
// it and carries on.
TEST_F(VideoGeneration, CommandsWithTheRefreshTokenThePagesAdd) {
  const std::string project = film(7);
  // The first submission is refused for its login. Both groups still finish, so the refused one is
  // submitted again after the renewal.
  core.cloud.queue("POST", "/videos/generate", refusal(401, "invalid_token", "登录已过期"));
  const auto started = core.call(
      session, "generate_videos",
      {{"projectId", project}, {"token", session.token}, {"refreshToken", session.refresh_token}});
  const auto job = finished(started);
  EXPECT_EQ(job.status, "done");
  EXPECT_EQ(job.done, 2);
  const auto renewals = core.cloud.requests("POST", "/auth/refresh");
  // One refused login leads to exactly one renewal, even though the run has two groups.
  ASSERT_EQ(renewals.size(), 1u);
  EXPECT_EQ(json::parse(renewals[0].body), json({{"refresh_token", session.refresh_token}}));

  // Called directly because the regenerate() helper does not send a refresh token.
  const auto again = core.call(session, "regenerate_video_segment",
                               {{"projectId", project},
                                {"groupIndex", 1},
                                {"shotIds", group(1)},
                                {"token", session.token},
                                {"refreshToken", session.refresh_token}});
  EXPECT_EQ(finished(again).status, "done");
}

TEST_F(VideoGeneration, JobFailuresBeforeAnyGroup) {
  const std::string empty = rows.project("video");
  rows.set(empty, "style_id = ?", rows.style("油画", "oil"));
  // The command itself is accepted for a project without shots; the failure appears on the job,
  // not as a refusal and not under a group.
  const auto none = finished(generate(empty));
  EXPECT_EQ(none.status, "failed");
  EXPECT_EQ(none.error, "还没有分镜，请先在「脚本分镜」完成智能分镜");

  const std::string project = film(3);
  // Two rows for the same group leave no single segment to regenerate. The job must stop before it
  // changes either row or contacts the cloud, as the checks below confirm.
  rows.segment(project, 0, group(0), "failed", std::nullopt);
  rows.segment(project, 0, group(0), "failed", std::nullopt);
  const auto before = segments(project);
  const auto duplicated = finished(regenerate(project, 0, group(0)));
  EXPECT_EQ(duplicated.status, "failed");
  EXPECT_EQ(duplicated.error, "该分段记录重复，请先重新加载项目");
  EXPECT_EQ(segments(project), before);
  EXPECT_TRUE(core.cloud.requests("POST", "/videos/generate").empty());
}

TEST_F(VideoGeneration, FailedRegenerationWithoutTheOldFileMarksTheRowFailed) {
  const std::string project = film(3);
  ASSERT_EQ(finished(generate(project)).status, "done");
  const auto before = segments(project).at(0);
  // Without its file the finished segment cannot be restored, so the same refusal that elsewhere
  // leaves the row done must now leave it failed.
  std::filesystem::remove(storage() / *before.storage_key);

  core.cloud.queue("POST", "/videos/generate", refusal(500, "internal", "内容审核未通过"));
  EXPECT_EQ(finished(regenerate(project, 0, group(0))).status, "failed");
  const auto after = segments(project).at(0);
  EXPECT_EQ(after.status, "failed");
  EXPECT_EQ(after.error, "内容审核未通过");
  // The old key stays in the row although its file no longer exists, so a key alone does not prove
  // that there is a video.
  EXPECT_EQ(after.storage_key, before.storage_key);
}

TEST_F(VideoGeneration, OverlongPromptWithAProductFailsBeforeAnyCloudCall) {
  const std::string project = film(1);
  // The long text and the product linked to the same shot work together here: the prompt has no
  // room left to keep the product tied to its shot, and the group fails instead of being
  // shortened.
  pool().execute("UPDATE shots SET content = ? WHERE id = ?", std::string(8000, 'a'), shot_ids[0]);
  pool().execute(
      "INSERT INTO characters (id, name, appearance, kind) VALUES ('p1', '香水', '', 'product')");
  pool().execute("INSERT INTO shot_characters (shot_id, character_id) VALUES (?, 'p1')",
                 shot_ids[0]);

  const auto job = finished(generate(project));
  EXPECT_EQ(job.status, "failed");
  EXPECT_EQ(job.results.at("0").error,
            "本段脚本过长，请缩短镜头描述或台词后再生成，以保留完整的产品与镜头对应关系");
  EXPECT_TRUE(core.cloud.requests("POST", "/videos/generate").empty());
  // The group is still recorded as a failed row, even though nothing was sent.
  EXPECT_EQ(segments(project).at(0).status, "failed");
}

// The cover depends on group 0 alone. When that group fails, the project stays without one even
// though group 1 finishes; otherwise the cover is a stored JPEG file.
TEST_F(VideoGeneration, TheFirstGroupGivesTheProjectItsCover) {
  struct Case {
    const char* name;
    int shots;
    bool first_group_fails;
  } cases[] = {
      {"group 0 done", 7, false},
      {"group 0 failed, group 1 done", 7, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string project = film(c.shots);
    if (c.first_group_fails) {
      // A product in a shot whose text fills the prompt fails group 0 before any cloud call.
      pool().execute("UPDATE shots SET content = ? WHERE id = ?", std::string(8000, 'a'),
                     shot_ids[0]);
      const std::string product = new_id();
      pool().execute(
          "INSERT INTO characters (id, name, appearance, kind) VALUES (?, '香水', '', 'product')",
          product);
      pool().execute("INSERT INTO shot_characters (shot_id, character_id) VALUES (?, ?)",
                     shot_ids[0], product);
    }
    const auto job = finished(generate(project));
    // The failing case gives one failed and one done group out of two; the other gives two done.
    EXPECT_EQ(job.failed, c.first_group_fails ? 1 : 0);
    EXPECT_EQ(job.done, c.first_group_fails ? 1 : 2);
    const auto cover = cover_of(project);
    if (c.first_group_fails) {
      EXPECT_EQ(cover, std::nullopt);
    } else {
      ASSERT_TRUE(cover);
      EXPECT_TRUE(cover->ends_with(".jpg")) << *cover;
      EXPECT_TRUE(stored(cover));
    }
  }
}

TEST_F(VideoGeneration, MarkingDoneARowThatHasGoneIsRefused) {
  // A fresh id matches no segment, so marking it done must raise an error instead of quietly
  // changing nothing.
  expect_app_error([&] { video::seg_mark_done(pool(), new_id(), storage_key("mp4")); },
                   "分段已删除或分镜已更新，请重新选择分段", "not_found");
}

TEST_F(VideoGeneration, CommandRefusals) {
  const std::string video = film(6);
  const std::string comic = rows.project("comic");
  const std::string unstyled = rows.project("video");
  rows.shot(unstyled, 0, 1);
  struct Case {
    std::string name;
    std::function<app::Outcome()> call;
    std::string message;
    std::string code;
  };
  // Each case must be refused by the command itself, before a job exists, so the checks read the
  // outcome and not a job.
  const Case cases[] = {
      {"comic project", [&] { return generate(comic); },
       "仅视频项目可生成视频，请前往视频工作台使用", "error"},
      {"no token",
       [&] {
         return core.call(session, "generate_videos", {{"projectId", unstyled}});
       },
       "请先登录后使用视频生成", "invalid_token"},
      {"blank token",
       [&] {
         return core.call(session, "generate_videos", {{"projectId", unstyled}, {"token", " "}});
       },
       "请先登录后使用视频生成", "invalid_token"},
      {"shot ids in another order",
       [&] {
         // With six shots, group 1 holds only the shot at position 5. The list given here also
         // contains the first shot, so it does not describe that group.
         return regenerate(video, 1, {shot_ids[5], shot_ids[0]});
       },
       "分镜分组已变化或不存在，请刷新页面后重新选择分段", "error"},
      {"unknown project", [&] { return generate(new_id()); }, "项目不存在", "not_found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = c.call();
    ASSERT_EQ(outcome.kind, Kind::error) << outcome.envelope().dump();
    EXPECT_EQ(outcome.error["message"], c.message);
    EXPECT_EQ(outcome.error["code"], c.code);
  }
  // The style is looked at after the login.
  EXPECT_EQ(generate(unstyled).kind, Kind::error);
  // The refused regeneration must leave no active job and no segment row in the video project.
  EXPECT_TRUE(jobs::list_active(video).empty());
  EXPECT_TRUE(segments(video).empty());
}

TEST_F(VideoGeneration, TheEleventhGroupWaitsForAFreeSlot) {
  const std::string project = film(2);
  std::vector<runtime::FifoSemaphore::Permit> taken;
  // Takes every slot, so that the job's only group, made of two shots, has to queue.
  for (std::size_t i = 0; i < video::kVideoSlots; ++i)
    taken.push_back(video::video_slots().acquire());

  const std::string id = value_of(generate(project))["id"];
  // Waiting for the queued group first gives the next check its meaning: the group has reached the
  // semaphore, and still nothing has been sent. The job counts as running while it waits.
  ASSERT_TRUE(testkit::eventually([] { return video::video_slots().waiter_count() == 1; }));
  EXPECT_TRUE(core.cloud.requests("POST", "/videos/generate").empty());
  EXPECT_EQ(jobs::get_job(id)->status, "running");
  // A second run of the project is refused while this one is active.
  EXPECT_EQ(generate(project).kind, Kind::error);

  // Destroying one permit frees a slot, which lets the waiting group go ahead and the job finish.
  taken.pop_back();
  ASSERT_TRUE(testkit::eventually([&] { return !jobs::get_job(id)->is_active(); }));
  EXPECT_EQ(jobs::get_job(id)->status, "done");
}

}  // namespace
}  // namespace kivo::testkit
