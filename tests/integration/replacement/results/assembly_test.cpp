/*
 * Assembles films from the pieces of a batch and checks the frames, the sound, the join list, the
 * clean-up of old files and the export. The fixture makes a sounded and a silent reference and
 * puts one of them in the clip folder; piece then cuts result segments from it, and store writes a
 * draft that names them. Only after that can assemble be called, with one entry per segment: a
 * task id or null. Tests compare the returned frame count with the film on disk, and list the
 * folder to see what was kept.
 */
#include <gtest/gtest.h>

#include <functional>

#include "services/replacement/results/segment.hpp"
#include "support/files.hpp"
#include "testkit/lavfi_video.hpp"
#include "testkit/replacement_drafts.hpp"
#include "testkit/replacement_stage.hpp"

namespace kivo::testkit {
namespace {

namespace fs = std::filesystem;
using Kind = app::Outcome::Kind;

// At 24 frames a second, 860 frames last about 35.83 s.
constexpr std::uint32_t kWidth = 64, kHeight = 36, kFrames = 860;

// Lists finished films and temporary leftovers, sorted so that they can be compared with a fixed
// list. A plain result.mp4 is not included, because the prefix needs the hyphen.
std::vector<std::string> films_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if ((name.starts_with("result-") && name.ends_with(".mp4")) || name.starts_with(".tmp"))
      names.push_back(name);
  }
  std::ranges::sort(names);
  return names;
}

// A clip of 860 frames in three segments, [0, 360), [360, 500) and [500, 860), whose draft the
// test writes as the page would have left it; pieces are made straight from the reference.
class ReplacementAssembly : public ReplacementStage {
 protected:
  ReplacementAssembly() {
    make_clip(kFrames, kWidth, kHeight);
    // Both references are made once and kept outside the clip folder, so a test can switch between
    // them with a copy.
    for (const bool sound : {true, false}) {
      make_video(sources / (sound ? "sounded.mp4" : "silent.mp4"), {.width = kWidth,
                                                                    .height = kHeight,
                                                                    .fps = 24,
                                                                    .seconds = kFrames / 24.0,
                                                                    .sound = sound});
    }
    use_source(true);
    // The folder must exist before piece writes into it.
    fs::create_directories(batch_folder());
  }

  void use_source(bool sound) {
    fs::copy_file(sources / (sound ? "sounded.mp4" : "silent.mp4"), folder() / "source.mp4",
                  fs::copy_options::overwrite_existing);
  }

  // A segment: marked or not, with its cached task.
  static json segment(std::uint32_t start, std::uint32_t end, bool marked,
                      const std::optional<std::string>& cached = std::nullopt) {
    // What an empty entry in the task list means depends on the request: a segment without one is
    // filled from the reference, a marked one is left out of the film.
    json out = {{"start", start}, {"end", end}};
    if (marked)
      out["request"] = {{"id", new_id()}, {"duration", 15}, {"price", 300}};
    if (cached) {
      // Both fields name the same task here. A test that needs a newer run beside the cached piece
      // changes the task's id afterwards.
      out["task"] = {{"id", *cached}, {"status", "completed"}};
      out["cachedTask"] = *cached;
    }
    return out;
  }
  void store(const json& segments, const std::optional<std::string>& film = std::nullopt) {
    // Works on a copy, so the film named in one call is forgotten in the next unless it is passed
    // again.
    json stored = draft;
    stored["batch"] = {{"id", batch_id}, {"segments", segments}, {"paused", true}};
    if (film)
      stored["task"] = {
          {"id", *film}, {"status", "completed"}, {"localResult", true}, {"resultFrames", 1}};
    rows.set(project, "replacement_draft = ?", dump_json(stored));
  }
  // The piece a cached task leaves, cut from the reference.
  std::string piece(std::uint32_t start, std::uint32_t end) {
    // Each call uses a new id, so several pieces of the same range can lie side by side under
    // different names. The encoder takes a start and a count: piece(500, 860) begins at frame 500
    // and holds 360 frames.
    const std::string task = new_id();
    replacement::encode_result_segment(folder() / "source.mp4",
                                       batch_folder() / ("part-" + task + "-v2.mp4"), kWidth,
                                       kHeight, start, end - start);
    return task;
  }
  app::Outcome assemble(const json& tasks, const std::string& result) {
    return call(
        "assemble_replacement_video",
        {{"projectId", project}, {"batchId", batch_id}, {"resultId", result}, {"tasks", tasks}});
  }
  fs::path batch_folder() { return folder() / ("batch-" + batch_id); }
  fs::path film(const std::string& id) { return folder() / ("result-" + id + ".mp4"); }

  // Both members are initialised before the constructor body runs, which already needs them for
  // the references and the batch folder.
  std::string batch_id = new_id();
  fs::path sources = core.root() / "sources";
};

TEST_F(ReplacementAssembly, EntryKindsAndSound) {
  // The pieces are cut once, while the sounded reference is in place, and serve the silent cases
  // too. Whether a film has sound thus follows the reference present at assembly.
  const std::string first = piece(0, 360);
  const std::string third = piece(500, 860);
  // An id in capitals and braces is still the same UUID, and the list must name the piece by its
  // plain lower-case form.
  std::string shouting = "{" + first + "}";
  std::ranges::transform(shouting, shouting.begin(), ::toupper);
  struct Case {
    const char* name;
    bool sound;
    json segments;
    json tasks;
    std::uint32_t frames;
    std::string list;
    std::optional<double> sound_seconds;
  };
  // The durations are frames divided by 24: 360 / 24 = 15 s for a piece, and (500 - 360) / 24 =
  // 5.833333 s for the filler, which is named after its first frame.
  const std::string piece_one = "file part-" + first + "-v2.mp4\nduration 15.000000\n";
  const std::string piece_three = "file part-" + third + "-v2.mp4\nduration 15.000000\n";
  const std::string filler = "file source-360-v2.mp4\nduration 5.833333\n";
  // In the first case the piece gives 360 frames, the unmarked middle segment is filled with 140,
  // and the marked last one is left out, which makes 500. In the second case the text "ignored"
  // does no harm, as the entry of an unmarked segment is not read as a task. With the middle
  // segment marked and left out, the two pieces join to 720 frames, and their sound must close up
  // to 30 s as well.
  const Case cases[] = {
      {"a piece, a filler, a segment left out",
       true,
       {segment(0, 360, true, first), segment(360, 500, false), segment(500, 860, true, third)},
       {first, nullptr, nullptr},
       500,
       piece_one + filler,
       500 / 24.0},
      {"the same, silent",
       false,
       {segment(0, 360, true, first), segment(360, 500, false), segment(500, 860, true, third)},
       {shouting, "ignored", nullptr},
       500,
       piece_one + filler,
       std::nullopt},
      {"the first segment left out",
       true,
       {segment(0, 360, true, first), segment(360, 500, true), segment(500, 860, true, third)},
       {nullptr, nullptr, third},
       360,
       piece_three,
       15.0},
      {"two runs around a left-out segment",
       true,
       {segment(0, 360, true, first), segment(360, 500, true), segment(500, 860, true, third)},
       {first, nullptr, third},
       720,
       piece_one + piece_three,
       30.0},
      {"two runs, silent",
       false,
       {segment(0, 360, true, first), segment(360, 500, true), segment(500, 860, true, third)},
       {first, nullptr, third},
       720,
       piece_one + piece_three,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_source(c.sound);
    store(c.segments);
    const std::string result = new_id();
    ASSERT_EQ(value_of(assemble(c.tasks, result)), c.frames);
    EXPECT_EQ(probe_video(film(result)), (VideoFacts{kWidth, kHeight, c.frames, "24/1"}));
    // The exact text pins the order of the parts as well as their names and durations.
    EXPECT_EQ(files::read_file(batch_folder() / "concat.txt"), c.list);
    const auto sound = probe_sound_seconds(film(result));
    EXPECT_EQ(sound.has_value(), c.sound_seconds.has_value());
    if (sound && c.sound_seconds) {
      // Sound is coded in blocks, so its length need not hit the frame count exactly.
      EXPECT_NEAR(*sound, *c.sound_seconds, 0.05);
    }
  }
}

TEST_F(ReplacementAssembly, RefusalsWriteNoFilm) {
  const std::string first = piece(0, 360);
  const json segments = {segment(0, 360, true, first), segment(360, 500, false),
                         segment(500, 860, true)};
  store(segments);
  struct Case {
    const char* name;
    json tasks;
    std::string result;
    std::string message;
    std::string code;
  };
  // A list of the wrong length gets the same answer as one without a piece. In the second case the
  // unmarked middle segment could be filled, but filler alone makes no film. A valid id that is
  // not the segment's cached task means the page's list is out of date, which differs from an id
  // that is no UUID.
  const Case cases[] = {
      {"one task too few", {first, nullptr}, new_id(), "尚无可用的换人成片", "error"},
      {"all null", {nullptr, nullptr, nullptr}, new_id(), "尚无可用的换人成片", "error"},
      {"an older task", {new_id(), nullptr, nullptr}, new_id(), "成片素材已更新，请重试", "error"},
      {"no UUID", {"part-x", nullptr, nullptr}, new_id(), "视频换人任务不存在", "not_found"},
      {"a result id that is no UUID",
       {first, nullptr, nullptr},
       "film",
       "视频换人任务不存在",
       "not_found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(assemble(c.tasks, c.result), c.message, c.code);
    EXPECT_TRUE(films_in(folder()).empty());
  }
  // The piece the draft names must be there.
  fs::remove(batch_folder() / ("part-" + first + "-v2.mp4"));
  expect_error(assemble({first, nullptr, nullptr}, new_id()), "成片素材未下载完成，请重试",
               "error");
  EXPECT_TRUE(films_in(folder()).empty());
  // The tasks are good here, so the refusal comes from the batch id, which is not the one in the
  // draft.
  expect_error(call("assemble_replacement_video", {{"projectId", project},
                                                   {"batchId", new_id()},
                                                   {"resultId", new_id()},
                                                   {"tasks", {first, nullptr, nullptr}}}),
               "当前项目没有这条生成记录", "not_found");
}

TEST_F(ReplacementAssembly, FilmsAndPiecesTheDraftNoLongerNames) {
  const std::string first = piece(0, 360);
  const std::string older = piece(0, 360);
  const std::string stray = piece(0, 360);
  const std::string third = piece(500, 860);
  json segments = {segment(0, 360, true, first), segment(360, 500, false),
                   segment(500, 860, true, third)};
  segments[0]["task"]["id"] = older;  // a newer run under way; its piece is kept
  store(segments);
  const std::string one = new_id();
  // Piece, filler and piece: 360 + 140 + 360 = 860. This assembly also clears the batch folder of
  // pieces that the draft names neither as task nor as cached task, so stray goes and older stays.
  ASSERT_EQ(value_of(assemble({first, nullptr, third}, one)), 860u);
  const std::string film_one = *files::read_file(film(one));
  EXPECT_FALSE(fs::exists(batch_folder() / ("part-" + stray + "-v2.mp4")));
  EXPECT_TRUE(fs::exists(batch_folder() / ("part-" + older + "-v2.mp4")));
  EXPECT_TRUE(fs::exists(batch_folder() / "source-360-v2.mp4"));

  // A failed join leaves the earlier film as it was.
  write_file(batch_folder() / ("part-" + third + "-v2.mp4"), "not a video");
  expect_error(assemble({first, nullptr, third}, new_id()), "无法合并成片，请重试", "error");
  // The list covers temporary names too, so the failed join must have cleaned up after itself.
  EXPECT_EQ(films_in(folder()), std::vector<std::string>{"result-" + one + ".mp4"});
  EXPECT_EQ(files::read_file(film(one)), film_one);

  // The film the draft names survives the next assembly; the one after removes it.
  write_file(folder() / "result.mp4", "single run");
  write_file(folder() / "result-task", one);
  store(segments, one);
  const std::string two = new_id();
  ASSERT_EQ(value_of(assemble({first, nullptr, nullptr}, two)), 500u);
  // The ids are random, so the order of the two names is not known beforehand and has to be sorted
  // like the listing.
  std::vector<std::string> kept = {"result-" + one + ".mp4", "result-" + two + ".mp4"};
  std::ranges::sort(kept);
  EXPECT_EQ(films_in(folder()), kept);
  // The draft now names the second film, so the next assembly may drop the first one and must keep
  // the second beside the new third.
  store(segments, two);
  const std::string three = new_id();
  ASSERT_EQ(value_of(assemble({first, nullptr, nullptr}, three)), 500u);
  std::vector<std::string> expected = {"result-" + three + ".mp4", "result-" + two + ".mp4"};
  std::ranges::sort(expected);
  EXPECT_EQ(films_in(folder()), expected);
  // Clearing old films must not touch the files of a single run, even though result-task holds the
  // id of a film that has just been removed.
  EXPECT_EQ(files::read_file(folder() / "result.mp4"), "single run");
  EXPECT_EQ(files::read_file(folder() / "result-task"), one);
}

TEST_F(ReplacementAssembly, ExportNamesTheFilmAfterTheProject) {
  const std::string first = piece(0, 360);
  store({segment(0, 360, true, first), segment(360, 500, false), segment(500, 860, true)});
  const std::string result = new_id();
  ASSERT_EQ(value_of(assemble({first, nullptr, nullptr}, result)), 500u);
  const fs::path saved = core.root() / "saved";
  fs::create_directories(saved);
  core.platform.picked_folder = saved;
  // The last two names lead to the same file, so the second of them finds it already there; this
  // answer lets the export replace it.
  core.platform.dialog_answer = "替换";
  const auto export_of = [&](const std::string& clip, const std::string& task) {
    return call("export_replacement_video",
                {{"projectId", project}, {"draftId", clip}, {"taskId", task}});
  };

  // Characters that do not suit a file name become spaces, runs of spaces shrink to one and the
  // ends are trimmed: the quotes and the star in the second name leave "A B". If nothing remains,
  // as with an empty name or one made of such characters, a fixed name stands in.
  const std::pair<const char*, const char*> names[] = {
      {"夏日 / 海边:  第一版", "夏日 海边 第一版-成片.mp4"},
      {"  \"A*B\" ", "A B-成片.mp4"},
      {"", "未命名-成片.mp4"},
      {"/ : ?", "未命名-成片.mp4"},
  };
  for (const auto& [name, file] : names) {
    SCOPED_TRACE(name);
    rows.set(project, "name = ?", std::string(name));
    EXPECT_EQ(value_of(export_of(clip_id, result)), (saved / file).string());
    // The export is a byte-for-byte copy of the film, not a new encoding.
    EXPECT_EQ(files::read_file(saved / file), files::read_file(film(result)));
  }
  EXPECT_EQ(core.platform.folder_titles.back(), "导出换人成片 · 选择保存文件夹");

  core.platform.picked_folder.reset();
  // Closing the folder dialog without a choice is no error; the answer is null.
  EXPECT_EQ(value_of(export_of(clip_id, result)), nullptr);
  // The folder is still unset here, yet these calls give errors and not null, so the ids are
  // checked before the dialog's answer matters. An unknown clip, a task without a film and an id
  // that is no UUID each have their own message.
  expect_error(export_of(new_id(), result), "当前项目没有这段换人成片", "not_found");
  expect_error(export_of(clip_id, new_id()), "请先下载当前换人成片", "error");
  expect_error(export_of(clip_id, "film"), "视频换人任务不存在", "not_found");
}

}  // namespace
}  // namespace kivo::testkit
