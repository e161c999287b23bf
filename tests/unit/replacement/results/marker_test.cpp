/*
 * Checks that place_result puts a working file in place as result.mp4 and updates the task marker
 * along with it. Each case prepares a folder with distinct old and new contents, optionally forces
 * the move to fail, then reads back both the marker and the video to see that they still belong
 * together.
 */
#include "services/replacement/results/marker.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "testkit/temp_folder.hpp"

namespace kivo::replacement {
namespace {

namespace fs = std::filesystem;

const Uuid kEarlier = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
const Uuid kNew = *Uuid::parse("7d444840-9dc0-11d1-b245-5ffdce74fad2");

// A result that cannot be moved into place leaves the earlier result exportable: its marker
// stays.
TEST(PlaceResult, TheMarkerFollowsTheFileInPlace) {
  struct Case {
    const char* name;
    bool earlier_marked;
    bool move_fails;
    std::optional<std::string> marker;
    std::string result;
  };
  // The marker names the new task after a successful move. After a failed one it is as before,
  // including absent if there was none.
  const Case cases[] = {
      {"moved", true, false, kNew.hyphenated(), "new"},
      {"move fails", true, true, kEarlier.hyphenated(), "earlier"},
      {"move fails, nothing marked before", false, true, std::nullopt, "earlier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempFolder temp;
    const fs::path folder = temp.path();
    ASSERT_TRUE(files::write_file(folder / "result.mp4", "earlier"));
    ASSERT_TRUE(files::write_file(folder / "result-working.mp4", "new"));
    if (c.earlier_marked) {
      ASSERT_TRUE(files::write_file(folder / "result-task", kEarlier.hyphenated()));
    }
    // Reports a full disk without touching either file, so the failure needs no real shortage of
    // space.
    const MoveFile failing = [](const fs::path&, const fs::path&) {
      return std::make_error_code(std::errc::no_space_on_device);
    };

    const auto placed = c.move_fails
                            ? place_result(folder, folder / "result-working.mp4", kNew, failing)
                            : place_result(folder, folder / "result-working.mp4", kNew);
    EXPECT_EQ(placed.has_value(), !c.move_fails);
    EXPECT_EQ(read_result_marker(folder), c.marker);
    // A missing file reads as empty text here, which matches neither expected content.
    EXPECT_EQ(files::read_file(folder / "result.mp4").value_or(""), c.result);
  }
}

}  // namespace
}  // namespace kivo::replacement
