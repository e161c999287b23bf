/*
 * These tests follow a sheet generation from the character row through the simulated cloud to the
 * stored image row and file. Some start it with the create command and wait until the character
 * has settled; others prepare a generating row and run the task directly on the test thread, so
 * its outcome can be read as soon as the call returns. A task may write to a row only while both
 * carry the same generation id, so hand-made rows and tasks must agree on it. Several tests also
 * count files, because a failed run must leave none of its own behind.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "services/characters/sheet.hpp"
#include "services/generation/image_prompts.hpp"
#include "services/storage/media_store.hpp"
#include "support/text.hpp"
#include "testkit/character_library.hpp"
#include "testkit/eventually.hpp"
#include "testkit/held_image_requests.hpp"
#include "testkit/recording_sleeper.hpp"
#include "testkit/test_images.hpp"

namespace kivo::testkit {
namespace {

using characters::SheetTask;

// Prompt and params are optional because their columns may hold NULL.
struct ImageRow {
  std::string storage_key;
  std::optional<std::string> prompt;
  std::optional<std::string> params;
  bool is_primary;
  static ImageRow from_row(const db::Row& row) {
    return {row.text("storage_key"), row.optional_text("prompt"), row.optional_text("params"),
            row.boolean("is_primary")};
  }
};

// A folder that does not exist counts as empty. Entries whose names fail is_valid_filename are
// skipped.
std::size_t files_in(const std::filesystem::path& folder) {
  std::error_code ignored;
  if (!std::filesystem::exists(folder, ignored))
    return 0;
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    count += storage::is_valid_filename(entry.path().filename().string()) ? 1 : 0;
  return count;
}

class CharacterSheet : public CharacterLibrary {
 protected:
  // The built-in style previews share the media store.
  std::size_t new_files() { return files_in(storage()) - files_at_start; }
  std::vector<ImageRow> images(const std::string& id) {
    return pool().query<ImageRow>(
        "SELECT * FROM character_images WHERE character_id = ? ORDER BY rowid", id);
  }
  std::vector<sim::RecordedRequest> requests(const std::string& mode) {
    return core.cloud.requests("POST", "/images/" + mode);
  }
  // The parse result is dereferenced directly, so the recorded body must be valid JSON.
  json body_of(const sim::RecordedRequest& request) { return *parse_json(request.body); }

  // A row as a starter leaves it, without starting anything.
  std::string generating_row(const std::string& kind, const std::string& appearance,
                             const std::optional<std::string>& size = "高 20 厘米",
                             std::optional<std::string> style = std::nullopt) {
    // The character id doubles as generation id, which is what task_for puts into the task. The
    // size is dropped for persons, and without a style the fixture's own is used.
    const std::string id = new_id();
    pool().execute(
        "INSERT INTO characters (id, name, appearance, kind, product_size, style_id, status, "
        "product_generation_id) VALUES (?, '名', ?, ?, ?, ?, 'generating', ?)",
        id, appearance, kind, kind == "product" ? size : std::nullopt, style.value_or(style_id),
        id);
    return id;
  }
  // The task's target status is "pending", as for a character not yet saved. Tests change single
  // members of the result to make it stale or to break its storage folder.
  SheetTask task_for(const std::string& id, std::optional<std::string> token = std::nullopt) {
    return {workspace().pool, storage(), id, "pending", std::move(token), id};
  }
  // The mode is the last part of the request path, so the reply meets only that kind of sheet
  // request.
  void queue_failure(const std::string& mode, int status, const std::string& code,
                     const std::string& message) {
    sim::ScriptedReply reply;
    reply.status = status;
    reply.body = json{{"code", code}, {"message", message}}.dump();
    core.cloud.queue("POST", "/images/" + mode, reply);
  }

  // Counted once the base fixture is constructed and before the test body runs, so new_files()
  // reports just what the test added.
  std::size_t files_at_start = files_in(storage());
};

TEST_F(CharacterSheet, NewPersonBecomesPendingWithOnePrimarySheet) {
  const ojson created = value_of(
      create({{"name", "林雨"}, {"appearance", " 短发 "}, {"style_id", style_id}}, session.token));
  const std::string id = created.at("id").get<std::string>();
  const ojson done = settled(id);
  EXPECT_EQ(done.at("status"), "pending");
  EXPECT_EQ(done.at("error"), nullptr);
  EXPECT_EQ(done.at("image_count"), 1);
  // The generation id is cleared when the run ends, so no later task can match it by accident.
  EXPECT_EQ(column(id, "product_generation_id"), "<null>");

  ASSERT_EQ(requests("generate").size(), 1u);
  const json body = body_of(requests("generate")[0]);
  EXPECT_EQ(body.at("aspect_ratio"), "16:9");
  EXPECT_EQ(body.at("reference_images"), json::array());
  // The appearance was sent with spaces around it; the prompt must be built from the trimmed text.
  EXPECT_EQ(body.at("prompt"), generation::build_character_prompt("短发", std::string("清透水彩")));

  const auto rows = images(id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].is_primary);
  // The stored prompt must be the very text that was sent.
  EXPECT_EQ(rows[0].prompt, body.at("prompt").get<std::string>());
  // Compared as text, so the key order of the stored JSON counts as well.
  EXPECT_EQ(rows[0].params, R"({"aspect_ratio":"16:9","provider":"cloud"})");
  EXPECT_TRUE(std::filesystem::is_regular_file(storage() / rows[0].storage_key));
  EXPECT_EQ(done.at("primary_image").at("storage_key"), rows[0].storage_key);
}

TEST_F(CharacterSheet, WithoutTokenThePlaceholderIsStored) {
  const std::string id = person().at("id").get<std::string>();
  const auto rows = images(id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].storage_key.ends_with(".svg"));
  // The provider's members join the sheet's own ratio, in key order.
  const json params = *parse_json(*rows[0].params);
  EXPECT_EQ(params.at("aspect_ratio"), "16:9");
  EXPECT_EQ(params.at("provider"), "mock");
  // Parsing would lose the key order, so this part is checked on the raw text.
  EXPECT_TRUE(rows[0].params->starts_with(R"({"aspect_ratio":"16:9","provider":"mock","size":)"));
  // Without a token the cloud must not be asked at all.
  EXPECT_TRUE(requests("generate").empty());
}

TEST_F(CharacterSheet, KindsPickModePromptAndReferences) {
  const ojson clothed = value_of(create({{"name", "林雨"},
                                         {"appearance", "短发"},
                                         {"style_id", style_id},
                                         {"clothing_sources", {png_source(1), png_source(2)}}},
                                        session.token));
  const std::string clothed_id = clothed.at("id").get<std::string>();
  settled(clothed_id);
  // The product without sources is created first, so its request is products[0] below and the one
  // with sources is products[1].
  const std::string bare = product().at("id").get<std::string>();
  const std::string with_sources =
      product({{"name", "水杯"}, {"product_sources", {png_source(3), png_source(4)}}})
          .at("id")
          .get<std::string>();

  ASSERT_EQ(requests("generate-character").size(), 1u);
  const json person_body = body_of(requests("generate-character")[0]);
  EXPECT_EQ(person_body.at("prompt"),
            generation::build_clothed_character_prompt("短发", "清透水彩"));
  // The references sent must be the stored sources in the order in which the list command returns
  // them.
  EXPECT_EQ(person_body.at("reference_images"),
            json(value_of(call("list_clothing_sources", {{"characterId", clothed_id}}))));

  const auto products = requests("generate-product");
  ASSERT_EQ(products.size(), 2u);
  const json bare_body = body_of(products[0]);
  // Without source images the request is marked as text only; with them it is not.
  EXPECT_EQ(bare_body.at("text_only"), true);
  EXPECT_EQ(bare_body.at("prompt"), generation::build_product_prompt(
                                        "保温杯", "高 20 厘米", "银色不锈钢", "清透水彩", false));
  const json sourced_body = body_of(products[1]);
  EXPECT_EQ(sourced_body.at("text_only"), false);
  EXPECT_EQ(sourced_body.at("reference_images"),
            json(value_of(call("list_product_sources", {{"characterId", with_sources}}))));
  EXPECT_EQ(get(bare).at("status"), "pending");
}

TEST_F(CharacterSheet, CloudRefusalFailsTheCharacterWithItsMessage) {
  struct Case {
    std::string name;
    int status;
    std::string code, message, stored;
  };
  // The balance case has an empty message, so its stored text is chosen by the error code. The
  // busy case stores the provider's message unchanged.
  const Case cases[] = {
      {"balance", 402, "insufficient_balance", "", "积分余额不足，请充值后使用"},
      {"provider busy", 503, "busy", "生图服务繁忙", "生图服务繁忙"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    queue_failure("generate", c.status, c.code, c.message);
    const ojson created = value_of(
        create({{"name", "林雨"}, {"appearance", "短发"}, {"style_id", style_id}}, session.token));
    const ojson done = settled(created.at("id").get<std::string>());
    EXPECT_EQ(done.at("status"), "failed");
    EXPECT_EQ(done.at("error"), c.stored);
    EXPECT_EQ(done.at("image_count"), 0);
  }
  EXPECT_EQ(new_files(), 0u);
}

TEST_F(CharacterSheet, FailuresBeforeTheRequest) {
  const std::string unusable = rows.style("停用", "停用提示词", "failed");
  // Builds a style text that brings the prompt to exactly 8000 characters. The length with an
  // empty style is measured first, then 2 is taken off for the separator. If the fixed part were
  // 300, the style would get 7698 characters, and 300 + 2 + 7698 makes 8000. One more "x" gives
  // the 8001 that must be refused.
  const std::string long_style = [] {
    const std::size_t fixed =
        text::scalar_count(generation::build_character_prompt("甲", std::string("")));
    return std::string(8000 - fixed - 2, 'x');  // ", " joins the appearance and the style
  }();
  const std::string exact = rows.style("长", long_style);
  const std::string over = rows.style("更长", long_style + "x");
  struct Case {
    std::string name;
    std::string kind, appearance;
    std::optional<std::string> size;
    std::optional<std::string> style;
    std::string status, error;
  };
  // The first case has two faults and shows that the appearance is checked before the style. The
  // two prompt lengths stand on either side of the limit: 8000 passes and 8001 fails.
  const Case cases[] = {
      {"blank appearance beats an unusable style", "person", "   ", std::nullopt, unusable,
       "failed", "缺少角色外貌描述"},
      {"unusable style", "person", "短发", std::nullopt, unusable, "failed", "请先选择可用画风"},
      {"product without size", "product", "银色", std::nullopt, std::nullopt, "failed",
       "请填写产品尺寸参考"},
      {"prompt of 8001", "person", "甲", std::nullopt, over, "failed",
       "人物设定图提示词过长，请精简画风提示词或外貌描述"},
      {"prompt of exactly 8000", "person", "甲", std::nullopt, exact, "pending", "<null>"},
      {"a product needs no appearance, only some material", "product", " ", "高 1 米", std::nullopt,
       "failed", "请填写补充说明或上传产品参考图"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = generating_row(c.kind, c.appearance, c.size, c.style);
    // Called directly and not through the starter, so the row is final when this returns.
    characters::run_character_image(task_for(id));
    EXPECT_EQ(column(id, "status"), c.status);
    EXPECT_EQ(column(id, "error"), c.error);
    EXPECT_EQ(column(id, "product_generation_id"), "<null>");
  }
}

TEST_F(CharacterSheet, AnotherGenerationsRowIsNeverTouched) {
  const std::string id = generating_row("person", "短发");
  SheetTask stale = task_for(id);
  // The row now carries another run's id, so the task must leave status, error and images as they
  // are.
  stale.generation_id = new_id();
  characters::run_character_image(stale);
  EXPECT_EQ(column(id, "status"), "generating");
  EXPECT_EQ(column(id, "error"), "<null>");
  EXPECT_TRUE(images(id).empty());

  // A row repaired and restarted is not the old run's either.
  set_column(id, "product_generation_id", std::nullopt);
  SheetTask absent = task_for(id);
  // Both sides are without an id now, and the run is expected to succeed. SQL's = does not hold
  // between two NULLs, so the match needs a comparison that treats them as equal.
  absent.generation_id = std::nullopt;
  characters::run_character_image(absent);
  EXPECT_EQ(column(id, "status"), "pending");
}

TEST_F(CharacterSheet, RowTakenOverDuringTheRequestKeepsNoFile) {
  const std::string id = generating_row("person", "短发");
  HeldImageRequests held(core.cloud);
  // The call blocks while the request is held, so it needs a thread of its own.
  std::thread runner([&] { characters::run_character_image(task_for(id, session.token)); });
  // Waiting for the arrival makes sure that the row disappears during the request and not before
  // the task has read it.
  ASSERT_TRUE(testkit::eventually([&] { return held.arrived() == 1; }));
  pool().execute("DELETE FROM characters WHERE id = ?", id);
  held.release(1);
  // The task must be finished before rows and files are counted.
  runner.join();

  EXPECT_EQ(count_rows("character_images"), 0);
  EXPECT_EQ(new_files(), 0u);
}

TEST_F(CharacterSheet, WriteFailuresRollBackAndRemoveTheFile) {
  struct Case {
    std::string name;
    std::string trigger;
    std::string error;
  };
  // Each trigger stops a different write of the step that stores the result. The first is limited
  // to the change to 'pending'; without that condition it would also refuse the later write of
  // 'failed', and the error could not be stored.
  const Case cases[] = {
      {"status change", "BEFORE UPDATE ON characters WHEN NEW.status = 'pending'",
       "更新设定图生成状态失败: injected"},
      {"clearing old flags", "BEFORE UPDATE ON character_images", "取消旧主图失败: injected"},
      {"inserting the sheet", "BEFORE INSERT ON character_images", "写入角色图失败: injected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = generating_row("person", "短发");
    const std::string earlier_key = storage_key("png");
    // The earlier primary gives the flag-clearing update a row to work on, without which its
    // trigger would not fire.
    add_image(id, true, "2024-01-01T00:00:00Z", earlier_key);
    pool().execute("CREATE TRIGGER refuse " + c.trigger +
                   " BEGIN SELECT RAISE(ABORT, 'injected'); END");
    characters::run_character_image(task_for(id));
    pool().execute("DROP TRIGGER refuse");
    EXPECT_EQ(column(id, "status"), "failed");
    EXPECT_EQ(column(id, "error"), c.error);
    const auto rows = images(id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].storage_key, earlier_key);
    // The flag is still set, so clearing it was undone together with the failed insert.
    EXPECT_TRUE(rows[0].is_primary);
  }
  // Only the earlier sheets' files remain.
  EXPECT_EQ(new_files(), std::size(cases));
}

// Runs an action at each requested wait, so a test can end an outage exactly there.
class ActingSleeper final : public clock::Sleeper {
 public:
  explicit ActingSleeper(std::function<void()> action) : action_(std::move(action)) {}
  // Returns at once, so retries cost no real time. The wait is recorded before the action runs.
  void sleep_for(clock::Duration d) override {
    waits.push_back(d);
    action_();
  }
  std::vector<clock::Duration> waits;

 private:
  std::function<void()> action_;
};

TEST_F(CharacterSheet, RefusedFailureWriteIsTriedAgain) {
  const std::string unusable = rows.style("停用", "停用提示词", "failed");
  struct Case {
    std::string name;
    // How many waits pass before the trigger is dropped, which is also how many writes are refused
    // if the attempts last that long.
    int refusals;
    std::string status, error;
    std::size_t waits;
  };
  // With one refusal, the first write fails, the single wait drops the trigger and the second
  // write succeeds. With 100 the attempts run out first; there is no wait after the last one, so
  // the waits are one fewer than the attempts.
  const Case cases[] = {
      {"a short outage ends", 1, "failed", "请先选择可用画风", 1},
      {"an outage outlasting every attempt leaves the row for the next open", 100, "generating",
       "<null>", characters::kFailureWriteAttempts - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Refuses just the change to 'failed'.
    pool().execute(
        "CREATE TRIGGER locked BEFORE UPDATE ON characters WHEN NEW.status = 'failed' "
        "BEGIN SELECT RAISE(ABORT, 'database is locked'); END");
    int refusals_left = c.refusals;
    ActingSleeper sleeper([&] {
      if (--refusals_left == 0)
        pool().execute("DROP TRIGGER locked");
    });
    const ScopedSleeper scoped(sleeper);
    // The unusable style makes the run fail before any request, which leads straight to the write
    // under test.
    const std::string id = generating_row("person", "短发", std::nullopt, unusable);
    characters::run_character_image(task_for(id));
    // In the first case the sleeper has already dropped the trigger, hence IF EXISTS.
    pool().execute("DROP TRIGGER IF EXISTS locked");
    EXPECT_EQ(column(id, "status"), c.status);
    EXPECT_EQ(column(id, "error"), c.error);
    EXPECT_EQ(sleeper.waits.size(), c.waits);
    set_column(id, "status", "failed");
  }
}

TEST_F(CharacterSheet, StorageFailureIsReported) {
  const std::string id = generating_row("person", "短发");
  const auto blocked = storage() / "blocked";
  std::filesystem::create_directories(storage());
  // A regular file stands where a folder is needed, so "blocked/inner" cannot be created whatever
  // permissions the test runs with.
  std::ofstream(blocked) << "a file, not a folder";
  SheetTask task = task_for(id);
  task.storage_dir = blocked / "inner";
  characters::run_character_image(task);
  EXPECT_EQ(column(id, "status"), "failed");
  // The text after the prefix comes from the system, so only the prefix is compared.
  EXPECT_TRUE(column(id, "error").starts_with("保存设定图文件失败: ")) << column(id, "error");
  EXPECT_TRUE(images(id).empty());
}

TEST_F(CharacterSheet, AtMostTenAtOnce) {
  // Leaves exactly one permit free, which the first sheet uses.
  auto permits = hold_sheet_permits(characters::kMaxSheetGenerations - 1);
  const std::string first = generating_row("person", "短发");
  const std::string second = generating_row("person", "长发");
  characters::start_character_image(task_for(first));
  ASSERT_TRUE(testkit::eventually([&] { return column(first, "status") == "pending"; }));
  {
    // Takes the permit that the first sheet gives back, so none is left for the second.
    auto last_permit = characters::character_semaphore().acquire();
    characters::start_character_image(task_for(second));
    // A waiter in the queue shows that the second task has started and is blocked, not merely
    // slow. Its permit comes free when this block ends.
    ASSERT_TRUE(
        testkit::eventually([] { return characters::character_semaphore().waiter_count() == 1; }));
    EXPECT_EQ(column(second, "status"), "generating");
  }
  ASSERT_TRUE(testkit::eventually([&] { return column(second, "status") == "pending"; }));
  permits.clear();
}

TEST_F(CharacterSheet, OpenRepairsInterruptedGenerations) {
  const std::string fresh = generating_row("person", "短发");
  const std::string regenerating = generating_row("product", "银色");
  // Marks the product as one that was active before its regeneration.
  set_column(regenerating, "product_restore_active", "1");
  for (const auto& id : {fresh, regenerating})
    set_column(id, "updated_at", "2020-01-01T00:00:00Z");

  core.restart();
  // The repair is checked after the account is open again, and the session is replaced with the
  // one from this opening.
  session = core.open_account();
  // The restore flag decides the outcome: the new person fails, while the product returns to
  // active. Both get the same error.
  EXPECT_EQ(column(fresh, "status"), "failed");
  EXPECT_EQ(column(regenerating, "status"), "active");
  for (const auto& id : {fresh, regenerating}) {
    EXPECT_EQ(column(id, "error"), "应用重启，生成中断");
    EXPECT_EQ(column(id, "product_restore_active"), "0");
    EXPECT_EQ(column(id, "product_generation_id"), "<null>");
    // The repair keeps updated_at, by which the character list is ordered, so an interrupted run
    // does not move a character.
    EXPECT_EQ(column(id, "updated_at"), "2020-01-01T00:00:00Z");
  }
}

}  // namespace
}  // namespace kivo::testkit
