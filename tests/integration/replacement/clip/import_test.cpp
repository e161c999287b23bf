/*
 * Imports reference videos through the command dispatcher and checks the clip folder, the answer
 * and the preview frames that result. Test videos are generated, offered as the picked file and
 * then normalised by the real FFmpeg and worker. Refusals are checked together with the directory
 * of clips, which must list nothing afterwards. Faults inside a run are produced by shell wrappers
 * named in FFMPEG_PATH or by a hook in the worker, so the import itself is not altered. The last
 * tests cover the file picker and frame requests for damaged clips.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "services/media/probe.hpp"
#include "services/replacement/draft/json.hpp"
#include "support/files.hpp"
#include "support/image_codec.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/folder_names.hpp"
#include "testkit/lavfi_video.hpp"
#include "testkit/model_fixture.hpp"
#include "testkit/replacement_drafts.hpp"

namespace kivo::testkit {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTooShort = "参考视频时长至少为 5 秒";
constexpr const char* kNoDuration = "无法读取视频时长，请提供有效的 MP4 或 MOV 视频";
constexpr const char* kTooLarge = "请选择不超过 200 MB 的 MP4 或 MOV 视频";
// 209,715,200 bytes; a file of exactly this size is still accepted by the size check.
constexpr std::uintmax_t kCap = 200 * 1024 * 1024;

// What the tests need of a decoded frame. The mean green value tells the shade before a cut from
// the one after it without comparing pixels.
struct Picture {
  int width = 0;
  int height = 0;
  double green = 0;  // mean of the green channel
};

// The leading bytes and the loader name both show that the data is JPEG. The image reads from the
// caller's buffer while decoding, so the average is taken here while bytes is still alive. Band 1
// is green, as bands count from 0.
Picture decode_jpeg(const std::string& bytes) {
  image_codec::ensure_initialised();
  EXPECT_TRUE(bytes.starts_with("\xff\xd8\xff"));
  const vips::VImage image = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "");
  EXPECT_STREQ(image.get_string("vips-loader"), "jpegload_buffer");
  return {image.width(), image.height(), image.extract_band(1).avg()};
}

// The whole import through the dispatcher, with the real worker of the build and Debian's FFmpeg.
class ReplacementImport : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("FFMPEG_PATH", "/usr/bin/ffmpeg", 1);
    core.platform.resources_dir = built_resources();
    core.platform.cache_dir = core.root() / "cache";
  }
  void TearDown() override { ::unsetenv("FFMPEG_PATH"); }

  // The picker is simulated: it hands back picked, and the command takes no path argument of its
  // own.
  app::Outcome import(const fs::path& picked) {
    core.platform.picked_files = {picked};
    return core.call(session, "import_replacement_video");
  }
  ojson imported(const fs::path& picked) { return value_of(import(picked)); }
  // A refusal has to give the exact message with the plain "error" code and leave no entry in the
  // clip directory, so a half-made folder fails the test as well.
  void refused(const fs::path& picked, std::string_view message) {
    const app::Outcome outcome = import(picked);
    EXPECT_EQ(outcome.kind, app::Outcome::Kind::error) << outcome.envelope().dump();
    EXPECT_EQ(outcome.error, (ojson{{"message", message}, {"code", "error"}}));
    EXPECT_EQ(names_in(video_replacement), std::vector<std::string>{});
  }
  // The index is taken as JSON, not as an unsigned number, so that a test can send -1.
  app::Outcome frame(const std::string& clip_id, json frame) {
    return core.call(session, "replacement_frame", {{"draftId", clip_id}, {"frame", frame}});
  }
  Picture frame_picture(const std::string& clip_id, std::uint32_t index) {
    const app::Outcome outcome = frame(clip_id, index);
    EXPECT_EQ(outcome.kind, app::Outcome::Kind::bytes) << outcome.envelope().dump();
    return decode_jpeg(outcome.bytes);
  }

  // The clip folder an import left: its record on disk is the answer, its source the working
  // form.
  media::Probed check_clip_folder(const ojson& clip) {
    const fs::path folder = video_replacement / clip.at("id").get<std::string>();
    EXPECT_EQ(names_in(video_replacement),
              std::vector<std::string>{clip.at("id").get<std::string>()});
    // The strict parse of the record on disk has to equal the answer given to the caller, so the
    // two cannot drift apart.
    EXPECT_EQ(parse_ojson_strict(*files::read_file(folder / "clip.json")), clip);
    return media::probe("/usr/bin/ffmpeg", folder / "source.mp4");
  }

  // The order of these members matters: the session is opened on core, and the paths below are
  // built from core and the session's user id.
  CommandHarness core;
  Session session = core.open_account();
  fs::path video_replacement = core.root() / "accounts" / session.user_id / "video-replacement";
  fs::path media = core.root() / "media";
};

// Six seconds at 24 frames per second give 144 frames, and the cut at 3.0 s falls on frame 3 × 24
// = 72. The 320×180 source is scaled up to 1280×720. The cuts list starts with 0, so it names the
// first frame of each shot.
TEST_F(ReplacementImport, LandscapeWithSoundAndAHardCut) {
  const fs::path picked = media / "参考 横屏.mp4";
  make_video(picked, {.width = 320, .height = 180, .seconds = 6, .cut_at = 3.0});
  const ojson clip = imported(picked);

  const std::string id = clip.at("id").get<std::string>();
  // Parsing and printing the id again must change nothing, which shows it is already in the
  // canonical hyphenated form.
  EXPECT_EQ(Uuid::parse(id)->hyphenated(), id);
  EXPECT_EQ(dump_json(clip), R"({"id":")" + id +
                                 R"(","name":"参考 横屏.mp4","frames":144,"width":1280,)"
                                 R"("height":720,"cuts":[0,72]})");
  const media::Probed source = check_clip_folder(clip);
  ASSERT_TRUE(source.signature);
  EXPECT_EQ(source.signature->width, 1280u);
  EXPECT_EQ(source.signature->height, 720u);
  EXPECT_EQ(source.signature->fps, "24");
  EXPECT_TRUE(source.has_audio);
  const fs::path folder = video_replacement / id;
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"clip.json", "cover.jpg", "source.mp4"}));
  EXPECT_EQ(decode_jpeg(*files::read_file(folder / "cover.jpg")).width, 960);

  // Frames on either side of the cut, the first and the last.
  const Picture first = frame_picture(id, 0);
  EXPECT_EQ(std::pair(first.width, first.height), std::pair(960, 540));
  // Frame 71 is the last before the cut and 72 the first after it. The tolerance of 6 allows for
  // lossy coding and is far below the distance of 48 between the two shades, so an index off by
  // one is noticed.
  EXPECT_NEAR(frame_picture(id, 71).green, 0x30, 6);
  EXPECT_NEAR(frame_picture(id, 72).green, 0x60, 6);
  EXPECT_NEAR(frame_picture(id, 143).green, 0x60, 6);
  // Indexes run from 0 to 143, so 144 is the first one out of range.
  const app::Outcome past_the_end = frame(id, 144);
  EXPECT_EQ(past_the_end.error,
            (ojson{{"message", "请选择参考视频范围内的画面"}, {"code", "error"}}));
}

// Exactly five seconds is long enough: 5 × 24 = 120 frames, the last with index 119. The upright
// picture becomes 720×1280, and its frames keep the width of 720, whereas the landscape frames
// above came down from 1280 to 960.
TEST_F(ReplacementImport, PortraitQuickTimeWithoutSound) {
  const fs::path picked = media / "portrait.mov";
  make_video(picked, {.width = 180, .height = 320, .seconds = 5, .sound = false, .format = "mov"});
  const ojson clip = imported(picked);
  EXPECT_EQ(clip.at("frames"), 120);
  EXPECT_EQ(clip.at("width"), 720);
  EXPECT_EQ(clip.at("height"), 1280);
  EXPECT_EQ(clip.at("cuts"), ojson::array({0}));
  const media::Probed source = check_clip_folder(clip);
  ASSERT_TRUE(source.signature);
  EXPECT_EQ(source.signature->width, 720u);
  EXPECT_FALSE(source.has_audio);
  EXPECT_EQ(frame_picture(clip.at("id").get<std::string>(), 119).width, 720);
}

TEST_F(ReplacementImport, RefusedBeforeNormalising) {
  // Three seconds of video whose name or tags claim nine. FFmpeg prints names and tags in the same
  // report as its own Duration line, so a careless search of that text would find 00:00:09.00 and
  // accept the clip.
  const auto short_clip = [&](const std::string& name, std::vector<std::string> tags = {}) {
    const fs::path file = media / name;
    make_video(file, {.seconds = 3, .metadata = std::move(tags)});
    return file;
  };
  // Growing an empty file with resize_file gives the wanted size, reading as zeros, without
  // writing 200 MB of data.
  const auto sparse = [&](const std::string& name, std::uintmax_t size) {
    const fs::path file = media / name;
    write_file(file, "");
    fs::resize_file(file, size);
    return file;
  };
  // Close enough to the limit that rounding to whole seconds would wrongly let it pass.
  const fs::path almost_five = media / "4.9 秒.mp4";
  make_video(almost_five, {.seconds = 4.9});
  fs::create_directories(media / "folder.mp4");
  write_file(media / "text.mp4", "not a video at all");

  struct Case {
    const char* name;
    fs::path picked;
    const char* message;
  };
  // At exactly the cap the message changes from the size one to the duration one, which shows that
  // the size check was passed and the next check reached. A folder gets the size message too.
  const Case cases[] = {
      {"4.9 seconds", almost_five, kTooShort},
      {"a duration in the file name", short_clip("odd Duration: 00:00:09.00.mp4"), kTooShort},
      {"a duration line in the file name",
       short_clip("x\n  Duration: 00:00:09.00, start: 0.000000, bitrate: 1 kb/s\n.mp4"), kTooShort},
      {"a duration line in a tag",
       short_clip("tagged.mp4", {"title=x\n  Duration: 00:00:09.00, start: 0.000000",
                                 "comment=  Duration: 00:00:09.00"}),
       kTooShort},
      {"not a video", media / "text.mp4", kNoDuration},
      {"one byte over the cap", sparse("large.mp4", kCap + 1), kTooLarge},
      {"exactly the cap passes the size check", sparse("cap.mp4", kCap), kNoDuration},
      {"a folder", media / "folder.mp4", kTooLarge},
      {"a missing file", media / "missing.mp4", "无法读取所选视频"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    refused(c.picked, c.message);
  }
}

// Two later stages fail here: decoding a file cut to 40 % of its bytes, then the worker's analysis
// of an intact clip. Both times the clip folder already begun must be gone.
TEST_F(ReplacementImport, FailuresAfterNormalisingLeaveNoFolder) {
  const fs::path full = media / "full.mp4";
  make_video(full, {.seconds = 6});
  const std::string bytes = *files::read_file(full);
  const fs::path cut = media / "cut.mp4";
  write_file(cut, bytes.substr(0, bytes.size() * 4 / 10));
  refused(cut, "视频无法解码，请另存为 MP4 后重试");

  // The hooked worker fails with the text of KIVO_WORKER_FAIL, and that text has to reach the user
  // unchanged.
  testkit::ScopedSettings settings;
  core.platform.resources_dir = hooked_resources(core.root(), settings);
  ::setenv("KIVO_WORKER_FAIL", "测试：分析失败", 1);
  refused(full, "测试：分析失败");
  ::unsetenv("KIVO_WORKER_FAIL");
}

// The file is blamed only when FFmpeg refused it: a full disk gives the storage error, a run
// ended by a signal says so.
TEST_F(ReplacementImport, NormalisingFailuresNameTheirCause) {
  const fs::path picked = media / "clip.mp4";
  make_video(picked, {.seconds = 5});
  struct Case {
    const char* name;
    const char* action;
    const char* message;
  };
  // The first and last cases both exit with 1 and differ only in what they print, so the text
  // decides between a storage error and a bad file. In the second, the shell kills itself, so the
  // caller sees a process ended by a signal and not an exit status.
  const Case cases[] = {
      {"a full disk", "echo 'av_interleaved_write_frame(): No space left on device' >&2; exit 1",
       "无法读写视频换人素材，请检查可用磁盘空间和目录权限"},
      {"killed", "kill -9 $$", "视频处理已中断，请重试"},
      {"the input refused", "echo 'Invalid data found when processing input' >&2; exit 1",
       "视频无法解码，请另存为 MP4 后重试"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path wrapper = core.root() / "ffmpeg-normalising";
    // The fault is limited to runs that have libx264 among their arguments, the encoding step.
    // Other runs, such as reading the duration, are handed on to the real FFmpeg; otherwise the
    // import would stop earlier with a different message.
    write_file(wrapper, std::string("#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = libx264 ] && { ") +
                            c.action + "; }; done\nexec /usr/bin/ffmpeg \"$@\"\n");
    // The script is started as a program, so it needs the execute permission.
    fs::permissions(wrapper, fs::perms::owner_all);
    ::setenv("FFMPEG_PATH", wrapper.c_str(), 1);
    refused(picked, c.message);
  }
}

// The cover is optional. Runs that write pictures to a pipe exit with 1, yet the import succeeds
// and the folder merely lacks cover.jpg.
TEST_F(ReplacementImport, WithoutACoverWhenTheFrameRunFails) {
  const fs::path wrapper = core.root() / "ffmpeg-without-pictures";
  write_file(wrapper,
             "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = image2pipe ] && exit 1; done\n"
             "exec /usr/bin/ffmpeg \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  ::setenv("FFMPEG_PATH", wrapper.c_str(), 1);
  const fs::path picked = media / "clip.mp4";
  make_video(picked, {.seconds = 5});
  const ojson clip = imported(picked);
  EXPECT_EQ(names_in(video_replacement / clip.at("id").get<std::string>()),
            (std::vector<std::string>{"clip.json", "source.mp4"}));
}

// Picking nothing is no error and answers null. The clip directory is not created for an empty,
// relative or failed pick, so existence is checked here and not just an empty listing.
TEST_F(ReplacementImport, PickerAnswers) {
  core.platform.picked_files = {};
  EXPECT_EQ(value_of(core.call(session, "import_replacement_video")), nullptr);
  EXPECT_FALSE(fs::exists(video_replacement));

  const app::Outcome relative = import("relative/clip.mp4");
  EXPECT_EQ(relative.error, (ojson{{"message", "请选择本机文件"}, {"code", "error"}}));
  EXPECT_FALSE(fs::exists(video_replacement));

  core.platform.no_file_answer = true;
  const app::Outcome lost = core.call(session, "import_replacement_video");
  EXPECT_EQ(lost.error, (ojson{{"message", "无法打开文件选择器"}, {"code", "error"}}));
  EXPECT_FALSE(fs::exists(video_replacement));
  // Cleared so that the last call is answered for its missing session and not for the picker.
  core.platform.no_file_answer = false;

  const app::Outcome closed = core.call("import_replacement_video", json::object());
  EXPECT_EQ(closed.error, (ojson{{"message", "本地工作区已关闭"}, {"code", "cancelled"}}));
}

// Each step supplies what the previous one lacked, so the request gets one check further: a
// malformed id, no folder, a record with a repeated key, then a valid record beside an unreadable
// source.
TEST_F(ReplacementImport, FrameOfAClipThatIsNotThere) {
  const std::string id = "0b7e4c1a-2f4d-4e5a-9c1b-3d2e1f0a9b8c";
  const auto refusal = [&](const std::string& clip_id) { return frame(clip_id, 0).error; };
  EXPECT_EQ(refusal("../" + id), (ojson{{"message", "视频换人任务不存在"}, {"code", "not_found"}}));
  EXPECT_EQ(refusal(id),
            (ojson{{"message", "本地参考视频已丢失，请重新选择"}, {"code", "not_found"}}));
  write_file(video_replacement / id / "clip.json", R"({"frames":10,"frames":10})");
  EXPECT_EQ(refusal(id), (ojson{{"message", "参考视频信息损坏，请重新选择"}, {"code", "error"}}));
  // With 240 frames in the record, index 0 is in range, so the failure can come only from
  // source.mp4.
  write_file(video_replacement / id / "clip.json", dump_json(clip_json(id, 240)));
  write_file(video_replacement / id / "source.mp4", "not a video");
  EXPECT_EQ(refusal(id), (ojson{{"message", "无法读取所选画面，请选择其它帧"}, {"code", "error"}}));

  const app::Outcome negative = frame(id, -1);
  // A negative index gives a refusal and not an error like those above, and its text names the
  // offending argument.
  EXPECT_EQ(negative.kind, app::Outcome::Kind::refusal);
  EXPECT_NE(negative.text.find("frame"), std::string::npos);
}

}  // namespace
}  // namespace kivo::testkit
