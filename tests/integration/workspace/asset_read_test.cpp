/*
 * Checks which asset paths a session can read and how much of a file a range request returns. A
 * path is a slash, the session id, an underscore, and then either a storage key or a clip id with
 * a file name. SetUp puts files of both kinds in a fresh account's workspace, and read passes a
 * path to open_asset and collects the bytes. Refusals and missing files alike come back as an
 * empty optional, so the tables use one to expect that nothing is served.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "services/workspace/asset_read.hpp"
#include "support/files.hpp"
#include "testkit/command_harness.hpp"

namespace kivo::testkit {
namespace {

namespace fs = std::filesystem;

// A storage key is 32 lower-case hex digits and an extension; the path table shows that capitals
// in it are refused.
constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef.png";
constexpr std::string_view kVideoKey = "fedcba9876543210fedcba9876543210.mp4";
constexpr std::string_view kClip = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
constexpr std::string_view kPerson = "0f8fad5b-d9cb-469f-a165-70867728950e";

void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

class AssetRead : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = core_.open_account();
    const auto ws = core_.state().workspace(*Uuid::parse(session_.id));
    write_file(ws->storage_dir / std::string(kKey), "png-bytes");
    const fs::path clip = ws->video_replacement_dir / std::string(kClip);
    // 5 * 1024 * 1024 is 5242880 bytes, well above the cap of 2097152, so an open-ended range has
    // something to cut.
    write_file(clip / "source.mp4", std::string(5 * 1024 * 1024, 'v'));
    write_file(clip / "cover.jpg", "jpg");
    write_file(clip / ("person-" + std::string(kPerson) + ".jpg"), "face");
    // This file and person-.jpg below really exist, so when their paths are refused it is the name
    // rule at work and not a missing file.
    write_file(clip / "notes.txt", "secret");
    write_file(clip / ("result-" + std::string(kPerson) + ".mp4"), "done");
    write_file(clip / "person-.jpg", "nobody");
    write_file(ws->storage_dir / std::string(kVideoKey), "segment");
  }

  // What an answer carries: a range's bytes, or the whole file as it streams.
  struct Answer {
    std::string bytes;
    // The path without its session part: the range test puts the prefix back in front and expects
    // the requested path.
    std::string served;
    // Set only when a range was applied; empty means the file came whole.
    std::optional<std::string> content_range;
  };

  std::optional<Answer> read(const std::string& path,
                             std::optional<std::string_view> range = std::nullopt) {
    auto file = workspace::open_asset(core_.state(), path, range);
    if (!file)
      return std::nullopt;
    // The content range tells the two kinds of answer apart: a slice is read within its bounds,
    // any other file from its open handle to the end.
    auto bytes = file->content_range ? workspace::read_slice(*file)
                                     : files::read_rest(file->file.get()).value();
    // Once a file is open, a failed read is a test failure and not a refusal, so it must not come
    // back as an empty optional.
    EXPECT_TRUE(bytes);
    return Answer{bytes.value_or(""), file->served, file->content_range};
  }

  CommandHarness core_;
  Session session_;
};

TEST_F(AssetRead, PathRules) {
  const std::string s = session_.id;
  const std::string clip(kClip);
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> body;
  };
  // Session and clip ids are parsed as uuids, so both also work without hyphens. The rest of the
  // name is matched strictly: capitals, parent folders and a person photo without a valid id are
  // refused. depth.mp4 has no file in this clip, and that looks the same to the caller as a
  // refusal.
  const Case cases[] = {
      {"storage key", "/" + s + "_" + std::string(kKey), "png-bytes"},
      {"session without hyphens", "/" + Uuid::parse(s)->simple() + "_" + std::string(kKey),
       "png-bytes"},
      {"no leading slash", s + "_" + std::string(kKey), std::nullopt},
      {"no underscore", "/" + s, std::nullopt},
      {"session not a uuid", "/abc_" + std::string(kKey), std::nullopt},
      {"unknown session", "/" + new_id() + "_" + std::string(kKey), std::nullopt},
      {"upper-case key", "/" + s + "_0123456789ABCDEF0123456789abcdef.png", std::nullopt},
      {"parent folder", "/" + s + "_../kivo.db", std::nullopt},
      {"clip cover", "/" + s + "_" + clip + "_cover.jpg", "jpg"},
      {"clip id upper case", "/" + s + "_" + Uuid::parse(clip)->simple() + "_cover.jpg", "jpg"},
      {"person photo", "/" + s + "_" + clip + "_person-" + std::string(kPerson) + ".jpg", "face"},
      {"person photo not a uuid", "/" + s + "_" + clip + "_person-x.jpg", std::nullopt},
      {"name outside the list", "/" + s + "_" + clip + "_notes.txt", std::nullopt},
      {"capital in clip name", "/" + s + "_" + clip + "_Cover.jpg", std::nullopt},
      {"clip traversal", "/" + s + "_" + clip + "_../../kivo.db", std::nullopt},
      {"missing file", "/" + s + "_" + clip + "_depth.mp4", std::nullopt},
      {"task result", "/" + s + "_" + clip + "_result-" + std::string(kPerson) + ".mp4", "done"},
      {"person photo without id", "/" + s + "_" + clip + "_person-.jpg", std::nullopt},
      {"clip id not a uuid", "/" + s + "_clip_cover.jpg", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = read(c.path);
    // Stops the test on a mismatch, so that c.body is known to hold a value where it is
    // dereferenced below.
    ASSERT_EQ(out.has_value(), c.body.has_value());
    if (out) {
      EXPECT_EQ(out->bytes, *c.body);
      EXPECT_FALSE(out->content_range);
    }
  }
}

TEST_F(AssetRead, RangesOnlyForClipVideosAndCappedAtTwoMebibytes) {
  const std::string s = "/" + session_.id + "_";
  const std::string clip = s + std::string(kClip) + "_";
  struct Case {
    const char* name;
    std::string path;
    const char* range;
    std::optional<std::size_t> size;  // none: nothing served
    std::optional<std::string> content_range;
  };
  // Ends are inclusive: 0- is cut to 2097152 bytes and so ends at 2097151, and 100-199 is 100
  // bytes. The suffix -10 starts at 5242880 - 10 = 5242870. The last byte is 5242879, so a start
  // at 5242880 serves nothing. Pictures and storage files ignore the range and come whole: "jpg"
  // is 3 bytes, "png-bytes" 9 and "segment" 7.
  const Case cases[] = {
      {"open end", clip + "source.mp4", "bytes=0-", 2097152, "bytes 0-2097151/5242880"},
      {"hundred bytes", clip + "source.mp4", "bytes=100-199", 100, "bytes 100-199/5242880"},
      {"suffix", clip + "source.mp4", "bytes=-10", 10, "bytes 5242870-5242879/5242880"},
      {"past the end", clip + "source.mp4", "bytes=5242880-", std::nullopt, std::nullopt},
      {"malformed", clip + "source.mp4", "bytes=0-1,5-6", std::nullopt, std::nullopt},
      {"missing video", clip + "depth.mp4", "bytes=0-", std::nullopt, std::nullopt},
      {"clip picture", clip + "cover.jpg", "bytes=0-0", 3, std::nullopt},
      {"storage image", s + std::string(kKey), "bytes=0-1", 9, std::nullopt},
      {"storage video", s + std::string(kVideoKey), "bytes=0-1", 7, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = read(c.path, c.range);
    ASSERT_EQ(out.has_value(), c.size.has_value());
    if (out) {
      EXPECT_EQ(out->bytes.size(), *c.size);
      EXPECT_EQ(out->content_range, c.content_range);
      EXPECT_EQ(s + out->served, c.path);
    }
  }
}

TEST_F(AssetRead, ClosedSessionServesNothing) {
  const std::string path = "/" + session_.id + "_" + std::string(kKey);
  // Shows that the path works while the session is open, so the refusal below can only come from
  // closing it.
  ASSERT_TRUE(read(path));
  core_.call("close_workspace", {{"sessionId", session_.id}});
  EXPECT_FALSE(read(path));
}

}  // namespace
}  // namespace kivo::testkit
