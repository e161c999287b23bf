/*
 * Creates characters of the two kinds, person and product, and checks both the answer and the rows
 * left in the database. Tests start from a body that is valid for its kind and change a few keys,
 * so a refusal comes from the change. Malformed bodies end as refusals, broken rules and database
 * failures as errors, and none of them may leave a row behind. A successful create answers while
 * the character is still generating, so these tests pass the new id to settled afterwards.
 */
#include <gtest/gtest.h>

#include "testkit/character_library.hpp"

namespace kivo::testkit {
namespace {

using Kind = app::Outcome::Kind;

// Repeats a whole character, not a byte. The pieces used here take three bytes each in UTF-8, so
// 80 of them are 240 bytes and still pass a limit of 80: the limits count characters.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

// Both bodies are accepted as they stand, given a token for the product. They are functions
// because style_id is a member of the fixture and each caller alters its own copy.
class CharacterCreate : public CharacterLibrary {
 protected:
  json person_body() { return {{"name", "林雨"}, {"appearance", "短发"}, {"style_id", style_id}}; }
  json product_body() {
    return {{"name", "保温杯"},
            {"kind", "product"},
            {"product_size", "高 20 厘米"},
            {"appearance", "银色"},
            {"style_id", style_id}};
  }
};

TEST_F(CharacterCreate, Refusals) {
  // One style is not active and one is active with only spaces as its prompt. Both are reported as
  // a style that does not exist.
  const std::string inactive = rows.style("草稿", "草稿提示词", "pending");
  const std::string blank_prompt = rows.style("空白", "   ");
  struct Case {
    std::string name;
    bool product;
    json changes;
    bool with_token;
    std::string message, code;
  };
  // Several rows break two rules at once and so fix the order of the checks: product text comes
  // before style, and clothing on a product comes before the missing token. An empty list or empty
  // size still counts as given when it belongs to the other kind. The four product sources include
  // the same picture twice, so duplicates count towards the limit of 3.
  const Case cases[] = {
      {"kind in capitals",
       false,
       {{"kind", "Person"}},
       true,
       "无效的角色库类型",
       "invalid_character"},
      {"empty kind", false, {{"kind", ""}}, true, "无效的角色库类型", "invalid_character"},
      {"person with empty product sources",
       false,
       {{"product_sources", json::array()}},
       true,
       "请在产品分类上传产品参考图",
       "invalid_character"},
      {"person with empty size",
       false,
       {{"product_size", ""}},
       true,
       "请在产品分类上传产品参考图",
       "invalid_character"},
      {"person with blank name",
       false,
       {{"name", " \u3000"}},
       true,
       "请填写角色姓名与外貌",
       "error"},
      {"person without appearance",
       false,
       {{"appearance", "  "}},
       true,
       "请填写角色姓名与外貌",
       "error"},
      {"person without style", false, {{"style_id", nullptr}}, true, "请选择画风", "invalid_style"},
      {"person with a style not active",
       false,
       {{"style_id", inactive}},
       true,
       "画风不存在",
       "invalid_style"},
      {"person with a blank style prompt",
       false,
       {{"style_id", blank_prompt}},
       true,
       "画风不存在",
       "invalid_style"},
      {"clothing without token",
       false,
       {{"clothing_sources", {png_source(1)}}},
       false,
       "请先登录后使用服饰参考图生成形象",
       "invalid_token"},
      {"clothing that is no picture",
       false,
       {{"clothing_sources", {"data:image/png;base64,AAAA"}}},
       true,
       "请提供有效的 JPG、PNG 或 WebP 服饰参考图",
       "invalid_image"},
      {"product with empty clothing list, no token",
       true,
       {{"clothing_sources", json::array()}},
       false,
       "请在人物分类上传服饰参考图",
       "invalid_character"},
      {"product without token", true, json::object(), false, "请先登录后生成产品设定图",
       "invalid_token"},
      {"product name of 81",
       true,
       {{"name", repeat("杯", 81)}},
       true,
       "请填写 1 到 80 字的产品名称",
       "invalid_character"},
      {"product name with a tab at its end",
       true,
       {{"name", "保温杯\t"}},
       true,
       "请填写 1 到 80 字的产品名称",
       "invalid_character"},
      {"blank product name",
       true,
       {{"name", "   "}},
       true,
       "请填写 1 到 80 字的产品名称",
       "invalid_character"},
      {"description of 1201",
       true,
       {{"appearance", repeat("银", 1201)}},
       true,
       "产品补充说明最多 1200 字，请检查内容",
       "invalid_character"},
      {"description with NUL",
       true,
       {{"appearance", std::string("银\0色", 5)}},
       true,
       "产品补充说明最多 1200 字，请检查内容",
       "invalid_character"},
      {"no size",
       true,
       {{"product_size", nullptr}},
       true,
       "请填写产品尺寸参考",
       "invalid_character"},
      {"blank size",
       true,
       {{"product_size", " "}},
       true,
       "请填写产品尺寸参考",
       "invalid_character"},
      {"size ending in a line break",
       true,
       {{"product_size", "高 20 厘米\n"}},
       true,
       "尺寸参考最多 120 字，请在一行内填写",
       "invalid_character"},
      {"size of 121",
       true,
       {{"product_size", repeat("高", 121)}},
       true,
       "尺寸参考最多 120 字，请在一行内填写",
       "invalid_character"},
      {"product text checked before style",
       true,
       {{"name", ""}, {"style_id", nullptr}},
       true,
       "请填写 1 到 80 字的产品名称",
       "invalid_character"},
      {"product without description or sources",
       true,
       {{"appearance", " "}},
       true,
       "请填写补充说明或上传产品参考图",
       "invalid_image"},
      {"product with empty source list and no description",
       true,
       {{"appearance", ""}, {"product_sources", json::array()}},
       true,
       "请填写补充说明或上传产品参考图",
       "invalid_image"},
      {"four product sources",
       true,
       {{"product_sources", {png_source(1), png_source(1), png_source(2), png_source(3)}}},
       true,
       "最多上传 3 张产品参考图",
       "invalid_image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json body = c.product ? product_body() : person_body();
    // update overwrites key by key and keeps nulls, so a row with style_id null sends a null
    // style, while name and appearance stay valid.
    body.update(c.changes);
    expect_error(create(body, c.with_token ? std::optional(session.token) : std::nullopt),
                 c.message, c.code);
  }
  // Counted once after all rows: a refusal anywhere in the table that had stored something would
  // show up here.
  EXPECT_EQ(count_rows("characters"), 0);
  EXPECT_EQ(count_rows("product_source_images"), 0);
  EXPECT_EQ(count_rows("clothing_source_images"), 0);
}

// These bodies fail while being read, before the rules for characters apply, so the outcome is a
// refusal and not an error with a code.
TEST_F(CharacterCreate, BodyShapesTheArgumentReaderRefuses) {
  struct Case {
    std::string name;
    json body;
  };
  // A required text may be neither absent nor null, and a number is not turned into text. The
  // array form needs all ten places: nine are refused even though the missing last one could have
  // been null.
  const Case cases[] = {
      {"a string", "林雨"},
      {"no name", {{"appearance", "短发"}, {"style_id", "x"}}},
      {"null appearance", {{"name", "林雨"}, {"appearance", nullptr}}},
      {"a number for the age", {{"name", "林雨"}, {"age", 30}}},
      {"sources that are not strings", {{"name", "林雨"}, {"clothing_sources", {1, 2}}}},
      {"an array of nine", json::array({"林雨", nullptr, nullptr, "短发", nullptr, nullptr, nullptr,
                                        nullptr, nullptr})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = create(c.body);
    EXPECT_EQ(outcome.kind, Kind::refusal) << outcome.envelope().dump();
  }
  EXPECT_EQ(count_rows("characters"), 0);
}

TEST_F(CharacterCreate, PersonIsBornGeneratingWithItsOwnIdAsToken) {
  ojson created;
  {
    // Held until the end of this block, so that the sheet work cannot finish while the checks
    // below look for the generating state. It must be released before settled is called, or the
    // character would stay unfinished.
    const auto permits = hold_sheet_permits();
    created = value_of(create({{"name", "  林雨  "},
                               {"age", "30"},
                               {"gender", nullptr},
                               {"appearance", " 短发 "},
                               {"kind", nullptr},
                               {"voice_id", "voice-7"},
                               {"style_id", style_id}}));
    const std::string id = created.at("id").get<std::string>();
    EXPECT_TRUE(Uuid::parse(id));
    EXPECT_EQ(created.at("status"), "generating");
    EXPECT_EQ(created.at("primary_image"), nullptr);
    EXPECT_EQ(created.at("image_count"), 0);
    // The first generation uses the character's own id as its token, and the restore flag starts
    // at 0.
    EXPECT_EQ(column(id, "product_generation_id"), id);
    EXPECT_EQ(column(id, "product_restore_active"), "0");
  }
  // A person's name and appearance keep their outer spaces, unlike a product's, which are trimmed.
  // A null kind means person.
  EXPECT_EQ(created.at("name"), "  林雨  ");
  EXPECT_EQ(created.at("appearance"), " 短发 ");
  EXPECT_EQ(created.at("age"), "30");
  EXPECT_EQ(created.at("gender"), nullptr);
  EXPECT_EQ(created.at("kind"), "person");
  EXPECT_EQ(created.at("product_size"), nullptr);
  EXPECT_EQ(created.at("voice_id"), "voice-7");
  EXPECT_EQ(created.at("style_id"), style_id);
  EXPECT_EQ(created.at("error"), nullptr);
  // Reads the character anew; created is the answer from the moment of creation and does not
  // change.
  EXPECT_EQ(settled(created.at("id").get<std::string>()).at("status"), "pending");
}

TEST_F(CharacterCreate, ArrayBodyOfTenFillsTheFieldsInOrder) {
  // Counting from 0, place 2 is the gender, 4 the kind, 8 the style and 9 the voice. The checks
  // pick 2 and 9, so a shift in the middle or at the end would show.
  const ojson created = value_of(create(json::array(
      {"林雨", "30", "女", "短发", "person", nullptr, nullptr, nullptr, style_id, "voice-1"})));
  EXPECT_EQ(created.at("gender"), "女");
  EXPECT_EQ(created.at("voice_id"), "voice-1");
  settled(created.at("id").get<std::string>());
}

// An empty clothing list is treated like none for a person. Only a list with pictures needs a
// login, as the refusal without a token above shows.
TEST_F(CharacterCreate, PersonWithEmptyClothingListNeedsNoToken) {
  json body = person_body();
  body["clothing_sources"] = json::array();
  const ojson created = value_of(create(body));
  settled(created.at("id").get<std::string>());
  EXPECT_EQ(count_rows("clothing_source_images"), 0);
}

TEST_F(CharacterCreate, PersonWithClothingStoresNormalisedSources) {
  json body = person_body();
  body["clothing_sources"] = {png_source(1), png_source(2)};
  const ojson created = value_of(create(body, session.token));
  const std::string id = created.at("id").get<std::string>();
  const ojson sources = value_of(call("list_clothing_sources", {{"characterId", id}}));
  ASSERT_EQ(sources.size(), 2u);
  // The pictures went in as PNG and come back as JPEG data URLs, so what is stored is a converted
  // copy and not the text that was sent.
  for (const auto& source : sources)
    EXPECT_TRUE(source.get<std::string>().starts_with("data:image/jpeg;base64,"));
  settled(id);
}

// Only outer spaces go; those inside the size stay. Age, gender and voice are accepted in a
// product's body but stored as null, so sending them is no error.
TEST_F(CharacterCreate, ProductIsStoredTrimmedAndDropsPersonFields) {
  json body = product_body();
  body.update({{"name", "  保温杯  "},
               {"appearance", " 银色 "},
               {"product_size", " 高 20 厘米 "},
               {"age", "3"},
               {"gender", "男"},
               {"voice_id", "voice-2"},
               {"product_sources", {png_source(4)}}});
  const ojson created = value_of(create(body, session.token));
  const std::string id = created.at("id").get<std::string>();
  EXPECT_EQ(created.at("name"), "保温杯");
  EXPECT_EQ(created.at("appearance"), "银色");
  EXPECT_EQ(created.at("product_size"), "高 20 厘米");
  EXPECT_EQ(created.at("kind"), "product");
  EXPECT_EQ(created.at("age"), nullptr);
  EXPECT_EQ(created.at("gender"), nullptr);
  EXPECT_EQ(created.at("voice_id"), nullptr);
  EXPECT_EQ(value_of(call("list_product_sources", {{"characterId", id}})).size(), 1u);
  settled(id);
}

TEST_F(CharacterCreate, ProductLimitsAtTheirEdges) {
  struct Case {
    std::string name;
    json changes;
  };
  // The other side of the limits refused above. The tab and 1200 characters make 1201, which
  // passes because the outer blank is trimmed before counting, whereas a product name ending in a
  // tab is refused. One source is enough to replace the description.
  const Case cases[] = {
      {"name of 80", {{"name", repeat("杯", 80)}}},
      {"description of 1200 with a tab", {{"appearance", "\t" + repeat("银", 1200)}}},
      {"size of 120", {{"product_size", repeat("高", 120)}}},
      {"no description but one source", {{"appearance", ""}, {"product_sources", {png_source(5)}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json body = product_body();
    body.update(c.changes);
    const ojson created = value_of(create(body, session.token));
    settled(created.at("id").get<std::string>());
  }
}

// A character and its source pictures must be stored together or not at all, whichever of the two
// inserts fails.
TEST_F(CharacterCreate, DatabaseFailuresStoreNothing) {
  struct Case {
    std::string name;
    bool product;
    std::string trigger;
    std::string message;
  };
  const Case cases[] = {
      {"person insert", false, "BEFORE INSERT ON characters", "创建角色失败: injected"},
      {"product insert", true, "BEFORE INSERT ON characters", "创建产品失败: injected"},
      {"clothing sources", false, "BEFORE INSERT ON clothing_source_images",
       "保存服饰参考图失败: injected"},
      {"product sources", true, "BEFORE INSERT ON product_source_images",
       "保存产品参考图失败: injected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The trigger makes SQLite abort the insert with the text "injected", which must appear behind
    // the message prefix. All rows use the same trigger name, so it is dropped after each one;
    // otherwise the next CREATE would fail and the old trigger would still be in force.
    pool().execute("CREATE TRIGGER refuse " + c.trigger +
                   " BEGIN SELECT RAISE(ABORT, 'injected'); END");
    json body = c.product ? product_body() : person_body();
    // One picture is always added, so that the insert into the source table is reached in the rows
    // that make it fail.
    body[c.product ? "product_sources" : "clothing_sources"] = {png_source(6)};
    expect_error(create(body, session.token), c.message, "error");
    pool().execute("DROP TRIGGER refuse");
  }
  // The rows that fail on the source tables matter most here: no character may remain without its
  // pictures.
  EXPECT_EQ(count_rows("characters"), 0);
  EXPECT_EQ(count_rows("product_source_images"), 0);
  EXPECT_EQ(count_rows("clothing_source_images"), 0);
}

}  // namespace
}  // namespace kivo::testkit
