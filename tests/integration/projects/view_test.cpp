/*
 * Checks how stored project rows become a ProjectOut, and how style lookups accept or refuse ids.
 * Each test gets its own workspace and a row builder on the same pool; it inserts rows, then uses
 * view() to load and convert the project and compares status, shot count and cover. One test
 * builds the record by hand to pin its JSON key order. Others drop tables to provoke query
 * failures and inspect the resulting AppError, so they create the rows they need first.
 */
#include "services/projects/view.hpp"

#include <gtest/gtest.h>

#include "services/project_base/lookup.hpp"
#include "services/styles/checks.hpp"
#include "support/error.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo {
namespace {

using testkit::ProjectRows;
using testkit::storage_key;
using testkit::TestWorkspace;

class ProjectView : public ::testing::Test {
 protected:
  // Loads the project again on every call, so a test can change rows and call it repeatedly with
  // the same id.
  projects::ProjectOut view(const std::string& id) {
    return projects::to_out(ws.pool(), project_base::load_project(ws.pool(), id));
  }

  TestWorkspace ws;
  // Built from ws.pool(), so ws has to stay declared above it: members are initialised in
  // declaration order.
  ProjectRows rows{ws.pool()};
};

struct Expected {
  std::string status;
  std::int64_t shot_count;
  std::optional<std::string> cover;
};

// Failures are reported at these shared lines, which is why the table-driven caller adds a
// SCOPED_TRACE with the case name.
void expect_view(const projects::ProjectOut& out, const Expected& expected) {
  EXPECT_EQ(out.status, expected.status);
  EXPECT_EQ(out.shot_count, expected.shot_count);
  EXPECT_EQ(out.cover_storage_key, expected.cover);
}

TEST_F(ProjectView, StoryboardProjects) {
  const std::string stored_cover = storage_key("jpg");
  // In the cases that use both, low goes to the shot with the smaller index and high to the one
  // with the larger, whatever the insertion order.
  const std::string low = storage_key("png");
  const std::string high = storage_key("png");
  const std::string blank = "   ";

  struct Case {
    std::string name;
    std::string type;
    // Builds the project's rows; returns the expected view.
    std::function<Expected(const std::string&)> build;
  };
  const Case cases[] = {
      {"no shots", "comic",
       [&](const std::string&) {
         return Expected{"draft", 0, {}};
       }},
      {"no shots, stored cover", "comic",
       [&](const std::string& id) {
         rows.set(id, "cover_storage_key = ?", stored_cover);
         return Expected{"draft", 0, stored_cover};
       }},
      {"two of three shots selected", "comic",
       [&](const std::string& id) {
         // Inserted as 4, 0, 2 but read by index: shot 0 has no image, so the cover comes from
         // shot 2, not from shot 4, which was inserted first. Two selections for three shots leave
         // a draft.
         rows.shot_image(rows.shot(id, 4), high, true);
         rows.shot(id, 0);
         rows.shot_image(rows.shot(id, 2), low, true);
         return Expected{"draft", 3, low};
       }},
      {"every shot selected", "comic",
       [&](const std::string& id) {
         rows.shot_image(rows.shot(id, 1), high, true);
         rows.shot_image(rows.shot(id, 0), low, true);
         return Expected{"completed", 2, low};
       }},
      {"a blank key is not usable but can be the cover", "comic",
       [&](const std::string& id) {
         // Completion and cover use different tests. The three-space key does not count as a
         // finished shot, yet it belongs to the first selected image and is therefore returned as
         // the cover.
         rows.shot_image(rows.shot(id, 0), blank, true);
         rows.shot_image(rows.shot(id, 1), high, true);
         return Expected{"draft", 2, blank};
       }},
      {"an image of another shot is not usable", "comic",
       [&](const std::string& id) {
         const std::string a = rows.shot(id, 0);
         const std::string b = rows.shot(id, 1);
         const std::string image = rows.shot_image(a, low, true);
         // Both shots now have a selected image id, but the image row belongs to shot a, so b
         // still counts as unfinished.
         ws.pool().execute("UPDATE shots SET selected_image_id = ? WHERE id = ?", image, b);
         return Expected{"draft", 2, low};
       }},
      {"stored cover wins over shot images", "comic",
       [&](const std::string& id) {
         rows.set(id, "cover_storage_key = ?", stored_cover);
         rows.shot_image(rows.shot(id, 0), low, true);
         return Expected{"completed", 1, stored_cover};
       }},
      {"unknown type is a comic", "Comic",
       [&](const std::string& id) {
         // The capital C matches no known type. One selected image for one shot completes the
         // project, which shows that the comic rule was applied.
         rows.shot_image(rows.shot(id, 0), low, true);
         return Expected{"completed", 1, low};
       }},
      {"video without shots", "video",
       [&](const std::string&) {
         return Expected{"draft", 0, {}};
       }},
      {"video cover from the first selected shot", "video",
       [&](const std::string& id) {
         // Shot 0 has no image, so the cover search moves on to shot 1. Without segments the video
         // stays a draft.
         rows.shot(id, 0);
         rows.shot_image(rows.shot(id, 1), low, true);
         return Expected{"draft", 2, low};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one workspace, so rows from earlier cases remain. Counts and covers must be
    // limited to the project being viewed.
    const std::string id = rows.project(c.type);
    const Expected expected = c.build(id);
    expect_view(view(id), expected);
  }
}

TEST_F(ProjectView, ImageProjects) {
  // For an image project, neither the stored cover nor the selected shot image has an effect: with
  // no outputs the view shows a count of 0 and no cover.
  const std::string id = rows.project("image");
  rows.set(id, "cover_storage_key = ?", storage_key("jpg"));
  rows.shot_image(rows.shot(id, 0), storage_key("png"), true);
  expect_view(view(id), {"draft", 0, std::nullopt});

  // The newest stamp is inserted second of three, so picking the first or the last inserted row
  // would give the wrong cover. Here shot_count is the number of outputs.
  rows.image_output(id, storage_key("png"), "2026-01-01T00:00:00.000Z");
  const std::string newest = storage_key("png");
  rows.image_output(id, newest, "2026-03-01T00:00:00.000Z");
  rows.image_output(id, storage_key("png"), "2026-02-01T00:00:00.000Z");
  expect_view(view(id), {"completed", 3, newest});

  // Equal stamps: the later row wins.
  const std::string tied = storage_key("png");
  rows.image_output(id, tied, "2026-03-01T00:00:00.000Z");
  expect_view(view(id), {"completed", 4, tied});
}

TEST_F(ProjectView, ReplacementProjectsShowTheirRow) {
  const std::string id = rows.project("replacement");
  // Status and cover come straight from the project row for this type. The added shot is not
  // counted, and its image does not replace the cover.
  rows.set(id, "status = ?", "processing");
  const std::string cover = storage_key("jpg");
  rows.set(id, "cover_storage_key = ?", cover);
  rows.shot_image(rows.shot(id, 0), storage_key("png"), true);
  expect_view(view(id), {"processing", 0, cover});

  const std::string bare = rows.project("replacement");
  expect_view(view(bare), {"draft", 0, std::nullopt});
}

TEST_F(ProjectView, StyleNameWhateverTheStyleStatus) {
  // The name lookup ignores the style's status, whereas require_project_style refuses a failed
  // style.
  const std::string failed = rows.style("失败的画风", "p", "failed");
  const std::string id = rows.project("comic");
  EXPECT_EQ(view(id).style_name, std::nullopt);
  rows.set(id, "style_id = ?", failed);
  EXPECT_EQ(view(id).style_name, "失败的画风");
  EXPECT_EQ(view(id).style_id, failed);
}

TEST_F(ProjectView, RecordKeepsItsKeyOrder) {
  // The inner braces fill the stored project record; style_name and the shot count of 3 follow it.
  // In the JSON these two sit among the record's keys, and comparing the dumped text makes their
  // position part of the check.
  const projects::ProjectOut out{
      {"i", "n", "s", "draft", std::nullopt, "v", "1:1", "video", "k.jpg", "c", "u"},
      std::nullopt,
      3};
  EXPECT_EQ(out.to_json().dump(),
            R"({"id":"i","name":"n","script":"s","status":"draft","style_id":null,)"
            R"("style_name":null,"narrator_voice_id":"v","aspect_ratio":"1:1","type":"video",)"
            R"("shot_count":3,"cover_storage_key":"k.jpg","created_at":"c","updated_at":"u"})");
}

TEST_F(ProjectView, ProgressQueryFailuresAreReported) {
  // Both projects must exist before the tables go, so that loading succeeds and the progress
  // queries are what fails.
  const std::string comic = rows.project("comic");
  const std::string image = rows.project("image");
  ws.pool().execute("DROP TABLE shot_images");
  ws.pool().execute("DROP TABLE image_project_outputs");
  try {
    view(comic);
    ADD_FAILURE() << "no error";
  } catch (const AppError& e) {
    // This message has an ASCII colon and a space, the image one below a full-width colon without
    // a space. Both are matched literally.
    EXPECT_TRUE(e.message().starts_with("查询分镜完成进度失败: ")) << e.message();
    EXPECT_EQ(e.code(), "error");
  }
  try {
    view(image);
    ADD_FAILURE() << "no error";
  } catch (const AppError& e) {
    EXPECT_TRUE(e.message().starts_with("查询项目图片数量失败：no such table")) << e.message();
  }
}

// Returns nullopt when the call succeeds, so a comparison with an expected error then fails.
// Exceptions of other types pass through to the test framework.
std::optional<AppError> error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const AppError& e) {
    return e;
  }
  return std::nullopt;
}

TEST_F(ProjectView, RequiredProjectStyle) {
  const AppError no_style("请先到「脚本分镜」选择项目画风", "invalid_style");
  struct Case {
    std::string name;
    std::optional<std::string> prompt, status;  // no prompt: no style set
    bool delete_style = false;
  };
  const Case cases[] = {
      {"no style", std::nullopt, std::nullopt}, {"deleted style", "p", "active", true},
      {"failed style", "p", "failed"},          {"pending style", "p", "pending"},
      {"blank prompt", "   ", "active"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = rows.project("video");
    // status is dereferenced without a check, so a case that sets prompt must set status too.
    if (c.prompt) {
      const std::string style = rows.style("画风", *c.prompt, *c.status);
      rows.set(id, "style_id = ?", style);
      // The style is active with a usable prompt and already linked to the project, so its removal
      // is the sole reason for the error.
      if (c.delete_style)
        ws.pool().execute("DELETE FROM styles WHERE id = ?", style);
    }
    EXPECT_EQ(error_of([&] { project_base::require_project_style(ws.pool(), id); }), no_style);
  }

  const std::string id = rows.project("video");
  // Blankness decides whether a prompt is accepted, but the accepted text comes back with its
  // outer space and line break intact.
  rows.set(id, "style_id = ?", rows.style("画风", " 水彩，柔和 \n"));
  EXPECT_EQ(project_base::require_project_style(ws.pool(), id), " 水彩，柔和 \n");
  EXPECT_EQ(error_of([&] { project_base::require_project_style(ws.pool(), "nope"); }),
            AppError::not_found("项目不存在"));
}

TEST_F(ProjectView, StyleChecks) {
  const std::string usable = rows.style("可用", "p");
  const std::string line_breaks = rows.style("换行", "\n\n");
  const std::string pending = rows.style("待定", "p", "pending");
  const AppError unknown("画风不存在", "invalid_style");

  EXPECT_EQ(styles::resolve_style_id(ws.pool(), std::nullopt), std::nullopt);
  EXPECT_EQ(styles::resolve_style_id(ws.pool(), usable), usable);
  // SQLite's trim removes spaces only.
  EXPECT_EQ(styles::resolve_style_id(ws.pool(), line_breaks), line_breaks);
  // An empty string is not treated as a missing id, and an id with a trailing space does not
  // match: ids are compared exactly.
  for (const std::string& id : {pending, std::string(), usable + " "}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(error_of([&] { styles::resolve_style_id(ws.pool(), id); }), unknown);
    EXPECT_EQ(error_of([&] { styles::require_style_id(ws.pool(), id); }), unknown);
  }
  EXPECT_EQ(styles::require_style_id(ws.pool(), usable), usable);
  // A missing id is where the two functions differ: resolve_style_id passes nullopt through,
  // require_style_id refuses it with its own message.
  EXPECT_EQ(error_of([&] { styles::require_style_id(ws.pool(), std::nullopt); }),
            AppError("请选择画风", "invalid_style"));

  // Has to come last, since the checks above need the table.
  ws.pool().execute("DROP TABLE styles");
  const auto failure = error_of([&] { styles::resolve_style_id(ws.pool(), usable); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message(), "校验画风失败: no such table: styles");
  // No id means no query, so a broken table does not matter.
  EXPECT_EQ(styles::resolve_style_id(ws.pool(), std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace kivo
