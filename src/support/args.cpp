/*
 * Turns the JSON text of a command's arguments into checked, typed values. A parser callback notes
 * repeated keys, packs byte arrays and tracks which argument is being read; Args then looks up
 * single keys in the result, and RecordReader does the same for nested records. A repeated key or
 * an unusable token is refused when its argument is looked up, not while parsing. Bad input raises
 * ArgumentError naming the command and key, while a lookup that breaks the command's own
 * declarations raises logic_error.
 */
#include "support/args.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <span>
#include <stdexcept>

#include "support/base64.hpp"
#include "support/json_values.hpp"
#include "support/long_json_strings.hpp"
#include "support/text.hpp"

namespace kivo {
namespace {

using json_values::as_flag;
using json_values::as_real;
using json_values::as_signed;
using json_values::as_text;
using json_values::as_text_list;
using json_values::as_whole;

constexpr std::string_view kExpectedText = "expected a string";
constexpr std::string_view kExpectedTextOrNull = "expected a string or null";
constexpr std::string_view kExpectedFlag = "expected true, false or null";
constexpr std::string_view kExpectedTextList = "expected an array of strings";
constexpr std::string_view kExpectedWhole64 = "expected a non-negative integer of up to 64 bits";
constexpr std::string_view kExpectedWhole32 = "expected a non-negative integer of up to 32 bits";
constexpr std::string_view kExpectedSigned64 = "expected an integer of up to 64 bits";
constexpr std::string_view kExpectedReal = "expected a number";
// Strings from this length on skip the JSON lexer (see long_json_strings.hpp).
constexpr std::size_t kLongStringBytes = 64 * 1024;
constexpr std::string_view kExpectedBytes = "expected an array of integers from 0 to 255";
constexpr std::string_view kExpectedRecord = "expected an object or an array";
constexpr std::string_view kExpectedRecordList = "expected an array of objects or arrays";
constexpr std::string_view kExpectedNullableTextList = "expected an array of strings or nulls";

// Login tokens go into HTTP headers, which a control character would cut or split; a blank one
// counts as none and is never sent.
constexpr std::string_view kTokenKeys[] = {"token", "refreshToken"};

std::string backticked(std::string_view name) {
  return "`" + std::string(name) + "`";
}

std::string invalid_text(std::string_view command, std::string_view key, std::string_view detail) {
  return "command " + backticked(command) + ": key " + backticked(key) +
         " is invalid: " + std::string(detail);
}

// Builds the dotted path shown in refusals: "[2]" and "name" give "[2].name", while an empty path
// gives just "name".
std::string field_path(const std::string& path, std::string_view field) {
  return path.empty() ? std::string(field) : path + "." + std::string(field);
}

json byte_array(std::span<const std::uint8_t> bytes) {
  json out = json::array();
  for (std::uint8_t b : bytes)
    out.push_back(b);
  return out;
}

// The parser packs byte arrays; a record given in array form may have been packed too.
json unpacked(const json& v) {
  if (!v.is_binary())
    return v;
  return byte_array(v.get_binary());
}

// Reads exactly four hex digits of either case, or gives none. For "D83d" the unit grows 13, 216,
// 3459, 55357, which is 0xd83d.
std::optional<std::uint32_t> hex_code_unit(std::string_view four) {
  std::uint32_t unit = 0;
  if (four.size() != 4)
    return std::nullopt;
  for (const char c : four) {
    const char lower = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
    const auto digit = std::string_view("0123456789abcdef").find(lower);
    if (digit == std::string_view::npos)
      return std::nullopt;
    unit = unit * 16 + static_cast<std::uint32_t>(digit);
  }
  return unit;
}

// Whether a JSON text holds a string that is not Unicode: bytes that are not UTF-8, or a
// "\u" escape of a surrogate that is not half of a pair.
bool holds_non_unicode(std::string_view text) {
  if (!text::is_valid_utf8(text))
    return true;
  bool in_string = false;
  bool high_pending = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    const bool escaped_unit = c == '\\' && i + 1 < text.size() && text[i + 1] == 'u';
    // The check on i + 1 keeps i + 2 within the text's length, so substr cannot throw; a cut-off
    // escape comes back short and gives no unit.
    const auto unit = escaped_unit ? hex_code_unit(text.substr(i + 2, 4)) : std::nullopt;
    const bool high = unit && *unit >= 0xd800 && *unit <= 0xdbff;
    const bool low = unit && *unit >= 0xdc00 && *unit <= 0xdfff;
    if (high_pending != low)
      return true;
    high_pending = high;
    // With the loop's own increment this passes all six characters of the escape. Any other escape
    // skips two, so an escaped quote does not end the string and an escaped backslash does not
    // start a new escape.
    if (escaped_unit)
      i += 5;
    else if (c == '\\')
      ++i;
    else if (c == '"')
      in_string = false;
  }
  return high_pending;
}

}  // namespace

// Names the argument only when reading stopped inside its value; otherwise the refusal speaks of
// the arguments as a whole.
std::string unreadable_text_refusal(std::string_view command, const UnreadableText& unreadable) {
  const bool json = unreadable.why == UnreadableText::Why::not_json;
  if (unreadable.key)
    return invalid_text(command, *unreadable.key,
                        json ? "it is not valid JSON" : "it holds text that is not valid Unicode");
  return "command " + backticked(command) +
         (json ? ": the arguments are not valid JSON"
               : ": the arguments hold text that is not valid Unicode");
}

// There are three outcomes: the values of a JSON object, none for valid JSON of another kind, and
// a result with only `unreadable` set when the text cannot be parsed. Callers must look at
// `unreadable` before using the values.
std::optional<CommandArguments> parse_arguments(std::string_view text) {
  CommandArguments out;
  // One set of seen keys per object still open, innermost last. The finished tree holds a single
  // value per key, so repeats can be noticed only while parsing.
  std::vector<std::set<std::string>> open_objects;
  std::string argument_key;
  // The array directly under an argument key is packed into bytes while every element so far
  // is an integer 0 to 255; elements packed are dropped from the tree as they are read.
  bool in_argument_array = false;
  // Between an argument's key and the end of its value: where reading stopped, if it stops.
  bool in_argument_value = false;
  bool packing = false;
  std::vector<std::uint8_t> packed;
  // Long strings are put back as the parser reaches their place among the string literals.
  std::optional<LongJsonStrings> long_strings = take_long_json_strings(text, kLongStringBytes);
  const std::string_view parsed_text = long_strings ? std::string_view(long_strings->text) : text;
  // Numbers the string literals in reading order, and next_long points at the next long string
  // waiting for its place. Both only move forward, so the stored strings must be in ascending
  // order of literal number.
  std::size_t literal = 0;
  std::size_t next_long = 0;
  const auto restore_long_string = [&](json& parsed) {
    if (!long_strings || next_long == long_strings->values.size() ||
        long_strings->values[next_long].first != literal) {
      return;
    }
    parsed = std::move(long_strings->values[next_long++].second);
  };

  auto callback = [&](int depth, json::parse_event_t event, json& parsed) {
    using Event = json::parse_event_t;
    // Must run before the count goes up, as it compares the number of the literal just read. Keys
    // are counted too, though only values are restored.
    if (event == Event::value && parsed.is_string())
      restore_long_string(parsed);
    if (event == Event::key || (event == Event::value && parsed.is_string()))
      ++literal;
    // The root object's keys and their values report depth 1, and elements of an argument's array
    // depth 2. In {"a":[1,2]} the value of "a" therefore ends at the array_end, not at the 2.
    // Clearing the flag here keeps an error between two arguments from being blamed on the earlier
    // one.
    const bool ends_argument_value =
        depth == 1 &&
        (event == Event::value || event == Event::object_end || event == Event::array_end);
    if (ends_argument_value)
      in_argument_value = false;
    switch (event) {
      case Event::object_start:
        open_objects.emplace_back();
        // An object as an element raises no value event at depth 2, so packing has to stop at its
        // start; a nested array is handled likewise below.
        if (depth == 2 && in_argument_array)
          packing = false;
        break;
      case Event::object_end:
        open_objects.pop_back();
        break;
      case Event::key: {
        std::string key = parsed.get<std::string>();
        if (depth == 1) {
          argument_key = key;
          in_argument_value = true;
        }
        // A repeat at any depth is filed under the argument that contains it, and only the first
        // one per argument is kept. {"a":{"x":1,"x":2}} records "x" under "a"; {"a":1,"a":2}
        // records "a" under itself.
        if (!open_objects.back().insert(key).second)
          out.duplicated_keys.try_emplace(argument_key, std::move(key));
        break;
      }
      case Event::array_start:
        if (depth == 1) {
          in_argument_array = true;
          packing = true;
          packed.clear();
        } else if (depth == 2 && in_argument_array) {
          packing = false;
        }
        break;
      case Event::array_end:
        if (depth == 1 && in_argument_array) {
          in_argument_array = false;
          // An empty array packs nothing and stays an ordinary array, so readers that expect a
          // list still see one.
          if (packing && !packed.empty()) {
            parsed = json::binary(std::exchange(packed, {}));
          } else if (!packed.empty()) {
            // A later element was not a byte: put the packed prefix back in front of it.
            const json prefix = byte_array(packed);
            // For [1,2,300] the 1 and 2 were dropped from the tree and only 300 remains; inserting
            // the prefix in front restores the original order.
            parsed.insert(parsed.begin(), prefix.begin(), prefix.end());
            packed.clear();
          }
        }
        break;
      case Event::value:
        if (depth == 2 && in_argument_array && packing) {
          if (parsed.is_number_unsigned() && parsed.get<std::uint64_t>() <= 255) {
            packed.push_back(static_cast<std::uint8_t>(parsed.get<std::uint64_t>()));
            // False tells the parser to discard the element, so a large byte array never builds up
            // as a tree of numbers.
            return false;
          }
          packing = false;
        }
        break;
    }
    return true;
  };

  json values =
      json::parse(parsed_text.begin(), parsed_text.end(), callback, /*allow_exceptions=*/false);
  if (values.is_discarded()) {
    CommandArguments unreadable;
    // The cause is looked for in the original text, because the parsed one may have had its long
    // strings taken out. This extra scan is paid for only after a failure.
    unreadable.unreadable = UnreadableText{
        holds_non_unicode(text) ? UnreadableText::Why::not_unicode : UnreadableText::Why::not_json,
        in_argument_value ? std::optional<std::string>(argument_key) : std::nullopt};
    return unreadable;
  }
  if (!values.is_object())
    return std::nullopt;
  out.values = std::move(values);
  return out;
}

// Accepts an object, or an array whose elements stand for the shape's fields in order. With three
// fields of which two are required, an array of two or three elements passes. An object's missing
// fields are not noticed here, only when they are read. The record is copied, so reading it does
// not depend on the argument tree staying alive.
RecordReader::RecordReader(const json& record, const RecordShape& shape, std::string command,
                           std::string key, std::string path)
    : shape_(shape), command_(std::move(command)), key_(std::move(key)), path_(std::move(path)) {
  if (record.is_array() || record.is_binary()) {
    const std::size_t size = record.is_binary() ? record.get_binary().size() : record.size();
    if (size < shape_.required_elements || size > shape_.fields.size()) {
      refuse("expected an array of " + std::to_string(shape_.required_elements) + " to " +
             std::to_string(shape_.fields.size()) + " elements, got " + std::to_string(size));
    }
  } else if (!record.is_object()) {
    refuse(kExpectedRecord);
  }
  record_ = std::make_shared<const json>(unpacked(record));
}

void RecordReader::refuse(std::string_view detail) const {
  if (path_.empty())
    throw ArgumentError(invalid_text(command_, key_, detail));
  throw ArgumentError(invalid_text(command_, key_, backticked(path_) + ": " + std::string(detail)));
}

void RecordReader::refuse_field(std::string_view field, std::string_view expected) const {
  throw ArgumentError(
      invalid_text(command_, key_,
                   "field " + backticked(field_path(path_, field)) + ": " + std::string(expected)));
}

// Both forms go through the shape, so a field it does not list is a programming error even if the
// object has it. With fields "id" and "name", the array ["x"] gives "x" for "id" and null for
// "name", whose index 1 is past the end. A null pointer means absent; a JSON null is returned as a
// value.
const json* RecordReader::find(std::string_view field) const {
  const auto& fields = shape_.fields;
  const auto position = std::find(fields.begin(), fields.end(), field);
  if (position == fields.end())
    throw std::logic_error("record field not in its shape: " + std::string(field));
  if (record_->is_object())
    return json_values::member(*record_, field);
  const auto index = static_cast<std::size_t>(position - fields.begin());
  return index < record_->size() ? &(*record_)[index] : nullptr;
}

// Keeps absent, null and present apart, so a caller can tell a field left out from one set to
// null. A value the converter rejects is refused, never passed off as absent.
template <class T, class Convert>
Field<T> RecordReader::read(std::string_view field, std::string_view expected,
                            Convert convert) const {
  const json* v = find(field);
  if (v == nullptr)
    return {};
  if (v->is_null())
    return Field<T>::null();
  std::optional<T> value = convert(*v);
  if (!value)
    refuse_field(field, expected);
  return Field<T>(std::move(*value));
}

Field<std::string> RecordReader::text(std::string_view field) const {
  return read<std::string>(field, kExpectedTextOrNull, as_text);
}

// Reads with the wording that does not offer null, since null is refused here as well as a missing
// field.
std::string RecordReader::required_text(std::string_view field) const {
  Field<std::string> value = read<std::string>(field, kExpectedText, as_text);
  if (value.is_absent())
    refuse_field(field, "the required field is missing");
  if (value.is_null())
    refuse_field(field, kExpectedText);
  return *value;
}

// The fallback stands in only for an absent field; an explicit null is refused.
std::string RecordReader::text_or(std::string_view field, std::string fallback) const {
  Field<std::string> value = read<std::string>(field, kExpectedText, as_text);
  if (value.is_null())
    refuse_field(field, kExpectedText);
  if (value.is_absent())
    return fallback;
  return *value;
}

Field<bool> RecordReader::flag(std::string_view field) const {
  return read<bool>(field, kExpectedFlag, as_flag);
}

bool RecordReader::required_flag(std::string_view field) const {
  const Field<bool> value = flag(field);
  if (value.is_absent())
    refuse_field(field, "the required field is missing");
  if (value.is_null())
    refuse_field(field, kExpectedFlag);
  return *value;
}

Field<std::int64_t> RecordReader::signed_number(std::string_view field) const {
  return read<std::int64_t>(field, kExpectedSigned64, as_signed);
}

Field<std::uint64_t> RecordReader::whole_number(std::string_view field) const {
  return read<std::uint64_t>(field, kExpectedWhole64, as_whole);
}

Field<double> RecordReader::real(std::string_view field) const {
  return read<double>(field, kExpectedReal, as_real);
}

Field<std::vector<std::string>> RecordReader::text_list(std::string_view field) const {
  return read<std::vector<std::string>>(field, kExpectedTextList, as_text_list);
}

// Each entry becomes a reader whose path carries its position, such as "items[2]", so a refusal
// deep inside points at the exact entry. An entry of the wrong kind or size is refused by the
// reader's constructor, and the whole list fails with it.
Field<std::vector<RecordReader>> RecordReader::record_list(std::string_view field,
                                                           const RecordShape& shape) const {
  const std::string prefix = field_path(path_, field);
  return read<std::vector<RecordReader>>(
      field, kExpectedRecordList, [&](const json& v) -> std::optional<std::vector<RecordReader>> {
        if (!v.is_array())
          return std::nullopt;
        std::vector<RecordReader> entries;
        entries.reserve(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
          entries.push_back(
              RecordReader(v[i], shape, command_, key_, prefix + "[" + std::to_string(i) + "]"));
        }
        return entries;
      });
}

Field<RecordReader> RecordReader::record(std::string_view field, const RecordShape& shape) const {
  const std::string path = path_.empty() ? std::string(field) : path_ + "." + std::string(field);
  // The converter never returns none: an unsuitable value is refused inside the constructor, with
  // the longer path in the message.
  return read<RecordReader>(field, kExpectedRecord, [&](const json& v) {
    return std::optional<RecordReader>(RecordReader(v, shape, command_, key_, path));
  });
}

// Accepts whatever kind of value is there, so the expected text stays empty and is never shown. A
// JSON null still comes back as a null field.
Field<json> RecordReader::value(std::string_view field) const {
  return read<json>(field, "", [](const json& v) { return std::optional<json>(v); });
}

Args::Args(std::string command, CommandArguments arguments)
    : command_(std::move(command)), arguments_(std::move(arguments)) {}

Args::Args(std::string command, json values)
    : Args(std::move(command), CommandArguments{std::move(values), {}, {}}) {}

void Args::refuse(std::string_view key, std::string_view detail) const {
  throw ArgumentError(invalid_text(command_, key, detail));
}

// The single gate for argument lookups. Reading after reading_stopped_ is set, or reading a key in
// forbidden_keys_, is a mistake in the command and raises logic_error. The other checks concern
// the caller's input and refuse it.
const json* Args::find(std::string_view key) const {
  if (reading_stopped_)
    throw std::logic_error("command " + command_ + " read " + std::string(key) + " too late");
  if (std::ranges::find(forbidden_keys_, key) != forbidden_keys_.end())
    throw std::logic_error("command " + command_ + " read the undeclared " + std::string(key));
  // The refusal names the repeated key, which may lie deep inside this argument. It comes before
  // the lookup, so an ambiguous value is not handed out.
  if (const auto d = arguments_.duplicated_keys.find(key); d != arguments_.duplicated_keys.end())
    refuse(key, "key " + backticked(d->second) + " is given twice");
  const json* value = json_values::member(arguments_.values, key);
  if (value != nullptr && value->is_string() &&
      std::ranges::find(kTokenKeys, key) != std::end(kTokenKeys)) {
    const std::string& token = value->get_ref<const std::string&>();
    // A blank token passes even if it consists of control characters such as a newline, because it
    // counts as no token.
    if (!text::is_blank(token) && text::has_control_character(token))
      refuse(key, "it holds a control character");
  }
  return value;
}

// Only a missing key fails here. An explicit null is returned, and it is up to the caller or its
// converter to accept it.
const json& Args::required(std::string_view key) const {
  const json* v = find(key);
  if (v == nullptr) {
    throw ArgumentError("command " + backticked(command_) + ": required key " + backticked(key) +
                        " is missing");
  }
  return *v;
}

template <class T, class Convert>
T Args::required_as(std::string_view key, std::string_view expected, Convert convert) const {
  std::optional<T> value = convert(required(key));
  if (!value)
    refuse(key, expected);
  return std::move(*value);
}

// Missing and null both give none, but a value of the wrong type is still refused, so a mistake is
// not mistaken for an omitted option.
template <class T, class Convert>
std::optional<T> Args::optional_as(std::string_view key, std::string_view expected,
                                   Convert convert) const {
  const json* v = find(key);
  if (v == nullptr || v->is_null())
    return std::nullopt;
  std::optional<T> value = convert(*v);
  if (!value)
    refuse(key, expected);
  return value;
}

std::string Args::text(std::string_view key) const {
  return required_as<std::string>(key, kExpectedText, as_text);
}

std::optional<std::string> Args::optional_text(std::string_view key) const {
  return optional_as<std::string>(key, kExpectedTextOrNull, as_text);
}

std::optional<bool> Args::optional_flag(std::string_view key) const {
  return optional_as<bool>(key, kExpectedFlag, as_flag);
}

std::vector<std::string> Args::text_list(std::string_view key) const {
  return required_as<std::vector<std::string>>(key, kExpectedTextList, as_text_list);
}

std::optional<std::vector<std::string>> Args::optional_text_list(std::string_view key) const {
  return optional_as<std::vector<std::string>>(key, kExpectedTextList, as_text_list);
}

// Keeps one entry per element, with null as an empty optional, so positions match the array sent.
std::vector<std::optional<std::string>> Args::nullable_text_list(std::string_view key) const {
  const json& v = required(key);
  if (!v.is_array())
    refuse(key, kExpectedNullableTextList);
  std::vector<std::optional<std::string>> out;
  out.reserve(v.size());
  for (const auto& entry : v) {
    if (entry.is_null())
      out.emplace_back();
    else if (entry.is_string())
      out.emplace_back(entry.get<std::string>());
    else
      refuse(key, kExpectedNullableTextList);
  }
  return out;
}

std::uint64_t Args::whole_number(std::string_view key) const {
  return required_as<std::uint64_t>(key, kExpectedWhole64, as_whole);
}

std::uint32_t Args::whole_number32(std::string_view key) const {
  return required_as<std::uint32_t>(
      key, kExpectedWhole32, [](const json& v) -> std::optional<std::uint32_t> {
        const auto value = as_whole(v);
        // Checked before narrowing: 4294967296 would otherwise wrap to 0.
        if (!value || *value > std::numeric_limits<std::uint32_t>::max())
          return std::nullopt;
        return static_cast<std::uint32_t>(*value);
      });
}

std::int64_t Args::signed_number(std::string_view key) const {
  return required_as<std::int64_t>(key, kExpectedSigned64, as_signed);
}

// Takes three forms: the packed array left by the parser, a base64 string, and a plain array.
// "AQI=" and [1,2] both give the two bytes 1 and 2. A plain array arrives here when it is empty,
// when an element was not a byte, or when the arguments were not built by the parser.
std::string Args::bytes(std::string_view key) const {
  const json& v = required(key);
  if (v.is_binary()) {
    const auto& packed = v.get_binary();
    return std::string(packed.begin(), packed.end());
  }
  // The pages' own form: a third of the text of the array, and one string for the web view to
  // carry instead of millions of numbers.
  if (v.is_string()) {
    std::optional<std::string> decoded = base64::decode(v.get_ref<const std::string&>());
    if (!decoded)
      refuse(key, kExpectedBytes);
    return std::move(*decoded);
  }
  if (!v.is_array())
    refuse(key, kExpectedBytes);
  std::string out;
  out.reserve(v.size());
  for (const auto& entry : v) {
    const auto b = as_whole(entry);
    // In [1,2,300] the 300 is refused rather than cut to its low eight bits.
    if (!b || *b > 255)
      refuse(key, kExpectedBytes);
    out += static_cast<char>(*b);
  }
  return out;
}

// Hands out the stored value as it is, null included. A non-empty array made up only of bytes is
// in its packed binary form after parsing, so a caller cannot count on is_array().
const json& Args::value(std::string_view key) const {
  return required(key);
}

void Args::refuse_value(std::string_view key, std::string_view detail) const {
  refuse(key, detail);
}

RecordReader Args::record(std::string_view key, const RecordShape& shape) const {
  // The empty path makes refusals name a field directly, as in "name", beside the argument's key.
  return RecordReader(required(key), shape, command_, std::string(key), "");
}

std::vector<RecordReader> Args::record_list(std::string_view key, const RecordShape& shape) const {
  const json& v = required(key);
  // A list made only of small integers was packed and is no longer an array, so it is refused here
  // as a whole; other numbers are refused one by one as entries.
  if (!v.is_array())
    refuse(key, kExpectedRecordList);
  std::vector<RecordReader> entries;
  entries.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    entries.push_back(
        RecordReader(v[i], shape, command_, std::string(key), "[" + std::to_string(i) + "]"));
  }
  return entries;
}

}  // namespace kivo
