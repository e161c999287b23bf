/*
 * Tests joining a project's finished segments into one film, and saving segments and films to a
 * chosen folder, with the installed FFmpeg on small generated clips. A test builds shots and
 * segment rows, calls join_film() or an export function, then compares three things that must
 * agree: the video_clips rows, the files in the storage folder and, where playback matters, the
 * decoded film. Refused and failed joins are checked for what they leave behind, since an earlier
 * film has to survive them. The save tests reuse the same fixture and add a fake platform that
 * answers the folder dialog.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/models/video_clip.hpp"
#include "db/transaction.hpp"
#include "runtime/child_process.hpp"
#include "services/video/film/exports.hpp"
#include "services/video/film/join.hpp"
#include "services/video/records.hpp"
#include "support/files.hpp"
#include "support/ids.hpp"
#include "testkit/eventually.hpp"
#include "testkit/expect_app_error.hpp"
#include "testkit/fake_platform.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/shot_rows.hpp"

namespace kivo::video {
namespace {

namespace fs = std::filesystem;
using db::models::VideoClip;
using testkit::expect_app_error;

struct FilmProbe {
  long frames = 0;
  double seconds = 0;
};

// Decodes every frame of the film, so a broken join cannot pass for a short one.
FilmProbe probe_film(const fs::path& file) {
  runtime::ChildOptions options;
  options.program = "/usr/bin/ffprobe";
  options.args = {"-v",
                  "error",
                  "-count_frames",
                  "-select_streams",
                  "v:0",
                  "-show_entries",
                  "stream=nb_read_frames:format=duration",
                  "-of",
                  "json",
                  file.string()};
  auto child = runtime::ChildProcess::spawn(options);
  EXPECT_TRUE(child);
  // The output is complete only once the child has ended, so it is read after wait().
  const auto& result = child->wait();
  const auto report = parse_json(result.stdout_data);
  EXPECT_TRUE(report) << result.stderr_data;
  // An EXPECT does not stop the function. The zeros returned here then fail the caller's
  // comparison as well, instead of the lookups below running on a missing report.
  if (!report)
    return {};
  // ffprobe writes both values as JSON strings, hence the conversion from text.
  return {std::stol((*report)["streams"][0]["nb_read_frames"].get<std::string>()),
          std::stod((*report)["format"]["duration"].get<std::string>())};
}

// The members are public because the case builders in SegmentSets are lambdas that reach them
// through a FilmExport reference.
class FilmExport : public ::testing::Test {
 public:
  // The members are set up before this body runs, so TMPDIR already names the folder; it has to
  // exist before the first join.
  FilmExport() { fs::create_directories(temp_dir); }

  // A video project of `groups` groups of five shots in one act.
  std::string film(int groups, const std::string& name = "短片") {
    const std::string id = rows.project("video", name);
    // Only the newest film's shots are kept, so group() refers to the project made by the last
    // call to film().
    shots.clear();
    for (int i = 0; i < groups * 5; ++i)
      shots.push_back(rows.shot(id, i, 1));
    return id;
  }
  std::vector<std::string> group(int index) const {
    // Group 1 is shots 5 to 9. The index must be from 0 up to the number of groups less one; a
    // negative one would reach before the start of the vector.
    return {shots.begin() + index * 5, shots.begin() + index * 5 + 5};
  }
  // A done segment with a one-second clip of its own colour.
  std::string finished(const std::string& project, int index, const std::string& colour = "red") {
    // Returns the id of the row, not this key; a test that needs the file reads the key back from
    // the row.
    const std::string key = testkit::storage_key("mp4");
    testkit::make_test_video(ws.storage() / key, colour);
    return rows.segment(project, index, group(index), "done", key);
  }
  std::vector<VideoClip> films(const std::string& project) {
    return ws.pool().query<VideoClip>("SELECT * FROM video_clips WHERE project_id = ?", project);
  }
  // TMPDIR points at this folder, so working files that a join forgets show up here and not among
  // those of other programs.
  std::vector<fs::path> leftovers_in_temp() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(temp_dir))
      found.push_back(entry.path());
    return found;
  }
  std::size_t stored_files() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(ws.storage()))
      ++count;
    return count;
  }

  // The order of these members matters: the workspace handle, the row helper and the temporary
  // path are all built from ws, and TMPDIR is set from temp_dir.
  testkit::TestWorkspace ws;
  Workspace workspace = testkit::workspace_of(ws);
  testkit::ProjectRows rows{ws.pool()};
  fs::path temp_dir = ws.root() / "tmp";
  testkit::ScopedEnv ffmpeg{"FFMPEG_PATH", "/usr/bin/ffmpeg"};
  testkit::ScopedEnv temp{"TMPDIR", temp_dir.string()};
  std::vector<std::string> shots;
};

TEST_F(FilmExport, SegmentSets) {
  struct Case {
    std::string_view name;
    // Builds the project's rows; answers the ids expected in the film, in order.
    std::function<std::vector<std::string>(FilmExport&, const std::string&)> rows;
    // An empty value is passed to join_film() as false.
    std::optional<bool> allow_partial;
    // The message join_film() must fail with; empty when the join must succeed.
    std::optional<std::string> refusal;
  };
  const auto all_done = [](FilmExport& t, const std::string& p) {
    return std::vector<std::string>{t.finished(p, 0), t.finished(p, 1), t.finished(p, 2)};
  };
  // One finished group of three gives "2 unfinished" in the message. Group 2 has no row at all, so
  // the count has to come from the project's shots and not from its segment rows.
  const auto gap = [](FilmExport& t, const std::string& p) {
    const std::string first = t.finished(p, 0);
    t.rows.segment(p, 1, t.group(1), "failed", std::nullopt);
    return std::vector<std::string>{first};  // and no row for group 2
  };
  const auto blank_key = [](FilmExport& t, const std::string& p) {
    const std::string first = t.finished(p, 0);
    // A key of spaces counts as no key, so this group is unfinished although its row says "done":
    // three groups less two finished leaves 1.
    t.rows.segment(p, 1, t.group(1), "done", "   ");
    const std::string last = t.finished(p, 2);
    return std::vector<std::string>{first, last};
  };
  // The stale row is done and its clip exists, so its index is the only thing that can keep it out
  // of the film.
  const auto negative_group = [](FilmExport& t, const std::string& p) {
    const std::string stale_key = testkit::storage_key("mp4");
    testkit::make_test_video(t.ws.storage() / stale_key);
    t.rows.segment(p, -1, t.group(0), "done", stale_key);
    return std::vector<std::string>{t.finished(p, 0), t.finished(p, 1), t.finished(p, 2)};
  };
  const auto key_outside = [](FilmExport& t, const std::string& p) {
    // The file is really there, so the segment is left out because of the form of its key and not
    // because the file is missing.
    testkit::make_test_video(t.ws.root() / "outside.mp4");
    t.rows.segment(p, 0, t.group(0), "done", "../outside.mp4");
    return std::vector<std::string>{t.finished(p, 1), t.finished(p, 2)};
  };
  const Case cases[] = {
      {"all done", all_done, std::nullopt, std::nullopt},
      {"all done, partial allowed", all_done, true, std::nullopt},
      {"a gap", gap, std::nullopt, "还有 2 个分段未完成，请确认跳过后再合并已完成的分段"},
      {"a gap, partial refused", gap, false, "还有 2 个分段未完成，请确认跳过后再合并已完成的分段"},
      {"a gap, partial allowed", gap, true, std::nullopt},
      {"a blank key is not finished", blank_key, std::nullopt,
       "还有 1 个分段未完成，请确认跳过后再合并已完成的分段"},
      {"a blank key skipped when allowed", blank_key, true, std::nullopt},
      {"a negative group is ignored", negative_group, std::nullopt, std::nullopt},
      {"a key that is no storage key is not finished", key_outside, true, std::nullopt},
      {"only a negative group",
       [](FilmExport& t, const std::string& p) {
         // The project does have a row, yet the answer is the same as for a project with no
         // segments.
         t.rows.segment(p, -1, t.group(0), "done", testkit::storage_key("mp4"));
         return std::vector<std::string>{};
       },
       true, "还没有视频分段，请先生成视频"},
      {"nothing finished",
       [](FilmExport& t, const std::string& p) {
         t.rows.segment(p, 0, t.group(0), "failed", std::nullopt);
         t.rows.segment(p, 1, t.group(1), "processing", std::nullopt);
         return std::vector<std::string>{};
       },
       true, "还没有可合并的视频分段，请先生成成功至少一个分段"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string project = film(3);
    const auto expected_ids = c.rows(*this, project);
    // Counted after the rows are built, because making the clips adds files too.
    const std::size_t files_before = stored_files();
    try {
      const auto out = join_film(workspace, project, c.allow_partial.value_or(false));
      // A join that should have been refused arrives here and is reported.
      EXPECT_FALSE(c.refusal);
      // Each segment counts as 15 seconds however long its clip plays, so two segments give 30
      // although these clips last one second each.
      EXPECT_EQ(out.duration, 15.0 * static_cast<double>(expected_ids.size()));
      EXPECT_EQ(out.format, "mp4");
      // The returned value carries no time; the stored row does, as the listing in a later test
      // shows.
      EXPECT_EQ(out.created_at, "");
      const auto stored = films(project);
      ASSERT_EQ(stored.size(), 1u);
      EXPECT_EQ(stored[0].id, out.id);
      EXPECT_EQ(stored[0].storage_key, out.storage_key);
      // The ids are compared in film order, so a join in the wrong order fails even when its
      // length is right.
      EXPECT_EQ(stored[0].params,
                R"({"mode":"concat_copy","segment_ids":)" + json(expected_ids).dump() + "}");
      // Each test clip has 10 frames, so three segments must decode to 30.
      EXPECT_EQ(probe_film(ws.storage() / out.storage_key).frames,
                10 * static_cast<long>(expected_ids.size()));
    } catch (const AppError& e) {
      // When no refusal was expected, the message is compared with an empty optional, so an
      // unexpected error fails here with its text shown.
      EXPECT_EQ(e.message(), c.refusal);
      EXPECT_EQ(e.code(), "error");
      EXPECT_TRUE(films(project).empty());
      EXPECT_EQ(stored_files(), files_before);
    }
    EXPECT_TRUE(leftovers_in_temp().empty());
  }
}

TEST_F(FilmExport, ProjectRefusals) {
  // Partial films are allowed in all three calls, so the question of unfinished groups cannot be
  // what refuses them.
  expect_app_error([&] { join_film(workspace, new_id(), true); }, "项目不存在", "not_found");
  const std::string comic = rows.project("comic");
  expect_app_error([&] { join_film(workspace, comic, true); },
                   "仅视频项目可导出，请前往视频工作台使用", "error");
  // This project has shots but no segment rows.
  const std::string empty = film(1);
  expect_app_error([&] { join_film(workspace, empty, true); }, "还没有视频分段，请先生成视频",
                   "error");
}

TEST_F(FilmExport, ThreeSegmentsPlayAsOneFilmOfTheirSummedLength) {
  const std::string project = film(3);
  finished(project, 0, "red");
  finished(project, 1, "green");
  finished(project, 2, "blue");
  const auto out = join_film(workspace, project, false);
  const auto played = probe_film(ws.storage() / out.storage_key);
  EXPECT_EQ(played.frames, 30);
  // The length is read from the container, so a small tolerance is allowed; the frame count above
  // is exact.
  EXPECT_NEAR(played.seconds, 3.0, 0.05);
  EXPECT_EQ(out.duration, 45.0);  // counted per segment, not measured

  // The pages see the stored time.
  const auto listed = list_video_clips(workspace, project);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, out.id);
  EXPECT_FALSE(listed[0].created_at.empty());
}

TEST_F(FilmExport, ASecondExportLeavesOnlyTheNewFilm) {
  const std::string project = film(2);
  finished(project, 0);
  finished(project, 1);
  const auto first = join_film(workspace, project, false);
  const auto second = join_film(workspace, project, false);
  const auto stored = films(project);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, second.id);
  // Replacing a film removes its file along with its row; otherwise each export would leave one
  // more file in storage.
  EXPECT_FALSE(fs::exists(ws.storage() / first.storage_key));
  EXPECT_TRUE(fs::exists(ws.storage() / second.storage_key));
}

TEST_F(FilmExport, ExportsAtTheSameTimeLeaveOneFilm) {
  const std::string project = film(2);
  finished(project, 0);
  finished(project, 1);
  // The write lock held elsewhere until every export has stored its film and wants to record
  // it, so all of them meet at the record.
  db::Connection other(ws.database());
  std::optional<db::Transaction> hold;
  // An immediate transaction takes the write lock at once, not at its first write. The exports can
  // still read rows and store files.
  hold.emplace(other, db::Transaction::Mode::immediate);
  std::vector<std::thread> exports;
  // Sized before the threads start, so each one writes to its own element and no lock is needed.
  std::vector<std::string> failures(4);
  for (std::size_t i = 0; i < failures.size(); ++i) {
    exports.emplace_back([&, i] {
      try {
        join_film(workspace, project, false);
      } catch (const AppError& e) {
        failures[i] = e.message();
      }
    });
  }
  // Two segments and four new films make six files. This is an EXPECT because returning early
  // would destroy threads that are not joined, which ends the program.
  EXPECT_TRUE(testkit::eventually([&] { return stored_files() == 2 + failures.size(); }));
  hold.reset();
  for (auto& thread : exports)
    thread.join();
  // Waiting for the lock and finding another film already recorded are both normal, so no export
  // may fail.
  EXPECT_EQ(failures, std::vector<std::string>(4));
  const auto stored = films(project);
  ASSERT_EQ(stored.size(), 1u);
  // Of the four films stored, three were replaced and their files deleted, so six files become
  // three.
  EXPECT_EQ(stored_files(), 3u);  // two segments and the one film
}

TEST_F(FilmExport, AFailedJoinKeepsTheEarlierFilm) {
  const std::string project = film(2);
  finished(project, 0);
  const std::string second = finished(project, 1);
  const auto earlier = join_film(workspace, project, false);

  const auto key =
      ws.pool()
          .query<db::models::VideoSegment>("SELECT * FROM video_segments WHERE id = ?", second)[0]
          .storage_key;
  const fs::path cut = ws.storage() / *key;
  // The file still exists under a valid key, so the segment is accepted as finished and the join
  // fails only when FFmpeg reads it.
  fs::resize_file(cut, fs::file_size(cut) / 2);
  const std::size_t files_before = stored_files();
  try {
    join_film(workspace, project, false);
    ADD_FAILURE() << "a truncated segment was joined";
  } catch (const AppError& e) {
    // Only the start is fixed; FFmpeg's own words follow it.
    EXPECT_TRUE(std::string_view(e.message()).starts_with("视频规格化失败: ")) << e.message();
  }
  const auto stored = films(project);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, earlier.id);
  EXPECT_TRUE(fs::exists(ws.storage() / earlier.storage_key));
  // The count was taken with the earlier film in place, so an equal count means the failed join
  // added nothing and removed nothing.
  EXPECT_EQ(stored_files(), files_before);
  EXPECT_TRUE(leftovers_in_temp().empty());
}

TEST_F(FilmExport, AFilmRowThatCannotBeWrittenLeavesNoFileAndTheEarlierFilm) {
  const std::string project = film(1);
  finished(project, 0);
  const auto earlier = join_film(workspace, project, false);
  // Created after the first join, so only the second one is refused. It fails at the last step,
  // when the new film is already joined and its row is being written; the new file has to go,
  // while the earlier row and file stay.
  ws.pool().execute(
      "CREATE TRIGGER refuse_films BEFORE INSERT ON video_clips "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const std::size_t files_before = stored_files();
  expect_app_error([&] { join_film(workspace, project, false); }, "保存成片记录失败: refused",
                   "error");
  const auto stored = films(project);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, earlier.id);
  EXPECT_TRUE(fs::exists(ws.storage() / earlier.storage_key));
  EXPECT_EQ(stored_files(), files_before);
}

class VideoSaves : public FilmExport {
 public:
  VideoSaves() {
    fs::create_directories(out_dir);
    // The answer the fake folder dialog gives; an empty one stands for a user who closes the
    // dialog.
    platform.picked_folder = out_dir;
  }

  fs::path out_dir = ws.root() / "chosen";
  testkit::FakePlatform platform;
};

TEST_F(VideoSaves, SegmentAndFilmGetTheirProposedNames) {
  // The spaces at both ends are dropped and the slash, which cannot be part of a file name,
  // becomes a space. Group 0 appears as 01 in the segment's name, because the numbers start at one
  // and have two digits.
  const std::string project = film(1, "  春天/夏天 ");
  const std::string segment = finished(project, 0);
  const auto saved = export_video_segment(workspace, platform, project, segment);
  EXPECT_EQ(saved, (out_dir / "春天 夏天-第01段.mp4").string());
  EXPECT_EQ(platform.folder_titles.back(), "保存视频分段 · 选择保存文件夹");

  const auto made = join_film(workspace, project, false);
  const auto film_saved = export_video_clip(workspace, platform, project);
  EXPECT_EQ(film_saved, (out_dir / "春天 夏天-成片.mp4").string());
  EXPECT_EQ(platform.folder_titles.back(), "导出成片 · 选择保存文件夹");
  // Saving copies the stored film byte for byte.
  EXPECT_EQ(files::read_file(*film_saved), files::read_file(ws.storage() / made.storage_key));

  // Closing the dialog is no error: nothing is saved and the result is empty.
  platform.picked_folder.reset();
  EXPECT_EQ(export_video_clip(workspace, platform, project), std::nullopt);
}

TEST_F(VideoSaves, SegmentRefusals) {
  const std::string project = film(1);
  const std::string other = film(1);
  const std::string comic = rows.project("comic");
  const std::string outside_key = "../outside.mp4";
  // The file exists, so the last case is refused for its key and not for a missing file.
  testkit::make_test_video(ws.root() / "outside.mp4");
  struct Case {
    std::string_view name;
    std::string project;
    std::string segment;
    std::string message;
    std::string code;
  };
  const std::string missing = "分段视频文件缺失，请重新生成该分段后再下载";
  // Each row is wrong in one respect only. The other project's segment is complete, and is still
  // answered as if it did not exist, with the same message as an unknown id.
  const Case cases[] = {
      {"unknown segment", project, new_id(), "视频分段不存在", "not_found"},
      {"another project's segment", project, finished(other, 0), "视频分段不存在", "not_found"},
      {"not a video project", comic, rows.segment(comic, 0, {}, "done", "x.mp4"),
       "仅视频项目可下载视频分段", "error"},
      {"failed", project, rows.segment(project, 0, group(0), "failed", std::nullopt),
       "该视频分段尚未生成完成，请完成后再下载", "error"},
      {"done without key", project, rows.segment(project, 0, group(0), "done", std::nullopt),
       missing, "error"},
      {"done with a blank key", project, rows.segment(project, 0, group(0), "done", " "), missing,
       "error"},
      {"file gone", project,
       rows.segment(project, 0, group(0), "done", testkit::storage_key("mp4")), missing, "error"},
      {"key outside the storage folder", project,
       rows.segment(project, 0, group(0), "done", outside_key), missing, "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_app_error([&] { export_video_segment(workspace, platform, c.project, c.segment); },
                     c.message, c.code);
  }
  // The checks come before the dialog, so a user is never asked for a folder when there is nothing
  // to save.
  EXPECT_TRUE(platform.folder_titles.empty());
}

TEST_F(VideoSaves, FilmRefusals) {
  const std::string project = film(1);
  expect_app_error([&] { export_video_clip(workspace, platform, project); },
                   "还没有成片，请先合并导出", "error");
  finished(project, 0);
  join_film(workspace, project, false);
  // The film's file is still in storage, but the row decides whether there is a film, so the
  // answer is the same as before the first join.
  ws.pool().execute("DELETE FROM video_clips WHERE project_id = ?", project);
  expect_app_error([&] { export_video_clip(workspace, platform, project); },
                   "还没有成片，请先合并导出", "error");
  // A row alone is not enough either. Nothing in this test creates the file it names, so reading
  // fails, and that is reported before the dialog opens.
  ws.pool().execute(
      "INSERT INTO video_clips (id, project_id, storage_key) VALUES (?, ?, '../outside.mp4')",
      new_id(), project);
  expect_app_error([&] { export_video_clip(workspace, platform, project); },
                   "读取导出文件失败：No such file or directory", "error");
  EXPECT_TRUE(platform.folder_titles.empty());
}

}  // namespace
}  // namespace kivo::video
