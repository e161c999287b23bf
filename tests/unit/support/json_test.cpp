/*
 * Pins down how JSON text is read and written: strict parsing refuses repeated keys and trailing
 * text, and dumping replaces broken UTF-8.
 */
#include "support/json.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(StrictJson, RepeatedKeysAreRefusedAtAnyDepth) {
  struct Case {
    std::string_view text;
    bool accepted;
  };
  const Case cases[] = {
      {R"({"a":1,"b":2})", true},
      {R"({"a":1,"a":1})", false},
      {R"({"a":{"b":1,"b":2}})", false},
      {R"([{"a":1},{"a":2}])", true},  // the same key in two objects is fine
      {R"({"a":[{"k":1,"k":1}]})", false},
      {R"({"a":{"a":1}})", true},
      {R"({"a":{"b":1},"b":2})", true},  // a closed object's keys are its own
      {R"({"a":{"b":1},"a":2})", false},
      {"{} \n", true},
      {"{} x", false},
      {"{", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_json_strict(c.text).has_value(), c.accepted);
    EXPECT_EQ(parse_ojson_strict(c.text).has_value(), c.accepted);
  }
  // The plain parser takes what the strict ones refuse, and the later of two equal keys wins.
  EXPECT_EQ(parse_json(R"({"a":1,"a":2})")->at("a"), 2);
}

TEST(JsonDump, InvalidUtf8IsReplacedNotThrown) {
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xff
  // escape.
  const json value = {{"name", std::string("a\xff"
                                           "b")}};
  EXPECT_EQ(dump_json(value),
            "{\"name\":\"a\xef\xbf\xbd"
            "b\"}");
  ojson ordered;
  // These are the first two bytes of a three-byte sequence. The dump turns the pair into one
  // U+FFFD, whereas text::next_scalar gives one for each byte.
  ordered["z"] = "\xe4\xb8";
  ordered["a"] = 1;
  EXPECT_EQ(dump_json(ordered), "{\"z\":\"\xef\xbf\xbd\",\"a\":1}");
}

TEST(JsonDump, PlainJsonSortsKeysAndOrderedKeepsThem) {
  json sorted;
  sorted["prompt"] = "p";
  sorted["aspect_ratio"] = "1:1";
  EXPECT_EQ(dump_json(sorted), R"({"aspect_ratio":"1:1","prompt":"p"})");
  ojson ordered;
  ordered["prompt"] = "p";
  ordered["aspect_ratio"] = "1:1";
  EXPECT_EQ(dump_json(ordered), R"({"prompt":"p","aspect_ratio":"1:1"})");
}

}  // namespace
}  // namespace kivo
