/*
 * These tests fix the form and order of the records that the character read commands return. Rows
 * are created through the fixture or by direct SQL, their dates, flags or statuses are then set by
 * hand, and the JSON answer is compared with them. They also cover what a read returns when a
 * table it needs is unavailable: without the characters table the command fails, without the
 * images table just the affected fields fall back.
 */
#include <gtest/gtest.h>

#include "testkit/character_library.hpp"

namespace kivo::testkit {
namespace {

// The order of the result is meaningful: ojson keeps members as they were written, where a sorting
// JSON type would hide a change of field order.
std::vector<std::string> keys_of(const ojson& record) {
  std::vector<std::string> keys;
  for (const auto& item : record.items())
    keys.push_back(item.key());
  return keys;
}

// Keeps the order of the list, so it can be compared with an expected sort order.
std::vector<std::string> ids_of(const ojson& list) {
  std::vector<std::string> ids;
  for (const auto& item : list)
    ids.push_back(item.at("id").get<std::string>());
  return ids;
}

using CharacterRecords = CharacterLibrary;

TEST_F(CharacterRecords, RecordKeysInOrder) {
  const ojson character = person();
  // The comparison is exact, so an added, missing or moved field fails the test.
  EXPECT_EQ(
      keys_of(character),
      (std::vector<std::string>{"id", "name", "age", "gender", "appearance", "kind", "product_size",
                                "style_id", "style_name", "voice_id", "primary_image",
                                "image_count", "status", "error", "created_at"}));
  EXPECT_EQ(keys_of(character.at("primary_image")),
            (std::vector<std::string>{"id", "storage_key", "prompt", "is_primary", "created_at"}));
  EXPECT_EQ(character.at("style_name"), "水彩");
  EXPECT_EQ(character.at("image_count"), 1);
}

TEST_F(CharacterRecords, EmptyLibraryListsAsEmptyArray) {
  EXPECT_EQ(value_of(call("list_characters")), ojson::array());
}

TEST_F(CharacterRecords, NewCharacterHasNoSheetYet) {
  // A plain insert stands for a row whose generation has not run yet.
  const std::string id = new_id();
  // The insert leaves kind and style to their column defaults, and the generation id equals the
  // character id.
  pool().execute(
      "INSERT INTO characters (id, name, appearance, status, product_generation_id) VALUES (?, "
      "'甲', '高个', 'generating', ?)",
      id, id);
  const ojson character = get(id);
  // A missing sheet is reported as null and a count of 0; the fields are not left out.
  EXPECT_EQ(character.at("primary_image"), nullptr);
  EXPECT_EQ(character.at("image_count"), 0);
  EXPECT_EQ(character.at("status"), "generating");
  set_column(id, "status", "failed");
}

TEST_F(CharacterRecords, PrimaryImageRule) {
  struct Sheet {
    bool primary;
    std::string created_at;
  };
  struct Case {
    std::string name;
    std::vector<Sheet> sheets;
    std::size_t expected;  // index into sheets
  };
  // Flagged images come before unflagged ones, then the newest created_at wins, then the later
  // insertion. In the last case the September image is the newest but unflagged, and of the two
  // flagged ones February beats January, so index 0 is expected.
  const Case cases[] = {
      {"none flagged: the newest",
       {{false, "2024-01-01T00:00:00Z"},
        {false, "2024-03-01T00:00:00Z"},
        {false, "2024-02-01T00:00:00Z"}},
       1},
      {"none flagged, same time: the later inserted",
       {{false, "2024-01-01T00:00:00Z"}, {false, "2024-01-01T00:00:00Z"}},
       1},
      {"one flagged beats newer ones",
       {{true, "2024-01-01T00:00:00Z"}, {false, "2024-05-01T00:00:00Z"}},
       0},
      {"two flagged: the newer flagged",
       {{true, "2024-02-01T00:00:00Z"},
        {true, "2024-01-01T00:00:00Z"},
        {false, "2024-09-01T00:00:00Z"}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = new_id();
    pool().execute("INSERT INTO characters (id, name, appearance) VALUES (?, '乙', '长发')", id);
    std::vector<std::string> image_ids;
    for (const Sheet& sheet : c.sheets)
      image_ids.push_back(add_image(id, sheet.primary, sheet.created_at));
    const ojson character = get(id);
    // image_ids runs parallel to sheets, so the expected index selects the matching id.
    EXPECT_EQ(character.at("primary_image").at("id"), image_ids[c.expected]);
    EXPECT_EQ(character.at("image_count"), c.sheets.size());
  }
}

TEST_F(CharacterRecords, StyleNameFollowsTheStyleRow) {
  // This style's status is "failed", yet its name must still appear on a character that uses it:
  // records do not filter styles by status.
  const std::string retired = rows.style("旧画风", "旧提示词", "failed");
  const std::string kept = new_id();
  const std::string orphaned = new_id();
  pool().execute(
      "INSERT INTO characters (id, name, appearance, style_id) VALUES (?, '丙', '圆脸', ?), (?, "
      "'丁', '方脸', ?)",
      kept, retired, orphaned, style_id);
  // After this, the character that used the deleted style must read with both style_id and
  // style_name null, not with a dangling id.
  pool().execute("DELETE FROM styles WHERE id = ?", style_id);

  EXPECT_EQ(get(kept).at("style_name"), "旧画风");
  const ojson without = get(orphaned);
  EXPECT_EQ(without.at("style_id"), nullptr);
  EXPECT_EQ(without.at("style_name"), nullptr);
}

TEST_F(CharacterRecords, ListOrderFollowsLastEdit) {
  const std::string first = person("甲").at("id").get<std::string>();
  const std::string second = person("乙").at("id").get<std::string>();
  const std::string third = person("丙").at("id").get<std::string>();
  // The first character has the latest edit. The other two share both updated_at and created_at,
  // so neither date can separate them and insertion order decides.
  set_column(first, "updated_at", "2024-01-03T00:00:00Z");
  set_column(second, "updated_at", "2024-01-02T00:00:00Z");
  set_column(third, "updated_at", "2024-01-02T00:00:00Z");
  set_column(second, "created_at", "2024-01-01T00:00:00Z");
  set_column(third, "created_at", "2024-01-01T00:00:00Z");
  // Equal times keep the insertion order.
  EXPECT_EQ(ids_of(value_of(call("list_characters"))),
            (std::vector<std::string>{first, second, third}));

  // Even an empty body counts as an edit. It sets updated_at to the current time, which is later
  // than the 2024 dates, so the third character moves to the front.
  value_of(call("update_character", {{"characterId", third}, {"body", json::object()}}));
  EXPECT_EQ(ids_of(value_of(call("list_characters"))),
            (std::vector<std::string>{third, first, second}));
}

TEST_F(CharacterRecords, ListHoldsBothKindsInEveryStatus) {
  const std::string a = person().at("id").get<std::string>();
  const std::string b = product().at("id").get<std::string>();
  set_column(a, "status", "failed");
  // A date far ahead of the other row's puts the product first, although it was created second.
  set_column(b, "updated_at", "2030-01-01T00:00:00Z");
  const ojson list = value_of(call("list_characters"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].at("id"), b);
  EXPECT_EQ(list[0].at("kind"), "product");
  EXPECT_EQ(list[1].at("id"), a);
  EXPECT_EQ(list[1].at("status"), "failed");
}

TEST_F(CharacterRecords, UnknownIdIsNotFound) {
  expect_error(call("get_character", {{"characterId", new_id()}}), "角色不存在", "not_found");
}

TEST_F(CharacterRecords, ReadFailuresAreWorded) {
  // Renaming the table makes the reads fail. The expected messages join the command's own prefix
  // with SQLite's text.
  pool().execute("ALTER TABLE characters RENAME TO characters_gone");
  expect_error(call("get_character", {{"characterId", new_id()}}),
               "查询角色失败: no such table: characters", "error");
  expect_error(call("list_characters"), "查询角色列表失败: no such table: characters", "error");
  pool().execute("ALTER TABLE characters_gone RENAME TO characters");
}

TEST_F(CharacterRecords, FailedLookupsDegradeTheirFields) {
  const std::string id = person().at("id").get<std::string>();
  // Only the image lookups fail now. The record must still be returned, with null and 0 in the
  // image fields, while the style name, read from another table, is unaffected.
  pool().execute("ALTER TABLE character_images RENAME TO character_images_gone");
  const ojson character = get(id);
  EXPECT_EQ(character.at("primary_image"), nullptr);
  EXPECT_EQ(character.at("image_count"), 0);
  EXPECT_EQ(character.at("style_name"), "水彩");
  pool().execute("ALTER TABLE character_images_gone RENAME TO character_images");
}

}  // namespace
}  // namespace kivo::testkit
