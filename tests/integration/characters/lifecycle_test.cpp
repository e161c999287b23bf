/*
 * These tests run the character commands by name and compare each answer with the rows in SQLite
 * and the files in the storage folder. Rows are mostly inserted directly in the status a test
 * needs, so no background task can change them midway; tests of generation itself hold the sheet
 * permits to keep a task waiting while they look at the row. Write failures come from a temporary
 * trigger that inject() creates and lift() drops. Images are read back in insertion order, while
 * the commands choose by creation time, so many tests insert images in an order that differs from
 * their dates.
 */
#include <gtest/gtest.h>

#include "testkit/character_library.hpp"
#include "testkit/eventually.hpp"
#include "testkit/statement_gate.hpp"

namespace kivo::testkit {
namespace {

// One image's id and primary flag; query<Flags> builds it through from_row.
struct Flags {
  std::string id;
  bool is_primary;
  static Flags from_row(const db::Row& row) { return {row.text("id"), row.boolean("is_primary")}; }
};

class CharacterLifecycle : public CharacterLibrary {
 protected:
  // A character in the given status with no sheet task behind it.
  std::string stored(const std::string& kind, const std::string& status) {
    // The insert names no product_generation_id, so it stays NULL, which
    // RegenerateWriteFailureStartsNothing relies on. A size is stored for products only; a person
    // gets NULL there.
    const std::string id = new_id();
    pool().execute(
        "INSERT INTO characters (id, name, appearance, kind, product_size, style_id, status) "
        "VALUES (?, '名', '描述', ?, ?, ?, ?)",
        id, kind, kind == "product" ? std::optional<std::string>("高 1 米") : std::nullopt,
        style_id, status);
    return id;
  }
  // Rowid order means that index 0 is the earliest inserted image still present, whatever its
  // created_at says. After a deletion the later images move up by one index.
  std::vector<Flags> flags(const std::string& id) {
    return pool().query<Flags>(
        "SELECT id, is_primary FROM character_images WHERE character_id = ? ORDER BY rowid", id);
  }
  // The query result is dereferenced without a check, so the image must still have its row. Tests
  // that delete an image therefore read its key first.
  std::string key_of(const std::string& image_id) {
    struct Key {
      std::string value;
      static Key from_row(const db::Row& row) { return {row.text("storage_key")}; }
    };
    return pool()
        .query_one<Key>("SELECT storage_key FROM character_images WHERE id = ?", image_id)
        ->value;
  }
  bool file_exists(const std::string& key) {
    return std::filesystem::is_regular_file(storage() / key);
  }
  app::Outcome images(const std::string& id) {
    return call("list_character_images", {{"characterId", id}});
  }
  app::Outcome set_primary(const std::string& id, const std::string& image_id) {
    return call("set_primary_character_image", {{"characterId", id}, {"imageId", image_id}});
  }
  app::Outcome delete_image(const std::string& id, const std::string& image_id) {
    return call("delete_character_image", {{"characterId", id}, {"imageId", image_id}});
  }
  // Without a token the argument is left out of the request altogether instead of being sent as
  // null.
  app::Outcome regenerate(const std::string& id, const std::optional<std::string>& token) {
    json arguments = {{"characterId", id}};
    if (token)
      arguments["token"] = *token;
    return call("regenerate_character_image", arguments);
  }
  // The trigger name is fixed, so one injection must be lifted before the next can be created. The
  // trigger fires per affected row: a statement that matches no row passes it unharmed. The text
  // 'injected' comes back behind the command's own prefix, which tells the tests which step
  // failed.
  void inject(const std::string& trigger) {
    pool().execute("CREATE TRIGGER refuse " + trigger +
                   " BEGIN SELECT RAISE(ABORT, 'injected'); END");
  }
  void lift() { pool().execute("DROP TRIGGER refuse"); }
};

TEST_F(CharacterLifecycle, ListImagesPrimaryFirstThenOldest) {
  const std::string id = stored("person", "active");
  EXPECT_EQ(value_of(images(id)), ojson::array());
  // The primary gets the latest date and is inserted second, so neither date nor insertion order
  // can put it first. The other two are inserted newest first, so the expected order also needs a
  // sort by created_at.
  const std::string newer = add_image(id, false, "2024-03-01T00:00:00Z");
  const std::string primary = add_image(id, true, "2024-04-01T00:00:00Z");
  const std::string older = add_image(id, false, "2024-01-01T00:00:00Z");
  const ojson listed = value_of(images(id));
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].at("id"), primary);
  EXPECT_EQ(listed[1].at("id"), older);
  EXPECT_EQ(listed[2].at("id"), newer);
  EXPECT_EQ(listed[0].at("prompt"), "提示词");
  // The listing leaves out params, although the table has that column.
  EXPECT_FALSE(listed[0].contains("params"));
  expect_error(images(new_id()), "角色不存在", "not_found");
}

TEST_F(CharacterLifecycle, SetPrimary) {
  // The character is generating on purpose: choosing a primary is allowed meanwhile and must leave
  // the status alone.
  const std::string id = stored("person", "generating");
  const std::string other = stored("person", "active");
  const std::string a = add_image(id, true);
  // A second flagged image shows that the command clears all the old flags and not just one.
  add_image(id, true);
  const std::string c = add_image(id, false);
  const std::string foreign = add_image(other, false);

  // An image that exists but belongs to another character is answered like one that does not
  // exist.
  expect_error(set_primary(id, foreign), "图片不存在", "not_found");
  const ojson chosen = value_of(set_primary(id, c));
  EXPECT_EQ(chosen.at("id"), c);
  EXPECT_EQ(chosen.at("is_primary"), true);
  const auto rows = flags(id);
  EXPECT_EQ(rows[0].is_primary, false);
  EXPECT_EQ(rows[1].is_primary, false);
  EXPECT_EQ(rows[2].is_primary, true);
  EXPECT_EQ(column(id, "status"), "generating");

  // With updates refused, the switch from c to a must fail as a whole, and c keeps its flag.
  inject("BEFORE UPDATE ON character_images");
  expect_error(set_primary(id, a), "更新主图失败: injected", "error");
  lift();
  EXPECT_EQ(flags(id)[2].is_primary, true);
  // No task stands behind this row, so nothing else would move it out of generating.
  set_column(id, "status", "failed");
}

TEST_F(CharacterLifecycle, DeleteImageRulesByKindAndStatus) {
  struct Case {
    std::string name;
    std::string kind, status;
    int images;
    // Without a message the deletion must succeed; otherwise this is the refusal text.
    std::optional<std::string> message;
  };
  // An active product must keep one image, while a pending or failed one may lose its last. A
  // generating product refuses even with two images. A person is bound by neither rule.
  const Case cases[] = {
      {"only image of a pending product", "product", "pending", 1, std::nullopt},
      {"only image of a failed product", "product", "failed", 1, std::nullopt},
      {"only image of an active product", "product", "active", 1,
       "已保存的产品至少需要保留一张设定图"},
      {"one of two of an active product", "product", "active", 2, std::nullopt},
      {"generating product", "product", "generating", 2, "产品设定图生成中，请完成后再删除"},
      {"only image of an active person", "person", "active", 1, std::nullopt},
      {"generating person", "person", "generating", 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = stored(c.kind, c.status);
    std::string image;
    // Only the first image is flagged, and the variable ends up holding the last one added. With
    // two images the deleted one is therefore not the primary; with one image it is.
    for (int i = 0; i < c.images; ++i)
      image = add_image(id, i == 0);
    const std::string key = key_of(image);
    const auto outcome = delete_image(id, image);
    // File and row must agree in both outcomes: after a refusal both are still there, after a
    // deletion both are gone.
    if (c.message) {
      expect_error(outcome, *c.message, "invalid_image");
      EXPECT_TRUE(file_exists(key));
      EXPECT_EQ(flags(id).size(), static_cast<std::size_t>(c.images));
    } else {
      EXPECT_EQ(value_of(outcome), nullptr);
      EXPECT_FALSE(file_exists(key));
      EXPECT_EQ(flags(id).size(), static_cast<std::size_t>(c.images - 1));
    }
    EXPECT_EQ(column(id, "status"), c.status);
    // A refusal goes to the caller only and must not be stored as the character's error.
    EXPECT_EQ(column(id, "error"), "<null>");
    set_column(id, "status", "failed");
  }
}

TEST_F(CharacterLifecycle, ActiveProductKeepsItsLastImage) {
  // The limit counts what is left at the time of each call. Going from two images to none takes
  // two deletions: the first passes and promotes the second image, the next one is refused.
  const std::string id = stored("product", "active");
  const std::string first = add_image(id, true, "2024-01-01T00:00:00Z");
  const std::string second = add_image(id, false, "2024-02-01T00:00:00Z");
  EXPECT_EQ(value_of(delete_image(id, first)), nullptr);
  EXPECT_EQ(flags(id)[0].is_primary, true);
  expect_error(delete_image(id, second), "已保存的产品至少需要保留一张设定图", "invalid_image");
}

TEST_F(CharacterLifecycle, DeletingThePrimaryPromotesTheOldestRemaining) {
  const std::string id = stored("person", "active");
  // Dates run against insertion order here. After the primary goes, the newest image has the lower
  // rowid and the oldest the higher, so a promotion by rowid would flag rows[0] and fail the test.
  const std::string newest = add_image(id, false, "2024-03-01T00:00:00Z");
  const std::string primary = add_image(id, true, "2024-02-01T00:00:00Z");
  const std::string oldest = add_image(id, false, "2024-01-01T00:00:00Z");
  value_of(delete_image(id, primary));
  const auto rows = flags(id);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, newest);
  EXPECT_FALSE(rows[0].is_primary);
  EXPECT_EQ(rows[1].id, oldest);
  EXPECT_TRUE(rows[1].is_primary);

  // A non-primary image leaves the flags alone.
  value_of(delete_image(id, newest));
  // Just the promoted image is left, so it has moved from index 1 to index 0.
  EXPECT_TRUE(flags(id)[0].is_primary);
}

// Whether a deletion promotes another image must be decided from the flag as it stands inside the
// transaction, not from an earlier read. A stale flag would leave no primary in the first case and
// two in the second.
TEST_F(CharacterLifecycle, DeleteImageGoesByThePrimaryFlagOfItsOwnTransaction) {
  struct Case {
    std::string name;
    bool deleted_was_primary;    // when the command first read it
    bool becomes_primary;        // set by another writer before the command's transaction
    std::vector<bool> expected;  // oldest, other
  };
  // In the first case the flags of oldest, other and doomed start as 0, 1, 0; the writer turns
  // them into 0, 0, 1, and deleting doomed promotes oldest. In the second they go from 0, 0, 1 to
  // 0, 1, 0, so the deletion has nothing to promote.
  const Case cases[] = {
      {"made primary meanwhile: the oldest takes over", false, true, {true, false}},
      {"no longer primary: the new primary stays the only one", true, false, {false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = stored("person", "active");
    const std::string oldest = add_image(id, false, "2024-01-01T00:00:00Z");
    const std::string other = add_image(id, !c.deleted_was_primary, "2024-02-01T00:00:00Z");
    const std::string doomed = add_image(id, c.deleted_was_primary, "2024-03-01T00:00:00Z");
    // The competing update goes through a connection of its own, so it is not part of the
    // command's transaction.
    db::Connection writer(pool().database());
    StatementGate gate(pool(), "BEGIN IMMEDIATE", [&] {
      // The comparison yields 1 for the named image and 0 for the rest, so a single statement
      // moves the flag.
      writer.execute("UPDATE character_images SET is_primary = (id = ?) WHERE character_id = ?",
                     c.becomes_primary ? doomed : other, id);
    });
    EXPECT_EQ(value_of(delete_image(id, doomed)), nullptr);
    // If the gate had not fired, the flags would not have changed in between and the case would
    // prove nothing about the race.
    EXPECT_TRUE(gate.fired());
    const auto rows = flags(id);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, oldest);
    EXPECT_EQ(rows[0].is_primary, c.expected[0]);
    EXPECT_EQ(rows[1].is_primary, c.expected[1]);
  }
}

TEST_F(CharacterLifecycle, DeleteImageFailuresKeepTheFile) {
  const std::string id = stored("person", "active");
  const std::string other = stored("person", "active");
  const std::string image = add_image(id, true);
  // A second image is needed for the promotion case: without a row to promote, the update trigger
  // would have nothing to fire on.
  add_image(id, false);
  // The image exists, but under a different character, so the pair of ids must match.
  expect_error(delete_image(other, image), "图片不存在", "not_found");
  struct Case {
    std::string trigger, message;
  };
  // The second trigger lets the DELETE through and stops the promotion after it. Finding both rows
  // afterwards shows that the deletion was rolled back with it.
  const Case cases[] = {
      {"BEFORE DELETE ON character_images", "删除图片失败: injected"},
      {"BEFORE UPDATE ON character_images", "提升主图失败: injected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    inject(c.trigger);
    expect_error(delete_image(id, image), c.message, "error");
    lift();
    // The row is back, so its file must still exist too; removing the file before the transaction
    // succeeded would leave a row without one.
    EXPECT_TRUE(file_exists(key_of(image)));
    EXPECT_EQ(flags(id).size(), 2u);
  }
}

TEST_F(CharacterLifecycle, Finalize) {
  const std::string id = person().at("id").get<std::string>();
  // A date far in the past makes the refresh visible whatever the resolution of the stored time.
  set_column(id, "updated_at", "2020-01-01T00:00:00Z");
  set_column(id, "error", "旧的错误");
  const ojson saved = value_of(call("finalize_character", {{"characterId", id}}));
  EXPECT_EQ(saved.at("status"), "active");
  EXPECT_EQ(saved.at("error"), nullptr);
  EXPECT_NE(column(id, "updated_at"), "2020-01-01T00:00:00Z");
  // The first call made the character active, and saving accepts nothing but pending.
  expect_error(call("finalize_character", {{"characterId", id}}), "仅待保存的角色可执行保存",
               "invalid_character");
}

TEST_F(CharacterLifecycle, FinalizeNeedsThePrimaryFileOnDisk) {
  struct Case {
    std::string name;
    std::optional<std::string> key;  // none: no primary image at all
    bool remove_file;
  };
  // All three cases lead to the same message: no flagged image, a flagged image whose file is
  // gone, and a flagged image whose key points out of the storage folder.
  const Case cases[] = {
      {"no primary image", std::nullopt, false},
      {"file removed", storage_key("png"), true},
      {"key that is no storage key", "../kivo.db", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = stored("person", "pending");
    if (c.key) {
      // This row is written by SQL because add_image also puts a file under the key it is given.
      if (c.key->starts_with(".."))
        pool().execute(
            "INSERT INTO character_images (id, character_id, storage_key, is_primary) VALUES (?, "
            "?, ?, 1)",
            new_id(), id, *c.key);
      else
        add_image(id, true, "2024-01-01T00:00:00Z", c.key);
      if (c.remove_file)
        std::filesystem::remove(storage() / *c.key);
    } else {
      // The character does have an image here, but without the flag. Records would show it as the
      // primary image, yet saving insists on a flagged one.
      add_image(id, false);
    }
    expect_error(call("finalize_character", {{"characterId", id}}), "形象图文件缺失，请重新生成",
                 "invalid_image");
    // The character stays pending after the refusal.
    EXPECT_EQ(column(id, "status"), "pending");
  }
}

TEST_F(CharacterLifecycle, RegenerateActiveFailsBackToActive) {
  const std::string id = person().at("id").get<std::string>();
  value_of(call("finalize_character", {{"characterId", id}}));
  const ojson before = get(id);
  // An old message is planted so that the null error in the answer below shows that starting a run
  // clears it.
  set_column(id, "error", "上次的错误");

  sim::ScriptedReply refusal;
  refusal.status = 503;
  refusal.body = R"({"code":"busy","message":"生图服务繁忙"})";
  core.cloud.queue("POST", "/images/generate", refusal);
  {
    // With the permits held, the task cannot run, so the generating state can be examined at
    // leisure. Leaving this block releases them and lets the task meet the queued refusal.
    const auto permits = hold_sheet_permits();
    const ojson started = value_of(regenerate(id, session.token));
    EXPECT_EQ(started.at("status"), "generating");
    EXPECT_EQ(started.at("error"), nullptr);
    // The flag records that the character was active before, which is where a failed run must
    // return it.
    EXPECT_EQ(column(id, "product_restore_active"), "1");
    // Each regeneration needs an id of its own, by which a task can tell whether the row still
    // belongs to its run.
    EXPECT_NE(column(id, "product_generation_id"), id);
    EXPECT_TRUE(Uuid::parse(column(id, "product_generation_id")));
    // The row is already generating, so a second start is refused even with a valid token.
    expect_error(regenerate(id, session.token), "该角色正在生成中", "error");
  }
  const ojson after = settled(id);
  // A failed regeneration costs a saved character nothing: it is active again with the same
  // primary image, and just the error tells of the attempt.
  EXPECT_EQ(after.at("status"), "active");
  EXPECT_EQ(after.at("error"), "生图服务繁忙");
  EXPECT_EQ(after.at("primary_image"), before.at("primary_image"));
  EXPECT_EQ(column(id, "product_restore_active"), "0");
  const ojson listed = value_of(call("list_characters"));
  EXPECT_EQ(listed[0].at("status"), "active");
  EXPECT_EQ(listed[0].at("error"), "生图服务繁忙");
}

TEST_F(CharacterLifecycle, RegenerateActiveSucceedsWithOneNewPrimary) {
  const std::string id = person().at("id").get<std::string>();
  value_of(call("finalize_character", {{"characterId", id}}));
  const std::string old_image = get(id).at("primary_image").at("id").get<std::string>();
  value_of(regenerate(id, session.token));
  const ojson after = settled(id);
  EXPECT_EQ(after.at("status"), "active");
  // The earlier image is kept beside the new one and loses its flag.
  EXPECT_EQ(after.at("image_count"), 2);
  EXPECT_NE(after.at("primary_image").at("id"), old_image);
  // By rowid the old image comes first and the new sheet second.
  const auto rows = flags(id);
  EXPECT_FALSE(rows[0].is_primary);
  EXPECT_TRUE(rows[1].is_primary);
}

TEST_F(CharacterLifecycle, RegenerateNotSavedTargetsPending) {
  // Neither status was active, so there is nothing to restore, and success leads to pending; the
  // user still has to save the character.
  for (const std::string status : {"pending", "failed"}) {
    SCOPED_TRACE(status);
    const std::string id = stored("person", status);
    {
      const auto permits = hold_sheet_permits();
      value_of(regenerate(id, std::nullopt));
      EXPECT_EQ(column(id, "product_restore_active"), "0");
    }
    const ojson after = settled(id);
    EXPECT_EQ(after.at("status"), "pending");
    // A plain person without a token gets the placeholder.
    EXPECT_TRUE(after.at("primary_image").at("storage_key").get<std::string>().ends_with(".svg"));
  }
}

TEST_F(CharacterLifecycle, RegenerateRefusals) {
  const std::string unusable = rows.style("停用", "停用提示词", "failed");
  struct Case {
    std::string name;
    std::string kind, status;
    // The column name says whether a column is overwritten at all; a name without a value sets
    // that column to NULL.
    std::optional<std::string> column_name, value;
    bool clothing;
    bool with_token;
    std::string message, code;
  };
  // The first case breaks two rules at once and shows that a product's token is checked before its
  // generating status. The name of 81 characters is one over the limit of 80. The single space
  // counts as no description, and with no reference image either, the product has no material.
  const Case cases[] = {
      {"product without token, even while generating", "product", "generating", std::nullopt,
       std::nullopt, false, false, "请先登录后生成产品设定图", "invalid_token"},
      {"generating person", "person", "generating", std::nullopt, std::nullopt, false, true,
       "该角色正在生成中", "error"},
      {"no style", "person", "active", "style_id", std::nullopt, false, true, "请选择画风",
       "invalid_style"},
      {"unusable style", "person", "active", "style_id", unusable, false, true, "画风不存在",
       "invalid_style"},
      {"stored product name too long", "product", "active", "name", std::string(81, 'n'), false,
       true, "请填写 1 到 80 字的产品名称", "invalid_character"},
      {"product without size", "product", "failed", "product_size", std::nullopt, false, true,
       "请填写产品尺寸参考", "invalid_character"},
      {"product without material", "product", "pending", "appearance", " ", false, true,
       "请填写补充说明或上传产品参考图", "invalid_image"},
      {"clothed person without token", "person", "active", std::nullopt, std::nullopt, true, false,
       "请先登录后使用服饰参考图生成形象", "invalid_token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = stored(c.kind, c.status);
    if (c.column_name)
      set_column(id, *c.column_name, c.value);
    // One clothing image turns the person into a clothed one, which needs a token. A plain person
    // without a token would get the placeholder.
    if (c.clothing)
      pool().execute(
          "INSERT INTO clothing_source_images (character_id, position, data_url) VALUES (?, 0, ?)",
          id, png_source(1));
    expect_error(regenerate(id, c.with_token ? std::optional(session.token) : std::nullopt),
                 c.message, c.code);
    // A refusal must come before any write, so the status is still the one that was stored.
    EXPECT_EQ(column(id, "status"), c.status);
    set_column(id, "status", "failed");
  }
}

TEST_F(CharacterLifecycle, RegenerateWriteFailureStartsNothing) {
  const std::string id = stored("person", "active");
  // The write that marks the row as generating is refused, and no task may start without it. The
  // status and the empty generation id show that nothing was left half started.
  inject("BEFORE UPDATE ON characters");
  expect_error(regenerate(id, std::nullopt), "更新角色失败: injected", "error");
  lift();
  EXPECT_EQ(column(id, "status"), "active");
  EXPECT_EQ(column(id, "product_generation_id"), "<null>");
}

TEST_F(CharacterLifecycle, DeleteCharacterRemovesRowsAndFiles) {
  const std::string id =
      product({{"product_sources", {png_source(1)}}}).at("id").get<std::string>();
  add_image(id, false);
  const std::string missing_file = add_image(id, false);
  // One file is already missing, and this must not stop the deletion.
  std::filesystem::remove(storage() / key_of(missing_file));
  std::vector<std::string> keys;
  // The keys are collected now because the rows that hold them are gone after the deletion.
  for (const auto& image : value_of(images(id)))
    keys.push_back(image.at("storage_key").get<std::string>());
  const std::string project = rows.project("video");
  const std::string shot = rows.shot(project, 0);
  // The link to a shot must go together with the character.
  pool().execute("INSERT INTO shot_characters (shot_id, character_id) VALUES (?, ?)", shot, id);

  EXPECT_EQ(value_of(call("delete_character", {{"characterId", id}})), nullptr);
  expect_error(call("get_character", {{"characterId", id}}), "角色不存在", "not_found");
  // Whole tables are counted, which works because no other character has rows in them.
  for (const std::string table : {"character_images", "product_source_images", "shot_characters"})
    EXPECT_EQ(count_rows(table), 0) << table;
  for (const std::string& key : keys)
    EXPECT_FALSE(file_exists(key)) << key;
}

TEST_F(CharacterLifecycle, DeleteWhileGenerating) {
  struct Case {
    std::string name;
    std::string kind;
    bool clothing;
    bool deleted;
  };
  // Only a plain person can be deleted while generating. Clothed persons and products are refused,
  // and their files must survive.
  const Case cases[] = {
      {"plain person", "person", false, true},
      {"clothed person", "person", true, false},
      {"product", "product", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = stored(c.kind, "generating");
    const std::string image = add_image(id, true);
    const std::string key = key_of(image);
    if (c.clothing)
      pool().execute(
          "INSERT INTO clothing_source_images (character_id, position, data_url) VALUES (?, 0, ?)",
          id, png_source(1));
    const auto outcome = call("delete_character", {{"characterId", id}});
    if (c.deleted) {
      EXPECT_EQ(value_of(outcome), nullptr);
      EXPECT_FALSE(file_exists(key));
    } else {
      expect_error(outcome, "设定图生成中，请完成后再删除", "invalid_character");
      EXPECT_TRUE(file_exists(key));
      set_column(id, "status", "failed");
    }
  }
}

TEST_F(CharacterLifecycle, DeletedPlainPersonLeavesNothingOfItsRunningSheet) {
  {
    // The permits keep the new sheet task waiting, so the character is deleted before the task can
    // do any work. The task goes on when this block ends.
    const auto permits = hold_sheet_permits();
    const std::string id =
        value_of(create({{"name", "林雨"}, {"appearance", "短发"}, {"style_id", style_id}}))
            .at("id")
            .get<std::string>();
    EXPECT_EQ(value_of(call("delete_character", {{"characterId", id}})), nullptr);
  }
  ASSERT_TRUE(
      testkit::eventually([] { return characters::character_semaphore().waiter_count() == 0; }));
  // The task finds its row gone and must neither bring the character back nor add an image.
  EXPECT_EQ(count_rows("characters"), 0);
  EXPECT_EQ(count_rows("character_images"), 0);
}

TEST_F(CharacterLifecycle, DeleteCharacterFailureKeepsEverything) {
  const std::string id = stored("person", "active");
  const std::string key = key_of(add_image(id, true));
  // The refused row deletion must leave the image file alone, so files may go only once the rows
  // are gone.
  inject("BEFORE DELETE ON characters");
  expect_error(call("delete_character", {{"characterId", id}}), "删除角色失败: injected", "error");
  lift();
  EXPECT_TRUE(file_exists(key));
  EXPECT_EQ(column(id, "status"), "active");
  expect_error(call("delete_character", {{"characterId", new_id()}}), "角色不存在", "not_found");
}

}  // namespace
}  // namespace kivo::testkit
