/*
 * Checks how media files are saved, named and deleted in a storage folder. Saving returns either a
 * new key, which is the file's name in that folder, or the error that stopped it. Deleting accepts
 * only names that pass the key check, so the rules for valid keys also decide which files can be
 * removed.
 */
#include "services/storage/media_store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/files.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo {
namespace {

using testkit::TestWorkspace;

// Counts the entries directly in the folder. The check comes first because opening a missing
// folder would throw.
std::size_t files_in(const std::filesystem::path& folder) {
  if (!std::filesystem::exists(folder))
    return 0;
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(MediaStore, SavesUnderANewKeyWithTheExtensionNormalised) {
  struct Case {
    std::string_view extension, suffix;
  };
  // Leading dots are dropped and letters lower-cased: "..JpEg" ends as ".jpeg".
  constexpr Case kCases[] = {
      {"png", ".png"}, {"PNG", ".png"}, {".webp", ".webp"}, {"..JpEg", ".jpeg"}, {"mp4", ".mp4"},
  };
  TestWorkspace ws;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.extension);
    const auto key =
        storage::try_save_image(ws.storage(), "bytes of " + std::string(c.extension), c.extension);
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_TRUE(key->ends_with(c.suffix));
    EXPECT_EQ(std::ranges::count(*key, '.'), 1);
    EXPECT_TRUE(storage::is_valid_filename(*key));
    EXPECT_EQ(files::read_file(ws.storage() / *key).value_or(""),
              "bytes of " + std::string(c.extension));
  }
  // "png" and "PNG" give the same suffix, yet five files remain: each save got its own key and
  // replaced nothing.
  EXPECT_EQ(files_in(ws.storage()), std::size(kCases));
}

TEST(MediaStore, CreatesAMissingFolderWithItsParents) {
  TestWorkspace ws;
  const auto folder = ws.root() / "a" / "b" / "storage";
  const auto key = storage::try_save_image(folder, "x", "png");
  ASSERT_TRUE(key);
  EXPECT_EQ(files::read_file(folder / *key).value_or(""), "x");
}

TEST(MediaStore, FolderThatCannotBeCreatedIsTheFileSystemsError) {
  TestWorkspace ws;
  std::ofstream(ws.root() / "plain-file") << "x";
  // A regular file stands where a parent folder is needed, so creating the folder fails. The
  // failure comes back as an error value, not as an exception.
  const auto key = storage::try_save_image(ws.root() / "plain-file" / "storage", "x", "png");
  ASSERT_FALSE(key);
  EXPECT_TRUE(key.error());
}

// A file size limit makes the write stop part way, as a full disk would.
TEST(MediaStore, FailedWriteLeavesNoFile) {
  TestWorkspace ws;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignored before the limit is lowered, because the signal's default action would kill the test
  // process. With it ignored, the write fails with file_too_large instead.
  const auto previous = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit changes, since a process without privileges could not raise a lowered hard
  // limit again.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto key = storage::try_save_image(ws.storage(), std::string(64 * 1024, 'x'), "png");
  // Restored before the assertions: a failing ASSERT leaves the test at once, and later tests
  // would inherit the limit.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);

  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), std::errc::file_too_large);
  EXPECT_EQ(files_in(ws.storage()), 0u);
}

TEST(MediaStore, ValidKeys) {
  const std::string digits = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string name, text;
    bool valid;
  };
  // A valid key is exactly 32 lower-case hex digits, one dot and one of the six extensions
  // accepted here, with nothing before or after.
  const Case cases[] = {
      {"jpeg", digits + ".jpeg", true},
      {"png", digits + ".png", true},
      {"svg", digits + ".svg", true},
      {"jpg", digits + ".jpg", true},
      {"webp", digits + ".webp", true},
      {"mp4", digits + ".mp4", true},
      {"upper-case digits", "0123456789ABCDEF0123456789ABCDEF.jpeg", false},
      {"upper-case extension", digits + ".PNG", false},
      {"31 digits", digits.substr(1) + ".png", false},
      {"33 digits", digits + "0.png", false},
      {"gif", digits + ".gif", false},
      {"leading slash", "/" + digits + ".png", false},
      {"parent folder", "../" + digits + ".png", false},
      {"short parent path", "../x.png", false},
      {"line break after", digits + ".png\n", false},
      {"double extension", digits + ".png.png", false},
      {"no extension", digits + ".", false},
      {"not hex", "0123456789abcdefg123456789abcdef.png", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(storage::is_valid_filename(c.text), c.valid);
  }
}

TEST(MediaStore, DeleteRemovesOnlyValidKeysAndNeverFails) {
  TestWorkspace ws;
  const auto key = storage::try_save_image(ws.storage(), "x", "png");
  ASSERT_TRUE(key);
  storage::delete_image(ws.storage(), *key);
  EXPECT_FALSE(std::filesystem::exists(ws.storage() / *key));
  // Deleting a key whose file is already gone does nothing.
  storage::delete_image(ws.storage(), *key);

  // Files that an invalid key would name stay where they are.
  std::ofstream(ws.root() / "x.png") << "outside";
  // Wrong only in the case of its digits, and the file does exist, so it is the key check that
  // keeps it.
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF.png";
  std::ofstream(ws.storage() / upper) << "upper";
  storage::delete_image(ws.storage(), "../x.png");
  storage::delete_image(ws.storage(), upper);
  EXPECT_TRUE(std::filesystem::exists(ws.root() / "x.png"));
  EXPECT_TRUE(std::filesystem::exists(ws.storage() / upper));
}

}  // namespace
}  // namespace kivo
