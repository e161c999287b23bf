/*
 * Feeds small JSON texts to `parse_arguments`, wraps the result in `Args`, and compares what the
 * typed readers return, or the exact refusal text they throw, with an expected string. `args_of`
 * and `outcome` carry most cases: the first builds the arguments, the second turns either result
 * into one string, so accepted and refused inputs can share a table. The `RecordReader` tests go
 * one level deeper, through `record` and `record_list`, where an object and a positional array are
 * two spellings of the same record. Refusal wording is compared whole, so a change to any message
 * shows up here.
 */
#include "support/args.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/base64.hpp"

namespace kivo {
namespace {

// The check is not fatal, so when the text is not one object the test is marked failed and goes on
// with empty arguments instead of dereferencing nothing. Text that is not JSON still yields a
// value, with `unreadable` set, and passes through here. The fixed name `test_command` is the one
// the expected refusals spell out.
Args args_of(std::string_view text) {
  auto parsed = parse_arguments(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return Args("test_command", parsed ? std::move(*parsed) : CommandArguments{});
}

// What a reader gave, or "refused: " and the refusal text.
std::string outcome(const std::function<std::string()>& read) {
  // Only `ArgumentError` becomes text. An exception of another type leaves this helper and fails
  // the test, so it cannot pass for a refusal.
  try {
    return read();
  } catch (const ArgumentError& e) {
    return std::string("refused: ") + e.text();
  }
}

// The quotes keep a present but empty string, shown as `""`, apart from an absent one, shown as
// `none`.
std::string show(const std::optional<std::string>& v) {
  return v ? "\"" + *v + "\"" : "none";
}

// The value has to be unwrapped as well: testing `v` alone tells only whether a flag was given, so
// a given `false` would read as true.
std::string show(const std::optional<bool>& v) {
  return v ? (*v ? "true" : "false") : "none";
}

// Each entry is followed by its own semicolon, so an empty list gives `[]` while a list holding
// one empty string gives `[;]`.
std::string show(const std::vector<std::string>& v) {
  std::string out = "[";
  for (const auto& s : v)
    out += s + ";";
  return out + "]";
}

constexpr std::string_view kMissingX =
    "refused: command `test_command`: required key `x` is missing";

TEST(ArgumentReader, TopLevelReaders) {
  // `read` hides the differing result types behind one signature: each lambda below renders its
  // reader's result as a string, which lets a single loop run them all.
  struct Case {
    std::string_view name;
    std::string_view arguments;
    std::function<std::string(const Args&)> read;
    std::string expected;
  };
  const auto text = [](const Args& a) { return a.text("x"); };
  const auto optional_text = [](const Args& a) { return show(a.optional_text("x")); };
  const auto optional_flag = [](const Args& a) { return show(a.optional_flag("x")); };
  const auto text_list = [](const Args& a) { return show(a.text_list("x")); };
  // Null and an absent key both come out as `none`, whereas an empty array would be a present list
  // and show as `[]`.
  const auto optional_text_list = [](const Args& a) {
    const auto v = a.optional_text_list("x");
    return v ? show(*v) : "none";
  };
  const auto whole = [](const Args& a) { return std::to_string(a.whole_number("x")); };
  const auto whole32 = [](const Args& a) { return std::to_string(a.whole_number32("x")); };
  const auto signed_number = [](const Args& a) { return std::to_string(a.signed_number("x")); };
  // The entries are optional strings, so the quoting `show` is picked for each: `["a",null]` gives
  // `"a";none;`, and a text entry reading none would still differ from a null.
  const auto nullable_list = [](const Args& a) {
    std::string out;
    for (const auto& e : a.nullable_text_list("x"))
      out += show(e) + ";";
    return out;
  };
  // Prefix for a key that is there but holds the wrong kind of value. A missing key has its own
  // wording in `kMissingX`; a required reader given null must answer with this one, because the
  // key is present.
  const std::string invalid = "refused: command `test_command`: key `x` is invalid: ";
  // The number rows sit on both sides of each limit: 18446744073709551615 is the largest unsigned
  // 64-bit value and is read, one more is refused, not wrapped or rounded. `1.0` is refused even
  // though its value is whole, since the written form decides.
  const Case cases[] = {
      {"text given", R"({"x":"中文"})", text, "中文"},
      {"text empty", R"({"x":""})", text, ""},
      {"text absent", R"({"y":"a"})", text, std::string(kMissingX)},
      {"text null", R"({"x":null})", text, invalid + "expected a string"},
      {"text number", R"({"x":5})", text, invalid + "expected a string"},
      {"optional text absent", R"({})", optional_text, "none"},
      {"optional text null", R"({"x":null})", optional_text, "none"},
      {"optional text given", R"({"x":"a"})", optional_text, "\"a\""},
      {"optional text array", R"({"x":["a"]})", optional_text,
       invalid + "expected a string or null"},
      {"flag true", R"({"x":true})", optional_flag, "true"},
      {"flag false", R"({"x":false})", optional_flag, "false"},
      {"flag null", R"({"x":null})", optional_flag, "none"},
      {"flag absent", R"({})", optional_flag, "none"},
      {"flag as number", R"({"x":1})", optional_flag, invalid + "expected true, false or null"},
      {"flag as text", R"({"x":"true"})", optional_flag, invalid + "expected true, false or null"},
      {"list given", R"({"x":["a","b"]})", text_list, "[a;b;]"},
      {"list empty", R"({"x":[]})", text_list, "[]"},
      {"list absent", R"({})", text_list, std::string(kMissingX)},
      {"list null", R"({"x":null})", text_list, invalid + "expected an array of strings"},
      {"list with number", R"({"x":["a",1]})", text_list, invalid + "expected an array of strings"},
      {"list of bytes", R"({"x":[1,2]})", text_list, invalid + "expected an array of strings"},
      {"optional list null", R"({"x":null})", optional_text_list, "none"},
      {"optional list absent", R"({})", optional_text_list, "none"},
      {"optional list given", R"({"x":["a"]})", optional_text_list, "[a;]"},
      {"optional list object", R"({"x":{}})", optional_text_list,
       invalid + "expected an array of strings"},
      {"nullable list", R"({"x":["a",null]})", nullable_list, "\"a\";none;"},
      {"nullable list number", R"({"x":[null,3]})", nullable_list,
       invalid + "expected an array of strings or nulls"},
      {"whole zero", R"({"x":0})", whole, "0"},
      {"whole max 64", R"({"x":18446744073709551615})", whole, "18446744073709551615"},
      {"whole past 64", R"({"x":18446744073709551616})", whole,
       invalid + "expected a non-negative integer of up to 64 bits"},
      {"whole negative", R"({"x":-1})", whole,
       invalid + "expected a non-negative integer of up to 64 bits"},
      {"whole as real", R"({"x":1.0})", whole,
       invalid + "expected a non-negative integer of up to 64 bits"},
      {"whole as text", R"({"x":"1"})", whole,
       invalid + "expected a non-negative integer of up to 64 bits"},
      {"whole absent", R"({})", whole, std::string(kMissingX)},
      {"whole32 max", R"({"x":4294967295})", whole32, "4294967295"},
      {"whole32 past", R"({"x":4294967296})", whole32,
       invalid + "expected a non-negative integer of up to 32 bits"},
      {"whole32 negative", R"({"x":-5})", whole32,
       invalid + "expected a non-negative integer of up to 32 bits"},
      {"signed min", R"({"x":-9223372036854775808})", signed_number, "-9223372036854775808"},
      {"signed max", R"({"x":9223372036854775807})", signed_number, "9223372036854775807"},
      {"signed past max", R"({"x":9223372036854775808})", signed_number,
       invalid + "expected an integer of up to 64 bits"},
      {"signed past min", R"({"x":-9223372036854775809})", signed_number,
       invalid + "expected an integer of up to 64 bits"},
      {"signed real", R"({"x":-1.5})", signed_number,
       invalid + "expected an integer of up to 64 bits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Named rather than temporary, because the lambda on the next line holds a reference to it
    // while reading.
    const Args a = args_of(c.arguments);
    EXPECT_EQ(outcome([&] { return c.read(a); }), c.expected);
  }
}

TEST(ArgumentReader, MissingKeyNamesKeyAndCommand) {
  // Built straight from a JSON object, without the parser, and with another command name, so the
  // message must take the command from the `Args` object and the key from the call.
  const Args a("list_shots", json::object());
  EXPECT_EQ(outcome([&] { return a.text("projectId"); }),
            "refused: command `list_shots`: required key `projectId` is missing");
}

TEST(ArgumentReader, Bytes) {
  struct Case {
    std::string_view name;
    std::string_view arguments;
    std::string expected;
  };
  // One message serves both accepted forms: a bad base64 string is also told that an array of
  // integers was expected.
  const std::string invalid =
      "refused: command `test_command`: key `x` is invalid: expected an array of integers from 0 "
      "to 255";
  // Byte strings that hold a zero are built with an explicit length, as a plain literal would end
  // at the zero. `AP8H` decodes to 0, 255, 7, the same as the array in the first row. In `+/9=`
  // the last symbol is 61, binary 111101, whose two low bits belong to no byte and must be zero;
  // with `8`, binary 111100, they are.
  const Case cases[] = {
      {"bytes", R"({"x":[0,255,7]})", std::string("\0\xff\x07", 3)},
      {"empty", R"({"x":[]})", ""},
      {"past 255", R"({"x":[1,256]})", invalid},
      {"negative", R"({"x":[-1]})", invalid},
      {"real", R"({"x":[1.5]})", invalid},
      {"text entry", R"({"x":[1,"a"]})", invalid},
      {"base64", R"({"x":"AP8H"})", std::string("\0\xff\x07", 3)},
      {"base64 with padding", R"({"x":"+/8="})", "\xfb\xff"},
      {"base64 empty", R"({"x":""})", ""},
      {"base64 left-over bits", R"({"x":"+/9="})", invalid},
      {"base64 without padding", R"({"x":"+/8"})", invalid},
      {"base64 with a line break", R"({"x":"AP8H\nAP8H"})", invalid},
      {"base64 url alphabet", R"({"x":"-_8="})", invalid},
      {"data url", R"({"x":"data:image/png;base64,AP8H"})", invalid},
      {"null", R"({"x":null})", invalid},
      {"absent", R"({})", std::string(kMissingX)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Args a = args_of(c.arguments);
    EXPECT_EQ(outcome([&] { return a.bytes("x"); }), c.expected);
  }
}

// Parsed text and ready-made JSON values reach `bytes` in different shapes, since the parser packs
// integer arrays while the values given directly hold an ordinary array. Both have to give the
// same bytes.
TEST(ArgumentReader, BytesFromParsedTextAndFromValuesAgree) {
  std::string every_byte;
  std::string text = R"({"x":[)";
  for (int b = 0; b < 256; ++b) {
    every_byte += static_cast<char>(b);
    // The last number closes the array and the object in place of a comma, so the text stays valid
    // JSON.
    text += std::to_string(b) + (b < 255 ? "," : "]}");
  }
  EXPECT_EQ(args_of(text).bytes("x"), every_byte);
  EXPECT_EQ(Args("c", json{{"x", json::array({0, 255, 7})}}).bytes("x"),
            std::string("\0\xff\x07", 3));
}

// Long strings skip the JSON lexer; what the arguments read must not tell.
TEST(ArgumentReader, LongStringsReadAsTheParserReadsThem) {
  // 71,680 bytes, meant to be long enough to take the path for long strings. If that path's
  // threshold is raised past this size, these cases no longer test it.
  const std::string long_text(70 * 1024, 'A');
  std::string long_chinese;
  // Whole characters are appended, six bytes a turn, so the text passes the size without cutting a
  // UTF-8 sequence in two.
  while (long_chinese.size() < 70 * 1024)
    long_chinese += "中文";
  // Each text puts the long string somewhere else: as a value, nested in an array, as a key,
  // before or after an escape, between spaces, and under a repeated key. The repeated key holds
  // the same text both times, so the comparison does not depend on which one is kept.
  const std::string texts[] = {
      R"({"x":")" + long_text + R"(","y":"short"})",
      R"({"a":"s","body":{"sources":[")" + long_text + R"(",")" + long_chinese +
          R"("],"n":1},"x":")" + long_text + R"("})",
      R"({")" + long_text + R"(":")" + long_text + R"("})",
      R"({"x":")" + long_text + R"(\n"})",
      R"({"x" : ")" + long_text + R"(" , "y":[1,2,")" + long_text + R"("]})",
      R"({"x":")" + long_text + R"(","x":")" + long_text + R"("})",
      R"({"x":"\")" + long_text + R"("})",
  };
  for (const auto& text : texts) {
    // Only the start is put in the trace, or a failure would print the whole 70 KiB text.
    SCOPED_TRACE(text.substr(0, 40));
    // The ordinary JSON parser is the reference, so the expected values need not be written out by
    // hand.
    EXPECT_EQ(args_of(text).values(), json::parse(text));
  }
}

TEST(ArgumentReader, LongStringsThatAreNotJsonStayRefused) {
  const std::string long_text(70 * 1024, 'A');
  using Why = UnreadableText::Why;
  // `key` is the key whose value was being read when the text broke, or none if the failure lies
  // outside a value.
  struct Case {
    std::string_view name;
    std::string text;
    Why why;
    std::optional<std::string> key;
  };
  // The byte 0xff occurs nowhere in UTF-8, which is why that row alone expects `not_unicode`. In
  // the last row the value of `x` is already complete when the comma is found missing, so no key
  // is blamed.
  const Case cases[] = {
      {"raw line break", R"({"x":")" + long_text + "\n\"}", Why::not_json, "x"},
      {"not utf-8", R"({"x":")" + long_text + "\xff\"}", Why::not_unicode, "x"},
      {"unterminated", R"({"x":")" + long_text, Why::not_json, "x"},
      {"no comma after", R"({"x":")" + long_text + R"(" "y":1})", Why::not_json, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_arguments(c.text);
    // Both checks are fatal because the lines after them dereference the two optionals.
    ASSERT_TRUE(parsed.has_value());
    ASSERT_TRUE(parsed->unreadable.has_value());
    EXPECT_EQ(parsed->unreadable->why, c.why);
    EXPECT_EQ(parsed->unreadable->key, c.key);
  }
}

TEST(ArgumentReader, LongBase64ReadsAsTheSameBytesAsTheArray) {
  std::string bytes;
  std::string array = R"({"x":[)";
  // 131 is odd, so the low eight bits of `i * 131` run through all 256 values before repeating: 0,
  // 131, 6, 137 and so on. The 100,000 bytes become 133,336 base64 symbols, longer than the long
  // strings used above, and the largest product still fits in an `int`.
  for (int i = 0; i < 100'000; ++i) {
    bytes += static_cast<char>((i * 131) & 255);
    array += std::to_string((i * 131) & 255) + (i + 1 < 100'000 ? "," : "]}");
  }
  EXPECT_EQ(args_of(R"({"x":")" + base64::encode(bytes) + R"("})").bytes("x"), bytes);
  EXPECT_EQ(args_of(array).bytes("x"), bytes);
}

TEST(ArgumentReader, DuplicateKeyRefusesOnlyItsArgument) {
  // The duplicate is reported only when its key is read, so `name` in the same text stays usable.
  const Args top = args_of(R"({"projectId":"a","projectId":"b","name":"n"})");
  EXPECT_EQ(outcome([&] { return top.text("projectId"); }),
            "refused: command `test_command`: key `projectId` is invalid: key `projectId` is "
            "given twice");
  EXPECT_EQ(top.text("name"), "n");

  constexpr std::string_view kFields[] = {"name"};
  // The number is the fewest elements the array form may have; the object form used here is not
  // held to it.
  const RecordShape shape{kFields, 1};
  // The repeated `k` sits in `extra`, which the shape does not list and nobody reads. It still
  // spoils the whole of `body`, the top-level argument around it, but not `projectId` beside it.
  const Args nested = args_of(R"({"body":{"name":"a","extra":{"k":1,"k":2}},"projectId":"p"})");
  EXPECT_EQ(outcome([&] { return nested.record("body", shape).required_text("name"); }),
            "refused: command `test_command`: key `body` is invalid: key `k` is given twice");
  EXPECT_EQ(nested.text("projectId"), "p");

  const Args in_body = args_of(R"({"body":{"name":"a","name":"b"}})");
  EXPECT_EQ(outcome([&] { return in_body.record("body", shape).required_text("name"); }),
            "refused: command `test_command`: key `body` is invalid: key `name` is given twice");
}

TEST(ArgumentReader, ArgumentsTextMustBeOneObject) {
  // These are valid JSON but not objects, which gives no value at all. Broken JSON is the other
  // outcome: a value with `unreadable` set.
  for (std::string_view text : {"[]", "null", "\"x\"", "1"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_arguments(text).has_value());
  }
  EXPECT_TRUE(parse_arguments("{}").has_value());
}

// Text that is not JSON is unreadable, not a call without arguments.
TEST(ArgumentReader, TextThatIsNotJsonIsUnreadable) {
  struct Case {
    std::string_view text;
    std::optional<std::string> key;
  };
  // The key is named only while its value is being read: `{"a":"cut` breaks inside the value of
  // `a`, but in `{"a":1,` that value is finished, so there is none. `1e400` follows the JSON
  // grammar yet is too large for a double and counts as `not_json`; inside an array it is still
  // blamed on the top-level key.
  const Case cases[] = {
      {"", std::nullopt},          {"{", std::nullopt},          {R"({"a":1} {})", std::nullopt},
      {"{'a':1}", std::nullopt},   {R"({"a":NaN})", "a"},        {R"({"a":Infinity})", "a"},
      {R"({"a":-Infinity})", "a"}, {R"({"a":1e400})", "a"},      {R"({"a":[1,2,1e400]})", "a"},
      {R"({"a":"cut)", "a"},       {R"({"a":1,)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_arguments(c.text);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_TRUE(parsed->unreadable.has_value());
    EXPECT_EQ(parsed->unreadable->why, UnreadableText::Why::not_json);
    EXPECT_EQ(parsed->unreadable->key, c.key);
  }
}

// A record laid out as an update body: every field optional in the array form after the first.
constexpr std::string_view kUpdateFields[] = {"name", "count", "ratio", "tags", "done", "extra"};
// Position in the list is position in the array form, so reordering the fields changes what an
// array body means. With a minimum of 1 and six names, the length refusal reads "1 to 6 elements".
constexpr RecordShape kUpdateShape{kUpdateFields, 1};

// The order of the tests matters: a field may be dereferenced only after both absent and null are
// ruled out.
std::string describe(const Field<std::string>& f) {
  return f.is_absent() ? "absent" : f.is_null() ? "null" : "\"" + *f + "\"";
}

TEST(RecordReader, ObjectAndArrayFormsReadTheSame) {
  // The object form also carries a key outside the shape, `unknown`, which must be passed over
  // without a refusal.
  for (
      std::string_view text : {
          R"({"body":{"name":"n","count":-3,"ratio":0.5,"tags":["a"],"done":true,"extra":{"k":1},"unknown":1}})",
          R"({"body":["n",-3,0.5,["a"],true,{"k":1}]})",
      }) {
    SCOPED_TRACE(text);
    // The `Args` is a temporary and is gone after this statement, so the reads below rely on the
    // reader not pointing into it.
    const RecordReader r = args_of(text).record("body", kUpdateShape);
    EXPECT_EQ(r.required_text("name"), "n");
    EXPECT_EQ(*r.signed_number("count"), -3);
    EXPECT_EQ(*r.real("ratio"), 0.5);
    EXPECT_EQ(*r.text_list("tags"), std::vector<std::string>{"a"});
    EXPECT_TRUE(*r.flag("done"));
    EXPECT_EQ(*r.value("extra"), (json{{"k", 1}}));
  }
}

TEST(RecordReader, AbsentNullAndValueStayApart) {
  struct Case {
    std::string_view body;
    std::string expected;
  };
  // In the array form a missing position means absent and a null in its place means null: `[]`
  // against `[null]`. The minimum of 0 passed to `record` below is what lets `[]` through.
  const Case cases[] = {
      {R"({})", "absent"},        {R"({"name":null})", "null"}, {R"({"name":"a"})", "\"a\""},
      {R"({"name":""})", "\"\""}, {R"([])", "absent"},          {R"([null])", "null"},
      {R"(["a"])", "\"a\""},
  };
  constexpr std::string_view kFields[] = {"name"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string text = R"({"body":)" + std::string(c.body) + "}";
    EXPECT_EQ(describe(args_of(text).record("body", {kFields, 0}).text("name")), c.expected);
  }
}

TEST(RecordReader, Refusals) {
  struct Case {
    std::string_view name;
    std::string_view body;
    std::function<void(const RecordReader&)> read;
    std::string detail;
  };
  // The results are dropped because only the throw matters. `required_text` must refuse both an
  // absent and a null field, with different details.
  const auto name = [](const RecordReader& r) { r.required_text("name"); };
  const auto count = [](const RecordReader& r) { r.signed_number("count"); };
  const auto tags = [](const RecordReader& r) { r.text_list("tags"); };
  const auto done = [](const RecordReader& r) { r.flag("done"); };
  const auto ratio = [](const RecordReader& r) { r.real("ratio"); };
  // Reads no field, so in the rows that use it the refusal has to come from `record` itself, which
  // checks the body's kind and length up front.
  const auto nothing = [](const RecordReader&) {};
  const Case cases[] = {
      {"missing required", R"({"count":1})", name, "field `name`: the required field is missing"},
      {"required null", R"({"name":null})", name, "field `name`: expected a string"},
      {"required number", R"([1])", name, "field `name`: expected a string"},
      {"text as bool", R"({"name":"n","count":true})", count,
       "field `count`: expected an integer of up to 64 bits"},
      {"integer as real", R"(["n",1.5])", count,
       "field `count`: expected an integer of up to 64 bits"},
      {"list with null", R"({"tags":["a",null]})", tags,
       "field `tags`: expected an array of strings"},
      {"flag as text", R"({"done":"yes"})", done, "field `done`: expected true, false or null"},
      {"real as text", R"({"ratio":"0.5"})", ratio, "field `ratio`: expected a number"},
      {"too few elements", R"([])", nothing, "expected an array of 1 to 6 elements, got 0"},
      {"too many elements", R"(["n",1,0.5,[],true,{},7])", nothing,
       "expected an array of 1 to 6 elements, got 7"},
      {"text body", R"("n")", nothing, "expected an object or an array"},
      {"null body", R"(null)", nothing, "expected an object or an array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = R"({"body":)" + std::string(c.body) + "}";
    const Args a = args_of(text);
    try {
      c.read(a.record("body", kUpdateShape));
      // Reached only when neither `record` nor the read has thrown; without it, an accepted body
      // would pass unnoticed.
      ADD_FAILURE() << "not refused";
    } catch (const ArgumentError& e) {
      // There is no "refused: " here, since `outcome` adds that prefix and this test catches the
      // error directly.
      EXPECT_EQ(e.text(), "command `test_command`: key `body` is invalid: " + c.detail);
    }
  }
}

TEST(RecordReader, ArrayFormOfSmallIntegersIsStillPositional) {
  constexpr std::string_view kFields[] = {"first", "second"};
  // The parser packs integer arrays under a key; records given that way must still read.
  const RecordReader packed = args_of(R"({"body":[1,2]})").record("body", {kFields, 2});
  EXPECT_EQ(*packed.whole_number("first"), 1u);
  EXPECT_EQ(*packed.whole_number("second"), 2u);
  // A packed prefix goes back in front of the first element that is not a byte.
  const RecordReader mixed = args_of(R"({"body":[7,"x"]})").record("body", {kFields, 2});
  EXPECT_EQ(*mixed.whole_number("first"), 7u);
  // Making the record succeeded although `second` holds text, because a field's type is checked
  // when it is read and not before.
  EXPECT_EQ(outcome([&] { return std::to_string(*mixed.whole_number("second")); }),
            "refused: command `test_command`: key `body` is invalid: field `second`: expected a "
            "non-negative integer of up to 64 bits");
}

TEST(RecordReader, ListsOfRecordsNameTheFailingEntry) {
  constexpr std::string_view kMarkFields[] = {"frame", "person"};
  constexpr std::string_view kShotFields[] = {"end", "marks"};
  // The shape of the inner records is not part of `shot`; it is handed over when `marks` is read
  // from a shot.
  const RecordShape mark{kMarkFields, 2};
  const RecordShape shot{kShotFields, 2};
  // The second shot mixes both forms. Its first mark `[3,4]` is positional, so `person` is 4; its
  // second mark has `frame` as the text "5", which gives the path `[1].marks[1].frame`, with
  // indices counted from 0.
  const Args a = args_of(
      R"({"shots":[{"end":10,"marks":[{"frame":1,"person":2}]},{"end":20,"marks":[[3,4],{"frame":"5"}]}]})");
  const auto shots = a.record_list("shots", shot);
  // Fatal, as the lines below index into the list.
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(*shots[0].whole_number("end"), 10u);
  const auto marks = *shots[1].record_list("marks", mark);
  EXPECT_EQ(*marks[0].whole_number("person"), 4u);
  EXPECT_EQ(outcome([&] { return std::to_string(*marks[1].whole_number("frame")); }),
            "refused: command `test_command`: key `shots` is invalid: field `[1].marks[1].frame`: "
            "expected a non-negative integer of up to 64 bits");
  // An entry that is neither object nor array is refused by `record_list` at once, before a field
  // is read. The text "read" is returned only if that does not happen, and then the comparison
  // fails.
  EXPECT_EQ(outcome([&] {
              args_of(R"({"shots":[[1,[]],"x"]})").record_list("shots", shot);
              return std::string("read");
            }),
            "refused: command `test_command`: key `shots` is invalid: `[1]`: expected an object "
            "or an array");
}

}  // namespace
}  // namespace kivo
