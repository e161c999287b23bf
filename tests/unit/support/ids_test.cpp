/*
 * Checks which spellings of a UUID parse, that the accepted ones give the same value, and that
 * both printers write lower case. Ids from new_id and new_simple_id are then read back through the
 * same parser and printers, so those checks rest on the parsing ones.
 */
#include "support/ids.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kivo {
namespace {

TEST(UuidText, AcceptedForms) {
  const auto id = Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  ASSERT_TRUE(id.has_value());
  for (std::string_view form : {
           "67e5504410b1426f9247bb680e5fe0c8",
           "67E55044-10B1-426F-9247-BB680E5FE0C8",
           "67E5504410b1426f9247BB680E5FE0C8",
           "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
           "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
       }) {
    SCOPED_TRACE(form);
    // Compares two optionals, so a form that fails to parse shows up as a mismatch and the loop
    // goes on to the next form.
    EXPECT_EQ(Uuid::parse(form), id);
  }
  EXPECT_EQ(id->hyphenated(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(id->simple(), "67e5504410b1426f9247bb680e5fe0c8");
}

TEST(UuidText, RefusedForms) {
  for (std::string_view form : {
           "",
           "67e55044-10b1-426f-9247-bb680e5fe0c",
           "67e55044-10b1-426f-9247-bb680e5fe0c8a",
           "67e5504-410b1-426f-9247-bb680e5fe0c8",
           "67e55044_10b1_426f_9247_bb680e5fe0c8",
           "67e55044-10b1-426f-9247-bb680e5fe0cg",
           "{67e5504410b1426f9247bb680e5fe0c8}",
           "{67e55044-10b1-426f-9247-bb680e5fe0c8",
           "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
           " 67e55044-10b1-426f-9247-bb680e5fe0c8",
           "+7e55044-10b1-426f-9247-bb680e5fe0c8",
       }) {
    SCOPED_TRACE(form);
    EXPECT_FALSE(Uuid::parse(form).has_value());
  }
}

TEST(UuidText, NewIdsAreRandomVersionFour) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string id = new_id();
    ASSERT_EQ(id.size(), 36u);
    // The third group starts at 8 + 1 + 4 + 1 = 14 and its first digit is the version. The fourth
    // starts at 19, where the variant's top bits 10 leave 8, 9, a or b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos);
    EXPECT_EQ(Uuid::parse(id)->hyphenated(), id);
    seen.insert(id);
    const std::string simple = new_simple_id();
    ASSERT_EQ(simple.size(), 32u);
    EXPECT_EQ(Uuid::parse(simple)->simple(), simple);
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace kivo
