/*
 * Checks how shots are numbered, filled in and removed, first by calling add_shot and delete_shot
 * on a test workspace and then through the commands that wrap them. A new shot takes the highest
 * number of its project plus one, and a deletion leaves its gap open, so numbers tell the order
 * and not the count. The fixtures write rows straight into the database and files into the storage
 * folder, then read both back after the call. The delete fixture builds on the one for adding.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "services/shots/edit.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/expect_app_error.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/shot_rows.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo::shots {
namespace {

using testkit::ProjectRows;
using testkit::TestWorkspace;

// The members are initialised in the order they are declared, and each builds on those above it:
// the pool comes from the workspace, the row helper from the pool and the project from the row
// helper. Reordering them would use a member before it exists.
class AddShot : public ::testing::Test {
 protected:
  TestWorkspace test;
  Workspace workspace = testkit::workspace_of(test);
  db::Pool& pool = test.pool();
  ProjectRows rows{pool};
  std::string project = rows.project("video");

  // Runs a query with a single text parameter and returns its first column as a number. It serves
  // for plain values as well as for COUNT(*), so the query has to yield a row.
  std::int64_t count(const std::string& sql, const std::string& id) {
    auto conn = pool.acquire();
    auto stmt = conn->prepare(sql);
    stmt.bind_all(id);
    stmt.step();
    return stmt.row().int64_at(0);
  }
};

TEST_F(AddShot, FirstShotOfAProjectIsNumberedZeroWithNothingCopied) {
  const ShotOut out = add_shot(workspace, project, {});
  EXPECT_EQ(out.index, 0);
  EXPECT_EQ(out.content, "");
  EXPECT_EQ(out.prompt, std::nullopt);
  EXPECT_EQ(out.status, "pending");
  EXPECT_EQ(out.image_count, 0);
  EXPECT_EQ(out.selected_image_storage_key, std::nullopt);
  EXPECT_TRUE(out.characters.empty());
  for (const auto& field :
       {out.act_title, out.act_scene, out.act_mood, out.shot_size, out.camera, out.audio})
    EXPECT_EQ(field, std::nullopt);
  EXPECT_EQ(out.act_index, std::nullopt);
  EXPECT_TRUE(Uuid::parse(out.id).has_value());
  // Parsing may accept other spellings, so the id is also compared with its hyphenated form.
  EXPECT_EQ(out.id, Uuid::parse(out.id)->hyphenated());
}

TEST_F(AddShot, FollowsTheHighestNumberAndCopiesItsSevenFields) {
  // The numbers 0, 1 and 5 leave a gap, which separates the highest plus one, 6, from the count of
  // rows, 3. Shot 5 is also the one in act 2, so the copied act shows which shot was taken as the
  // model.
  rows.shot(project, 0, 1);
  rows.shot(project, 1, 1);
  const std::string last = rows.shot(project, 5, 2);
  pool.execute(
      "UPDATE shots SET act_title = '第二幕', act_scene = '街口', act_mood = '紧张', "
      "shot_size = '近景', camera = '推', audio = '雨声', style_hint = '不复制' WHERE id = ?",
      last);

  const ShotOut out = add_shot(workspace, project, {"  ", "提示"});
  EXPECT_EQ(out.index, 6);
  // Content of blanks is stored as given, neither trimmed nor treated as missing.
  EXPECT_EQ(out.content, "  ");
  EXPECT_EQ(out.prompt, "提示");
  EXPECT_EQ(out.act_index, 2);
  EXPECT_EQ(out.act_title, "第二幕");
  EXPECT_EQ(out.act_scene, "街口");
  EXPECT_EQ(out.act_mood, "紧张");
  EXPECT_EQ(out.shot_size, "近景");
  EXPECT_EQ(out.camera, "推");
  EXPECT_EQ(out.audio, "雨声");
  // style_hint is set on the earlier shot but isn't among the copied fields.
  EXPECT_EQ(out.style_hint, std::nullopt);
}

TEST_F(AddShot, UnknownProjectIsNotFoundAndInsertsNothing) {
  testkit::expect_app_error([&] { add_shot(workspace, new_id(), {}); }, "项目不存在", "not_found");
  // Counts shots outside the fixture's project, where a row for the unknown id would show up.
  EXPECT_EQ(count("SELECT COUNT(*) FROM shots WHERE project_id <> ?", project), 0);
}

// Reading the highest number and inserting were once separate statements, so two adds at the
// same moment could share a number.
TEST_F(AddShot, ConcurrentAddsNeverShareANumber) {
  constexpr int kThreads = 4;
  constexpr int kAddsEach = 5;
  std::vector<std::thread> threads;
  std::mutex mutex;
  // A multiset keeps duplicates, so a number given out twice shows up in the comparison; a set
  // would swallow it.
  std::multiset<int> numbers;
  std::vector<std::string> failures;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kAddsEach; ++i) {
        try {
          const ShotOut out = add_shot(workspace, project, {});
          // Locked after add_shot has returned, so the adds themselves can still overlap.
          const std::lock_guard lock(mutex);
          numbers.insert(out.index);
        } catch (const AppError& e) {
          // An exception that leaves a thread ends the whole program, so an AppError is collected
          // here and checked after the join.
          const std::lock_guard lock(mutex);
          failures.push_back(e.message());
        }
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  // Four threads with five adds each have to yield 0 to 19, without a gap or a repeat.
  std::multiset<int> expected;
  for (int i = 0; i < kThreads * kAddsEach; ++i)
    expected.insert(i);
  EXPECT_EQ(numbers, expected);
  EXPECT_EQ(failures, std::vector<std::string>{});
}

class DeleteShot : public AddShot {
 protected:
  std::string stored_image(const std::string& shot, bool selected) {
    const std::string key = testkit::storage_key("png");
    std::filesystem::create_directories(test.storage());
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // row is added.
    std::ofstream(test.storage() / key) << "png";
    rows.shot_image(shot, key, selected);
    return key;
  }
};

TEST_F(DeleteShot, RemovesRowsBindingsAndFilesThenIsNotFound) {
  const std::string shot = rows.shot(project, 0);
  std::vector<std::string> keys;
  // Three images with the last one selected, so files of selected and unselected images alike have
  // to go.
  for (int i = 0; i < 3; ++i)
    keys.push_back(stored_image(shot, i == 2));
  testkit::CharacterRows(pool).bind(shot, testkit::CharacterRows(pool).character("甲"));

  delete_shot(workspace, shot);
  for (const auto& key : keys)
    EXPECT_FALSE(std::filesystem::exists(test.storage() / key)) << key;
  EXPECT_EQ(count("SELECT COUNT(*) FROM shot_images WHERE shot_id = ?", shot), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM shot_characters WHERE shot_id = ?", shot), 0);
  testkit::expect_app_error([&] { delete_shot(workspace, shot); }, "分镜不存在", "not_found");
}

TEST_F(DeleteShot, LeavesTheGapAndTheNextAddGoesAfterTheHighest) {
  std::vector<std::string> shots;
  for (int i = 0; i < 5; ++i)
    shots.push_back(rows.shot(project, i));
  delete_shot(workspace, shots[2]);
  std::vector<std::int64_t> left;
  // count() reads the number of each remaining shot here, not a count of rows.
  for (const auto& id : {shots[0], shots[1], shots[3], shots[4]})
    left.push_back(count("SELECT \"index\" FROM shots WHERE id = ?", id));
  EXPECT_EQ(left, (std::vector<std::int64_t>{0, 1, 3, 4}));
  // The highest number left is 4, so the next is 5: neither the free 2 nor the row count of 4 is
  // used.
  EXPECT_EQ(add_shot(workspace, project, {}).index, 5);
}

TEST_F(DeleteShot, SucceedsWhenAFileIsMissingAndNeverFollowsAKeyOutOfTheFolder) {
  const std::string shot = rows.shot(project, 0);
  rows.shot_image(shot, testkit::storage_key("png"), false);  // no file behind it
  const auto outside = test.root() / "outside.png";
  std::ofstream(outside) << "keep";
  // This key steps out of the storage folder with "..", and the deletion has to leave the file it
  // points to alone.
  rows.shot_image(shot, "../outside.png", false);

  delete_shot(workspace, shot);
  EXPECT_TRUE(std::filesystem::exists(outside));
  // Neither the missing file nor the outside key stops the shot's row from being deleted.
  EXPECT_EQ(count("SELECT COUNT(*) FROM shots WHERE id = ?", shot), 0);
}

}  // namespace
}  // namespace kivo::shots

namespace kivo::shots {
namespace {

TEST(AddAndDeleteShotCommands, ReadTheBodyAsObjectOrShortArray) {
  testkit::CommandHarness core;
  const auto session = core.open_account();
  const ojson project = testkit::value_of(
      core.call(session, "create_project", {{"body", {{"name", "漫画"}, {"type", "comic"}}}}));
  const auto add = [&](json body) {
    return core.call(session, "add_shot",
                     {{"projectId", project["id"]}, {"body", std::move(body)}});
  };
  // In an array the place decides: content comes first, then prompt.
  const ojson from_array = testkit::value_of(add(json::array({"文", "提示"})));
  EXPECT_EQ(from_array["content"], "文");
  EXPECT_EQ(from_array["prompt"], "提示");
  const ojson from_nulls = testkit::value_of(add({{"content", nullptr}, {"prompt", nullptr}}));
  // Null content becomes an empty text, while a null prompt stays null.
  EXPECT_EQ(from_nulls["content"], "");
  EXPECT_TRUE(from_nulls["prompt"].is_null());
  EXPECT_EQ(from_nulls["index"], 1);
  // Three elements are one too many, 42 is no text, and a bare string is neither object nor array.
  for (const json& bad : {json::array({"a", "b", "c"}), json{{"content", 42}}, json("文")})
    EXPECT_EQ(add(bad).kind, app::Outcome::Kind::refusal) << bad.dump();

  const auto deleted = core.call(session, "delete_shot", {{"shotId", from_array["id"]}});
  EXPECT_TRUE(testkit::value_of(deleted).is_null());
  // The text is compared as a whole, so the order of message and code counts too.
  EXPECT_EQ(core.call(session, "delete_shot", {{"shotId", from_array["id"]}}).error.dump(),
            R"({"message":"分镜不存在","code":"not_found"})");
}

}  // namespace
}  // namespace kivo::shots
