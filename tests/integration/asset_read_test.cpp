/*
 * Reads stored files through the asset paths the state accepts, and checks which paths, names and
 * byte ranges give an answer. A path is a slash, a session id, an underscore and then either a
 * storage key or a clip id, another underscore and a file name. The fixture opens an account and
 * writes the files into that session's workspace folders, so a read depends on the session still
 * being open. A read that is not served comes back as an empty optional, whatever the reason.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "support/command_harness.hpp"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef.png";
constexpr std::string_view kClip = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
constexpr std::string_view kPerson = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The temporary stream is closed at the end of the statement, so the content is on disk before the
// next read. Binary mode keeps the bytes as given.
void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The fixture has the same name as the state's result type, which is why read spells out
// state::AssetRead.
class AssetRead : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = core_.open_account();
    const auto ws = core_.state().workspace(*Uuid::parse(session_.id));
    write_file(ws->storage_dir / std::string(kKey), "png-bytes");
    const fs::path clip = ws->video_replacement_dir / std::string(kClip);
    // 5 MiB is 5242880 bytes, more than the 2 MiB that one range answer may hold, so the cap
    // shows.
    write_file(clip / "source.mp4", std::string(5 * 1024 * 1024, 'v'));
    write_file(clip / "cover.jpg", "jpg");
    write_file(clip / ("person-" + std::string(kPerson) + ".jpg"), "face");
    // Really exists beside the clip, so a read that returns nothing proves that the name is
    // refused and not that the file is missing.
    write_file(clip / "notes.txt", "secret");
  }

  std::optional<state::AssetRead> read(const std::string& path,
                                       std::optional<std::string_view> range = std::nullopt) {
    return core_.state().read_asset_range(path, range);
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
  // An empty body means nothing is served. The session and clip ids may come without hyphens,
  // though the clip's folder has them, so they are parsed before use. Keys and file names are
  // matched by case, and neither form may step out through "..". depth.mp4 was never written, and
  // a missing file looks the same as a refused path.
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = read(c.path);
    // Stops the test on a mismatch, so the body is dereferenced below only when the row has one.
    ASSERT_EQ(out.has_value(), c.body.has_value());
    if (out) {
      EXPECT_EQ(out->bytes, *c.body);
      EXPECT_FALSE(out->content_range);
    }
  }
}

TEST_F(AssetRead, RangesOnlyForClipVideosAndCappedAtTwoMebibytes) {
  const std::string video = "/" + session_.id + "_" + std::string(kClip) + "_source.mp4";
  // An open range from 0 is cut to 2 * 1024 * 1024 = 2097152 bytes. The last position is
  // inclusive, hence 2097151, and the total after the slash is the full file size.
  const auto first = read(video, "bytes=0-");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes.size(), 2097152u);
  EXPECT_EQ(first->content_range, "bytes 0-2097151/5242880");
  // The last byte is at 5242879, so a range starting at the size itself has nothing to give.
  EXPECT_FALSE(read(video, "bytes=5242880-"));

  // A range on a storage key is ignored: all nine bytes come back and no content range is
  // reported.
  const auto storage = read("/" + session_.id + "_" + std::string(kKey), "bytes=0-1");
  ASSERT_TRUE(storage);
  EXPECT_EQ(storage->bytes, "png-bytes");
  EXPECT_FALSE(storage->content_range);
}

TEST_F(AssetRead, ClosedSessionServesNothing) {
  const std::string path = "/" + session_.id + "_" + std::string(kKey);
  // Proves that the path is good first, so that the empty read after closing can only come from
  // the closed session.
  ASSERT_TRUE(read(path));
  core_.call("close_workspace", {{"sessionId", session_.id}});
  EXPECT_FALSE(read(path));
}

}  // namespace
}  // namespace kivo::testing
