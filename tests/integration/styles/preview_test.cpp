/*
 * Runs style previews end to end against a simulated cloud: a test creates or regenerates a style
 * through the command calls, takes the row from settled() and checks status, error, storage key
 * and the files in storage. Where the moment during generation matters, HeldImageRequests keeps
 * the cloud's replies back, so a test waits for requests to arrive, looks at rows and the
 * semaphore, then releases a known number. The tests share the process-wide preview semaphore, so
 * each one has to end with every permit back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "services/storage/media_store.hpp"
#include "services/styles/preview.hpp"
#include "support/files.hpp"
#include "support/image_codec.hpp"
#include "testkit/style_fixture.hpp"

namespace kivo::testkit {
namespace {

class StylePreview : public StyleTest {
 protected:
  // The base tears down first and the wait follows, so tasks still running at that point are
  // waited for and cannot hold permits in the next test.
  void TearDown() override {
    StyleTest::TearDown();
    // A task whose style is gone leaves no row to watch; its permit tells when it is over.
    EXPECT_TRUE(testkit::eventually([] {
      // Each attempt takes permits until none is left and succeeds only if it got all of them,
      // which means no task holds one. The local vector gives them back on return, so a short
      // count can be tried again.
      std::vector<runtime::FifoSemaphore::Permit> permits;
      while (auto permit = styles::preview_semaphore().try_acquire())
        permits.push_back(*std::move(permit));
      return permits.size() == styles::kPreviewPermits;
    }));
  }

  std::vector<sim::RecordedRequest> image_requests() {
    return core.cloud.requests("POST", "/images/generate");
  }
  std::string with_token(const std::string& name, const std::string& token) {
    return create(name, "水墨画", token)["id"];
  }
  // Reads each row once without waiting, so the caller must first have waited for the event that
  // settles the count.
  std::int64_t count_with_status(const std::vector<std::string>& ids, const std::string& status) {
    std::int64_t n = 0;
    for (const auto& id : ids)
      n += row(id).status == status;
    return n;
  }
};

TEST_F(StylePreview, PlaceholderWithoutAToken) {
  struct Case {
    const char* name;
    std::optional<std::string> token;
  };
  // A missing token and an empty one are different inputs to the command, yet both must lead to
  // the local placeholder.
  const Case cases[] = {{"no token", std::nullopt}, {"empty token", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = create("水墨", "水墨画", c.token)["id"];
    const auto style = settled(id);
    // A finished preview leaves a new style pending; only finalize_style, called below, makes it
    // active.
    EXPECT_EQ(style.status, "pending");
    EXPECT_FALSE(style.error);
    EXPECT_TRUE(storage::is_valid_filename(style.preview_storage_key));
    EXPECT_TRUE(style.preview_storage_key.ends_with(".svg"));
    EXPECT_TRUE(files::read_file(storage_dir() / style.preview_storage_key)
                    .value_or("")
                    .starts_with("<svg"));
    EXPECT_EQ(value_of(call("finalize_style", {{"styleId", id}}))["status"], "active");
  }
  // Checked after both cases, so neither form of missing token may have reached the cloud.
  EXPECT_TRUE(image_requests().empty());
}

TEST_F(StylePreview, CloudPreviewFromThePromptAlone) {
  // The leading space and the trailing newline are there to show that the prompt goes out
  // untrimmed; the expected body below has both.
  const std::string id = create("厚涂", " 厚涂 油画\n", session.token)["id"];
  const auto style = settled(id);
  EXPECT_EQ(style.status, "pending");
  // The key becomes part of a path next, so a bad one ends the test here.
  ASSERT_TRUE(storage::is_valid_filename(style.preview_storage_key));
  const std::string bytes =
      files::read_file(storage_dir() / style.preview_storage_key).value_or("");
  // The format is read from the bytes and not from the key's extension.
  const auto format = image_codec::sniff(bytes);
  EXPECT_TRUE(format == image_codec::Format::png || format == image_codec::Format::jpeg);

  const auto sent = image_requests();
  ASSERT_EQ(sent.size(), 1u);
  // The whole body is compared as text, which also pins the order of the fields and rules out
  // extra ones.
  EXPECT_EQ(sent[0].body,
            R"({"aspect_ratio":"1:1","prompt":" 厚涂 油画\n","reference_images":[]})");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + session.token);
}

// Covers how the stored message is chosen: the service's own text first, then a text for a known
// code, then a general one with the HTTP status, such as 500, and a network message when no reply
// came.
TEST_F(StylePreview, FailuresKeepTheMessageOnly) {
  struct Case {
    const char* name;
    sim::ScriptedReply reply;
    std::string message;
  };
  const auto reply = [](int status, std::string body, std::string type = "application/json") {
    sim::ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(type);
    return r;
  };
  sim::ScriptedReply dropped;
  dropped.mode = sim::ScriptedReply::Mode::close_without_reply;
  const Case cases[] = {
      {"the service's own code and text",
       reply(402, R"({"code":"insufficient_balance","message":"积分不足，请先充值"})"),
       "积分不足，请先充值"},
      {"a code without text", reply(403, R"({"code":"subscription_required"})"),
       "本月免费生图额度已用完，订阅后可不限量生成"},
      {"a failure that is no JSON", reply(500, "upstream down", "text/plain"),
       "生图服务暂时不可用，请稍后重试（500）"},
      {"no answer", dropped, "生图服务网络异常"},
  };
  // Taken once before the loop: four failed previews together must add no file.
  const std::size_t files_before = stored_files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply has to be queued before create(), since creating the style starts the request that
    // uses it up.
    core.cloud.queue("POST", "/images/generate", c.reply);
    const std::string id = create("水墨", "水墨画", session.token)["id"];
    const auto style = settled(id);
    EXPECT_EQ(style.status, "failed");
    EXPECT_EQ(style.error, c.message);
    EXPECT_EQ(style.preview_storage_key, "");
    // Styles of earlier cases are still listed with their own messages, so only the entry with
    // this id is compared.
    for (const auto& listed : value_of(call("list_styles"))) {
      if (listed["id"] == id) {
        EXPECT_EQ(listed["error"], c.message);
      }
    }
  }
  EXPECT_EQ(stored_files(), files_before);
}

TEST_F(StylePreview, RegeneratingAnActiveStyle) {
  const std::string id = active_style();
  const std::string first_key = row(id).preview_storage_key;
  {
    // The hold lives only in this block; the regenerations further down never call release().
    HeldImageRequests held(core.cloud);
    const ojson answer =
        value_of(call("regenerate_style_preview", {{"styleId", id}, {"token", session.token}}));
    EXPECT_EQ(answer["status"], "generating");
    // The old picture stays on the row while the new one is made, so the style has something to
    // show throughout.
    EXPECT_EQ(answer["preview_storage_key"], first_key);
    ASSERT_TRUE(testkit::eventually([&] { return held.arrived() == 1; }));
    EXPECT_EQ(row(id).status, "generating");
    EXPECT_EQ(row(id).preview_storage_key, first_key);
    held.release(1);
  }
  const auto regenerated = settled(id);
  EXPECT_EQ(regenerated.status, "active");
  EXPECT_NE(regenerated.preview_storage_key, first_key);
  EXPECT_TRUE(std::filesystem::exists(storage_dir() / regenerated.preview_storage_key));
  // Polled, because the old file may still be there for a moment after the row has settled.
  EXPECT_TRUE(testkit::eventually([&] {
    return !std::filesystem::exists(storage_dir() / first_key);
  })) << "replaced, so removed";

  sim::ScriptedReply refusal;
  refusal.status = 402;
  refusal.body = R"({"code":"insufficient_balance","message":"积分不足"})";
  core.cloud.queue("POST", "/images/generate", refusal);
  value_of(call("regenerate_style_preview", {{"styleId", id}, {"token", session.token}}));
  const auto failed = settled(id);
  EXPECT_EQ(failed.status, "failed");
  EXPECT_EQ(failed.error, "积分不足");
  // Unlike a failed first preview, which leaves the key empty, a failed regeneration keeps the
  // last good picture.
  EXPECT_EQ(failed.preview_storage_key, regenerated.preview_storage_key);

  // A failed style comes back only through a new preview that the user saves.
  EXPECT_EQ(value_of(call("regenerate_style_preview", {{"styleId", id}}))["error"], nullptr);
  // Without a token the placeholder is used. The earlier regeneration began from active and ended
  // active; this one begins from failed and ends pending.
  EXPECT_EQ(settled(id).status, "pending");
  EXPECT_EQ(value_of(call("finalize_style", {{"styleId", id}}))["status"], "active");
}

TEST_F(StylePreview, EditsDuringGenerationStayAndTheRequestKeepsItsPrompt) {
  HeldImageRequests held(core.cloud);
  const std::string id = create("水墨", "水墨画", session.token)["id"];
  // Waiting for the arrival puts the edit after the request was sent but before its result is
  // written.
  ASSERT_TRUE(testkit::eventually([&] { return held.arrived() == 1; }));
  const ojson edited = value_of(
      call("update_style", {{"styleId", id}, {"body", {{"name", "工笔"}, {"prompt", "工笔画"}}}}));
  EXPECT_EQ(edited["status"], "generating");
  held.release(1);
  const auto style = settled(id);
  EXPECT_EQ(style.status, "pending");
  // The task's final write must leave name and prompt alone; writing back the row as it was at the
  // start would restore 水墨.
  EXPECT_EQ(style.name, "工笔");
  EXPECT_EQ(style.prompt, "工笔画");
  EXPECT_EQ(image_requests().at(0).body,
            R"({"aspect_ratio":"1:1","prompt":"水墨画","reference_images":[]})");
}

TEST_F(StylePreview, PreviewThatCannotBeStored) {
  std::filesystem::remove_all(storage_dir());
  // With a plain file where the folder was, no path below it can be created, whatever rights the
  // process has. No token is passed, so the failure comes from storing and not from the cloud.
  std::ofstream(storage_dir()) << "not a folder";
  const std::string id = create("水墨", "水墨画")["id"];
  const auto style = settled(id);
  EXPECT_EQ(style.status, "failed");
  EXPECT_EQ(style.error, "写入 storage 文件失败");
  EXPECT_EQ(style.preview_storage_key, "");
}

// The permits are shared by all workspaces: ten tasks of one account make a task of another
// account wait.
TEST_F(StylePreview, TenAtOnceAcrossWorkspaces) {
  HeldImageRequests held(core.cloud);
  std::vector<std::string> first;
  for (int i = 0; i < 10; ++i)
    first.push_back(with_token("画风" + std::to_string(i), session.token));
  ASSERT_TRUE(testkit::eventually([&] { return held.arrived() == 10; }));

  const Session other = core.open_account("13900000002");
  const std::string eleventh = value_of(core.call(
      other, "create_style",
      {{"body", {{"name", "第十一"}, {"prompt", "版画"}}}, {"token", other.token}}))["id"];
  // Seeing the waiter first gives the next check its meaning: the eleventh task has started and is
  // queued, not merely late.
  ASSERT_TRUE(testkit::eventually([] { return styles::preview_semaphore().waiter_count() == 1; }));
  EXPECT_EQ(held.arrived(), 10);

  held.release(1);
  ASSERT_TRUE(testkit::eventually([&] { return held.arrived() == 11; }));
  // The permit passes on only after the finished task has written its row.
  EXPECT_EQ(count_with_status(first, "pending"), 1);

  // Nine tasks of the first account and the eleventh are still held, which makes ten.
  held.release(10);
  for (const auto& id : first)
    EXPECT_EQ(settled(id).status, "pending");
  // The eleventh style lives in the other account's database, so it is read through that
  // workspace's pool.
  const auto other_pool = core.state().workspace(*Uuid::parse(other.id))->pool;
  EXPECT_TRUE(testkit::eventually([&] {
    return other_pool->query_one<db::models::Style>("SELECT * FROM styles WHERE id = ?", eleventh)
               ->status == "pending";
  }));
}

TEST_F(StylePreview, StyleDeletedWhileItsTaskWaits) {
  HeldImageRequests held(core.cloud);
  std::vector<std::string> running;
  for (int i = 0; i < 10; ++i)
    running.push_back(with_token("画风" + std::to_string(i), session.token));
  ASSERT_TRUE(testkit::eventually([&] { return held.arrived() == 10; }));
  const std::string waiting = with_token("等待", session.token);
  ASSERT_TRUE(testkit::eventually([] { return styles::preview_semaphore().waiter_count() == 1; }));

  // All ten replies are still held, so no picture of this test is in the count yet.
  const std::size_t files_before = stored_files();
  EXPECT_TRUE(value_of(call("delete_style", {{"styleId", waiting}})).is_null());
  // Ten for the running tasks and one for the deleted style's task, which sends its request once a
  // permit is free.
  held.release(11);
  for (const auto& id : running)
    EXPECT_EQ(settled(id).status, "pending");
  // It still asks for its picture and stores it, then, finding no row to write, removes it.
  EXPECT_TRUE(testkit::eventually([&] { return held.arrived() == 11; }));
  // Ten more styles fill every permit only once that task has let its own go.
  std::vector<std::string> later;
  for (int i = 0; i < 10; ++i)
    later.push_back(with_token("之后" + std::to_string(i), session.token));
  // 10 running, 1 deleted and 10 later requests make 21. The later ten are held, so the file count
  // below grows only by the first ten pictures.
  ASSERT_TRUE(testkit::eventually([&] { return held.arrived() == 21; }));
  EXPECT_EQ(stored_files(), files_before + 10);
  EXPECT_FALSE(exists(waiting));
  held.release(10);
  for (const auto& id : later)
    EXPECT_EQ(settled(id).status, "pending");
}

}  // namespace
}  // namespace kivo::testkit
