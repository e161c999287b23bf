/*
 * Checks the commands that list, create, update, finalize and delete styles and regenerate their
 * previews, including the exact error wording. A new style is generating, becomes pending once its
 * preview is there, and becomes active when finalized; a failed preview can be made again.
 * Previews are made in the background, so tests either wait for the row to settle or hold the
 * image requests to keep a style generating. Many tests start from a pending style and set single
 * columns directly to reach a state, then compare the command's answer with the row and the files
 * in storage.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "services/storage/media_store.hpp"
#include "services/styles/builtin.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/statement_gate.hpp"
#include "testkit/style_fixture.hpp"

namespace kivo::testkit {
namespace {

using Kind = app::Outcome::Kind;

// The keys of a style answer in their exact order. The updated_at column is not among them, so
// tests read it from the row.
constexpr const char* kStyleKeys[] = {"id",     "name",  "prompt",   "preview_storage_key", "type",
                                      "status", "error", "editable", "created_at"};
// Far enough back that a time written by a command differs from it, even if the command runs
// within the second in which the row was made.
constexpr const char* kLongAgo = "2020-01-01T00:00:00Z";

std::vector<std::string> keys_of(const ojson& record) {
  std::vector<std::string> keys;
  for (const auto& item : record.items())
    keys.push_back(item.key());
  return keys;
}

class StyleCommands : public StyleTest {
 protected:
  ojson listed() { return value_of(call("list_styles")); }
  // The listed styles among these ids, in list order.
  std::vector<std::string> listed_among(const std::vector<std::string>& ids) {
    // Filters out the built-in styles, which are in the same list, and keeps the order of the
    // rest.
    std::vector<std::string> order;
    for (const auto& style : listed()) {
      const std::string id = style["id"];
      if (std::ranges::find(ids, id) != ids.end())
        order.push_back(id);
    }
    return order;
  }
  ojson listed_style(const std::string& id) {
    for (const auto& style : listed())
      if (style["id"] == id)
        return style;
    // A JSON null stands for a style that is not listed.
    return nullptr;
  }
  // Takes the last entry of the list. At its one use no custom style has been made yet, so that
  // entry is a built-in one.
  std::string builtin_id() { return listed().back()["id"]; }
  // Returns the raw outcome, because callers check both accepted and refused styles.
  app::Outcome use_in_project(const std::string& project_id, const std::string& style_id) {
    return call("update_project", {{"projectId", project_id}, {"body", {{"style_id", style_id}}}});
  }
  std::string new_project() {
    return value_of(call("create_project", {{"body", {{"name", "项目"}}}}))["id"];
  }
};

TEST_F(StyleCommands, NewStyleAnswer) {
  // Keeps the preview from being finished, so the style is still generating in both the answer and
  // the list.
  HeldImageRequests held(core.cloud);
  // The spaces and the line break around the values must come back untouched; neither is trimmed.
  const ojson created = create(" 我的 画风 ", "  厚涂\n", session.token);
  EXPECT_EQ(keys_of(created),
            std::vector<std::string>(std::begin(kStyleKeys), std::end(kStyleKeys)));
  const std::string id = created["id"];
  ASSERT_TRUE(Uuid::parse(id));
  // Parsing and writing the id again changes nothing, so it is already in the hyphenated form.
  EXPECT_EQ(id, Uuid::parse(id)->hyphenated());
  EXPECT_EQ(created["name"], " 我的 画风 ");
  EXPECT_EQ(created["prompt"], "  厚涂\n");
  EXPECT_EQ(created["preview_storage_key"], "");
  EXPECT_EQ(created["type"], "custom");
  EXPECT_EQ(created["status"], "generating");
  EXPECT_TRUE(created["error"].is_null());
  EXPECT_EQ(created["editable"], true);
  // Whole seconds in UTC, such as 2020-01-01T00:00:00Z.
  EXPECT_TRUE(std::regex_match(created["created_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  // The list entry must equal the whole answer of the creation, key by key.
  EXPECT_EQ(listed_style(id), created);
}

TEST_F(StyleCommands, BuiltinStylesListReadOnlyInSeedingOrder) {
  // Seeding may straddle a second; with equal times the insertion order decides.
  pool().execute("UPDATE styles SET updated_at = ?, created_at = ? WHERE type = 'system'", kLongAgo,
                 kLongAgo);
  const ojson styles = listed();
  const auto builtins = styles::builtin_styles();
  ASSERT_EQ(styles.size(), builtins.size());
  // Comparing by position checks the order together with the content.
  for (std::size_t i = 0; i < builtins.size(); ++i) {
    SCOPED_TRACE(std::string(builtins[i].name));
    const ojson& style = styles[i];
    EXPECT_EQ(keys_of(style),
              std::vector<std::string>(std::begin(kStyleKeys), std::end(kStyleKeys)));
    EXPECT_EQ(style["name"], builtins[i].name);
    EXPECT_EQ(style["type"], "system");
    EXPECT_EQ(style["status"], "active");
    EXPECT_EQ(style["editable"], false);
    const std::string key = style["preview_storage_key"];
    // The stored key has to be a plain media name and also lead to a file that exists.
    EXPECT_TRUE(storage::is_valid_filename(key));
    EXPECT_TRUE(std::filesystem::exists(storage_dir() / key));
  }
}

TEST_F(StyleCommands, ListOrder) {
  struct Row {
    std::string updated_at, created_at;
  };
  // Inserted in this order; listed as latest edit first, then latest creation, then insertion.
  const Row rows[] = {
      {"2020-01-02T00:00:00Z", "2020-01-01T00:00:00Z"},
      {"2020-01-03T00:00:00Z", "2020-01-01T00:00:00Z"},
      {"2020-01-02T00:00:00Z", "2020-01-02T00:00:00Z"},
      {"2020-01-02T00:00:00Z", "2020-01-02T00:00:00Z"},
  };
  std::vector<std::string> ids;
  for (const auto& r : rows) {
    ids.push_back(pending_style());
    set_column(ids.back(), "updated_at", r.updated_at);
    set_column(ids.back(), "created_at", r.created_at);
  }
  // The second row has the latest edit, 3 January. The others share 2 January, so the creation
  // date puts the third and fourth ahead of the first, and these two keep their insertion order.
  EXPECT_EQ(listed_among(ids), (std::vector<std::string>{ids[1], ids[2], ids[3], ids[0]}));

  // A new preview does not count as an edit: updated_at stays, and with it the place in the list.
  value_of(call("regenerate_style_preview", {{"styleId", ids[3]}}));
  EXPECT_EQ(settled(ids[3]).updated_at, "2020-01-02T00:00:00Z");
  // Even an update with an empty body stamps updated_at, which moves the first row to the front.
  value_of(call("update_style", {{"styleId", ids[0]}, {"body", json::object()}}));
  EXPECT_EQ(listed_among(ids), (std::vector<std::string>{ids[0], ids[1], ids[2], ids[3]}));
}

TEST_F(StyleCommands, CreateNeedsAPromptThatIsNotBlank) {
  // The last prompt mixes a tab with an ideographic and a no-break space, so blank is meant in the
  // Unicode sense and not only for ASCII.
  for (const char* prompt : {"", "   ", "\n\r\n", "\t\u3000\u00a0 "}) {
    SCOPED_TRACE(prompt);
    EXPECT_EQ(error_of(call("create_style", {{"body", {{"name", "名"}, {"prompt", prompt}}}})),
              app_error("请输入画风提示词", "error"));
  }
  EXPECT_EQ(pool().query_one<Count>("SELECT count(*) AS n FROM styles WHERE type = 'custom'")->n,
            0);

  // Only the prompt is required: an empty name is accepted and stored, and a single letter is
  // prompt enough.
  const std::string id = create("", "x")["id"];
  EXPECT_EQ(settled(id).name, "");
}

TEST_F(StyleCommands, MalformedArgumentsAreRefusedBeforeTheWorkspace) {
  struct Case {
    const char* command;
    json arguments;
  };
  // Covers missing keys, null where a string is needed, and wrong types. A token may be left out,
  // but one of the wrong type is refused all the same.
  const Case cases[] = {
      {"create_style", json::object()},
      {"create_style", {{"body", {{"name", "a"}}}}},
      {"create_style", {{"body", {{"prompt", "p"}}}}},
      {"create_style", {{"body", {{"name", nullptr}, {"prompt", "p"}}}}},
      {"create_style", {{"body", {{"name", 1}, {"prompt", "p"}}}}},
      {"create_style", {{"body", "水墨"}}},
      {"create_style", {{"body", {{"name", "a"}, {"prompt", "p"}}}, {"token", 5}}},
      {"update_style", {{"body", json::object()}}},
      {"update_style", {{"styleId", 3}, {"body", json::object()}}},
      {"update_style", {{"styleId", "x"}}},
      {"update_style", {{"styleId", "x"}, {"body", {{"prompt", false}}}}},
      {"delete_style", json::object()},
      {"finalize_style", {{"styleId", "x"}, {"name", 4}}},
      {"regenerate_style_preview", {{"styleId", nullptr}}},
      {"regenerate_style_preview", {{"styleId", "x"}, {"token", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + (" " + c.arguments.dump()));
    // Without a session: the arguments are read first.
    EXPECT_EQ(core.call(c.command, c.arguments).kind, Kind::refusal);
    // The same refusal comes with a session, so it is due to the arguments and not to a closed
    // workspace. It is a kind of its own, apart from the errors that carry a message and a code.
    EXPECT_EQ(call(c.command, c.arguments).kind, Kind::refusal);
  }
}

TEST_F(StyleCommands, ClosedWorkspaceOrForeignLogin) {
  const std::string id = pending_style();
  const json valid_body = {{"name", "a"}, {"prompt", "p"}};
  // A login of a different account. Two cases pair it with this workspace's session, which must
  // not open the workspace to it.
  const std::string foreign = core.sign_in("13900000002");
  struct Case {
    const char* command;
    json arguments;
  };
  const Case cases[] = {
      {"list_styles", json::object()},
      {"create_style", {{"body", valid_body}}},
      {"create_style",
       {{"body", valid_body}, {"token", foreign}, {"workspaceSession", session.id}}},
      {"update_style", {{"styleId", id}, {"body", valid_body}}},
      {"delete_style", {{"styleId", id}}},
      {"finalize_style", {{"styleId", id}}},
      {"regenerate_style_preview", {{"styleId", id}}},
      {"regenerate_style_preview",
       {{"styleId", id}, {"token", foreign}, {"workspaceSession", session.id}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + (" " + c.arguments.dump()));
    // Called on the harness directly, so no session is added to the arguments.
    EXPECT_EQ(error_of(core.call(c.command, c.arguments)),
              app_error("本地工作区已关闭", "cancelled"));
  }
  EXPECT_EQ(row(id).status, "pending");
  EXPECT_EQ(row(id).name, "水墨");
  // The one custom style is the pending one made above, so neither of the create calls left a row.
  EXPECT_EQ(pool().query_one<Count>("SELECT count(*) AS n FROM styles WHERE type = 'custom'")->n,
            1);
}

TEST_F(StyleCommands, UpdateWritesWhatTheBodyGives) {
  struct Case {
    const char* name;
    json body;
    std::string expected_name, expected_prompt;
  };
  // Null means the same as an absent key, but an empty string is a value and clears the prompt,
  // which creating a style would refuse. Keys such as status and type have no effect. An array is
  // read by position: name first, then prompt.
  const Case cases[] = {
      {"name only", {{"name", " 新名 "}}, " 新名 ", "水墨画"},
      {"empty prompt", {{"prompt", ""}}, "水墨", ""},
      {"both", {{"name", "甲"}, {"prompt", " 乙\n"}}, "甲", " 乙\n"},
      {"nulls", {{"name", nullptr}, {"prompt", nullptr}}, "水墨", "水墨画"},
      {"neither", json::object(), "水墨", "水墨画"},
      {"other keys", {{"status", "active"}, {"type", "system"}}, "水墨", "水墨画"},
      {"array form", json::array({"丙", nullptr}), "丙", "水墨画"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = pending_style();
    // Set back first, so that the new stamp can be told from the old.
    set_column(id, "updated_at", kLongAgo);
    const ojson updated = value_of(call("update_style", {{"styleId", id}, {"body", c.body}}));
    EXPECT_EQ(updated["name"], c.expected_name);
    EXPECT_EQ(updated["prompt"], c.expected_prompt);
    EXPECT_EQ(updated["status"], "pending");
    EXPECT_EQ(updated["type"], "custom");
    const auto stored = row(id);
    EXPECT_EQ(stored.name, c.expected_name);
    EXPECT_EQ(stored.prompt, c.expected_prompt);
    // Holds for each case, including those that change neither name nor prompt.
    EXPECT_NE(stored.updated_at, kLongAgo);
  }
}

TEST_F(StyleCommands, BuiltinAndUnknownStylesCannotBeChanged) {
  const std::string builtin = builtin_id();
  const auto before = row(builtin);
  // Besides a built-in and an unknown id, an empty one and one with a trailing space show that ids
  // are matched exactly.
  for (const std::string& id : {builtin, new_id(), std::string(), builtin + " "}) {
    SCOPED_TRACE(id);
    const ojson not_editable = app_error("画风不存在或不可编辑", "not_found");
    EXPECT_EQ(error_of(call("update_style", {{"styleId", id}, {"body", {{"name", "改"}}}})),
              not_editable);
    EXPECT_EQ(error_of(call("finalize_style", {{"styleId", id}, {"name", "改"}})), not_editable);
    EXPECT_EQ(error_of(call("regenerate_style_preview", {{"styleId", id}})), not_editable);
    // Deleting has its own wording; the code is the same as for the other commands.
    EXPECT_EQ(error_of(call("delete_style", {{"styleId", id}})),
              app_error("画风不存在或不可删除", "not_found"));
  }
  // The whole row is compared, so a partial write to the built-in style would show.
  EXPECT_EQ(row(builtin), before);
}

TEST_F(StyleCommands, DeleteLeavesUsersOfTheStyleWithout) {
  // Has to be active, because a project accepts no other style.
  const std::string id = active_style();
  const std::string project = new_project();
  value_of(use_in_project(project, id));
  // Read before the deletion, which takes the row and with it the name of the file.
  const std::string key = row(id).preview_storage_key;

  EXPECT_TRUE(value_of(call("delete_style", {{"styleId", id}})).is_null());
  EXPECT_FALSE(exists(id));
  EXPECT_TRUE(listed_style(id).is_null());
  EXPECT_FALSE(std::filesystem::exists(storage_dir() / key)) << "the preview goes with its row";
  // The project survives and merely loses its reference to the style.
  EXPECT_TRUE(value_of(call("get_project", {{"projectId", project}}))["style_id"].is_null());
  EXPECT_EQ(error_of(use_in_project(project, id)), app_error("画风不存在", "invalid_style"));
  // A second deletion is answered as for an unknown style and does not count as success.
  EXPECT_EQ(error_of(call("delete_style", {{"styleId", id}})),
            app_error("画风不存在或不可删除", "not_found"));
}

TEST_F(StyleCommands, FinalizeKeepsOrReplacesTheName) {
  struct Case {
    const char* name;
    json arguments;
    std::string expected_name;
  };
  // A name made only of white space, the ideographic space included, counts as no name and keeps
  // the old one. A real name is stored with its surrounding spaces.
  const Case cases[] = {
      {"no name", json::object(), "水墨"},
      {"null name", {{"name", nullptr}}, "水墨"},
      {"empty name", {{"name", ""}}, "水墨"},
      {"spaces only", {{"name", "   "}}, "水墨"},
      {"other white space", {{"name", "\u3000\n\t"}}, "水墨"},
      {"spaces around", {{"name", " 新名 "}}, " 新名 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = pending_style();
    set_column(id, "updated_at", kLongAgo);
    json arguments = c.arguments;
    // Each case makes its own style, so the id can only be added inside the loop, to a copy of the
    // arguments.
    arguments["styleId"] = id;
    const ojson saved = value_of(call("finalize_style", arguments));
    EXPECT_EQ(saved["status"], "active");
    EXPECT_EQ(saved["name"], c.expected_name);
    EXPECT_TRUE(saved["error"].is_null());
    EXPECT_EQ(row(id).name, c.expected_name);
    EXPECT_NE(row(id).updated_at, kLongAgo);
  }
}

TEST_F(StyleCommands, FinalizeOnlyAPendingStyle) {
  for (const char* status : {"active", "failed", "generating"}) {
    SCOPED_TRACE(status);
    const std::string id = pending_style();
    set_column(id, "status", status);
    EXPECT_EQ(error_of(call("finalize_style", {{"styleId", id}})),
              app_error("仅待保存的画风可执行保存", "invalid_style"));
    EXPECT_EQ(row(id).status, status);
    // Returns the row to a settled status, so that none is left marked as generating.
    set_column(id, "status", "pending");
  }
}

TEST_F(StyleCommands, FinalizeNeedsThePreviewFile) {
  const std::string id = pending_style();
  const std::string key = row(id).preview_storage_key;
  // The database is a file that does exist, so the key built from it cannot be refused just for
  // leading nowhere.
  const std::string database = pool().database().filename().string();
  // Keys that name no file, and keys that would name a file outside the media store.
  const std::string keys[] = {
      "",       "abc.png", storage_key("png"), "../" + database, storage_dir().string() + "/" + key,
      key + "/"};
  for (const auto& bad : keys) {
    SCOPED_TRACE(bad);
    set_column(id, "preview_storage_key", bad);
    EXPECT_EQ(error_of(call("finalize_style", {{"styleId", id}})),
              app_error("预览图文件缺失，请重新生成", "invalid_preview"));
    EXPECT_EQ(row(id).status, "pending");
  }
  // Now the key is well formed and only the file is gone, which tests the check for existence by
  // itself.
  set_column(id, "preview_storage_key", key);
  std::filesystem::remove(storage_dir() / key);
  EXPECT_EQ(error_of(call("finalize_style", {{"styleId", id}})),
            app_error("预览图文件缺失，请重新生成", "invalid_preview"));
  EXPECT_EQ(row(id).status, "pending");
}

TEST_F(StyleCommands, RegenerateStartsFromTheStoredState) {
  struct Case {
    const char* from;
    const char* expected;
  };
  // A style already in use stays active with its new preview, while a failed one returns to
  // pending and has to be finalized.
  const Case cases[] = {{"pending", "pending"}, {"failed", "pending"}, {"active", "active"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    const std::string id = pending_style();
    set_column(id, "status", c.from);
    // Filled in beforehand, so that the clearing of the error can be seen.
    set_column(id, "error", "上次失败");
    set_column(id, "updated_at", kLongAgo);
    const auto before = row(id);
    // The placeholder may be stored before the answer is read back, so only the row tells.
    EXPECT_TRUE(value_of(call("regenerate_style_preview", {{"styleId", id}}))["error"].is_null());
    const auto after = settled(id);
    EXPECT_EQ(after.status, c.expected);
    EXPECT_TRUE(storage::is_valid_filename(after.preview_storage_key));
    // The new preview gets a key of its own instead of overwriting the old file.
    EXPECT_NE(after.preview_storage_key, before.preview_storage_key);
    // With an empty key the path below would be the storage directory itself, which exists, and
    // the wait could not succeed.
    ASSERT_FALSE(before.preview_storage_key.empty());
    // The file goes once the row no longer names it, so just after the row changed.
    EXPECT_TRUE(eventually([&] {
      return !std::filesystem::exists(storage_dir() / before.preview_storage_key);
    })) << "the replaced preview goes";
    EXPECT_FALSE(after.error);
    // Making a preview leaves the time of the last edit alone, which also keeps the style's place
    // in the list.
    EXPECT_EQ(after.updated_at, kLongAgo);
  }
}

TEST_F(StyleCommands, RegenerateRefusesAStyleThatIsGenerating) {
  HeldImageRequests held(core.cloud);
  const std::string id = create("水墨", "水墨画", session.token)["id"];
  EXPECT_EQ(error_of(call("regenerate_style_preview", {{"styleId", id}})),
            app_error("该画风正在生成中", "error"));
  // Lets the one held request through, so the creation can still end normally after the refusal.
  held.release(1);
  EXPECT_EQ(settled(id).status, "pending");
  // Only the creation asked for an image; the refused regeneration sent no request.
  EXPECT_EQ(held.arrived(), 1);
}

TEST_F(StyleCommands, RegenerationThatLosesTheRaceStartsNothing) {
  HeldImageRequests held(core.cloud);
  const std::string id = pending_style();
  // Another regeneration takes the style between this one's read and its status change.
  db::Connection other(pool().database());
  StatementGate gate(pool(), "UPDATE styles SET status = 'generating'", [&] {
    other.execute("UPDATE styles SET status = 'generating' WHERE id = ?", id);
  });
  // The read still sees a pending style, but the status change then meets a row that is already
  // generating. The test therefore needs that change to check the status itself, and not to rely
  // on the earlier read.
  EXPECT_EQ(error_of(call("regenerate_style_preview", {{"styleId", id}, {"token", session.token}})),
            app_error("该画风正在生成中", "error"));
  // Shows that the other writer really stepped in; without this the test could pass with no race
  // at all.
  EXPECT_TRUE(gate.fired());
  EXPECT_EQ(held.arrived(), 0);
  // The other writer only changed the status and makes no preview, so nothing else would end the
  // generating state.
  set_column(id, "status", "pending");
}

TEST_F(StyleCommands, OnlyActiveStylesWithAPromptAreUsable) {
  const std::string project = new_project();
  struct Case {
    const char* name;
    const char* status;
    std::string prompt;
    bool usable;
  };
  // Here only spaces make a prompt blank: two line breaks still count as a prompt, although
  // creating a style refuses them.
  const Case cases[] = {
      {"active", "active", "水墨画", true},
      {"pending", "pending", "水墨画", false},
      {"failed", "failed", "水墨画", false},
      {"generating", "generating", "水墨画", false},
      {"prompt of spaces", "active", "   ", false},
      {"prompt of line breaks", "active", "\n\n", true},
      {"empty prompt", "active", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = pending_style();
    // Goes through the update command, which accepts blank prompts, and so reaches rows that
    // creation would not allow.
    value_of(call("update_style", {{"styleId", id}, {"body", {{"prompt", c.prompt}}}}));
    set_column(id, "status", c.status);
    const auto outcome = use_in_project(project, id);
    if (c.usable)
      EXPECT_EQ(value_of(outcome)["style_id"], id);
    else
      EXPECT_EQ(error_of(outcome), app_error("画风不存在", "invalid_style"));
    set_column(id, "status", "active");
  }
}

TEST_F(StyleCommands, RefusedWritesAreWordedAndStartNothing) {
  const std::string id = pending_style();
  const auto before = row(id);
  // Counted so that a preview file left behind by a refused write would be noticed.
  const std::size_t files_before = stored_files();
  // The triggers come after the pending style, whose own insertion they would refuse.
  for (const char* event : {"INSERT", "UPDATE", "DELETE"})
    pool().execute(std::string("CREATE TRIGGER refuse_") + event + " BEFORE " + event +
                   " ON styles BEGIN SELECT RAISE(ABORT, '写入被拒'); END");
  struct Case {
    const char* command;
    json arguments;
    std::string message;
  };
  // The prefix tells creating, changing and deleting apart, followed by the trigger's text.
  // Finalizing and regenerating are worded as changes, since both begin by updating the row.
  const Case cases[] = {
      {"create_style",
       {{"body", {{"name", "新"}, {"prompt", "新画风"}}}},
       "创建画风失败: 写入被拒"},
      {"update_style", {{"styleId", id}, {"body", {{"name", "改"}}}}, "更新画风失败: 写入被拒"},
      {"finalize_style", {{"styleId", id}}, "更新画风失败: 写入被拒"},
      {"regenerate_style_preview", {{"styleId", id}}, "更新画风失败: 写入被拒"},
      {"delete_style", {{"styleId", id}}, "删除画风失败: 写入被拒"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(error_of(call(c.command, c.arguments)), app_error(c.message, "error"));
  }
  // The row still equals its earlier copy, so the refused regeneration did not leave it
  // generating.
  EXPECT_EQ(row(id), before);
  EXPECT_EQ(pool().query_one<Count>("SELECT count(*) AS n FROM styles WHERE type = 'custom'")->n,
            1);
  EXPECT_EQ(stored_files(), files_before);
}

TEST_F(StyleCommands, UnreadableTableIsWorded) {
  const std::string id = pending_style();
  // With the table renamed, a query for styles fails with the SQLite message that the cases
  // expect.
  pool().execute("ALTER TABLE styles RENAME TO styles_gone");
  struct Case {
    const char* command;
    json arguments;
    ojson error;
  };
  // An update with an empty body is enough, since the failure already comes from reading the
  // style. Deleting answers here as it does for an unknown id.
  const Case cases[] = {
      {"list_styles", json::object(),
       app_error("查询画风列表失败: no such table: styles", "error")},
      {"update_style",
       {{"styleId", id}, {"body", json::object()}},
       app_error("查询画风失败: no such table: styles", "error")},
      {"finalize_style",
       {{"styleId", id}},
       app_error("查询画风失败: no such table: styles", "error")},
      {"regenerate_style_preview",
       {{"styleId", id}},
       app_error("查询画风失败: no such table: styles", "error")},
      {"delete_style", {{"styleId", id}}, app_error("画风不存在或不可删除", "not_found")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(error_of(call(c.command, c.arguments)), c.error);
  }
  // Gives the table its name back before the fixture is taken down.
  pool().execute("ALTER TABLE styles_gone RENAME TO styles");
}

TEST_F(StyleCommands, PreviewCutOffByARestartCanBeMadeAgain) {
  const std::string id = pending_style();
  // Marks the row as generating with no work behind it, which is the state an app leaves when it
  // stops halfway.
  set_column(id, "status", "generating");
  core.restart();
  // The helpers use this member, so it has to be replaced after the restart before the row is
  // read.
  session = core.open_account();
  const auto repaired = row(id);
  // Opening the workspace turned the stale status into a failure. Had it stayed generating, the
  // regeneration below would be refused.
  EXPECT_EQ(repaired.status, "failed");
  EXPECT_EQ(repaired.error, "应用重启，生成中断");
  EXPECT_EQ(value_of(call("regenerate_style_preview", {{"styleId", id}}))["error"], nullptr);
  EXPECT_EQ(settled(id).status, "pending");
}

}  // namespace
}  // namespace kivo::testkit
