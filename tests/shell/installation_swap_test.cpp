#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "platform/updater/installation.hpp"
#include "shell/update_fixture.hpp"
#include "testkit/temp_folder.hpp"

namespace kivo::platform::updater {
namespace {

namespace fs = std::filesystem;
using testing::started_version;

// The process ending between two renames.
struct Crash : std::runtime_error {
  Crash() : std::runtime_error("crash") {}
};

// Renames as the system does, but on a file system without the exchange, failing (or crashing
// at) the renames of the given numbers, counted from 1.
struct FaultyMoves {
  std::vector<int> failing = {};
  int crash_at = 0;
  bool exchange_works = false;
  int calls = 0;

  Installation::NameMoves moves() {
    const auto system = Installation::NameMoves::of_system();
    return {.exchange =
                [this, system](const fs::path& from, const fs::path& to) {
                  return exchange_works ? system.exchange(from, to) : EINVAL;
                },
            .rename =
                [this, system](const fs::path& from, const fs::path& to) {
                  ++calls;
                  if (calls == crash_at)
                    throw Crash();
                  if (std::ranges::find(failing, calls) != failing.end())
                    return EIO;
                  return system.rename(from, to);
                }};
  }
};

// Each failure of a swap leaves the old or the new program under the installation's name once
// the program starts again, and a later swap still works.
TEST(InstallationSwap, EveryFailedStepLeavesAnInstallationInPlace) {
  struct Case {
    const char* name;
    FaultyMoves faults;
    bool swapped;
    const char* after_start;
  };
  const Case cases[] = {
      {"moving the old tree aside fails", {.failing = {1}}, false, "2.1.1"},
      {"placing the new tree fails, the undo works", {.failing = {2}}, false, "2.1.1"},
      {"placing the new tree and the undo fail", {.failing = {2, 3}}, false, "2.1.1"},
      {"the program dies between the renames", {.crash_at = 2}, false, "2.1.1"},
      {"the program dies before the undo", {.failing = {2}, .crash_at = 3}, false, "2.1.1"},
      {"without the exchange", {}, true, "2.1.2"},
      {"the exchange works, keeping the old tree fails",
       {.failing = {1}, .exchange_works = true},
       true,
       "2.1.2"},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempFolder temp;
    const fs::path root = temp.path() / "kivoland";
    testing::write_installation(root, "2.1.1");
    const auto installation = Installation::of_program(root / "kivoland", testing::kPlatform);
    ASSERT_TRUE(installation);
    const auto stage = [&](std::string_view version) {
      const fs::path tree = installation->make_staging_folder().value() / "tree";
      testing::write_installation(tree, version);
      return tree;
    };

    bool swapped = false;
    try {
      swapped = installation->swap_in(stage("2.1.2"), c.faults.moves()).has_value();
    } catch (const Crash&) {
    }
    EXPECT_EQ(swapped, c.swapped);
    installation->remove_leftovers();
    EXPECT_EQ(started_version(root / "kivoland"), c.after_start);
    EXPECT_FALSE(fs::exists(installation->previous_copy()));

    ASSERT_TRUE(installation->swap_in(stage("2.1.3"), c.faults.moves()));
    EXPECT_EQ(started_version(root / "kivoland"), "2.1.3");
  }
}

// A retry after a swap that could not even undo itself starts from the kept old tree instead of
// deleting it.
TEST(InstallationSwap, RetryKeepsTheOnlyCopyLeft) {
  testkit::TempFolder temp;
  const fs::path root = temp.path() / "kivoland";
  testing::write_installation(root, "2.1.1");
  const auto installation = Installation::of_program(root / "kivoland", testing::kPlatform);
  ASSERT_TRUE(installation);
  const fs::path tree = installation->make_staging_folder().value() / "tree";
  testing::write_installation(tree, "2.1.2");
  FaultyMoves faults{.failing = {2, 3}};
  ASSERT_FALSE(installation->swap_in(tree, faults.moves()));
  ASSERT_FALSE(fs::exists(root));

  FaultyMoves working{};
  ASSERT_TRUE(installation->swap_in(tree, working.moves()));
  EXPECT_EQ(started_version(root / "kivoland"), "2.1.2");
  EXPECT_EQ(started_version(installation->previous_copy() / "kivoland"), "2.1.1");
}

}  // namespace
}  // namespace kivo::platform::updater
