#include "platform/updater/archive.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "shell/update_fixture.hpp"
#include "support/files.hpp"
#include "testkit/temp_folder.hpp"

namespace kivo::platform::updater {
namespace {

namespace fs = std::filesystem;
using testing::TarBuilder;

struct Unpacked {
  testkit::TempFolder temp;
  fs::path into() const { return temp.path() / "tree"; }
  fs::path outside() const { return temp.path() / "outside"; }
};

std::expected<void, std::string> unpack(Unpacked& scene, const std::string& archive,
                                        const UnpackLimits& limits = {}) {
  fs::create_directories(scene.into());
  const fs::path file = scene.temp.path() / "update.tar.gz";
  EXPECT_TRUE(files::write_file(file, archive));
  return unpack_tar_gz(file, scene.into(), limits);
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(UpdateArchive, UnpacksFilesFoldersAndInnerLinksWithModesOfItsOwn) {
  Unpacked scene;
  const auto unpacked = unpack(scene, TarBuilder()
                                          .folder("./")
                                          .file("./kivoland", "program", 04775)
                                          .file("resources/fonts/a.ttf", "font", 0600)
                                          .folder("resources/empty/")
                                          .file("tool", "script", 0700)
                                          .symlink("resources/current", "fonts/a.ttf")
                                          .symlink("resources/here", ".")
                                          .bytes());
  ASSERT_TRUE(unpacked.has_value()) << unpacked.error();
  EXPECT_EQ(files::read_file(scene.into() / "kivoland").value_or(""), "program");
  EXPECT_EQ(files::read_file(scene.into() / "resources" / "current").value_or(""), "font");
  EXPECT_EQ(mode_of(scene.into()), 0755u);
  EXPECT_EQ(mode_of(scene.into() / "kivoland"), 0755u);  // no set-user-id
  EXPECT_EQ(mode_of(scene.into() / "tool"), 0755u);
  EXPECT_EQ(mode_of(scene.into() / "resources" / "fonts" / "a.ttf"), 0644u);
  EXPECT_EQ(mode_of(scene.into() / "resources" / "fonts"), 0755u);
  EXPECT_EQ(mode_of(scene.into() / "resources" / "empty"), 0755u);
  EXPECT_TRUE(fs::is_symlink(scene.into() / "resources" / "here"));
}

TEST(UpdateArchive, RefusesEntriesThatCouldReachOutside) {
  struct Case {
    const char* name;
    TarBuilder archive;
  };
  const Case cases[] = {
      {"an absolute path", TarBuilder().file("/tmp/kivo-escaped", "x")},
      {"a parent step", TarBuilder().file("../outside/x", "x")},
      {"a parent step further in", TarBuilder().file("resources/../../outside/x", "x")},
      {"a dot inside a path", TarBuilder().file("resources/./x", "x")},
      {"an empty name inside a path", TarBuilder().file("resources//x", "x")},
      {"a link to an absolute path", TarBuilder().symlink("etc", "/etc")},
      {"a link up and out", TarBuilder().symlink("up", "../outside")},
      {"a link up that would stay inside", TarBuilder().folder("a").symlink("a/up", "../b")},
      {"a file written through a link to an inner folder",
       TarBuilder().folder("real").symlink("alias", "real").file("alias/x", "x")},
      {"a file written through a link to the folder itself",
       TarBuilder().symlink("self", ".").file("self/x", "x")},
      {"a file over a link", TarBuilder().symlink("x", "y").file("x", "x")},
      {"a hard link", TarBuilder().file("a", "x").hardlink("b", "a")},
      {"a named pipe", TarBuilder().fifo("pipe")},
      {"a file given twice", TarBuilder().file("a", "first").file("a", "second")},
      {"a folder where a file is", TarBuilder().file("a", "x").folder("a")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Unpacked scene;
    fs::create_directories(scene.outside());
    const auto unpacked = unpack(scene, c.archive.bytes());
    EXPECT_FALSE(unpacked.has_value());
    EXPECT_TRUE(fs::is_empty(scene.outside()));
    EXPECT_FALSE(fs::exists("/tmp/kivo-escaped"));
  }
}

TEST(UpdateArchive, RefusesWhatIsNotAWholeArchive) {
  // Bytes that do not compress, so half of the archive ends inside the file's data.
  std::string noise(64 * 1024, '\0');
  std::uint32_t state = 1;
  for (char& c : noise) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  const std::string whole = TarBuilder().file("kivoland", noise, 0755).bytes();
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"cut short inside a file", whole.substr(0, whole.size() / 2)},
      {"not an archive", "plain text, not a tar file at all, long enough to be looked at"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Unpacked scene;
    EXPECT_FALSE(unpack(scene, c.bytes).has_value());
  }
}

TEST(UpdateArchive, RefusesMoreThanItsLimitsBeforeWritingIt) {
  const UnpackLimits small{.total_bytes = 10, .entries = 3};
  struct Case {
    const char* name;
    TarBuilder archive;
    UnpackLimits limits;
    bool unpacks;
    std::vector<std::string> written;  // below the folder, in name order
  };
  const Case cases[] = {
      {"bytes up to the bound",
       TarBuilder().file("a", "12345").file("b", "12345"),
       small,
       true,
       {"a", "b"}},
      {"one byte over in the second file",
       TarBuilder().file("a", "12345").file("b", "123456").file("c", "x"),
       small,
       false,
       {"a"}},
      {"entries up to the bound",
       TarBuilder().folder("d").file("d/a", "1").symlink("l", "d"),
       small,
       true,
       {"d", "l"}},
      {"one entry over",
       TarBuilder().folder("d").file("d/a", "1").file("b", "2").file("c", "3"),
       small,
       false,
       {"b", "d"}},
      {"a sparse file of 2 GB",
       TarBuilder().file("a", "1").sparse_file("big", 2ll << 30),
       UnpackLimits{},
       false,
       {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Unpacked scene;
    const auto unpacked = unpack(scene, c.archive.bytes(), c.limits);
    EXPECT_EQ(unpacked.has_value(), c.unpacks);
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(scene.into()))
      written.push_back(entry.path().filename().string());
    std::ranges::sort(written);
    EXPECT_EQ(written, c.written);
  }
}

}  // namespace
}  // namespace kivo::platform::updater
