/*
 * Checks the update_character command for persons and products. Bodies are partial edits: a key
 * left out keeps its value, while null may clear the value, keep it or be refused, depending on
 * the field and the kind of character. The tests create characters through the shared
 * CharacterLibrary fixture, send bodies with update and read the result from the answer, the
 * listing commands or the column itself. Products follow stricter rules than persons, and refused
 * or failed edits are checked for traces left in the stored data.
 */
#include <gtest/gtest.h>

#include "testkit/character_library.hpp"

namespace kivo::testkit {
namespace {

class CharacterUpdate : public CharacterLibrary {
 protected:
  app::Outcome update(const std::string& id, const json& body) {
    return call("update_character", {{"characterId", id}, {"body", body}});
  }
  // The command has to match the kind of character behind id, since the listing command for the
  // other kind answers with an error.
  ojson sources(const std::string& id, const char* command) {
    return value_of(call(command, {{"characterId", id}}));
  }
};

TEST_F(CharacterUpdate, PersonFieldsAbsentNullOrGiven) {
  const std::string id = person().at("id").get<std::string>();
  // All three fields get values first, so that a cleared field can be told from one that was empty
  // from the start.
  value_of(update(id, {{"age", "30"}, {"gender", "女"}, {"voice_id", "voice-1"}}));

  struct Case {
    std::string name;
    json body;
    std::string field;
    ojson expected;
  };
  const Case cases[] = {
      {"absent voice stays", {{"name", "林雨"}}, "voice_id", "voice-1"},
      {"null voice clears", {{"voice_id", nullptr}}, "voice_id", nullptr},
      {"null age clears", {{"age", nullptr}}, "age", nullptr},
      {"absent gender stays", json::object(), "gender", "女"},
      {"null name keeps the name", {{"name", nullptr}}, "name", "林雨"},
      {"name stored untrimmed", {{"name", "  林雨  "}}, "name", "  林雨  "},
      {"blank appearance stored", {{"appearance", " "}}, "appearance", " "},
  };
  // The cases share one person and run in order, so each sees the edits before it. The null name
  // case finds 林雨 because no earlier case sets a different name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ojson updated = value_of(update(id, c.body));
    EXPECT_EQ(updated.at(c.field), c.expected);
  }
  EXPECT_EQ(get(id).at("status"), "pending");
}

TEST_F(CharacterUpdate, EmptyBodyStampsOnlyTheEditTime) {
  const std::string id = person().at("id").get<std::string>();
  // An old fixed time makes the new stamp visible even if creation and edit fall within the same
  // second.
  set_column(id, "updated_at", "2020-01-01T00:00:00Z");
  const ojson before = get(id);
  // The answer equals the one read before the edit, so the new time has to be looked up in the
  // column.
  EXPECT_EQ(value_of(update(id, json::object())), before);
  EXPECT_NE(column(id, "updated_at"), "2020-01-01T00:00:00Z");
}

TEST_F(CharacterUpdate, PersonStyle) {
  const std::string id = person().at("id").get<std::string>();
  const std::string other = rows.style("油画", "厚涂油画");
  expect_error(update(id, {{"style_id", nullptr}}), "请选择画风", "invalid_style");
  EXPECT_EQ(value_of(update(id, {{"style_id", other}})).at("style_name"), "油画");
  // The schema sets style_id to null when its style is deleted, so the person stays behind without
  // one. A product in the same state refuses a body that brings no style.
  pool().execute("DELETE FROM styles WHERE id = ?", other);
  // Without a style key the missing style is left alone.
  EXPECT_EQ(value_of(update(id, {{"name", "新名字"}})).at("style_id"), nullptr);
}

TEST_F(CharacterUpdate, ClothingListReplacedOnlyWhenGiven) {
  const ojson created = value_of(create({{"name", "林雨"},
                                         {"appearance", "短发"},
                                         {"style_id", style_id},
                                         {"clothing_sources", {png_source(1), png_source(2)}}},
                                        session.token));
  const std::string id = created.at("id").get<std::string>();
  settled(id);
  // These texts are already normalised. Encoding them as JPEG again could change their bytes,
  // which is why the checks below compare them exactly.
  const ojson stored = sources(id, "list_clothing_sources");

  value_of(update(id, {{"name", "林雨"}}));
  EXPECT_EQ(sources(id, "list_clothing_sources"), stored);

  // Stored sources sent back in another order are kept byte for byte, with a new one appended.
  value_of(update(id, {{"clothing_sources", {stored[1], stored[0], png_source(3)}}}));
  const ojson reordered = sources(id, "list_clothing_sources");
  ASSERT_EQ(reordered.size(), 3u);
  EXPECT_EQ(reordered[0], stored[1]);
  EXPECT_EQ(reordered[1], stored[0]);

  // An empty list clears the sources, in contrast to the absent key above.
  value_of(update(id, {{"clothing_sources", json::array()}}));
  EXPECT_EQ(sources(id, "list_clothing_sources"), ojson::array());
}

TEST_F(CharacterUpdate, ProductRules) {
  const std::string id =
      product({{"product_sources", {png_source(1)}}}).at("id").get<std::string>();
  const ojson stored = sources(id, "list_product_sources");
  struct Case {
    std::string name;
    json body;
    std::string message, code;
  };
  // For a product the key itself counts, so a null age is refused just like a real voice. The size
  // "高\n宽" is three characters long, far below 120, so the line break is what fails. In the last
  // case the empty list would take away the product's one source, and blanks do not count as a
  // description, which would leave the product with neither.
  const Case cases[] = {
      {"null age",
       {{"age", nullptr}},
       "产品只支持名称、参考图、补充说明、尺寸和画风",
       "invalid_character"},
      {"voice",
       {{"voice_id", "v"}},
       "产品只支持名称、参考图、补充说明、尺寸和画风",
       "invalid_character"},
      {"clothing list",
       {{"clothing_sources", json::array()}},
       "请在人物分类上传服饰参考图",
       "invalid_character"},
      {"null size", {{"product_size", nullptr}}, "请填写产品尺寸参考", "invalid_character"},
      {"two-line size",
       {{"product_size", "高\n宽"}},
       "尺寸参考最多 120 字，请在一行内填写",
       "invalid_character"},
      {"null style", {{"style_id", nullptr}}, "请选择画风", "invalid_style"},
      {"no sources and no description",
       {{"product_sources", json::array()}, {"appearance", "  "}},
       "请填写补充说明或上传产品参考图",
       "invalid_image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(update(id, c.body), c.message, c.code);
  }
  // One check after the loop covers all the refusals, since a list replaced by any of them would
  // still show here.
  EXPECT_EQ(sources(id, "list_product_sources"), stored);

  // A product's name and size are trimmed, unlike a person's name. The empty appearance passes
  // because the stored source remains: one of the two is enough.
  const ojson updated = value_of(
      update(id, {{"name", " 新杯 "}, {"product_size", " 高 30 厘米 "}, {"appearance", ""}}));
  EXPECT_EQ(updated.at("name"), "新杯");
  EXPECT_EQ(updated.at("product_size"), "高 30 厘米");
  EXPECT_EQ(updated.at("appearance"), "");
}

TEST_F(CharacterUpdate, ProductWhoseStyleWasDeletedMustBeGivenOne) {
  const std::string id = product().at("id").get<std::string>();
  // The delete leaves style_id null. A product must have a style after the edit, so a body with
  // just a name is refused until a style is given.
  pool().execute("DELETE FROM styles WHERE id = ?", style_id);
  expect_error(update(id, {{"name", "新杯"}}), "请选择画风", "invalid_style");
  const std::string other = rows.style("油画", "厚涂油画");
  EXPECT_EQ(value_of(update(id, {{"style_id", other}})).at("style_id"), other);
}

TEST_F(CharacterUpdate, PersonRefusesProductFields) {
  const std::string id = person().at("id").get<std::string>();
  // product_size is refused for the presence of its key, even as null, while product_sources has
  // to hold a list, even an empty one, to be refused.
  for (const json& body :
       {json{{"product_size", nullptr}}, json{{"product_sources", json::array()}}})
    expect_error(update(id, body), "仅产品支持尺寸和原始参考图设置", "invalid_character");
  // A null source list counts as absent.
  value_of(update(id, {{"product_sources", nullptr}}));
}

TEST_F(CharacterUpdate, NoEditWhileGenerating) {
  const std::string a = person().at("id").get<std::string>();
  const std::string b = product().at("id").get<std::string>();
  // The status is written straight to the column, so no generation has to be running while the
  // edits are tried.
  set_column(a, "status", "generating");
  set_column(b, "status", "generating");
  set_column(a, "updated_at", "2020-01-01T00:00:00Z");
  expect_error(update(a, {{"name", "新名"}}), "人物形象图生成中，请完成后再编辑",
               "invalid_character");
  expect_error(update(b, {{"name", "新名"}}), "产品设定图生成中，请完成后再编辑",
               "invalid_character");
  // A refused edit leaves no trace, not even a new edit time.
  EXPECT_EQ(column(a, "name"), "林雨");
  EXPECT_EQ(column(a, "updated_at"), "2020-01-01T00:00:00Z");
  set_column(a, "status", "failed");
  set_column(b, "status", "failed");
}

TEST_F(CharacterUpdate, UnknownCharacter) {
  // An empty body changes no field, yet it still has to find its character.
  expect_error(update(new_id(), json::object()), "角色不存在", "not_found");
}

TEST_F(CharacterUpdate, DatabaseFailuresChangeNothing) {
  const ojson created = value_of(create({{"name", "林雨"},
                                         {"appearance", "短发"},
                                         {"style_id", style_id},
                                         {"clothing_sources", {png_source(1)}}},
                                        session.token));
  const std::string person_id = created.at("id").get<std::string>();
  const std::string product_id = product().at("id").get<std::string>();
  settled(person_id);
  const ojson clothing = sources(person_id, "list_clothing_sources");

  // RAISE(ABORT) fails the statement with the text 'injected', which then follows the command's
  // own prefix. The prefix differs between persons and products.
  pool().execute(
      "CREATE TRIGGER refuse BEFORE UPDATE ON characters BEGIN SELECT RAISE(ABORT, 'injected'); "
      "END");
  expect_error(update(person_id, {{"name", "新名"}}), "更新角色失败: injected", "error");
  expect_error(update(product_id, {{"name", "新杯"}}), "更新产品失败: injected", "error");
  // The next trigger reuses this name, and with this one in place the edit would fail at the
  // characters row instead of at the sources.
  pool().execute("DROP TRIGGER refuse");

  pool().execute(
      "CREATE TRIGGER refuse BEFORE INSERT ON clothing_source_images BEGIN SELECT RAISE(ABORT, "
      "'injected'); END");
  // The body changes both the row and the source list, and just the insert of a source is made to
  // fail. Old name and old list both surviving shows that the two writes stand or fall together.
  expect_error(update(person_id, {{"name", "新名"}, {"clothing_sources", {png_source(9)}}}),
               "保存服饰参考图失败: injected", "error");
  pool().execute("DROP TRIGGER refuse");
  EXPECT_EQ(column(person_id, "name"), "林雨");
  EXPECT_EQ(sources(person_id, "list_clothing_sources"), clothing);
}

}  // namespace
}  // namespace kivo::testkit
