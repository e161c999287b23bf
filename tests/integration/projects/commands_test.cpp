/*
 * Drives the project commands through the command harness and checks both their answers and the
 * rows left in the database. The fixture opens one account; create, update and get go through
 * core.call, while pool() and rows reach the same workspace directly to prepare states or read
 * columns that the view hides. The tests tell apart a value, an error with message and code, and a
 * refusal for arguments of the wrong shape. The update tables create a new project per case, so
 * one case cannot alter the project of the next.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "db/models/project.hpp"
#include "support/ids.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/eventually.hpp"
#include "testkit/project_rows.hpp"

namespace kivo::testkit {
namespace {

using Kind = app::Outcome::Kind;

// Order counts here: the list is compared as a vector with the keys in the order the answer holds
// them, so a key that is added, dropped or moved fails the tests.
constexpr const char* kProjectKeys[] = {"id",
                                        "name",
                                        "script",
                                        "status",
                                        "style_id",
                                        "style_name",
                                        "narrator_voice_id",
                                        "aspect_ratio",
                                        "type",
                                        "shot_count",
                                        "cover_storage_key",
                                        "created_at",
                                        "updated_at"};

std::vector<std::string> keys_of(const ojson& record) {
  std::vector<std::string> keys;
  for (const auto& item : record.items())
    keys.push_back(item.key());
  return keys;
}

// Counts pieces, not bytes: repeat("字", 5000) gives 5000 characters in 15000 bytes of UTF-8, which
// lets the limit cases show that characters are counted.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += piece;
  return out;
}

ojson error_of(const app::Outcome& outcome) {
  EXPECT_EQ(outcome.kind, Kind::error) << outcome.envelope().dump();
  return outcome.error;
}

class ProjectCommands : public ::testing::Test {
 protected:
  const db::Pool& pool() { return *core.state().workspace(*Uuid::parse(session.id))->pool; }
  ojson create(const json& body) {
    return value_of(core.call(session, "create_project", {{"body", body}}));
  }
  app::Outcome update(const std::string& id, const json& body) {
    return core.call(session, "update_project", {{"projectId", id}, {"body", body}});
  }
  ojson get(const std::string& id) {
    return value_of(core.call(session, "get_project", {{"projectId", id}}));
  }

  // Declaration order matters: session is opened through core, and rows calls pool(), which needs
  // both of them already built.
  CommandHarness core;
  Session session = core.open_account();
  ProjectRows rows{pool()};
};

TEST_F(ProjectCommands, TypeAndAspectRatioOfANewProject) {
  struct Case {
    std::string name;
    json body;
    std::string type, aspect_ratio;
  };
  const Case cases[] = {
      {"capital letter is no type", {{"name", "A"}, {"type", "Video"}}, "comic", "1:1"},
      {"leading space is no type", {{"name", "A"}, {"type", " video"}}, "comic", "1:1"},
      {"null type", {{"name", "A"}, {"type", nullptr}}, "comic", "1:1"},
      {"absent type", {{"name", "A"}}, "comic", "1:1"},
      {"video, ratio trimmed",
       {{"name", "A"}, {"type", "video"}, {"aspect_ratio", " 16:9\u3000"}},
       "video",
       "16:9"},
      {"unknown ratio",
       {{"name", "A"}, {"type", "video"}, {"aspect_ratio", "5:4"}},
       "video",
       "1:1"},
      {"null ratio", {{"name", "A"}, {"type", "comic"}, {"aspect_ratio", nullptr}}, "comic", "1:1"},
      {"image", {{"name", "A"}, {"type", "image"}, {"aspect_ratio", "21:9"}}, "image", "21:9"},
      {"replacement",
       {{"name", "A"}, {"type", "replacement"}, {"aspect_ratio", "9:16"}},
       "replacement",
       "9:16"},
      {"array form", json::array({"A", "脚本", "video", "3:4"}), "video", "3:4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ojson created = create(c.body);
    EXPECT_EQ(created["type"], c.type);
    EXPECT_EQ(created["aspect_ratio"], c.aspect_ratio);
    EXPECT_EQ(get(created["id"])["type"], c.type);
  }
}

TEST_F(ProjectCommands, ScriptAndNameLimitsOnCreate) {
  // The message carries the actual length, so the cases that expect this text must use exactly
  // 5001 characters.
  const std::string too_long_script = "脚本最多支持 5000 字，当前 5001 字，请精简后再试";
  struct Case {
    std::string name;
    std::string type, project_name, script;
    std::optional<std::string> error;
  };
  // Each limit is tried at its edge: a script passes at 5000 and fails at 5001, an image prompt
  // passes at 8000 and fails at 8001. The image of 6000 shows that the script limit does not apply
  // to it. A blank name is an error for an image project, while a comic keeps it unchanged.
  const Case cases[] = {
      {"script of 5000 characters", "comic", "A", repeat("字", 5000), std::nullopt},
      {"script of 5001 characters", "comic", "A", repeat("字", 5001), too_long_script},
      {"video script of 5001", "video", "A", repeat("a", 5001), too_long_script},
      {"replacement script of 5001", "replacement", "A", repeat("字", 5001), too_long_script},
      {"image prompt of 8000", "image", "A", repeat("图", 8000), std::nullopt},
      {"image prompt of 8001", "image", "A", repeat("图", 8001), "生图指令最多支持 8000 字"},
      {"image prompt over the script limit", "image", "A", repeat("图", 6000), std::nullopt},
      {"image with a blank name", "image", " \u3000 ", "", "请填写项目名称"},
      {"comic with an empty name", "comic", "", "", std::nullopt},
      {"comic with a blank name", "comic", "   ", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome =
        core.call(session, "create_project",
                  {{"body", {{"name", c.project_name}, {"type", c.type}, {"script", c.script}}}});
    if (c.error) {
      EXPECT_EQ(error_of(outcome), (ojson{{"message", *c.error}, {"code", "error"}}));
    } else {
      const ojson created = value_of(outcome);
      EXPECT_EQ(created["name"], c.project_name);
      EXPECT_EQ(created["script"], c.script);
    }
  }
  const auto listed = value_of(core.call(session, "list_projects"));
  // Five cases expect no error, so a count of five also proves that the failed creates left no
  // project behind.
  EXPECT_EQ(listed.size(), 5u);
}

TEST_F(ProjectCommands, NewProjectAnswer) {
  const ojson created = create({{"name", "第一部"}, {"script", nullptr}, {"type", "video"}});
  EXPECT_EQ(keys_of(created),
            std::vector<std::string>(std::begin(kProjectKeys), std::end(kProjectKeys)));
  EXPECT_EQ(created["status"], "draft");
  EXPECT_EQ(created["script"], "");
  EXPECT_EQ(created["shot_count"], 0);
  for (const char* key : {"style_id", "style_name", "narrator_voice_id", "cover_storage_key"})
    EXPECT_TRUE(created[key].is_null()) << key;
  EXPECT_TRUE(Uuid::parse(created["id"].get<std::string>()));
  EXPECT_EQ(created["id"], Uuid::parse(created["id"].get<std::string>())->hyphenated());
  EXPECT_EQ(get(created["id"]), created);
}

TEST_F(ProjectCommands, MalformedArgumentsAreRefusedWithoutACode) {
  // The name is required and must be a string: missing, null and numeric names are refused, and so
  // is a numeric type, although a null type is accepted on create.
  const json bodies[] = {
      json::object(), {{"name", nullptr}}, {{"name", 5}}, {{"name", "A"}, {"type", 1}}};
  for (const auto& body : bodies) {
    SCOPED_TRACE(body.dump());
    EXPECT_EQ(core.call(session, "create_project", {{"body", body}}).kind, Kind::refusal);
  }
  EXPECT_EQ(core.call(session, "create_project").kind, Kind::refusal);
  EXPECT_EQ(core.call(session, "get_project", {{"projectId", 7}}).kind, Kind::refusal);
  // No project has the id x, yet the answer is a refusal and not not_found: the argument types are
  // checked before the project is looked up.
  EXPECT_EQ(update("x", {{"style_id", 3}}).kind, Kind::refusal);
  EXPECT_EQ(value_of(core.call(session, "list_projects")), ojson::array());
}

TEST_F(ProjectCommands, UnknownProject) {
  const ojson not_found{{"message", "项目不存在"}, {"code", "not_found"}};
  EXPECT_EQ(error_of(core.call(session, "get_project", {{"projectId", new_id()}})), not_found);
  EXPECT_EQ(error_of(update(new_id(), json::object())), not_found);
}

TEST_F(ProjectCommands, UpdateFieldStates) {
  const std::string style = rows.style("水彩", "watercolor");
  const std::string other_style = rows.style("油画", "oil");
  struct Case {
    std::string name;
    json body;
    // Columns expected after the update, compared with the view.
    std::vector<std::pair<std::string, json>> expected;
  };
  // For name, script, status and ratio, null means the same as absent: keep the value. For the
  // voice the two differ: null clears it and absent keeps it. Values are stored as sent, so 5:4
  // stays here although create would turn it into 1:1. Array bodies run name, script, status,
  // aspect_ratio, style_id, narrator_voice_id; the four-item array stops before the voice and
  // keeps it, the six-item one ends in null and clears it.
  const Case cases[] = {
      {"empty body keeps everything",
       json::object(),
       {{"name", "原名"}, {"narrator_voice_id", "voice-1"}, {"style_id", style}}},
      {"null name, status and ratio keep them",
       {{"name", nullptr}, {"script", nullptr}, {"status", nullptr}, {"aspect_ratio", nullptr}},
       {{"name", "原名"}, {"script", "原脚本"}, {"aspect_ratio", "16:9"}}},
      {"empty name is stored", {{"name", ""}}, {{"name", ""}}},
      {"name stored untrimmed", {{"name", "  新名 "}}, {{"name", "  新名 "}}},
      {"ratio stored as given", {{"aspect_ratio", "5:4"}}, {{"aspect_ratio", "5:4"}}},
      {"null voice clears it", {{"narrator_voice_id", nullptr}}, {{"narrator_voice_id", nullptr}}},
      {"absent voice keeps it", {{"name", "B"}}, {{"narrator_voice_id", "voice-1"}}},
      {"voice stored unchecked", {{"narrator_voice_id", " v2 "}}, {{"narrator_voice_id", " v2 "}}},
      {"style changed",
       {{"style_id", other_style}},
       {{"style_id", other_style}, {"style_name", "油画"}}},
      {"array form",
       json::array({"C", nullptr, nullptr, "4:3"}),
       {{"name", "C"}, {"aspect_ratio", "4:3"}, {"narrator_voice_id", "voice-1"}}},
      {"array form with voice null",
       json::array({nullptr, nullptr, nullptr, nullptr, other_style, nullptr}),
       {{"name", "原名"}, {"style_id", other_style}, {"narrator_voice_id", nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ojson created =
        create({{"name", "原名"}, {"script", "原脚本"}, {"aspect_ratio", "16:9"}});
    const std::string id = created["id"];
    // Voice and style are written straight to the row so that each case starts with both set and
    // can show whether they were kept, cleared or replaced.
    pool().execute("UPDATE projects SET narrator_voice_id = 'voice-1', style_id = ? WHERE id = ?",
                   style, id);
    const ojson updated = value_of(update(id, c.body));
    for (const auto& [key, value] : c.expected)
      EXPECT_EQ(updated[key].dump(), value.dump()) << key;
    EXPECT_EQ(get(id), updated);
  }
}

TEST_F(ProjectCommands, StatusIsStoredButShownOnlyForReplacement) {
  for (const std::string type : {"comic", "replacement"}) {
    SCOPED_TRACE(type);
    const std::string id = create({{"name", "A"}, {"type", type}})["id"];
    const ojson updated = value_of(update(id, {{"status", "完成了"}}));
    // The update succeeds for both types, but a comic goes on showing draft while its column
    // already holds the new text; the direct query below is what reveals it.
    EXPECT_EQ(updated["status"], type == "replacement" ? "完成了" : "draft");
    EXPECT_EQ(
        pool().query_one<db::models::Project>("SELECT * FROM projects WHERE id = ?", id)->status,
        "完成了");
  }
}

TEST_F(ProjectCommands, EmptyUpdateMovesTheProjectToTheTop) {
  const std::string older = create({{"name", "旧"}})["id"];
  const std::string newer = create({{"name", "新"}})["id"];
  // Fixed past times replace those set by create, so the starting order does not depend on how
  // quickly the two projects were made.
  pool().execute("UPDATE projects SET updated_at = '2020-01-01T00:00:00Z' WHERE id = ?", older);
  pool().execute("UPDATE projects SET updated_at = '2021-01-01T00:00:00Z' WHERE id = ?", newer);
  EXPECT_EQ(value_of(core.call(session, "list_projects"))[0]["id"], newer);
  // An empty body changes no other field checked here but still renews updated_at, which moves the
  // older project ahead of the one dated 2021.
  EXPECT_NE(value_of(update(older, json::object()))["updated_at"], "2020-01-01T00:00:00Z");
  EXPECT_EQ(value_of(core.call(session, "list_projects"))[0]["id"], older);
}

TEST_F(ProjectCommands, RefusedUpdatesChangeNothing) {
  const std::string usable = rows.style("水彩", "watercolor");
  const std::string generating = rows.style("生成中", "p", "generating");
  const std::string blank = rows.style("空白", "   ");
  const std::string too_long = repeat("字", 5001);
  struct Case {
    std::string name;
    std::string type;
    json body;
    std::string message, code;
  };
  // An image project is refused even with an empty body. The script is checked before the style,
  // so a body with both wrong reports the length. A style that is still generating or has a blank
  // prompt is answered like one that does not exist. A null style is an error of its own and does
  // not mean keep.
  const Case cases[] = {
      {"image project, empty body", "image", json::object(), "请在「图片创作」中编辑项目", "error"},
      {"image project, valid name",
       "image",
       {{"name", "新"}},
       "请在「图片创作」中编辑项目",
       "error"},
      {"long script with a new name",
       "comic",
       {{"name", "新"}, {"script", too_long}},
       "脚本最多支持 5000 字，当前 5001 字，请精简后再试",
       "error"},
      {"long script before an unknown style",
       "video",
       {{"script", too_long}, {"style_id", "nope"}},
       "脚本最多支持 5000 字，当前 5001 字，请精简后再试",
       "error"},
      {"null style",
       "comic",
       {{"name", "新"}, {"style_id", nullptr}},
       "请选择画风",
       "invalid_style"},
      {"unknown style",
       "comic",
       {{"name", "新"}, {"style_id", "nope"}},
       "画风不存在",
       "invalid_style"},
      {"generating style", "comic", {{"style_id", generating}}, "画风不存在", "invalid_style"},
      {"blank prompt", "comic", {{"style_id", blank}}, "画风不存在", "invalid_style"},
      {"style id not trimmed",
       "comic",
       {{"style_id", " " + usable}},
       "画风不存在",
       "invalid_style"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = create({{"name", "原名"}, {"type", c.type}})["id"];
    const auto before =
        pool().query_one<db::models::Project>("SELECT * FROM projects WHERE id = ?", id);
    EXPECT_EQ(error_of(update(id, c.body)), (ojson{{"message", c.message}, {"code", c.code}}));
    // The stored project must equal its earlier state, so a valid new name sent along with a bad
    // script or style may not slip through.
    EXPECT_EQ(pool().query_one<db::models::Project>("SELECT * FROM projects WHERE id = ?", id),
              before);
  }
}

TEST_F(ProjectCommands, ListingShowsEveryTypeNewestFirst) {
  const std::string comic = create({{"name", "漫画"}})["id"];
  const std::string image = create({{"name", "图片"}, {"type", "image"}})["id"];
  const std::string replacement = create({{"name", "换人"}, {"type", "replacement"}})["id"];
  // The dates give the order image, replacement, comic, which differs from creation order and from
  // its reverse, so the sort must come from updated_at.
  pool().execute("UPDATE projects SET updated_at = '2020-01-01T00:00:00Z' WHERE id = ?", comic);
  pool().execute("UPDATE projects SET updated_at = '2022-01-01T00:00:00+00:00' WHERE id = ?",
                 image);
  pool().execute("UPDATE projects SET updated_at = '2021-06-01T00:00:00Z' WHERE id = ?",
                 replacement);
  const ojson listed = value_of(core.call(session, "list_projects"));
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["id"], image);
  EXPECT_EQ(listed[1]["id"], replacement);
  EXPECT_EQ(listed[2]["id"], comic);
  for (const auto& view : listed)
    EXPECT_EQ(keys_of(view),
              std::vector<std::string>(std::begin(kProjectKeys), std::end(kProjectKeys)));
}

TEST_F(ProjectCommands, ListingStartsCoversForVideoProjectsWithoutOne) {
  const std::string without = create({{"name", "无封面"}, {"type", "video"}})["id"];
  const std::string with_image = create({{"name", "有图"}, {"type", "video"}})["id"];
  const auto storage = core.state().workspace(*Uuid::parse(session.id))->storage_dir;
  const std::string video = storage_key("mp4");
  make_test_video(storage / video);
  // This project has a finished segment with a real video file but no shot image, so its cover has
  // to come from the video; the other project has a shot image to use directly.
  rows.segment(without, 0, {"s"}, "done", video);
  const std::string image_key = storage_key("png");
  rows.shot_image(rows.shot(with_image, 0), image_key, true);

  ::setenv("FFMPEG_PATH", "/usr/bin/ffmpeg", 1);
  // The listing does not wait for the new cover: the project without one is still shown with null,
  // and the other already shows its shot image.
  const ojson first = value_of(core.call(session, "list_projects"));
  for (const auto& view : first) {
    if (view["id"] == without)
      EXPECT_TRUE(view["cover_storage_key"].is_null());
    else
      EXPECT_EQ(view["cover_storage_key"], image_key);
  }
  // The cover is made in the background, so the test polls for it; FFMPEG_PATH must stay set until
  // it has appeared.
  EXPECT_TRUE(testkit::eventually([&] { return !get(without)["cover_storage_key"].is_null(); }));
  ::unsetenv("FFMPEG_PATH");
  const std::string cover = get(without)["cover_storage_key"];
  EXPECT_TRUE(std::filesystem::exists(storage / cover));
}

}  // namespace
}  // namespace kivo::testkit
