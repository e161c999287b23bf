/*
 * Runs image generation from the command to a simulated cloud server and checks what is left in
 * the database, in the media store and in the server's record of requests. Together the tests fix
 * the order of a run: checks of the arguments, saving the draft, a check that the store can be
 * written, the paid request, the image file, then the output row and the cover. Faults are
 * injected between these steps to show what each failure keeps and what it undoes. The project
 * stays locked during the request, so a second run, a reference save and a deletion are refused
 * until it ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>

#include "mirevale-sim/sim_server.hpp"
#include "testkit/eventually.hpp"
#include "testkit/image_project_fixture.hpp"
#include "testkit/statement_gate.hpp"
#include "testkit/test_images.hpp"

namespace kivo::testkit {
namespace {

using Kind = app::Outcome::Kind;

class ImageProjectGeneration : public ImageProjectFixture {
 protected:
  // An absent token leaves the key out of the arguments altogether, which is a different case from
  // a blank one.
  json arguments(const json& body, const std::optional<std::string>& token,
                 const std::string& version = kEmptyRevision) {
    json args = {{"projectId", project}, {"draft", body}, {"referenceVersion", version}};
    if (token)
      args["token"] = *token;
    return args;
  }

  app::Outcome generate(const json& body = draft(), const std::string& version = kEmptyRevision) {
    return call("generate_project_image", arguments(body, session.token, version));
  }

  // An empty list proves that a refused run never reached the paid route.
  std::vector<sim::RecordedRequest> sent() {
    return core.cloud.requests("POST", "/images/generate-project");
  }

  ojson view() { return value_of(call("get_image_project", {{"projectId", project}})); }
};

TEST_F(ImageProjectGeneration, StoresTheImageAsNewestOutputAndCover) {
  const ojson output = value_of(generate(draft("海边", "  日落 海边\n", "16:9")));

  const std::string id = output["id"].get<std::string>();
  // Parsing and printing has to give back the same text, so the id is in the canonical hyphenated
  // form and not merely readable as a uuid.
  EXPECT_EQ(Uuid::parse(id)->hyphenated(), id);
  // The trimmed prompt goes into the output and the request, while the `script` column below keeps
  // the text as typed, blanks and line end included.
  EXPECT_EQ(output["prompt"], "日落 海边");
  EXPECT_EQ(output["aspect_ratio"], "16:9");
  EXPECT_TRUE(is_millisecond_stamp(output["created_at"].get<std::string>()));
  const std::string key = output["storage_key"].get<std::string>();
  EXPECT_EQ(new_files(), std::set<std::string>{key});
  EXPECT_EQ(column("cover_storage_key"), key);
  EXPECT_EQ(column("script"), "  日落 海边\n");
  EXPECT_EQ(column("aspect_ratio"), "16:9");

  ASSERT_EQ(sent().size(), 1u);
  const json body = json::parse(sent()[0].body);
  EXPECT_EQ(body["prompt"], "日落 海边");
  EXPECT_EQ(body["aspect_ratio"], "16:9");
  EXPECT_EQ(body["reference_images"], json::array());
  EXPECT_EQ(body["project_id"], project);

  const ojson shown = view();
  // The view has to show the very object the command returned, so a client can add the reply to
  // its list without loading it again.
  EXPECT_EQ(shown["outputs"], ojson::array({output}));
  EXPECT_EQ(shown["busy"], false);
}

TEST_F(ImageProjectGeneration, SendsTheStoredReferencesAndReplacesTheCover) {
  // Generating doesn't change the reference list, so the version from this save fits both runs
  // below.
  const ojson references =
      value_of(call("save_image_project_references", {{"projectId", project},
                                                      {"sources", {png_source(1)}},
                                                      {"referenceVersion", kEmptyRevision}}));
  const ojson first = value_of(generate(draft(), references["version"]));
  const ojson second = value_of(generate(draft("海边", "再来一张"), references["version"]));

  // Compared with the sources the save returned, which are the stored ones, not with the PNG that
  // was sent in.
  EXPECT_EQ(json::parse(sent().back().body)["reference_images"],
            json(references["sources"].get<std::vector<std::string>>()));
  EXPECT_EQ(column("cover_storage_key"), second["storage_key"].get<std::string>());
  EXPECT_EQ(view()["outputs"][0]["id"], second["id"]);
  // Replacing the cover doesn't delete the image it pointed to: that one is still an output of the
  // project.
  EXPECT_EQ(new_files().size(), 2u);
  EXPECT_NE(first["storage_key"], second["storage_key"]);
}

TEST_F(ImageProjectGeneration, ChecksRunBeforeAnyRequest) {
  const std::string comic = rows.project("comic", "漫画");
  // The third case has neither a prompt nor a token and expects the prompt message, so the prompt
  // is checked before the login. Several drafts carry a new name, which would show up in the
  // `name` column if a draft were saved before its checks were through.
  struct Case {
    const char* name;
    json args;
    const char* message;
    const char* code;
  } cases[] = {
      {"no token", arguments(draft(), std::nullopt), "请先登录后生成图片", "unauthorized"},
      {"blank token", arguments(draft(), " \t"), "请先登录后生成图片", "unauthorized"},
      {"blank prompt before the login", arguments(draft("海边", "  \n"), std::nullopt),
       "请填写生图指令", "error"},
      {"ratio not accepted", arguments(draft("新名", "海", "5:4"), session.token),
       "请选择有效的图片比例", "error"},
      {"stale references", arguments(draft("新名"), session.token, "0123456789abcdef"),
       "参考图已更新，请核对后重试", "stale_image_references"},
      {"blank name", arguments(draft(" "), session.token), "请填写项目名称", "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(call("generate_project_image", c.args), c.message, c.code);
  }
  // Valid in everything but the id, so each refusal below comes from the project lookup.
  json other = arguments(draft("新名"), session.token);
  other["projectId"] = "no-uuid";
  expect_error(call("generate_project_image", other), "图片项目不存在", "not_found");
  other["projectId"] = comic;
  expect_error(call("generate_project_image", other), "图片项目不存在", "not_found");
  other["projectId"] = new_id();
  expect_error(call("generate_project_image", other), "项目不存在", "not_found");
  // Neither the refused ids nor the checks leave a lock file behind.
  const std::filesystem::path locks = workspace.storage_dir / ".image-project-locks";
  // Passes both when the folder was never made and when locks were taken and cleaned up.
  EXPECT_TRUE(!std::filesystem::exists(locks) || std::filesystem::is_empty(locks));

  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(column("name"), "海边");
  EXPECT_EQ(count("image_project_outputs"), 0);
  EXPECT_TRUE(new_files().empty());
}

TEST_F(ImageProjectGeneration, FailedRequestKeepsTheDraftAndStoresNothing) {
  // The code and message of the server's body have to reach the user unchanged.
  sim::ScriptedReply refusal;
  refusal.status = 402;
  refusal.body = R"({"code":"insufficient_balance","message":"积分不够了"})";
  core.cloud.queue("POST", "/images/generate-project", refusal);
  expect_error(generate(draft("新名", "海")), "积分不够了", "insufficient_balance");
  // The draft is saved before the request goes out, so the new name stays even though the run
  // failed.
  EXPECT_EQ(column("name"), "新名");
  EXPECT_EQ(column("cover_storage_key"), std::nullopt);
  EXPECT_EQ(count("image_project_outputs"), 0);
  EXPECT_TRUE(new_files().empty());
  // The lock has to be given back on the failure path too, or the project would stay busy.
  EXPECT_EQ(view()["busy"], false);
}

// Puts a plain file where the media store was, so that nothing can be created in it, and puts
// the store back when it goes.
class BlockedStorage {
 public:
  explicit BlockedStorage(std::filesystem::path storage)
      : storage_(std::move(storage)), away_(storage_.string() + ".away") {}
  ~BlockedStorage() {
    // A test can end before `block` ran; then the store is still in its place and nothing may be
    // moved.
    if (!blocked_)
      return;
    // The plain file goes first, because a folder can't be renamed onto it.
    std::filesystem::remove(storage_);
    std::filesystem::rename(away_, storage_);
  }
  BlockedStorage(const BlockedStorage&) = delete;
  BlockedStorage& operator=(const BlockedStorage&) = delete;

  void block() {
    // The store has to exist by now, as `rename` throws otherwise. The flag is set last, so the
    // destructor never tries to undo a move that didn't happen.
    std::filesystem::rename(storage_, away_);
    std::ofstream(storage_) << "not a folder";
    blocked_ = true;
  }

 private:
  // `storage_` has to be declared first: `away_` is built from it, and the constructor's parameter
  // has been moved from by then.
  std::filesystem::path storage_, away_;
  bool blocked_ = false;
};

// Compares only the start of the message, as the rest gives the system's reason. The `ASSERT_EQ`
// leaves just this function, so the calling test goes on after a mismatch.
void expect_error_starting(const app::Outcome& outcome, std::string_view prefix) {
  ASSERT_EQ(outcome.kind, Kind::error) << outcome.envelope().dump();
  EXPECT_TRUE(outcome.error.at("message").get<std::string>().starts_with(prefix))
      << outcome.error.dump();
  EXPECT_EQ(outcome.error.at("code"), "error");
}

TEST_F(ImageProjectGeneration, UnwritableStorageIsFoundBeforeThePaidRequest) {
  // Declared before the gate, whose callback refers to it, so it is still there for as long as the
  // gate is.
  BlockedStorage storage(workspace.storage_dir);
  // The store goes just after the draft is saved, the last step before the storage check.
  StatementGate gate(pool(), "UPDATE projects SET name = ?", [&] { storage.block(); });
  expect_error_starting(generate(draft("新名")), "无法写入本地工作区：");
  // Shows that the hook matched. If the text of the update statement changed, the store would
  // never be blocked.
  EXPECT_TRUE(gate.fired());
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(column("name"), "新名");
}

TEST_F(ImageProjectGeneration, ImageReturnedButNotStoredLeavesNoOutput) {
  BlockedStorage storage(workspace.storage_dir);
  // Blocking inside the handler puts the fault after the storage check has passed and before the
  // image can be written.
  core.cloud.route("POST", "/images/generate-project", [&](const sim::SimRequest&) {
    storage.block();
    sim::SimReply reply;
    reply.body = testkit::png(testkit::solid(16, 9, {10, 20, 30}));
    reply.content_type = "image/png";
    return reply;
  });
  expect_error_starting(generate(), "生成图片已返回，但保存到本地失败：");
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(count("image_project_outputs"), 0);
  EXPECT_EQ(column("cover_storage_key"), std::nullopt);
}

TEST_F(ImageProjectGeneration, ImageStoredButNotRecordedIsRemovedAgain) {
  // The two writes that follow the image file. When the cover is refused, the output row written
  // for it has to go as well, so both must be undone together, along with the file.
  struct Case {
    const char* name;
    const char* trigger;
  } cases[] = {
      {"output row", "BEFORE INSERT ON image_project_outputs"},
      {"cover", "BEFORE UPDATE OF cover_storage_key ON projects"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `RAISE(ABORT, ...)` makes the statement fail with the given text, which is why the expected
    // message ends in `injected`.
    pool().execute(std::string("CREATE TRIGGER refuse ") + c.trigger +
                   " BEGIN SELECT RAISE(ABORT, 'injected'); END");
    expect_error(generate(), "生成图片已返回，但保存项目失败：injected", "error");
    // Dropped within the loop because the next case creates a trigger of the same name.
    pool().execute("DROP TRIGGER refuse");
    EXPECT_EQ(count("image_project_outputs"), 0);
    EXPECT_EQ(column("cover_storage_key"), std::nullopt);
    EXPECT_TRUE(new_files().empty());
  }
  EXPECT_EQ(sent().size(), std::size(cases));
}

// Holds every image request of the stand-in until released; released at the latest on scope
// exit, so a failing test never leaves the server waiting.
class HeldImageRequests {
 public:
  // The future is shared so that several handlers can wait on the one release. Once released,
  // waiting returns at once and later requests pass straight through.
  explicit HeldImageRequests(sim::SimServer& cloud) : released_(release_.get_future().share()) {
    cloud.route("POST", "/images/generate-project", [this](const sim::SimRequest&) {
      arrived_ = true;
      released_.wait();
      sim::SimReply reply;
      reply.body = testkit::png(testkit::solid(16, 9, {10, 20, 30}));
      reply.content_type = "image/png";
      return reply;
    });
  }
  ~HeldImageRequests() { release(); }

  bool arrived() const { return arrived_; }
  void release() {
    // A promise can be set only once, and a second `set_value` throws. The exchange lets an
    // explicit release and the one in the destructor both happen.
    if (!done_.exchange(true))
      release_.set_value();
  }

 private:
  // Declared before `released_`, which the constructor takes from it.
  std::promise<void> release_;
  std::shared_future<void> released_;
  std::atomic<bool> arrived_{false};
  std::atomic<bool> done_{false};
};

TEST_F(ImageProjectGeneration, SecondRunWhileOneRunsIsRefusedAndDeletionWaitsForTheEnd) {
  const std::string earlier = storage_key("png");
  // An output stream doesn't create missing folders, and nothing has been generated yet.
  std::filesystem::create_directories(workspace.storage_dir);
  std::ofstream(workspace.storage_dir / earlier) << "old";
  rows.image_output(project, earlier, "2026-01-01T00:00:00.000Z");

  HeldImageRequests held(core.cloud);
  std::promise<app::Outcome> first;
  json args = arguments(draft(), session.token);
  args["workspaceSession"] = session.id;
  // Dispatched directly because `call` returns only with the outcome, and this run can't finish
  // before `release`. The session id therefore has to be put into the arguments by hand.
  core.dispatcher().dispatch("generate_project_image", dump_json(args),
                             [&first](app::Outcome out) { first.set_value(std::move(out)); });
  // Once the request has arrived, the first run surely holds the lock; without this wait the
  // second run could get there first.
  ASSERT_TRUE(testkit::eventually([&] { return held.arrived(); }));

  expect_error(generate(), "项目正在处理图片，请稍后重试", "error");
  expect_error(call("save_image_project_references", {{"projectId", project},
                                                      {"sources", json::array()},
                                                      {"referenceVersion", kEmptyRevision}}),
               "项目正在处理图片，请稍后重试", "error");
  expect_error(call("delete_project", {{"projectId", project}}), "项目正在处理图片，请稍后重试",
               "error");
  EXPECT_EQ(view()["busy"], true);

  held.release();
  // Waits for the first run to finish, which also means that its lock is gone before the view
  // below.
  const ojson output = value_of(first.get_future().get());
  EXPECT_EQ(view()["busy"], false);
  EXPECT_EQ(sent().size(), 1u);

  // A second project with a file of its own, to show that deletion takes only the files of the
  // project it was asked for: the earlier and the new image go, this one stays.
  const std::string other_project = rows.project("image", "别的");
  const std::string other_key = storage_key("png");
  std::ofstream(workspace.storage_dir / other_key) << "other";
  rows.image_output(other_project, other_key, "2026-01-01T00:00:00.000Z");

  EXPECT_EQ(value_of(call("delete_project", {{"projectId", project}})), ojson(nullptr));
  EXPECT_EQ(new_files(), std::set<std::string>{other_key});
  EXPECT_EQ(count("image_project_outputs"), 0);
  EXPECT_FALSE(output["storage_key"].get<std::string>().empty());
}

}  // namespace
}  // namespace kivo::testkit
