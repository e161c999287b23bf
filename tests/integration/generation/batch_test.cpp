/*
 * Starts generate_batch jobs against a scripted image service and compares what each job reports
 * with the selections, files and requests it leaves behind. A test creates shots through the
 * fixture, starts a batch, and polls get_job until the job has ended, because the starting call
 * returns while the job is still pending. Scripted replies must be queued before the batch starts,
 * since the job sends its image requests in the background. Recorded requests add up over a test,
 * so the counts cover every batch it has run so far.
 */
#include <gtest/gtest.h>

#include "services/jobs/registry.hpp"
#include "testkit/eventually.hpp"
#include "testkit/held_image_requests.hpp"
#include "testkit/shot_image_fixture.hpp"
#include "testkit/test_images.hpp"

namespace kivo::testkit {
namespace {

using Kind = app::Outcome::Kind;

constexpr const char* kRefusalMessage = "画面内容不合规";

sim::ScriptedReply refused_picture() {
  sim::ScriptedReply reply;
  reply.status = 400;
  reply.body = json{{"code", "content_rejected"}, {"message", kRefusalMessage}}.dump();
  return reply;
}

class GenerateBatch : public ShotImageFixture {
 protected:
  // Signed out means the token key is left out of the arguments altogether, not sent as an empty
  // string.
  app::Outcome batch(const std::string& project, json body, bool signed_in = true) {
    json arguments = {{"projectId", project}, {"body", std::move(body)}};
    if (signed_in)
      arguments["token"] = session.token;
    return call("generate_batch", arguments);
  }
  ojson job(const std::string& id) { return value_of(call("get_job", {{"jobId", id}})); }
  // Treats "done" and "failed" as the two end states. If the wait gives up, the expectation fails
  // but the job is still returned, so later checks show the state it got stuck in.
  ojson finished(const std::string& id) {
    EXPECT_TRUE(testkit::eventually([&] {
      const std::string status = job(id).at("status").get<std::string>();
      return status == "done" || status == "failed";
    }));
    return job(id);
  }
  // For tests that need just the final job: the starting reply is dropped after its id is read.
  ojson run(const std::string& project, json body, bool signed_in = true) {
    return finished(value_of(batch(project, std::move(body), signed_in)).at("id"));
  }

  // The storage key of the shot's selected image, if it has one.
  std::optional<std::string> selected_key(const std::string& shot_id) {
    // The inner join yields no row when the shot has no selected image, which becomes nullopt
    // instead of an error.
    auto conn = pool().acquire();
    auto stmt = conn->prepare(
        "SELECT si.storage_key FROM shots s JOIN shot_images si ON si.id = s.selected_image_id "
        "WHERE s.id = ?");
    stmt.bind_all(shot_id);
    if (!stmt.step())
      return std::nullopt;
    return stmt.row().optional_text_at(0);
  }
  std::size_t image_requests() { return core.cloud.requests("POST", "/images/generate").size(); }
};

TEST_F(GenerateBatch, OnlyShotsWithoutASelectionUnlessAllAreAsked) {
  const std::string project = styled_project("comic");
  const std::string first = shot(project), second = shot(project), chosen = shot(project);
  const std::string kept_key = storage_key("png");
  rows.shot_image(chosen, kept_key, true);

  const ojson started = value_of(batch(project, json::object()));
  // Dumped text is compared, so key order counts as well as values. The id is copied from the
  // reply because it cannot be known beforehand. The total of 1 here is not the final figure: the
  // finished job reports 2.
  EXPECT_EQ(started.dump(), ojson({{"id", started.at("id")},
                                   {"type", "batch_generate"},
                                   {"status", "pending"},
                                   {"total", 1},
                                   {"project_id", project}})
                                .dump());
  const ojson pending_only = finished(started.at("id"));
  EXPECT_EQ(pending_only.at("status"), "done");
  EXPECT_EQ(pending_only.at("total"), 2);
  EXPECT_EQ(pending_only.at("done"), 2);
  EXPECT_EQ(pending_only.at("failed"), 0);
  EXPECT_EQ(pending_only.at("error"), nullptr);
  for (const auto& id : {first, second}) {
    SCOPED_TRACE(id);
    const ojson entry = pending_only.at("results").at(id);
    EXPECT_EQ(entry.at("status"), "ok");
    // Despite its name, image_url holds the storage key, the same value the database has for the
    // selected image.
    EXPECT_EQ(entry.at("image_url"), selected_key(id));
    EXPECT_TRUE(std::filesystem::exists(workspace.storage_dir / *selected_key(id)));
    EXPECT_TRUE(has_one_selection(pool(), id));
  }
  // A shot passed over by the batch has no entry in the results at all, and its earlier image
  // stays selected.
  EXPECT_FALSE(pending_only.at("results").contains(chosen));
  EXPECT_EQ(selected_key(chosen), kept_key);
  EXPECT_EQ(image_requests(), 2u);

  // With only_pending off, the two shots filled by the first batch are generated again along with
  // the chosen one. That makes three more requests, 2 + 3 = 5 in total below.
  const ojson all = run(project, {{"only_pending", false}, {"aspect_ratio", "16:9"}});
  EXPECT_EQ(all.at("status"), "done");
  EXPECT_EQ(all.at("total"), 3);
  EXPECT_EQ(all.at("done"), 3);
  EXPECT_NE(selected_key(chosen), kept_key);
  EXPECT_EQ(all.at("results").at(chosen).at("image_url"), selected_key(chosen));
  const auto requests = core.cloud.requests("POST", "/images/generate");
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(json::parse(requests.back().body).at("aspect_ratio"), "16:9");
}

TEST_F(GenerateBatch, ProjectsWithNothingToDoEndDoneAtOnce) {
  const std::string empty = styled_project("comic");
  const std::string all_chosen = styled_project("comic");
  rows.shot_image(shot(all_chosen), storage_key("png"), true);
  struct Case {
    std::string name, project;
    std::int64_t replied_total;
  };
  // The starting reply and the finished job may differ: with one shot that already has its image
  // the reply says 1, yet the job ends with a total of 0.
  const Case cases[] = {{"no shots", empty, 0}, {"every shot has its image", all_chosen, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ojson started = value_of(batch(c.project, json::object()));
    EXPECT_EQ(started.at("total"), c.replied_total);
    const ojson done = finished(started.at("id"));
    EXPECT_EQ(done.at("status"), "done");
    EXPECT_EQ(done.at("total"), 0);
    EXPECT_EQ(done.at("done"), 0);
    EXPECT_EQ(done.at("failed"), 0);
  }
  EXPECT_EQ(image_requests(), 0u);
}

TEST_F(GenerateBatch, WithoutATokenEveryShotGetsAPlaceholder) {
  const std::string project = styled_project("video");
  const std::string a = shot(project), b = shot(project);
  // Being signed out does not fail the job: its shots count as done with an SVG picture, and the
  // image service is never contacted.
  const ojson done = run(project, json::object(), false);
  EXPECT_EQ(done.at("status"), "done");
  EXPECT_EQ(done.at("done"), 2);
  for (const auto& id : {a, b})
    EXPECT_TRUE(selected_key(id)->ends_with(".svg")) << *selected_key(id);
  EXPECT_EQ(image_requests(), 0u);
}

TEST_F(GenerateBatch, AFailingShotIsCountedWhileTheOthersFinish) {
  const std::string project = styled_project("comic");
  const std::vector<std::string> ids = {shot(project), shot(project), shot(project)};
  // One refusal for three shots: the request that takes it fails and the other two get normal
  // pictures. Which shot that is depends on timing, so the loop below counts refusals instead of
  // naming a shot.
  core.cloud.queue("POST", "/images/generate", refused_picture());

  const ojson done = run(project, json::object());
  // A single failure does not fail the job. It shows in the failed count and in the shot's own
  // entry, while the job's error stays null.
  EXPECT_EQ(done.at("status"), "done");
  EXPECT_EQ(done.at("done"), 2);
  EXPECT_EQ(done.at("failed"), 1);
  EXPECT_EQ(done.at("error"), nullptr);
  int refused = 0;
  for (const auto& id : ids) {
    const ojson entry = done.at("results").at(id);
    if (entry.at("status") == "error") {
      ++refused;
      // The entry carries the service's message but not its content_rejected code; comparing the
      // whole dump would reveal an extra key.
      EXPECT_EQ(entry.dump(), ojson({{"status", "error"}, {"error", kRefusalMessage}}).dump());
      EXPECT_EQ(selected_key(id), std::nullopt);
    } else {
      EXPECT_EQ(entry.at("image_url"), selected_key(id));
    }
  }
  EXPECT_EQ(refused, 1);
}

TEST_F(GenerateBatch, ABatchWhoseEveryShotFailsEndsFailedWithoutAnError) {
  const std::string project = styled_project("comic");
  shot(project);
  shot(project);
  // One refusal per shot, so no request is left to succeed.
  core.cloud.queue("POST", "/images/generate", refused_picture());
  core.cloud.queue("POST", "/images/generate", refused_picture());

  const ojson failed = run(project, json::object());
  // With no shot finished, the status becomes "failed", unlike the mixed case of two done and one
  // failed. The job's error is null even so; the reasons are in the results.
  EXPECT_EQ(failed.at("status"), "failed");
  EXPECT_EQ(failed.at("failed"), 2);
  EXPECT_EQ(failed.at("done"), 0);
  EXPECT_EQ(failed.at("error"), nullptr);
  EXPECT_EQ(failed.at("results").size(), 2u);
}

TEST_F(GenerateBatch, NeverMoreThanTenImageRequestsOfOneJobAtOnce) {
  // Must exist before the batch starts, so that the first requests are already held back.
  HeldImageRequests held(core.cloud);
  const std::string project = styled_project("comic");
  for (int i = 0; i < 25; ++i)
    shot(project);

  const ojson started = value_of(batch(project, json::object()));
  // Nothing is answered until ten requests wait, so the job shows how many it sends at once.
  ASSERT_TRUE(eventually([&] { return held.arrived() >= 10; }));
  // Covers all 25 shots, so the requests sent after the first ten can finish too and the job can
  // end.
  held.release(25);
  const ojson done = finished(started.at("id"));
  EXPECT_EQ(done.at("status"), "done");
  EXPECT_EQ(done.at("total"), 25);
  EXPECT_EQ(done.at("done"), 25);
  // Equality checks both directions: ten requests did wait together, and an eleventh never joined
  // them.
  EXPECT_EQ(held.most_waiting(), 10);
}

TEST_F(GenerateBatch, TwoBatchesOfOneProjectRunSideBySide) {
  const std::string project = styled_project("comic");
  shot(project);
  shot(project);
  const ojson first = value_of(batch(project, {{"only_pending", false}}));
  // Started without waiting for the first batch. Because only_pending is off, this one takes both
  // shots whether or not the first has already given them images, so its count is 2 either way.
  const ojson second = value_of(batch(project, {{"only_pending", false}}));
  EXPECT_EQ(finished(first.at("id")).at("done"), 2);
  EXPECT_EQ(finished(second.at("id")).at("done"), 2);
}

TEST_F(GenerateBatch, RefusedRequests) {
  const std::string project = styled_project("comic");
  // An explicit null is not the same as a missing key: leaving only_pending out selects the
  // default, while null is refused as malformed input.
  const auto null_flag = batch(project, {{"only_pending", nullptr}});
  EXPECT_EQ(null_flag.kind, Kind::refusal);
  // Created directly as a row, without the style that styled_project supplies.
  const std::string unstyled = rows.project("comic");
  const auto no_style = batch(unstyled, json::object());
  // A well-formed request that cannot be carried out is an error with a code, not a refusal. The
  // assertion stops the test here because the next line reads that error.
  ASSERT_EQ(no_style.kind, Kind::error);
  EXPECT_EQ(no_style.error.at("code"), "invalid_style");
  // The style is checked before a job is registered, so the failed call leaves no active job
  // behind.
  EXPECT_TRUE(jobs::list_active(unstyled).empty());
}

}  // namespace
}  // namespace kivo::testkit
