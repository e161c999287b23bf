/*
 * Tests how the FFmpeg program is found, how a command on local files is put together and how a
 * long text is cut to its last characters. The search takes the file named by the environment
 * variable, then an "ffmpeg" beside the executable, then the system path. The location tests use
 * small text files in a temporary folder, since nothing is run. Those that set FFMPEG_PATH change
 * it for the whole process and clear it again.
 */
#include "services/media/ffmpeg.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "support/error.hpp"
#include "support/ids.hpp"
#include "testkit/scoped_settings.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// A folder with an executable-like "ffmpeg" beside a fake program, and files to point at.
class FfmpegLocation : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new id in the name keeps test processes that run at the same time out of each other's
    // folders.
    root_ = fs::temp_directory_path() / ("kivo-ffmpeg-" + new_simple_id());
    fs::create_directories(root_ / "app");
    fs::create_directories(root_ / "empty");
    // The stream is a temporary, so the file is written and closed by the end of the statement.
    std::ofstream(root_ / "app" / "ffmpeg") << "beside";
    std::ofstream(root_ / "custom") << "custom";
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
};

// Where Debian installs FFmpeg: the last candidate in every build type.
const fs::path kSystemFfmpeg = "/usr/bin/ffmpeg";

TEST_F(FfmpegLocation, CandidatesInOrder) {
  const fs::path app = root_ / "app";
  const fs::path empty = root_ / "empty";
  // Neither link is named "ffmpeg", so the folder still counts as one without the program.
  fs::create_symlink(root_ / "custom", empty / "link-to-file");
  fs::create_symlink(root_ / "missing", empty / "dangling");
  const std::string custom = (root_ / "custom").string();
  const std::string folder = empty.string();
  const std::string missing = (root_ / "missing").string();
  const std::string not_utf8 = custom + "\xff";
  // The byte 0xff never occurs in UTF-8. The file is really created, so only its name can be the
  // reason for ignoring it.
  std::ofstream(not_utf8) << "x";

  struct Case {
    std::string name;
    std::optional<std::string> env;
    std::optional<fs::path> dir;
    fs::path expected;
  };
  // In env an empty optional means that the variable is unset, and in dir that the executable's
  // folder is unknown.
  const Case cases[] = {
      {"variable naming a file wins", custom, app, custom},
      {"variable naming a folder is ignored", folder, app, app / "ffmpeg"},
      {"variable naming nothing is ignored", missing, app, app / "ffmpeg"},
      {"empty variable is ignored", "", app, app / "ffmpeg"},
      {"variable that is not UTF-8 is ignored", not_utf8, app, app / "ffmpeg"},
      {"unset variable", std::nullopt, app, app / "ffmpeg"},
      {"variable through a link to a file", (empty / "link-to-file").string(), app,
       empty / "link-to-file"},
      {"nothing found gives the system's", std::nullopt, empty, kSystemFfmpeg},
      {"unknown executable folder gives the system's", std::nullopt, std::nullopt, kSystemFfmpeg},
      {"variable wins over the system's", custom, std::nullopt, custom},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(media::choose_ffmpeg(c.env, c.dir), c.expected);
  }
}

TEST_F(FfmpegLocation, LinkBesideTheExecutable) {
  const fs::path with_link = root_ / "with-link";
  const fs::path with_dangling = root_ / "with-dangling";
  fs::create_directories(with_link);
  fs::create_directories(with_dangling);
  fs::create_symlink(root_ / "custom", with_link / "ffmpeg");
  fs::create_symlink(root_ / "missing", with_dangling / "ffmpeg");

  // The link is followed to see whether it leads to a file, but the path returned is that of the
  // link itself. A dangling link counts as no file.
  EXPECT_EQ(media::choose_ffmpeg(std::nullopt, with_link), with_link / "ffmpeg");
  EXPECT_EQ(media::choose_ffmpeg(std::nullopt, with_dangling), kSystemFfmpeg);
}

TEST_F(FfmpegLocation, SystemLocationIsReturnedUntested) {
  testkit::ScopedSettings settings;
  settings->ffmpeg.system_program = root_ / "not-installed";
  // The last candidate comes back although nothing exists there, so a caller cannot take the
  // returned path as proof that the program is installed.
  EXPECT_EQ(media::choose_ffmpeg(std::nullopt, root_ / "empty"), root_ / "not-installed");
}

TEST_F(FfmpegLocation, VariableIsReadOnEveryCall) {
  const std::string custom = (root_ / "custom").string();
  ::setenv("FFMPEG_PATH", custom.c_str(), 1);
  EXPECT_EQ(media::ffmpeg_path(), custom);
  ::unsetenv("FFMPEG_PATH");
  // The variable changes between two calls in one process, so an answer remembered from the first
  // call would fail here.
  EXPECT_NE(media::ffmpeg_path(), custom);
  EXPECT_FALSE(media::ffmpeg_path().empty());
}

TEST_F(FfmpegLocation, LocalCommandWithoutFfmpegFails) {
  testkit::ScopedSettings settings;
  // Both this path and the variable below point at nothing, because one usable candidate would be
  // enough to prevent the error.
  settings->ffmpeg.system_program = root_ / "not-installed";
  ::setenv("FFMPEG_PATH", (root_ / "missing").c_str(), 1);
  try {
    media::local_video_command();
    // ADD_FAILURE records the failure and carries on, so the variable is still cleared below.
    ADD_FAILURE() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e, AppError::error("视频处理组件缺失，请重新安装应用"));
  }
  ::unsetenv("FFMPEG_PATH");
}

TEST_F(FfmpegLocation, LocalCommandGuardsEveryInput) {
  const std::string custom = (root_ / "custom").string();
  ::setenv("FFMPEG_PATH", custom.c_str(), 1);
  // The program is settled when the command is made: the variable is cleared right after, yet the
  // options further down still name the custom file.
  auto command = media::local_video_command();
  ::unsetenv("FFMPEG_PATH");
  command.arg("-y").input("/a.mp4").input("/b.mp4").args({"-hide_banner", "/out.mp4"});

  const std::vector<std::string> safety(std::begin(media::kInputSafetyOptions),
                                        std::end(media::kInputSafetyOptions));
  // The command itself puts in the first two options. The caller's own "-hide_banner" near the end
  // is kept and not dropped as a duplicate.
  std::vector<std::string> expected = {"-hide_banner", "-nostdin", "-y"};
  // FFmpeg applies input options only to the next "-i", so the safety options have to be repeated
  // before each input.
  for (const char* input : {"/a.mp4", "/b.mp4"}) {
    expected.insert(expected.end(), safety.begin(), safety.end());
    expected.insert(expected.end(), {"-i", input});
  }
  expected.insert(expected.end(), {"-hide_banner", "/out.mp4"});
  EXPECT_EQ(command.arguments(), expected);
  // Spelled out because the expected list above is built from the same constant as the command and
  // would not notice a change to it.
  EXPECT_EQ(safety,
            (std::vector<std::string>{"-protocol_whitelist", "file,pipe", "-format_whitelist",
                                      "mov,mp4,m4a,3gp,3g2,mj2", "-max_pixels", "16777216"}));

  const auto options = command.child_options();
  EXPECT_EQ(options.program, custom);
  EXPECT_TRUE(options.kill_on_drop);
  EXPECT_EQ(options.args, expected);
}

TEST(FfmpegTail, Cases) {
  std::string chinese;
  // Each of these characters takes 3 bytes in UTF-8, so the last 200 of the 1000 start at byte
  // 2400 and fill 600 bytes.
  for (int i = 0; i < 1000; ++i)
    chinese += (i < 800 ? "前" : "后");
  struct Case {
    std::string name;
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  // The text is cut first and trimmed afterwards: the last 3 characters of "abc   " are all spaces
  // and leave nothing, while "abcdef gh " cut to 5 is "f gh " and ends as "f gh".
  const Case cases[] = {
      {"empty", "", 200, ""},
      {"short text is trimmed", "  error: bad input \n", 200, "error: bad input"},
      {"cut counts characters, not bytes", chinese, 200, std::string(chinese, 2400)},
      {"trailing white space counts before trimming", "abc   ", 3, ""},
      {"cut then trimmed", "abcdef gh ", 5, "f gh"},
      {"unicode white space is trimmed", "\u3000内容\u00a0", 10, "内容"},
      {"exactly the limit", "abc", 3, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(media::tail(c.text, c.limit), c.expected);
  }
  EXPECT_EQ(media::tail(chinese, 200).size(), 600u);
}

}  // namespace
}  // namespace kivo
