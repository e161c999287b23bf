/*
 * Drives the open_workspace command through the command harness and a scripted cloud. The command
 * asks the cloud whose token it was given, compares the answer with the expected user, chooses
 * between the account's own folder and the legacy one, prepares the workspace and returns a
 * session id. The tests follow that path from a failed account check to the rows that an earlier
 * run left unfinished. A successful preparation counts for the whole run: a second open reuses it,
 * and core.restart() starts a new run.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "db/pool.hpp"
#include "support/files.hpp"
#include "support/settings.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/scoped_settings.hpp"

namespace kivo::testkit {
namespace {

namespace fs = std::filesystem;
using Kind = app::Outcome::Kind;

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

using Mode = sim::ScriptedReply::Mode;

// The defaults describe a complete answer without delay, so a case names only what goes wrong in
// it.
sim::ScriptedReply reply(int status, std::string body, Mode mode = Mode::reply,
                         std::chrono::milliseconds delay = {}) {
  sim::ScriptedReply out;
  out.status = status;
  out.body = std::move(body);
  out.mode = mode;
  out.delay = delay;
  return out;
}

// importLegacy is left out here on purpose: a missing value means the user has not been asked yet,
// which is not the same as false. Tests that need it add it.
json open_args(const std::string& token, const std::string& user) {
  return {{"token", token}, {"expectedUserId", user}};
}

TEST(OpenWorkspace, AccountCheckFailures) {
  struct Case {
    const char* name;
    sim::ScriptedReply reply;
    ojson error;
  };
  const ojson cannot_open = {{"message", "本地工作区暂时无法打开，请重试"}, {"code", "error"}};
  const ojson no_network = {{"message", "暂时无法验证账号，请检查网络后重试"}, {"code", "error"}};
  // The outcomes fall into three groups. A 401 means the login has expired, even when its body is
  // cut off, so the status alone decides. Other answers that are cut off or cannot be used give
  // the general message that the workspace cannot be opened. Only when no answer arrives, or none
  // in time, is the network named.
  const Case cases[] = {
      {"401",
       reply(401, R"({"detail":"expired"})"),
       {{"message", "登录已失效，请重新登录"}, {"code", "invalid_token"}}},
      {"500", reply(500, "{}"), cannot_open},
      {"body not json", reply(200, "<html>"), cannot_open},
      {"id not a uuid", reply(200, R"({"id":"x","phone":"1"})"), cannot_open},
      {"missing phone", reply(200, R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"),
       cannot_open},
      {"body cut off",
       reply(200, R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e"})", Mode::drop_mid_body),
       cannot_open},
      {"401 cut off",
       reply(401, R"({"detail":"expired"})", Mode::drop_mid_body),
       {{"message", "登录已失效，请重新登录"}, {"code", "invalid_token"}}},
      {"404", reply(404, "{}"), cannot_open},
      {"phone not a text",
       reply(200, R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","phone":139})"), cannot_open},
      {"array of three", reply(200, R"(["0f8fad5b-d9cb-469f-a165-70867728950e","1","x"])"),
       cannot_open},
      {"no reply", reply(200, "", Mode::close_without_reply), no_network},
      {"time-out", reply(200, "{}", Mode::reply, std::chrono::milliseconds(600)), no_network},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the harness, so it is destroyed after it and the changed settings last as
    // long as the core that uses them.
    ScopedSettings scoped;
    CommandHarness core;
    // The time-out case delays its reply by 600 ms, three times this limit, while the other
    // replies come without delay.
    scoped->workspace.account_check_timeout = std::chrono::milliseconds(200);
    const std::string token = core.sign_in("13900000001");
    const auto user = core.cloud.account_by_phone("13900000001")->user_id;
    // Queued after the sign-in, so that the scripted answer is there for the check that
    // open_workspace makes.
    core.cloud.queue("GET", "/auth/me", c.reply);
    const auto out = core.call("open_workspace", open_args(token, user));
    ASSERT_EQ(out.kind, Kind::error) << out.envelope().dump();
    EXPECT_EQ(out.error, c.error);
  }
}

TEST(OpenWorkspace, ArrayFormOfTheAccountIsAccepted) {
  CommandHarness core;
  const std::string token = core.sign_in("13900000001");
  const auto user = core.cloud.account_by_phone("13900000001")->user_id;
  // The account may also come as an array of exactly two elements, id and then phone. The table
  // above refuses one with three.
  core.cloud.queue("GET", "/auth/me", reply(200, json::array({user, "13900000001"}).dump()));
  const auto opened = value_of(core.call("open_workspace", open_args(token, user)));
  EXPECT_TRUE(opened["session_id"].is_string());
}

TEST(OpenWorkspace, NoNetwork) {
  CommandHarness core;
  // Nothing is expected to listen on port 1, so the connection fails before the token matters;
  // that is why a made-up token will do.
  settings().cloud.cloud_base_override = "http://127.0.0.1:1/api/v1";
  const auto out = core.call("open_workspace", open_args("a.b.c", new_id()));
  EXPECT_EQ(out.error["message"], "暂时无法验证账号，请检查网络后重试");
}

TEST(OpenWorkspace, ExpectedUserMustBeTheTokensOwner) {
  CommandHarness core;
  const std::string token = core.sign_in("13900000001");
  const ojson switched = {{"message", "登录账号已切换"}, {"code", "cancelled"}};
  // The token is valid, but it belongs to someone else than the random id given. An expected id
  // that is no uuid at all gets the same answer, not an error of its own.
  EXPECT_EQ(core.call("open_workspace", open_args(token, new_id())).error, switched);
  EXPECT_EQ(core.call("open_workspace", open_args(token, "not-a-uuid")).error, switched);
  // The owner check comes before any folder is made, so a refused open leaves no trace of an
  // account.
  EXPECT_FALSE(fs::exists(core.root() / "accounts"));
}

// Which folder the account's workspace is opened in, by the files found in the data root.
TEST(OpenWorkspace, FolderRules) {
  // own is the folder under accounts, legacy is the data root itself, and offer means that nothing
  // is opened and the caller is told to ask about the import.
  enum class Where { own, legacy, offer };
  struct Case {
    const char* name;
    bool legacy_db;
    std::optional<std::string> owner_account;  // "$me" is the account's own id
    bool own_db;
    std::optional<std::string> owner_phone;  // "$phone" is the account's phone
    // When empty, the argument is not sent at all.
    std::optional<bool> import_legacy;
    Where expected;
  };
  // The owner account file outranks the phone file and the user's answer: naming this account
  // gives the legacy folder even with false, while another name or only blanks gives the own
  // folder even with true. A database in the own folder also outranks both. A phone file comes
  // next, again whatever the answer. Only when none of these settles it does importLegacy count,
  // and without it the result is an offer.
  const Case cases[] = {
      {"no legacy database", false, "$me", false, "$phone", true, Where::own},
      {"owner file names me", true, "$me", false, std::nullopt, false, Where::legacy},
      {"owner file names another", true, "someone", false, "$phone", true, Where::own},
      {"owner file only blanks", true, "  \n", false, std::nullopt, true, Where::own},
      {"own database exists", true, std::nullopt, true, "$phone", true, Where::own},
      {"owner phone is mine", true, std::nullopt, false, "$phone", false, Where::legacy},
      {"owner phone is another", true, std::nullopt, false, "13000000000", true, Where::own},
      {"not asked yet", true, std::nullopt, false, std::nullopt, std::nullopt, Where::offer},
      {"declined", true, std::nullopt, false, std::nullopt, false, Where::own},
      {"accepted", true, std::nullopt, false, std::nullopt, true, Where::legacy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandHarness core;
    const std::string phone = "13900000001";
    const std::string token = core.sign_in(phone);
    const auto user = core.cloud.account_by_phone(phone)->user_id;
    const fs::path root = core.root();
    // An empty file is enough, since SQLite opens one as an empty database.
    if (c.legacy_db)
      write_file(root / "kivo.db", "");
    if (c.owner_account) {
      write_file(root / "legacy-owner-account",
                 *c.owner_account == "$me" ? user : *c.owner_account);
    }
    if (c.own_db)
      write_file(root / "accounts" / user / "kivo.db", "");
    if (c.owner_phone) {
      write_file(root / "legacy-owner-phone", *c.owner_phone == "$phone" ? phone : *c.owner_phone);
    }
    json args = open_args(token, user);
    if (c.import_legacy)
      args["importLegacy"] = *c.import_legacy;
    const auto opened = value_of(core.call("open_workspace", args));
    if (c.expected == Where::offer) {
      // An offer must leave the disk as it was, with no account folder and no owner file, so that
      // the same question can come up again at the next open.
      EXPECT_EQ(opened, (ojson{{"session_id", nullptr}, {"offer_import", true}}));
      EXPECT_FALSE(fs::exists(root / "accounts"));
      EXPECT_FALSE(fs::exists(root / "legacy-owner-account"));
      continue;
    }
    ASSERT_TRUE(opened["session_id"].is_string());
    EXPECT_FALSE(opened["offer_import"].get<bool>());
    const auto workspace =
        core.state().workspace(*Uuid::parse(opened["session_id"].get<std::string>()));
    ASSERT_TRUE(workspace);
    const fs::path expected =
        c.expected == Where::legacy ? root / "storage" : root / "accounts" / user / "storage";
    EXPECT_EQ(workspace->storage_dir, expected);
    // Only the storage folder depends on the choice. Exports and video replacements are kept per
    // account, also for the account that took over the legacy workspace.
    EXPECT_EQ(workspace->export_dir, root / "exports" / user);
    EXPECT_EQ(workspace->video_replacement_dir, root / "accounts" / user / "video-replacement");
    EXPECT_TRUE(fs::is_directory(expected));
    // A claim leaves the owner file naming the account and no temporary file beside it.
    const fs::path owner_file = root / "legacy-owner-account";
    if (c.expected == Where::legacy) {
      EXPECT_EQ(files::read_file(owner_file).value_or(""), user);
    } else {
      // Without a claim the owner file may exist only if the case wrote it itself.
      EXPECT_EQ(fs::exists(owner_file), c.owner_account.has_value());
    }
    for (const auto& entry : fs::directory_iterator(root)) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.starts_with("legacy-owner-account.")) << name;
    }
  }
}

TEST(OpenWorkspace, TwoAccountsClaimingTheLegacyWorkspaceAtOnce) {
  CommandHarness core;
  write_file(core.root() / "kivo.db", "");
  std::vector<std::pair<std::string, std::string>> accounts;
  for (const char* phone : {"13900000001", "13900000002"}) {
    const auto token = core.sign_in(phone);
    accounts.emplace_back(token, core.cloud.account_by_phone(phone)->user_id);
  }
  std::vector<std::future<app::Outcome>> opens;
  for (const auto& [token, user] : accounts) {
    json args = open_args(token, user);
    // Both accounts ask for the import, so either one alone would get the legacy workspace.
    args["importLegacy"] = true;
    // The async policy starts a thread for each open at once; deferred calls would run one after
    // the other inside get and never compete. The arguments are copied into the task because the
    // loop variable is gone before the task ends.
    opens.push_back(std::async(std::launch::async,
                               [&core, args] { return core.call("open_workspace", args); }));
  }
  int legacy = 0;
  for (std::size_t i = 0; i < opens.size(); ++i) {
    // The account that loses the claim must still get a session, in its own folder, so both
    // results are read as successes.
    const auto opened = value_of(opens[i].get());
    const auto ws = core.state().workspace(*Uuid::parse(opened["session_id"].get<std::string>()));
    if (ws->storage_dir == core.root() / "storage")
      ++legacy;
  }
  EXPECT_EQ(legacy, 1);
  EXPECT_TRUE(fs::exists(core.root() / "legacy-owner-account"));
}

TEST(OpenWorkspace, SecondOpenInTheRunReusesThePreparedWorkspace) {
  CommandHarness core;
  const Session first = core.open_account();
  // Keeps hold of the workspace, so its pool can still be read after the first session has been
  // invalidated.
  const auto ws = core.state().workspace(*Uuid::parse(first.id));
  // A style left "generating" would be repaired by a preparation; the second open must not run one.
  {
    // The block gives the connection back before the second open.
    auto conn = ws->pool->acquire();
    conn->execute(
        "INSERT INTO styles (id, name, prompt, preview_storage_key, status) "
        "VALUES ('s1', 'x', 'p', '', 'generating')");
  }
  // Ends the sessions without ending the run, unlike core.restart(), so the prepared workspace
  // remains and only a new session id is needed.
  core.state().invalidate_sessions();
  const auto again = value_of(core.call("open_workspace", open_args(first.token, first.user_id)));
  ASSERT_TRUE(again["session_id"].is_string());
  EXPECT_NE(again["session_id"], first.id);
  auto conn = ws->pool->acquire();
  auto stmt = conn->prepare("SELECT COUNT(*) FROM styles WHERE status = 'generating'");
  ASSERT_TRUE(stmt.step());
  // The row is still "generating"; a second preparation would have turned it to failed, as the
  // next test shows for a new run.
  EXPECT_EQ(stmt.row().int64_at(0), 1);
}

TEST(OpenWorkspace, InterruptedGenerationsAreRepairedAtTheFirstOpenOfARun) {
  CommandHarness core;
  const Session s = core.open_account();
  {
    auto conn = core.state().workspace(*Uuid::parse(s.id))->pool->acquire();
    conn->execute(
        "INSERT INTO styles (id, name, prompt, preview_storage_key, status) VALUES ('s1', 'x', "
        "'p', '', 'generating')");
    // The three rows differ in what the repair has to look at: restored was generating with the
    // restore flag set, failed was generating without it, and untouched was not generating.
    conn->execute(
        "INSERT INTO characters (id, name, appearance, status, product_restore_active, "
        "product_generation_id) VALUES ('restored', 'a', 'x', 'generating', 1, 'g1'), "
        "('failed', 'b', 'x', 'generating', 0, NULL), ('untouched', 'c', 'x', 'active', 0, NULL)");
  }
  core.restart();
  const Session next = core.open_account();
  auto conn = core.state().workspace(*Uuid::parse(next.id))->pool->acquire();
  auto style = conn->prepare("SELECT status, error FROM styles WHERE id = 's1'");
  ASSERT_TRUE(style.step());
  EXPECT_EQ(style.row().text("status"), "failed");
  EXPECT_EQ(style.row().text("error"), "应用重启，生成中断");

  auto characters = conn->prepare(
      "SELECT id, status, error, product_restore_active, product_generation_id FROM characters "
      "ORDER BY id");
  struct Expected {
    const char* id;
    const char* status;
    std::optional<std::string> error;
  };
  // With the restore flag a character goes back to active, yet still carries the message about the
  // interruption; without it the character ends failed. The rows must stay sorted by id, because
  // the loop steps through the query's ORDER BY id alongside them.
  const Expected expected[] = {
      {"failed", "failed", "应用重启，生成中断"},
      {"restored", "active", "应用重启，生成中断"},
      {"untouched", "active", std::nullopt},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.id);
    ASSERT_TRUE(characters.step());
    const auto row = characters.row();
    EXPECT_EQ(row.text("id"), e.id);
    EXPECT_EQ(row.text("status"), e.status);
    EXPECT_EQ(row.optional_text("error"), e.error);
    // No restore flag or generation id may remain after the repair. Only restored had them set, so
    // it is the row that really tests this.
    EXPECT_EQ(row.int64("product_restore_active"), 0);
    EXPECT_FALSE(row.optional_text("product_generation_id"));
  }
}

// A segment the previous run was following has no job left to end it: it must not stay
// "generating" in the list, and its cloud task id and file stay in the row.
TEST(OpenWorkspace, SegmentsOfTheEarlierRunEndFailedAtTheFirstOpen) {
  CommandHarness core;
  const Session s = core.open_account();
  const auto pool = core.state().workspace(*Uuid::parse(s.id))->pool;
  ProjectRows rows(*pool);
  const std::string project = rows.project("video");
  const std::string key = storage_key("mp4");
  const std::string closed = "生成过程中程序已关闭，请重新生成本段视频";
  struct Row {
    const char* status;
    std::optional<std::string> task;
    std::optional<std::string> storage_key;
    std::optional<std::string> error;
    const char* status_after;
    std::optional<std::string> error_after;
  };
  // pending, queued and processing are the unfinished states and end failed with the closing
  // message. done, failed and stale keep both their status and their error, so an earlier failure
  // is not overwritten by the newer message.
  const Row cases[] = {
      {"pending", std::nullopt, std::nullopt, std::nullopt, "failed", closed},
      {"queued", "t-queued", std::nullopt, std::nullopt, "failed", closed},
      {"processing", "t-running", std::nullopt, std::nullopt, "failed", closed},
      // A one-group run resets a done row to pending and keeps its file until it ends.
      {"pending", "t-old", key, std::nullopt, "failed", closed},
      {"done", "t-done", key, std::nullopt, "done", std::nullopt},
      {"failed", "t-failed", std::nullopt, "上次的失败", "failed", "上次的失败"},
      {"stale", std::nullopt, std::nullopt, std::nullopt, "stale", std::nullopt},
  };
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Row& row = cases[i];
    // The position in the table becomes the group number, so the listing comes back in table order
    // and listed[i] belongs to cases[i].
    ids.push_back(
        rows.segment(project, static_cast<std::int64_t>(i), {}, row.status, row.storage_key));
    pool->execute("UPDATE video_segments SET cloud_task_id = ?, error = ? WHERE id = ?", row.task,
                  row.error, ids.back());
  }

  core.restart();
  const Session next = core.open_account();
  const auto listed = value_of(core.call(next, "list_video_segments", {{"projectId", project}}));
  // Has to stop the test on a mismatch, as the loop below indexes both lists with the same i.
  ASSERT_EQ(listed.size(), std::size(cases));
  auto conn = core.state().workspace(*Uuid::parse(next.id))->pool->acquire();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Row& row = cases[i];
    SCOPED_TRACE(std::to_string(i) + " " + row.status);
    EXPECT_EQ(listed[i].at("status"), row.status_after);
    auto stmt =
        conn->prepare("SELECT error, cloud_task_id, storage_key FROM video_segments WHERE id = ?");
    stmt.bind(1, ids[i]);
    ASSERT_TRUE(stmt.step());
    EXPECT_EQ(stmt.row().optional_text("error"), row.error_after);
    EXPECT_EQ(stmt.row().optional_text("cloud_task_id"), row.task);
    EXPECT_EQ(stmt.row().optional_text("storage_key"), row.storage_key);
  }
}

TEST(OpenWorkspace, PageLoadDuringTheAccountCheckCancels) {
  CommandHarness core;
  const std::string token = core.sign_in("13900000001");
  const auto user = core.cloud.account_by_phone("13900000001")->user_id;
  const std::string me = json({{"id", user}, {"phone", "13900000001"}}).dump();
  // The body is a valid account, so nothing but the invalidation can stop this open. The delay of
  // 300 ms keeps the check waiting long enough for it to arrive in the middle.
  core.cloud.queue("GET", "/auth/me", reply(200, me, Mode::reply, std::chrono::milliseconds(300)));
  auto open = std::async(std::launch::async,
                         [&] { return core.call("open_workspace", open_args(token, user)); });
  // Waits until the cloud has seen the request. Invalidating sooner could come before the command
  // had started, and then there would be nothing to cancel.
  while (core.cloud.requests("GET", "/auth/me").empty())
    std::this_thread::yield();
  core.state().invalidate_sessions();
  const auto out = open.get();
  EXPECT_EQ(out.error, (ojson{{"message", "本地工作区已关闭"}, {"code", "cancelled"}}));
}

TEST(OpenWorkspace, AFailedPreparationIsRepeatedByTheNextOpen) {
  CommandHarness core;
  const std::string token = core.sign_in("13900000001");
  const auto user = core.cloud.account_by_phone("13900000001")->user_id;
  const fs::path database = core.root() / "accounts" / user / "kivo.db";
  // A block of x characters has no SQLite header, so the preparation fails. An empty file would
  // not do here, as SQLite accepts it as a new database.
  write_file(database, std::string(4096, 'x'));
  const auto failed = core.call("open_workspace", open_args(token, user));
  EXPECT_EQ(failed.error,
            (ojson{{"message", "本地工作区暂时无法打开，请重试"}, {"code", "error"}}));

  // The run goes on and only the cause is removed, so this open succeeds only if the failure was
  // not remembered as the result of the preparation.
  fs::remove(database);
  const auto opened = value_of(core.call("open_workspace", open_args(token, user)));
  ASSERT_TRUE(opened["session_id"].is_string());
  // A file that is no longer empty shows that the preparation really ran and wrote a new database.
  EXPECT_TRUE(fs::file_size(database) > 0);
}

TEST(OpenWorkspace, OwnerFilesThatCannotBeRead) {
  struct Case {
    const char* name;
    const char* file;
    std::optional<std::string> content;  // none: a folder in its place
  };
  // An owner file that exists but cannot be read must not count as absent, or the account could be
  // offered a workspace that belongs to another. The bytes ff and fe never occur in valid UTF-8.
  const Case cases[] = {
      {"owner account is a folder", "legacy-owner-account", std::nullopt},
      {"owner account not utf-8", "legacy-owner-account", std::string("\xff\xfe")},
      {"owner phone is a folder", "legacy-owner-phone", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandHarness core;
    const std::string token = core.sign_in("13900000001");
    const auto user = core.cloud.account_by_phone("13900000001")->user_id;
    // The owner files matter only beside a legacy database; without one the account simply gets
    // its own folder.
    write_file(core.root() / "kivo.db", "");
    if (c.content)
      write_file(core.root() / c.file, *c.content);
    else
      fs::create_directories(core.root() / c.file);
    const auto out = core.call("open_workspace", open_args(token, user));
    ASSERT_EQ(out.kind, Kind::error) << out.envelope().dump();
    EXPECT_EQ(out.error, (ojson{{"message", "本地工作区暂时无法打开，请重试"}, {"code", "error"}}));
    // The open stops with the error and does not fall back to a new folder for the account.
    EXPECT_FALSE(fs::exists(core.root() / "accounts"));
  }
}

}  // namespace
}  // namespace kivo::testkit
