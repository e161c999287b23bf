/*
 * Exercises the commands that show an image project, save its draft and save its reference images,
 * and the revision function the references depend on. The tests send JSON arguments through `call`
 * and compare the outcome with the columns and row counts left in the database. Saving references
 * works as compare and swap: the caller passes the revision it last saw, and the revision in the
 * reply is the one to pass next. Where a running job is needed, a test takes the project lock
 * straight from the service, since the commands read that lock as busy.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "services/image_projects/lock.hpp"
#include "services/image_projects/store.hpp"
#include "testkit/expect_app_error.hpp"
#include "testkit/image_project_fixture.hpp"

namespace kivo::testkit {
namespace {

using Kind = app::Outcome::Kind;

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += piece;
  return out;
}

class ImageProjectCommands : public ImageProjectFixture {
 protected:
  ojson view() { return value_of(call("get_image_project", {{"projectId", project}})); }

  // The id is a parameter, while the reference helper below is fixed to the fixture's project,
  // because drafts are also aimed at comic and missing projects.
  app::Outcome save(const json& body, const std::string& id) {
    return call("save_image_project", {{"projectId", id}, {"draft", body}});
  }

  app::Outcome save_references(const std::vector<std::string>& sources,
                               const std::string& version) {
    return call("save_image_project_references",
                {{"projectId", project}, {"sources", sources}, {"referenceVersion", version}});
  }

  // Empty when the lock is already held. The lock lasts as long as the returned value, so a caller
  // has to keep it in a variable; a dropped result unlocks at once.
  std::optional<image_projects::ProjectLock> hold_lock() {
    return image_projects::try_lock_project(workspace.storage_dir, *Uuid::parse(project));
  }
};

TEST_F(ImageProjectCommands, FreshProjectView) {
  rows.set(project, "script = ?", "  星空  ");
  const ojson got = view();
  // The dumped text is compared, so the order of the keys counts as well as their values. The
  // blanks around the script have to come back untrimmed.
  EXPECT_EQ(got.dump(),
            ojson({{"draft", {{"name", "海边"}, {"prompt", "  星空  "}, {"aspect_ratio", "1:1"}}},
                   {"references", {{"sources", ojson::array()}, {"version", kEmptyRevision}}},
                   {"outputs", ojson::array()},
                   {"busy", false}})
                .dump());
}

TEST_F(ImageProjectCommands, OutputsNewestFirstAndTiesByInsertion) {
  const std::string old_key = storage_key("png");
  const std::string first_tie = storage_key("png");
  const std::string second_tie = storage_key("jpeg");
  rows.image_output(project, old_key, "2026-01-01T00:00:00.000Z");
  rows.image_output(project, first_tie, "2026-02-01T00:00:00.000Z");
  rows.image_output(project, second_tie, "2026-02-01T00:00:00.000Z");
  const ojson outputs = view()["outputs"];
  ASSERT_EQ(outputs.size(), 3u);
  // Two outputs share the February stamp, so the time alone can't order them: the one inserted
  // later comes first, which puts `second_tie` ahead of `first_tie`.
  EXPECT_EQ(outputs[0]["storage_key"], second_tie);
  EXPECT_EQ(outputs[1]["storage_key"], first_tie);
  EXPECT_EQ(outputs[2]["storage_key"], old_key);
  // Collected in the order the object holds them, so a reordered key fails here just as a missing
  // or extra one does.
  std::vector<std::string> keys;
  for (const auto& item : outputs[0].items())
    keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "storage_key", "prompt", "aspect_ratio",
                                            "created_at"}));
  EXPECT_EQ(outputs[2]["created_at"], "2026-01-01T00:00:00.000Z");
}

TEST_F(ImageProjectCommands, ViewRefusals) {
  const std::string comic = rows.project("comic");
  // Inserted with plain SQL because the id is no uuid. The row exists and has the type `image`, so
  // only the form of its id can be the reason for the refusal.
  pool().execute("INSERT INTO projects (id, name, type) VALUES ('not-a-uuid', 'x', 'image')");
  struct Case {
    const char* name;
    std::string id;
    const char* message;
  } cases[] = {
      {"missing", new_id(), "项目不存在"},
      {"comic", comic, "图片项目不存在"},
      {"found by a text that is no uuid", "not-a-uuid", "图片项目不存在"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(call("get_image_project", {{"projectId", c.id}}), c.message, "not_found");
  }
}

TEST_F(ImageProjectCommands, BusyWhileTheLockIsHeld) {
  {
    // The lock ends with the inner block, so the view after it has to find the project free.
    auto lock = hold_lock();
    ASSERT_TRUE(lock);
    EXPECT_EQ(view()["busy"], true);
  }
  EXPECT_EQ(view()["busy"], false);
  // The file goes with the lock, and a later lock makes it anew.
  const auto file =
      workspace.storage_dir / ".image-project-locks" / Uuid::parse(project)->hyphenated();
  EXPECT_FALSE(std::filesystem::exists(file));
  auto again = hold_lock();
  ASSERT_TRUE(again);
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
  // Refused although the same thread already holds the lock through `again`: it isn't reentrant,
  // which is what lets one test play both sides.
  EXPECT_FALSE(hold_lock());
}

TEST_F(ImageProjectCommands, LookingAtTheProjectNeverRefusesItsWork) {
  // A view that took the lock for a moment made a generation or reference save arriving in that
  // moment fail as busy. Views run without pause while the lock is taken over and over.
  std::atomic<bool> done = false;
  std::thread viewer([&] {
    while (!done)
      image_projects::get_image_project(workspace, project);
  });
  // Each lock is a temporary that is gone before the next attempt starts, so a refusal can come
  // only from the viewer thread. The counter is touched by this thread alone and needs no atomic.
  int refused = 0;
  for (int attempt = 0; attempt < 2000; ++attempt)
    refused += hold_lock() ? 0 : 1;
  // Has to come before the join, as the viewer loops until it sees the flag.
  done = true;
  viewer.join();
  EXPECT_EQ(refused, 0);
}

TEST_F(ImageProjectCommands, SaveDraftChecks) {
  // The limit counts characters, not bytes: 8000 of these take 24000 bytes in UTF-8 and are
  // accepted, and one more is refused.
  const std::string chinese_8000 = repeat("海", 8000);
  // The last case breaks the name, length and ratio rules together and expects the name message,
  // which fixes which check comes first. The blank name mixes a space, a tab and a full-width
  // space, so trimming has to know more than ASCII.
  struct Case {
    const char* name;
    json draft;
    const char* message;  // empty: accepted
  } cases[] = {
      {"blank name", draft(" \t　"), "请填写项目名称"},
      {"8000 characters", draft("海边", chinese_8000), ""},
      {"8001 characters", draft("海边", chinese_8000 + "海"), "生图指令最多支持 8000 字"},
      {"ratio with a blank", draft("海边", "x", "1:1 "), "请选择有效的图片比例"},
      {"unknown ratio", draft("海边", "x", "5:4"), "请选择有效的图片比例"},
      {"empty prompt", draft("海边", "", "2:3"), ""},
      {"name checked first", draft("", repeat("a", 9000), "bad"), "请填写项目名称"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Read anew for every case, since an accepted save in between moves the stamp. A refused save
    // must leave it as it was.
    const auto before = column("updated_at");
    const auto outcome = save(c.draft, project);
    if (*c.message == '\0') {
      EXPECT_EQ(outcome.kind, Kind::value) << outcome.envelope().dump();
      EXPECT_EQ(column("script"), c.draft["prompt"].get<std::string>());
      EXPECT_EQ(column("aspect_ratio"), c.draft["aspect_ratio"].get<std::string>());
    } else {
      expect_error(outcome, c.message, "error");
      EXPECT_EQ(column("updated_at"), before);
    }
  }
}

TEST_F(ImageProjectCommands, SaveDraftStoresTrimmedNameAndTypedPrompt) {
  // A successful save answers null, so its effect has to be read from the columns. Only the name
  // is trimmed; the prompt keeps its leading blanks and its line end.
  EXPECT_EQ(value_of(save(draft("  新名字 ", "  海浪\n", "21:9"), project)), ojson(nullptr));
  EXPECT_EQ(column("name"), "新名字");
  EXPECT_EQ(column("script"), "  海浪\n");
  EXPECT_EQ(column("aspect_ratio"), "21:9");
  EXPECT_TRUE(is_millisecond_stamp(*column("updated_at"))) << *column("updated_at");
}

TEST_F(ImageProjectCommands, SaveDraftOnOtherProjects) {
  const std::string comic = rows.project("comic", "漫画");
  expect_error(save(draft("改名"), comic), "图片项目不存在", "not_found");
  // Read back through the general project command, as the image view refuses a comic. The name
  // shows that the refused save didn't rename it.
  EXPECT_EQ(value_of(core.call(session, "get_project", {{"projectId", comic}}))["name"], "漫画");
  expect_error(save(draft("改名"), new_id()), "图片项目不存在", "not_found");
}

// A missing ratio, a null prompt and a numeric prompt all end as `Kind::refusal`, unlike a blank
// name or an unknown ratio, which are errors with a message of their own.
TEST_F(ImageProjectCommands, DraftWithoutAllThreeTextsIsRefusedBeforeRunning) {
  for (const json& body : {json{{"name", "a"}, {"prompt", "b"}},
                           json{{"name", "a"}, {"prompt", nullptr}, {"aspect_ratio", "1:1"}},
                           json{{"name", "a"}, {"prompt", 3}, {"aspect_ratio", "1:1"}}}) {
    SCOPED_TRACE(body.dump());
    EXPECT_EQ(save(body, project).kind, Kind::refusal);
  }
  EXPECT_EQ(column("aspect_ratio"), "1:1");
}

TEST_F(ImageProjectCommands, ReferencesRoundTripAndRevision) {
  const ojson saved = value_of(save_references({png_source(1), png_source(2)}, kEmptyRevision));
  const auto sources = saved["sources"].get<std::vector<std::string>>();
  ASSERT_EQ(sources.size(), 2u);
  // PNG goes in and JPEG data URLs come out, so a client has to go on with the sources from the
  // reply, not with those it sent.
  for (const auto& source : sources)
    EXPECT_TRUE(source.starts_with("data:image/jpeg;base64,"));
  // Computed over the converted sources.
  EXPECT_EQ(saved["version"], image_projects::reference_revision(sources));
  EXPECT_EQ(view()["references"], saved);
  EXPECT_EQ(count("image_project_references"), 2);
  EXPECT_TRUE(is_millisecond_stamp(*column("updated_at")));

  // The old revision no longer fits once the list changed.
  expect_error(save_references({png_source(3)}, kEmptyRevision), "参考图已更新，请核对后重试",
               "stale_image_references");
  // Stored sources come back unchanged and keep the revision.
  const ojson again = value_of(save_references(sources, saved["version"]));
  EXPECT_EQ(again, saved);
  // The save before this one kept the revision, so the first reply's version still fits.
  const ojson reordered = value_of(save_references({sources[1], sources[0]}, saved["version"]));
  EXPECT_EQ(reordered["sources"], ojson({sources[1], sources[0]}));
}

TEST_F(ImageProjectCommands, EmptyListClearsAndKeepsWorkingWithTheSameRevision) {
  const ojson saved = value_of(save_references({png_source(1)}, kEmptyRevision));
  const ojson cleared = value_of(save_references({}, saved["version"]));
  // The revision follows from the list alone, so clearing leads back to the value a new project
  // starts with.
  EXPECT_EQ(cleared, ojson({{"sources", ojson::array()}, {"version", kEmptyRevision}}));
  EXPECT_EQ(count("image_project_references"), 0);
  // The list did not change, so the same revision still fits.
  EXPECT_EQ(value_of(save_references({}, kEmptyRevision)), cleared);
}

TEST_F(ImageProjectCommands, DuplicateSourceIsStoredOnce) {
  const std::string source = png_source(5);
  const ojson saved = value_of(save_references({source, source}, kEmptyRevision));
  EXPECT_EQ(saved["sources"].size(), 1u);
  // Covers the one source that was kept, not the two that were sent.
  EXPECT_EQ(saved["version"],
            image_projects::reference_revision(saved["sources"].get<std::vector<std::string>>()));
  EXPECT_EQ(count("image_project_references"), 1);
}

TEST_F(ImageProjectCommands, ReferenceSaveRefusals) {
  // Four copies of one image would shrink to a single stored source, yet they are refused: the
  // count is checked before duplicates are dropped.
  const std::vector<std::string> four(4, png_source(1));
  const std::string comic = rows.project("comic");
  // The first two cases send the same four sources and differ only in the version; the stale one
  // wins over the count.
  struct Case {
    const char* name;
    std::string id;
    std::vector<std::string> sources;
    std::string version;
    const char* message;
    const char* code;
  } cases[] = {
      {"four sources", project, four, kEmptyRevision, "最多上传 3 张参考图", "invalid_image"},
      {"stale before counting", project, four, "0000000000000000", "参考图已更新，请核对后重试",
       "stale_image_references"},
      {"not an image",
       project,
       {"data:image/png;base64,AAAA"},
       kEmptyRevision,
       "请提供有效的 JPG、PNG 或 WebP 参考图",
       "invalid_image"},
      {"id no uuid", "abc", {}, kEmptyRevision, "图片项目不存在", "not_found"},
      {"comic project", comic, {}, kEmptyRevision, "图片项目不存在", "not_found"},
      {"missing project", new_id(), {}, kEmptyRevision, "项目不存在", "not_found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(
        call("save_image_project_references",
             {{"projectId", c.id}, {"sources", c.sources}, {"referenceVersion", c.version}}),
        c.message, c.code);
  }
  EXPECT_EQ(count("image_project_references"), 0);
}

TEST_F(ImageProjectCommands, ReferenceSaveWhileBusyIsRefusedAtOnce) {
  auto lock = hold_lock();
  ASSERT_TRUE(lock);
  // An empty list with the empty revision is accepted on a free project, so the held lock is the
  // only reason for this refusal.
  expect_error(save_references({}, kEmptyRevision), "项目正在处理图片，请稍后重试", "error");
}

TEST(ImageProjectRevision, KnownValues) {
  // Fixed values notice a change in how revisions are computed, which would make every revision a
  // client still holds stale.
  struct Case {
    std::vector<std::string> sources;
    const char* revision;
  } cases[] = {
      {{}, kEmptyRevision},
      {{"a"}, "80903a464d365419"},
      {{"a", "b"}, "12fd23afeb13a092"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.revision);
    EXPECT_EQ(image_projects::reference_revision(c.sources), c.revision);
    EXPECT_NO_THROW(image_projects::check_reference_revision(c.sources, c.revision));
  }
  // Neither the order nor the split of the texts may go unnoticed.
  EXPECT_NE(image_projects::reference_revision({"b", "a"}),
            image_projects::reference_revision({"a", "b"}));
  // Both lists join to the same text, so the boundary between sources has to enter the revision.
  EXPECT_NE(image_projects::reference_revision({"ab"}),
            image_projects::reference_revision({"a", "b"}));
  // The right digits for this list, but in capitals: revisions are compared as exact text.
  expect_app_error([] { image_projects::check_reference_revision({"a"}, "80903A464D365419"); },
                   "参考图已更新，请核对后重试", "stale_image_references");
}

}  // namespace
}  // namespace kivo::testkit
