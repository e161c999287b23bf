/*
 * Drives the select_replacement_people command from end to end and checks the people it returns,
 * the photos it puts in the clip folder and its refusals. People come either from the file dialog,
 * simulated by the paths set on the fake platform, or from the ids of saved characters passed in
 * the call. The fixture starts each test with a clip and a stored draft; tests then change the
 * draft, through save or straight in the database row, before they call the command. The command
 * adds files but leaves the draft alone, so a person counts as already added only once a test has
 * stored it.
 */
#include <gtest/gtest.h>

#include "support/files.hpp"
#include "testkit/replacement_drafts.hpp"
#include "testkit/replacement_stage.hpp"
#include "testkit/test_images.hpp"

namespace kivo::testkit {
namespace {

namespace fs = std::filesystem;
using Kind = app::Outcome::Kind;

class ReplacementPeople : public ReplacementStage {
 protected:
  // The draft has to be in the database before a test body runs, because the command reads the
  // stored draft and not the fixture's copy.
  ReplacementPeople() {
    make_clip(240);
    EXPECT_EQ(save().kind, Kind::value);
  }
  // The bytes are written as given, so the name and the content may disagree; tests use this for
  // pictures that are none.
  fs::path photo(const std::string& name, const std::string& bytes) {
    EXPECT_TRUE(files::write_file(photos / name, bytes));
    return photos / name;
  }
  // The size lies inside the limits for people photos: both sides are between 300 and 6000, and
  // 600 / 800 is 0.75. It is also small enough to be stored without shrinking. The bytes are JPEG
  // whatever the name says.
  fs::path good_photo(const std::string& name) { return photo(name, jpeg(gradient(600, 800))); }
  std::vector<fs::path> clip_files() {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder()))
      out.push_back(entry.path().filename());
    // Directory order is unspecified, so the names are sorted to make the result stable.
    std::ranges::sort(out);
    return out;
  }
  // Temporary files are counted too, so that a half-written photo left behind by a refused call
  // shows up in the comparison.
  std::size_t person_files() {
    return std::ranges::count_if(clip_files(), [](const fs::path& name) {
      return name.string().starts_with("person-") || name.string().starts_with(".tmp");
    });
  }
  // The draft as stored, with its people replaced.
  void store_people(const json& people) {
    // Changes the fixture's draft as well, so later saves and copies of it in the same test keep
    // these people.
    draft["people"] = people;
    // The text after the macro is evaluated on failure alone, so the second save does not run when
    // the first succeeds.
    ASSERT_EQ(save().kind, Kind::value) << save().envelope().dump();
  }
};

TEST_F(ReplacementPeople, PhotosFromTheDialog) {
  // One entry is a plain path and the other a file URL with a raw space and Chinese letters; both
  // must yield the bare file name as the person's name.
  core.platform.picked_files = {good_photo("甲.jpg"),
                                "file://localhost" + good_photo("乙 b.png").string()};
  const ojson people = value_of(select_people());
  ASSERT_EQ(people.size(), 2u);
  EXPECT_EQ(people[0]["name"], "甲.jpg");
  EXPECT_EQ(people[1]["name"], "乙 b.png");
  for (const ojson& person : people) {
    EXPECT_EQ(person["characterId"], nullptr);
    const auto id = Uuid::parse(person["id"].get<std::string>());
    ASSERT_TRUE(id);
    // The id must already be in its hyphenated form, since the photo's file name is built from it
    // and the two have to match.
    EXPECT_EQ(person["id"], id->hyphenated());
    const auto stored = files::read_file(folder() / ("person-" + id->hyphenated() + ".jpg"));
    ASSERT_TRUE(stored);
    const auto header = image_codec::probe(*stored);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->format, image_codec::Format::jpeg);
    EXPECT_EQ((image_codec::Size{header->width, header->height}), (image_codec::Size{600, 800}));
  }
  ASSERT_EQ(core.platform.file_picks.size(), 1u);
  const auto& pick = core.platform.file_picks[0];
  EXPECT_EQ(pick.title, "选择新人物参考图");
  EXPECT_TRUE(pick.multiple);
  ASSERT_EQ(pick.filters.size(), 1u);
  EXPECT_EQ(pick.filters[0].name, "人物参考图");
  EXPECT_EQ(pick.filters[0].extensions,
            (std::vector<std::string>{"jpg", "jpeg", "png", "webp", "bmp", "tiff", "tif", "gif"}));
  // The command writes no draft.
  EXPECT_EQ(value_of(call("get_replacement_project", {{"projectId", project}}))["draft"]["people"],
            ojson::array());
}

TEST_F(ReplacementPeople, ChosenEntryForms) {
  const fs::path file = good_photo("a.jpg");
  struct Case {
    std::string entry;
    bool local;
  };
  const Case cases[] = {
      {file.string(), true},
      {"file://" + file.string(), true},
      {"FILE://LOCALHOST" + file.string(), true},
      {"file://server" + file.string(), false},
      {"https://example.com/a.jpg", false},
      {"a.jpg", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    core.platform.picked_files = {c.entry};
    const app::Outcome outcome = select_people();
    if (c.local)
      EXPECT_EQ(value_of(outcome).size(), 1u);
    else
      expect_error(outcome, "请选择本机文件", "error");
  }
}

TEST_F(ReplacementPeople, APickerWithoutAnAnswerIsTold) {
  // No answer at all is an error, unlike a cancelled dialog, which answers with an empty list and
  // succeeds.
  core.platform.no_file_answer = true;
  expect_error(select_people(), "无法打开文件选择器", "error");
}

TEST_F(ReplacementPeople, CancelAndEmptyLists) {
  core.platform.picked_files = {};
  EXPECT_EQ(value_of(select_people()), ojson::array());
  // Cancelling answers at once, even for a project that has no draft.
  const std::string bare = rows.project("replacement");
  EXPECT_EQ(value_of(call("select_replacement_people", {{"projectId", bare}})), ojson::array());
  // An empty list opens no dialog but reads the draft.
  EXPECT_EQ(value_of(select_people(std::vector<std::string>{})), ojson::array());
  // With an empty list the draft is read, so the bare project that could be cancelled a moment ago
  // is now refused. An unknown project gets a message of its own.
  expect_error(
      call("select_replacement_people", {{"projectId", bare}, {"characterIds", json::array()}}),
      "请先导入参考视频", "not_found");
  expect_error(
      call("select_replacement_people", {{"projectId", new_id()}, {"characterIds", json::array()}}),
      "视频换人项目不存在", "not_found");
  // Two of the five calls came without characterIds and opened the dialog; the three with an empty
  // list did not.
  EXPECT_EQ(core.platform.file_picks.size(), 2u);
}

TEST_F(ReplacementPeople, SavedCharacters) {
  const std::string lin = saved_person("林雨");
  const ojson people = value_of(select_people(std::vector<std::string>{lin}));
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(people[0]["name"], "林雨");
  EXPECT_EQ(people[0]["characterId"], lin);
  EXPECT_TRUE(fs::exists(folder() / ("person-" + people[0]["id"].get<std::string>() + ".jpg")));

  // Six copies of one id break both the limit of five and the rule against duplicates. The message
  // shows that the count is checked first.
  expect_error(select_people(std::vector<std::string>(6, lin)), "人物参考图最多 5 张",
               "invalid_image");
  expect_error(select_people(std::vector<std::string>{lin, lin}), "该角色已添加",
               "invalid_character");
  // The round trip through text turns the ordered JSON of the answer into the plain type
  // store_people takes. From here on the character is in the draft, so choosing it once is already
  // a duplicate.
  store_people(json::array({json::parse(people[0].dump())}));
  expect_error(select_people(std::vector<std::string>{lin}), "该角色已添加", "invalid_character");
  expect_error(select_people(std::vector<std::string>{new_id()}), "角色不存在", "not_found");

  const std::string pending = person("未保存").at("id").get<std::string>();
  expect_error(select_people(std::vector<std::string>{pending}), "请选择已保存的人物角色",
               "invalid_character");
  const std::string cup = product().at("id").get<std::string>();
  // With the status set to active, the refusal must come from this not being a person.
  set_column(cup, "status", "active");
  expect_error(select_people(std::vector<std::string>{cup}), "请选择已保存的人物角色",
               "invalid_character");
  const std::string bad_key = saved_person("钥匙坏了");
  // The key climbs out of its folder with "..", and is treated as if the character had no picture;
  // the call neither reads that path nor reports it differently from the missing row tested next.
  pool().execute("UPDATE character_images SET storage_key = '../kivo.db' WHERE character_id = ?",
                 bad_key);
  expect_error(select_people(std::vector<std::string>{bad_key}), "该人物没有可用的参考图",
               "invalid_image");
  pool().execute("DELETE FROM character_images WHERE character_id = ?", bad_key);
  expect_error(select_people(std::vector<std::string>{bad_key}), "该人物没有可用的参考图",
               "invalid_image");
}

TEST_F(ReplacementPeople, PlacesLeft) {
  json three = json::array();
  for (int i = 0; i < 3; ++i)
    three.push_back(person_json(new_id(), "人" + std::to_string(i)));
  // The photos are written before the draft is stored, so each listed person has the file its id
  // points to.
  for (const json& person : three)
    write_file(folder() / ("person-" + person["id"].get<std::string>() + ".jpg"));
  store_people(three);
  core.platform.picked_files = {good_photo("1.jpg"), good_photo("2.jpg"), good_photo("3.jpg")};
  // Three of five places are taken, which leaves 2; the three picked photos are refused together
  // and are not cut down to the two that would fit.
  expect_error(select_people(), "人物参考图最多 5 张，本次还可添加 2 张", "invalid_image");
  three.push_back(person_json(new_id(), "人3"));
  three.push_back(person_json(new_id(), "人4"));
  store_people(three);
  core.platform.picked_files = {good_photo("1.jpg")};
  // Now 5 - 5 leaves 0, so a single photo is too many. The draft is what counts, since the refused
  // call before this one added nobody to it.
  expect_error(select_people(), "人物参考图最多 5 张，本次还可添加 0 张", "invalid_image");
}

TEST_F(ReplacementPeople, RefusedWhileACloudRunIsPending) {
  struct Case {
    const char* name;
    json task;
    json batch;
    bool allowed;
  };
  const json paused = {{"id", new_id()}, {"segments", json::array()}, {"paused", true}};
  const json running = {{"id", new_id()}, {"segments", json::array()}, {"paused", false}};
  // A finished task, whether completed or failed, does not block, and neither does a paused batch.
  // Queued and running tasks and a batch that is not paused do.
  const Case cases[] = {
      {"completed task", {{"id", new_id()}, {"status", "completed"}}, nullptr, true},
      {"failed task", {{"id", new_id()}, {"status", "failed"}}, nullptr, true},
      {"running task", {{"id", new_id()}, {"status", "running"}}, nullptr, false},
      {"queued task", {{"id", new_id()}, {"status", "queued"}}, nullptr, false},
      {"paused batch", nullptr, paused, true},
      {"running batch", nullptr, running, false},
  };
  core.platform.picked_files = {good_photo("a.jpg")};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy, so the task of one case cannot carry over into the next.
    json stored = draft;
    stored["task"] = c.task;
    // A case without a batch leaves the key as the draft has it, while a missing task is stored as
    // an explicit null.
    if (!c.batch.is_null())
      stored["batch"] = c.batch;
    // The row is written directly, so the state reaches the command exactly as the case describes
    // it.
    rows.set(project, "replacement_draft = ?", dump_json(stored));
    const app::Outcome outcome = select_people();
    if (c.allowed)
      EXPECT_EQ(value_of(outcome).size(), 1u);
    else
      expect_error(outcome, "请等待当前生成任务结束", "error");
  }
  // A submission blocks as well, even though this draft was given neither a running task nor a
  // batch.
  json submitted = draft;
  submitted["submission"] = {{"id", new_id()}, {"duration", 10}, {"price", 200}};
  rows.set(project, "replacement_draft = ?", dump_json(submitted));
  expect_error(select_people(), "请等待当前生成任务结束", "error");
}

TEST_F(ReplacementPeople, AllOrNothing) {
  const std::size_t before = person_files();
  // The bad file stands between two good ones, so the call has to leave nothing of the photo
  // before it and must not go on to keep the one after it. The message starts with the name of the
  // file at fault.
  core.platform.picked_files = {good_photo("一.jpg"), photo("二.png", "not a picture"),
                                good_photo("三.jpg")};
  expect_error(select_people(), "二.png：请提供有效的 JPEG、PNG、WebP、BMP、TIFF 或 GIF 图片",
               "invalid_image");
  EXPECT_EQ(person_files(), before);

  // The sides give 300 / 750 = 0.4 exactly, and the lower bound is exclusive.
  core.platform.picked_files = {good_photo("一.jpg"), photo("细长.jpg", jpeg(gradient(300, 750)))};
  expect_error(select_people(), "细长.jpg：人物参考图的宽高比需大于 0.4 且小于 2.5",
               "invalid_image");
  core.platform.picked_files = {photos / "不存在.jpg"};
  expect_error(select_people(), "不存在.jpg：无法读取图片，请重新选择", "invalid_image");
  EXPECT_EQ(person_files(), before);

  // A clip folder that cannot take the files leaves nothing either.
  fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec);
  core.platform.picked_files = {good_photo("一.jpg")};
  const app::Outcome refused = select_people();
  // The permissions are restored before the outcome is checked, because a failing check must not
  // leave a folder that cannot be written to.
  fs::permissions(folder(), fs::perms::owner_all);
  // Root may write in spite of the permission bits, so the refusal can be expected for other users
  // alone.
  if (::geteuid() != 0) {
    expect_error(refused, "无法读写视频换人素材，请检查可用磁盘空间和目录权限", "error");
    EXPECT_EQ(person_files(), before);
  }
}

TEST_F(ReplacementPeople, DraftChecksPass) {
  // The text is valid JSON but an array, not an object. The empty list of characters takes the
  // call past the dialog and straight to the checks of the draft.
  rows.set(project, "replacement_draft = ?", std::string("[]"));
  expect_error(select_people(std::vector<std::string>{}), "视频换人项目的数据无法读取", "error");
  json lost = draft;
  // The new id names a clip that has no folder on disk, which the command reports as a lost video
  // and not as an unreadable draft.
  lost["clip"]["id"] = new_id();
  rows.set(project, "replacement_draft = ?", dump_json(lost));
  expect_error(select_people(std::vector<std::string>{}), "本地参考视频已丢失，请重新选择",
               "not_found");
}

}  // namespace
}  // namespace kivo::testkit
