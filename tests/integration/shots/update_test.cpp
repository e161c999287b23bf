/*
 * Runs update_shot on a test workspace and reads the shots and shot_characters rows back with
 * plain SQL, so that what was stored is checked as well as the ShotOut returned. Refused edits mix
 * a bad value with a good one and then look at the good one's column, which shows that an edit is
 * written whole or not at all. The act tests place other shots around the edited one, since titles
 * and character limits reach beyond a single row. The last test sends JSON through the command
 * layer, where null and absent are first told apart.
 */
#include <gtest/gtest.h>

#include <functional>

#include "services/shots/update.hpp"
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

class UpdateShot : public ::testing::Test {
 protected:
  // Has to stay the first member: workspace, pool and the row helpers are initialised from it in
  // declaration order and destroyed before it.
  TestWorkspace test;
  Workspace workspace = testkit::workspace_of(test);
  db::Pool& pool = test.pool();
  ProjectRows rows{pool};
  CharacterRows characters{pool};

  // Reads one column as stored, with SQL NULL as nullopt. The column name is joined into the
  // statement because a placeholder can only stand for a value, so pass literal column names only.
  // The shot must exist.
  std::optional<std::string> column(const std::string& shot, const std::string& name) {
    auto conn = pool.acquire();
    auto stmt = conn->prepare("SELECT " + name + " FROM shots WHERE id = ?");
    stmt.bind_all(shot);
    stmt.step();
    return stmt.row().optional_text_at(0);
  }
  // Gives a set, so comparisons don't depend on the order in which the characters were bound. A
  // shot without characters gives an empty set.
  std::set<std::string> bound(const std::string& shot) {
    std::set<std::string> ids;
    auto conn = pool.acquire();
    auto stmt = conn->prepare("SELECT character_id FROM shot_characters WHERE shot_id = ?");
    stmt.bind_all(shot);
    while (stmt.step())
      ids.insert(*stmt.row().optional_text_at(0));
    return ids;
  }
  // A video shot of act 3 with every text field set to "old".
  std::string full_shot(const std::string& project, int index = 0) {
    const std::string shot = rows.shot(project, index, 3);
    // The timestamp lies far in the past, so a test can tell that an update touched the row
    // without waiting for the clock to move.
    pool.execute(
        "UPDATE shots SET content = 'old', prompt = 'old', style_hint = 'old', shot_size = 'old', "
        "camera = 'old', audio = 'old', act_title = 'old', act_scene = 'old', act_mood = 'old', "
        "updated_at = '2000-01-01T00:00:00Z' WHERE id = ?",
        shot);
    return shot;
  }
};

// The ways a field can arrive in a request body; blank means present but made of whitespace only.
enum class State { absent, null, blank, value };

// Sets one field of the body as the command would read it: for content and act_title null
// means the same as absent.
void set_field(ShotUpdate& body, const std::string& field, State state) {
  // A default Field is absent, which differs from one holding null. The blank text includes the
  // ideographic space U+3000, so trimming that knows only ASCII spaces would leave something
  // behind. The value has a space on both sides, so the stored text shows whether it was trimmed.
  const auto text = [&]() -> Field<std::string> {
    switch (state) {
      case State::absent:
        return {};
      case State::null:
        return Field<std::string>::null();
      case State::blank:
        return Field<std::string>("  \u3000");
      case State::value:
        return Field<std::string>(" 新 ");
    }
    return {};
  }();
  // The two plain optionals have no room for null, so value_or_none folds it into absent. A name
  // missing from this chain would leave the body empty, so a new field needs a branch here before
  // it goes into the table below.
  if (field == "content")
    body.content = text.value_or_none();
  else if (field == "act_title")
    body.act_title = text.value_or_none();
  else if (field == "prompt")
    body.prompt = text;
  else if (field == "style_hint")
    body.style_hint = text;
  else if (field == "shot_size")
    body.shot_size = text;
  else if (field == "camera")
    body.camera = text;
  else if (field == "audio")
    body.audio = text;
  else if (field == "act_scene")
    body.act_scene = text;
  else if (field == "act_mood")
    body.act_mood = text;
}

// Nine fields in four states make 36 updates, each of a single field.
TEST_F(UpdateShot, EachFieldKindTreatsAbsentNullBlankAndValueItsOwnWay) {
  // Holds, for a group of fields with the same rules, the column value expected after each state;
  // nullopt stands for SQL NULL.
  struct Kind {
    std::vector<std::string> fields;
    std::optional<std::string> absent, null, blank, value;
  };
  const std::optional<std::string> old = "old", none;
  const Kind kinds[] = {
      // verbatim, null keeps
      {{"content"}, old, old, "  \u3000", " 新 "},
      // verbatim, null clears
      {{"prompt", "style_hint"}, old, none, "  \u3000", " 新 "},
      // trimmed, blank and null clear
      {{"shot_size", "camera", "audio", "act_scene", "act_mood"}, old, none, none, "新"},
      // trimmed, blank clears, null keeps
      {{"act_title"}, old, old, none, "新"},
  };
  const std::string project = rows.project("video");
  for (const auto& kind : kinds) {
    for (const auto& field : kind.fields) {
      const std::pair<State, std::optional<std::string>> states[] = {{State::absent, kind.absent},
                                                                     {State::null, kind.null},
                                                                     {State::blank, kind.blank},
                                                                     {State::value, kind.value}};
      for (const auto& [state, expected] : states) {
        // Each case gets a new row with its texts set to "old". These shots share act 3, and an
        // act_title written by one case goes to the whole act, so a reused row could carry an
        // earlier result.
        const std::string shot = full_shot(project);
        ShotUpdate body;
        set_field(body, field, state);
        const ShotOut out = update_shot(workspace, shot, body);
        EXPECT_EQ(column(shot, field), expected) << field << " state " << static_cast<int>(state);
        // Holds for the absent state too: a body that changes no text still moves updated_at.
        EXPECT_NE(out.updated_at, "2000-01-01T00:00:00Z") << field;
        // content serves as the control: editing another field must leave it at "old".
        EXPECT_EQ(column(shot, "content"), field == "content" ? expected : old) << field;
      }
    }
  }
}

TEST_F(UpdateShot, ActTitleGoesToTheWholeActAndActSceneToTheShotOnly) {
  const std::string project = rows.project("video");
  const std::string edited = full_shot(project, 0);
  const std::string same_act = full_shot(project, 1);
  const std::string other_act = rows.shot(project, 2, 4);
  // Shots made without an act number; there are two, to see whether they count as one act.
  const std::string act_less = rows.shot(project, 3);
  const std::string act_less_too = rows.shot(project, 4);

  ShotUpdate body;
  body.act_title = "  第三幕 ";
  body.act_scene = Field<std::string>("码头");
  update_shot(workspace, edited, body);
  // The title reaches the sibling already trimmed, and its updated_at moves as well, although the
  // edit named a different shot. The scene stays with the edited shot.
  EXPECT_EQ(column(same_act, "act_title"), "第三幕");
  EXPECT_EQ(column(same_act, "act_scene"), "old");
  EXPECT_NE(column(same_act, "updated_at"), "2000-01-01T00:00:00Z");
  EXPECT_EQ(column(other_act, "act_title"), std::nullopt);

  // Having no act is not an act in common: the title stays on the one shot, and the other act-less
  // shot keeps NULL.
  ShotUpdate title_only;
  title_only.act_title = "单镜";
  update_shot(workspace, act_less, title_only);
  EXPECT_EQ(column(act_less, "act_title"), "单镜");
  EXPECT_EQ(column(act_less_too, "act_title"), std::nullopt);
}

TEST_F(UpdateShot, StyleIdIsCheckedUnlessItClears) {
  const std::string project = rows.project("comic");
  const std::string shot = full_shot(project);
  const std::string style = rows.style("水墨", "ink");
  const std::string archived = rows.style("旧", "old", "archived");

  ShotUpdate set;
  set.style_id = Field<std::string>(style);
  EXPECT_EQ(update_shot(workspace, shot, set).style_name, "水墨");
  // An empty id is not a way to clear the style. It is refused just like the archived one;
  // clearing takes null.
  for (const std::string& bad : {std::string(), archived}) {
    ShotUpdate refused;
    refused.style_id = Field<std::string>(bad);
    // Valid in itself, so finding "old" afterwards proves that the refused style stopped the whole
    // edit.
    refused.content = "不应写入";
    testkit::expect_app_error([&] { update_shot(workspace, shot, refused); }, "画风不存在",
                              "invalid_style");
  }
  EXPECT_EQ(column(shot, "content"), "old");
  ShotUpdate clear;
  clear.style_id = Field<std::string>::null();
  EXPECT_EQ(update_shot(workspace, shot, clear).style_id, std::nullopt);
}

TEST_F(UpdateShot, CharacterRulesDependOnTheProjectType) {
  const std::string comic_shot = full_shot(rows.project("comic"));
  const std::string video_shot = full_shot(rows.project("video"));
  const std::string person = characters.character("人");
  const std::string item = characters.character("物", std::nullopt, "product");
  const std::string archived = characters.character("旧", std::nullopt, "person", "archived");

  // The default content is a marker for edits that must fail; if it turns up in the column, a
  // refused edit was partly written.
  const auto with = [](std::vector<std::string> ids, std::string content = "不应写入") {
    ShotUpdate body;
    body.character_ids = std::move(ids);
    body.content = std::move(content);
    return body;
  };
  // In a comic, one product spoils the list even beside a valid person. An archived character and
  // an id that belongs to no character get the same answer.
  for (const auto& ids : {std::vector{person, item}, std::vector{archived}, std::vector{new_id()}})
    testkit::expect_app_error([&] { update_shot(workspace, comic_shot, with(ids)); },
                              "包含无效角色", "invalid_character");
  EXPECT_EQ(column(comic_shot, "content"), "old");

  // The same person and product pair that the comic refused is accepted for a video shot.
  EXPECT_EQ(update_shot(workspace, video_shot, with({item, person}, "已写入")).character_ids.size(),
            2u);
  EXPECT_EQ(bound(video_shot), (std::set{person, item}));

  try {
    // A repeated id is not filtered out beforehand. It fails on the table's UNIQUE constraint, and
    // the database message is passed on behind the prefix.
    update_shot(workspace, video_shot, with({person, person}));
    ADD_FAILURE() << "a repeated id was bound";
  } catch (const AppError& e) {
    EXPECT_TRUE(e.message().starts_with("绑定角色失败: ")) << e.message();
    EXPECT_NE(e.message().find("UNIQUE"), std::string::npos) << e.message();
  }
  // The insert failed midway through replacing the list, yet the earlier pair and content are
  // still there, so the removal of old bindings is undone together with the rest.
  EXPECT_EQ(bound(video_shot), (std::set{person, item}));
  EXPECT_EQ(column(video_shot, "content"), "已写入");

  // An empty list is a present value: it removes the bindings.
  EXPECT_TRUE(update_shot(workspace, video_shot, with({})).characters.empty());
}

TEST_F(UpdateShot, UnknownShotIsNotFound) {
  testkit::expect_app_error([&] { update_shot(workspace, new_id(), {}); }, "分镜不存在",
                            "not_found");
}

// Act limits: a table of acts before the edit and the characters the edited shot gets.
TEST_F(UpdateShot, ActLimitsCountOnlyAdditionsAndCheckVoicesFirst) {
  const std::string five = "本幕最多选择 5 个角色";
  const std::string two = "本幕最多选择 2 个已绑定音色的角色";
  struct Case {
    std::string name;
    int voiced_elsewhere, plain_elsewhere;  // on the other shot of the act
    int voiced_added, plain_added;          // new characters for the edited shot
    bool rebind_existing;                   // also bind one of the act's characters again
    std::string error;
  };
  // With five plain characters elsewhere, a new one makes six and is refused, while binding one of
  // the five again leaves five. Two voiced plus one voiced makes three, too many although the
  // total is only three. Two voiced, two plain and one more plain make exactly five and pass.
  // Three voiced and four plain exceed both limits, but rebinding one of them adds nothing and
  // passes.
  const Case cases[] = {
      {"sixth character", 0, 5, 0, 1, false, five},
      {"one of the five on another shot", 0, 5, 0, 0, true, ""},
      {"third voiced under five", 2, 0, 1, 0, false, two},
      {"unvoiced beside two voiced", 2, 2, 0, 1, false, ""},
      {"both limits: voiced reported", 2, 3, 1, 0, false, two},
      {"over the limit already, nothing added", 3, 4, 0, 0, true, ""},
  };
  for (const auto& c : cases) {
    // A project for each case keeps its act apart from those of the other cases.
    const std::string project = rows.project("video");
    const std::string other = rows.shot(project, 0, 1);
    const std::string edited = rows.shot(project, 1, 1);
    std::vector<std::string> act_characters;
    // Voiced characters come first, so front() below is a voiced one whenever the case has any; in
    // the case already over the limit, that is the character bound again.
    for (int i = 0; i < c.voiced_elsewhere + c.plain_elsewhere; ++i) {
      const std::string name = c.name + std::to_string(i);
      act_characters.push_back(i < c.voiced_elsewhere ? characters.voiced(name)
                                                      : characters.character(name));
      characters.bind(other, act_characters.back());
    }
    ShotUpdate body;
    // Makes the list present even when nothing is pushed.
    body.character_ids.emplace();
    for (int i = 0; i < c.voiced_added + c.plain_added; ++i) {
      const std::string name = c.name + "+" + std::to_string(i);
      body.character_ids->push_back(i < c.voiced_added ? characters.voiced(name)
                                                       : characters.character(name));
    }
    if (c.rebind_existing)
      body.character_ids->push_back(act_characters.front());
    // Travels with the characters, so a refusal must leave both the bindings and the prompt
    // unwritten.
    body.prompt = Field<std::string>("新提示");
    if (c.error.empty()) {
      EXPECT_NO_THROW(update_shot(workspace, edited, body)) << c.name;
      EXPECT_EQ(column(edited, "prompt"), "新提示") << c.name;
    } else {
      testkit::expect_app_error([&] { update_shot(workspace, edited, body); }, c.error,
                                "invalid_character");
      EXPECT_TRUE(bound(edited).empty()) << c.name;
      EXPECT_EQ(column(edited, "prompt"), std::nullopt) << c.name;
    }
  }
}

// Without acts, the shots at indexes 0 to 4 form one group and those at 5 to 9 the next, each
// under the limits of an act.
TEST_F(UpdateShot, ActLessShotsAreLimitedByTheirRunOfFive) {
  const std::string project = rows.project("video");
  std::vector<std::string> shots;
  for (int i = 0; i < 10; ++i)
    shots.push_back(rows.shot(project, i));
  for (int i = 0; i < 5; ++i)
    characters.bind(shots[i], characters.character("前" + std::to_string(i)));
  // Starts at 6, so shots[5] has no character yet and its run holds four.
  for (int i = 6; i < 10; ++i)
    characters.bind(shots[i], characters.character("后" + std::to_string(i)));

  ShotUpdate body;
  body.character_ids = {characters.character("新")};
  EXPECT_NO_THROW(update_shot(workspace, shots[5], body));  // joins 7th to 10th: five
  // Two on this shot and four on the rest of the run make six. shots[0] fails by the same sum: its
  // own character is replaced, but its four neighbours keep theirs.
  body.character_ids = {characters.character("新"), characters.character("再")};
  testkit::expect_app_error([&] { update_shot(workspace, shots[5], body); },
                            "本幕最多选择 5 个角色", "invalid_character");
  testkit::expect_app_error([&] { update_shot(workspace, shots[0], body); },
                            "本幕最多选择 5 个角色", "invalid_character");

  // Seven voiced characters would break both limits in a video; a comic shot takes them.
  const std::string comic = rows.project("comic");
  const std::string comic_shot = rows.shot(comic, 0);
  ShotUpdate many;
  many.character_ids.emplace();
  for (int i = 0; i < 7; ++i)
    many.character_ids->push_back(characters.voiced("漫" + std::to_string(i)));
  EXPECT_NO_THROW(update_shot(workspace, comic_shot, many));
}

TEST(UpdateShotCommand, NullKeepsTextAndActTitleButClearsFilmFields) {
  testkit::CommandHarness core;
  const auto session = core.open_account();
  const ojson project = testkit::value_of(
      core.call(session, "create_project", {{"body", {{"name", "片子"}, {"type", "video"}}}}));
  const ojson shot = testkit::value_of(core.call(
      session, "add_shot", {{"projectId", project["id"]}, {"body", {{"content", "原文"}}}}));
  testkit::value_of(
      core.call(session, "update_shot",
                {{"shotId", shot["id"]},
                 {"body", {{"camera", "推"}, {"act_title", "幕"}, {"prompt", "p"}}}}));
  // prompt is left out here while the other three are null, so one call shows absent and null side
  // by side.
  const ojson out = testkit::value_of(
      core.call(session, "update_shot",
                {{"shotId", shot["id"]},
                 {"body", {{"content", nullptr}, {"act_title", nullptr}, {"camera", nullptr}}}}));
  EXPECT_EQ(out["content"], "原文");
  EXPECT_EQ(out["act_title"], "幕");
  EXPECT_TRUE(out["camera"].is_null());
  EXPECT_EQ(out["prompt"], "p");

  // A string where a list belongs comes back as a refusal outcome of the call.
  const auto malformed = core.call(session, "update_shot",
                                   {{"shotId", shot["id"]}, {"body", {{"character_ids", "甲"}}}});
  EXPECT_EQ(malformed.kind, app::Outcome::Kind::refusal);
}

}  // namespace
}  // namespace kivo::shots
