/*
 * Checks the records that list_shots builds for the pages: their keys and nulls, their order, and
 * the data joined in from characters, images and styles. Most tests write rows through ProjectRows
 * and CharacterRows and call the service directly, which lets them set up states such as equal
 * time stamps or a selection pointing at a foreign image. One test holds the listing against
 * shot_to_out as a second way to the same result. The last two cover the conversion of image rows
 * without a database and the command in front of the service.
 */
#include <gtest/gtest.h>

#include "db/models/shot_image.hpp"
#include "services/shots/records.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/expect_app_error.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/shot_rows.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo::shots {
namespace {

using testkit::CharacterRows;
using testkit::ProjectRows;
using testkit::TestWorkspace;

// Each test gets a new workspace with one empty project. The members depend on each other from top
// to bottom: pool refers into test, both row helpers write through pool, and project is created by
// rows, so their order must stay.
class ShotListing : public ::testing::Test {
 protected:
  TestWorkspace test;
  db::Pool& pool = test.pool();
  ProjectRows rows{pool};
  CharacterRows characters{pool};
  std::string project = rows.project("comic");
};

TEST_F(ShotListing, ShotOutCarriesAll22KeysInOrderWithNulls) {
  rows.shot(project, 0);
  const ojson listed = to_json(list_shots(pool, project));
  ASSERT_EQ(listed.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& item : listed[0].items())
    keys.push_back(item.key());
  // Compares sequences, so a key that is added, dropped or moved fails the test, not just one that
  // is misspelt.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "id",          "project_id",    "index",      "content",
                      "prompt",      "style_hint",    "style_id",   "style_name",
                      "status",      "character_ids", "characters", "selected_image_storage_key",
                      "image_count", "act_index",     "act_title",  "act_scene",
                      "act_mood",    "shot_size",     "camera",     "audio",
                      "created_at",  "updated_at"}));
  // An unset value must appear as null; leaving the key out would already have failed the
  // comparison above.
  for (const char* key :
       {"prompt", "style_hint", "style_id", "style_name", "selected_image_storage_key", "act_index",
        "act_title", "act_scene", "act_mood", "shot_size", "camera", "audio"})
    EXPECT_TRUE(listed[0][key].is_null()) << key;
  EXPECT_EQ(listed[0]["status"], "pending");
  EXPECT_EQ(listed[0]["image_count"], 0);
  EXPECT_EQ(listed[0]["characters"], ojson::array());
}

TEST_F(ShotListing, ListsInStoryboardOrderWithActNumbersAsNumbers) {
  // The shot with the higher number is inserted first, so a listing in insert order would fail.
  // The numbers 1 and 7 also show that gaps are left as they are.
  const std::string later = rows.shot(project, 7, 2);
  const std::string first = rows.shot(project, 1);
  const auto listed = list_shots(pool, project);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, first);
  EXPECT_EQ(listed[1].id, later);
  EXPECT_TRUE(listed[1].to_json()["act_index"].is_number_integer());
}

TEST_F(ShotListing, EmptyProjectListsEmptyAndUnknownProjectIsNotFound) {
  // No shots and no project must stay apart: the first gives an empty list, the second an error,
  // although neither has a shot row to return.
  EXPECT_TRUE(list_shots(pool, project).empty());
  testkit::expect_app_error([&] { list_shots(pool, new_id()); }, "项目不存在", "not_found");
}

TEST_F(ShotListing, CharactersComeByNameWithTheirRepresentativeImage) {
  const std::string shot = rows.shot(project, 0);
  const std::string b = characters.character("B");
  const std::string a = characters.character("A");
  const std::string c = characters.character("C");
  const std::string d = characters.character("D");
  // A: two primary images, the newer wins; B: equal time stamps, the later insert wins;
  // C: no primary, the newest of any kind; D: no image at all.
  characters.image(a, "a-old.png", true, "2025-01-01T00:00:00Z");
  characters.image(a, "a-new.png", true, "2025-02-01T00:00:00Z");
  // The newest of A's three images, but not primary, so a-new.png still has to win over it.
  characters.image(a, "a-plain.png", false, "2025-03-01T00:00:00Z");
  characters.image(b, "b-first.png", true, "2025-01-01T00:00:00Z");
  characters.image(b, "b-second.png", true, "2025-01-01T00:00:00Z");
  characters.image(c, "c-old.png", false, "2025-01-01T00:00:00Z");
  characters.image(c, "c-new.png", false, "2025-04-01T00:00:00Z");
  // Bound as B, D, C, A, while the characters were created as B, A, C, D. Neither order matches
  // the expected one, so only sorting by name gives A, B, C, D.
  for (const auto& id : {b, d, c, a})
    characters.bind(shot, id);

  const ShotOut out = list_shots(pool, project).at(0);
  EXPECT_EQ(out.character_ids, (std::vector<std::string>{a, b, c, d}));
  ASSERT_EQ(out.characters.size(), 4u);
  EXPECT_EQ(out.characters[0].name, "A");
  EXPECT_EQ(out.characters[0].primary_image_storage_key, "a-new.png");
  EXPECT_EQ(out.characters[1].primary_image_storage_key, "b-second.png");
  EXPECT_EQ(out.characters[2].primary_image_storage_key, "c-new.png");
  EXPECT_EQ(out.characters[3].primary_image_storage_key, std::nullopt);
  // A character without images keeps the key and writes null, in the same fixed key order as the
  // others.
  EXPECT_EQ(out.characters[3].to_json().dump(),
            R"({"id":")" + d + R"(","name":"D","primary_image_storage_key":null})");
}

TEST_F(ShotListing, ImagesCountWhetherSelectedOrNot) {
  // Three images and no selection: the count must be 3 while the selected key stays empty, so the
  // listing may not fall back to some image of the shot.
  const std::string unselected = rows.shot(project, 0);
  for (int i = 0; i < 3; ++i)
    rows.shot_image(unselected, testkit::storage_key("png"), false);
  const std::string selected = rows.shot(project, 1);
  const std::string key = testkit::storage_key("png");
  rows.shot_image(selected, key, true);

  const auto listed = list_shots(pool, project);
  EXPECT_EQ(listed[0].image_count, 3);
  EXPECT_EQ(listed[0].selected_image_storage_key, std::nullopt);
  EXPECT_EQ(listed[1].image_count, 1);
  EXPECT_EQ(listed[1].selected_image_storage_key, key);
}

TEST_F(ShotListing, StyleNameIsThatOfTheShotsOwnStyleOnly) {
  const std::string style = rows.style("水彩", "watercolor", "archived");
  // The project has a style, but the second shot has none of its own; its style_name must stay
  // empty, which shows that the listing does not inherit it.
  rows.set(project, "style_id = ?", style);
  const std::string own = rows.shot(project, 0);
  const std::string inherited = rows.shot(project, 1);
  const std::string deleted = rows.shot(project, 2);
  const std::string gone = rows.style("临时", "tmp");
  pool.execute("UPDATE shots SET style_id = ? WHERE id = ?", style, own);
  pool.execute("UPDATE shots SET style_id = ? WHERE id = ?", gone, deleted);
  // Only the style row is deleted here, yet the shot's style_id is expected to come back empty as
  // well, and not as an id that leads nowhere.
  pool.execute("DELETE FROM styles WHERE id = ?", gone);

  const auto listed = list_shots(pool, project);
  EXPECT_EQ(listed[0].style_name, "水彩");  // an archived style still lends its name
  EXPECT_EQ(listed[1].style_name, std::nullopt);
  EXPECT_EQ(listed[2].style_id, std::nullopt);
  EXPECT_EQ(listed[2].style_name, std::nullopt);
}

// The listing reads each part for all shots at once; shot_to_out reads one shot's parts one by
// one. Both must give the same records on every mix of secondary data.
TEST_F(ShotListing, ListingAgreesWithRecordsMadeShotByShot) {
  const std::string other_project = rows.project("video");
  const std::string style = rows.style("水彩", "watercolor");
  const std::string retired_style = rows.style("旧画风", "old", "archived");

  // Two characters share a name, so sorting by name alone does not settle their order. The listing
  // and the shot-by-shot records must settle it the same way, or the final comparison fails.
  const std::string twin_a = characters.character("阿林");
  const std::string twin_b = characters.character("阿林");
  const std::string beta = characters.character("Beta");
  const std::string no_images = characters.character("无图");
  const std::string no_primary = characters.character("非主图");
  characters.image(twin_a, "a-old.png", true, "2025-01-01T00:00:00Z");
  characters.image(twin_a, "a-new.png", true, "2025-02-01T00:00:00Z");
  characters.image(twin_b, "b-tie-first.png", true, "2025-01-01T00:00:00Z");
  characters.image(twin_b, "b-tie-last.png", true, "2025-01-01T00:00:00Z");
  characters.image(twin_b, "b-newer-plain.png", false, "2025-03-01T00:00:00Z");
  characters.image(beta, "beta.png", true, "2025-01-01T00:00:00Z");
  characters.image(no_primary, "np-old.png", false, "2025-01-01T00:00:00Z");
  characters.image(no_primary, "np-new.png", false, "2025-02-01T00:00:00Z");

  struct Shape {
    std::string_view name;
    std::vector<std::string> cast;
    int images;
    bool selected;
    std::optional<std::string> style;
  };
  const Shape shapes[] = {
      {"bare", {}, 0, false, std::nullopt},
      {"equal names and others", {beta, twin_a, twin_b, no_images}, 2, true, style},
      {"fallback image, retired style", {no_primary}, 1, false, retired_style},
      {"images, none selected", {twin_b}, 3, false, std::nullopt},
  };
  std::vector<std::string> shot_ids;
  for (std::size_t i = 0; i < std::size(shapes); ++i) {
    const Shape& shape = shapes[i];
    // The position in the table is the shot's number, so the shapes take 0 to 3.
    shot_ids.push_back(rows.shot(project, static_cast<std::int64_t>(i)));
    for (const auto& character : shape.cast)
      characters.bind(shot_ids.back(), character);
    // At most the first image is selected: two images with selected set give true, false, and
    // three without it give false three times.
    for (int image = 0; image < shape.images; ++image)
      rows.shot_image(shot_ids.back(), testkit::storage_key("png"), shape.selected && image == 0);
    if (shape.style)
      pool.execute("UPDATE shots SET style_id = ? WHERE id = ?", *shape.style, shot_ids.back());
  }
  // A shot that shares its index, and one whose selection is an image of another project's shot.
  shot_ids.push_back(rows.shot(project, 1));
  characters.bind(shot_ids.back(), twin_a);
  const std::string elsewhere = rows.shot(other_project, 0);
  characters.bind(elsewhere, beta);
  // The image belongs to a shot of the other project, and the update then points this shot's
  // selection at it directly. The test does not say what key should come out, only that both ways
  // agree on it.
  const std::string foreign_image = rows.shot_image(elsewhere, "foreign.png", true);
  pool.execute("UPDATE shots SET selected_image_id = ? WHERE id = ?", foreign_image,
               shot_ids.back());

  const ojson listed = to_json(list_shots(pool, project));
  ojson one_by_one = ojson::array();
  for (const auto& row : pool.query<db::models::Shot>(
           "SELECT * FROM shots WHERE project_id = ? ORDER BY \"index\"", project))
    one_by_one.push_back(shot_to_out(pool, row).to_json());
  // Comparing the dumped text makes key order count along with the values.
  EXPECT_EQ(listed.dump(), one_by_one.dump());
  // Guards against two equal but short results: four shapes and the extra shot make five.
  ASSERT_EQ(listed.size(), shot_ids.size());
}

TEST(ShotImageOut, CopiesTheRowWithoutShotIdAndWritesNulls) {
  // The fields are filled by position: id, shot id, storage key, prompt, params, selection and
  // creation time. The expected text has "i-1" but no "s-1", because the shot id is left out of
  // the output.
  const db::models::ShotImage uploaded{
      "i-1", "s-1", "k.png", std::nullopt, std::nullopt, true, "2025-01-01T00:00:00Z"};
  EXPECT_EQ(image_to_out(uploaded).to_json().dump(),
            R"({"id":"i-1","storage_key":"k.png","prompt":null,"params":null,"is_selected":true,)"
            R"("created_at":"2025-01-01T00:00:00Z"})");
  const db::models::ShotImage generated{
      "i-2", "s-1", "g.png", "画面", json{{"seed", 7}}, false, "2025-01-02T00:00:00Z"};
  // Takes the second record, which shows that the list keeps its order and that params stays a
  // JSON object instead of becoming a string.
  const ojson out = images_to_out(std::vector{uploaded, generated}).back().to_json();
  EXPECT_EQ(out["params"]["seed"], 7);
  EXPECT_EQ(out["prompt"], "画面");
}

TEST(ListShotsCommand, ReadsProjectIdBeforeTheSession) {
  testkit::CommandHarness core;
  // Called with neither session nor arguments, so both are absent; that the refusal names
  // projectId shows which of them is read first.
  const auto outcome = core.call("list_shots");
  EXPECT_EQ(outcome.kind, app::Outcome::Kind::refusal);
  EXPECT_NE(outcome.text.find("projectId"), std::string::npos);

  const auto session = core.open_account();
  const auto unknown = core.call(session, "list_shots", {{"projectId", new_id()}});
  EXPECT_EQ(unknown.error.dump(), R"({"message":"项目不存在","code":"not_found"})");
}

}  // namespace
}  // namespace kivo::shots
