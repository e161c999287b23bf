#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace kivo {

// A missing or malformed command argument. Not an AppError: the pages get its text alone,
// with no code.
class ArgumentError : public std::exception {
 public:
  explicit ArgumentError(std::string text) : text_(std::move(text)) {}
  const std::string& text() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// A value that may be absent, null or given: update bodies treat the three differently.
template <class T>
class Field {
 public:
  Field() = default;
  explicit Field(T value) : present_(true), value_(std::move(value)) {}
  static Field null() {
    Field f;
    f.present_ = true;
    return f;
  }

  bool is_absent() const { return !present_; }
  bool is_null() const { return present_ && !value_; }
  bool has_value() const { return value_.has_value(); }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return &*value_; }
  // For fields where null means the same as absent.
  const std::optional<T>& value_or_none() const { return value_; }

 private:
  bool present_ = false;
  std::optional<T> value_;
};

// An arguments text that cannot be read, so nothing of it is: one with a string that is not
// Unicode (a lone surrogate escape such as "\ud800", how the web view writes a lone surrogate of
// a JavaScript string, or bytes that are not UTF-8), or one that is not JSON at all (NaN,
// Infinity, a number past a double's range, text cut short).
struct UnreadableText {
  enum class Why { not_unicode, not_json };
  Why why = Why::not_unicode;
  std::optional<std::string> key;  // the argument whose value held it, when it was inside one
};

// The arguments of one call as they arrived. Every key whose value held a key twice (or that
// was itself given twice) is remembered, so reading it refuses while other keys stay readable.
struct CommandArguments {
  json values = json::object();
  std::map<std::string, std::string, std::less<>> duplicated_keys;  // argument key → repeated key
  // Set when the text could not be read at all for a string that is not Unicode.
  std::optional<UnreadableText> unreadable;
};

// Parses the arguments text: unreadable as described above, else none unless it is one JSON
// object. Arrays of integers 0 to 255 directly under a key are kept as packed bytes, so a 30 MiB
// upload does not become 30 million JSON values.
std::optional<CommandArguments> parse_arguments(std::string_view text);

// The plain-text refusal of a call whose arguments cannot be read.
std::string unreadable_text_refusal(std::string_view command, const UnreadableText& unreadable);

// How a record body is laid out: its fields in declaration order, and how many leading fields
// the array form must give (the rest may be left off).
struct RecordShape {
  std::span<const std::string_view> fields;
  std::size_t required_elements = 0;
};

// Reads the fields of one record body, given as an object (by name) or as an array (by
// position in the shape's fields). Unknown object keys are ignored. Refusals name the command
// and the argument key the record came from. It holds its own copy of the record.
class RecordReader {
 public:
  Field<std::string> text(std::string_view field) const;
  // A field that must be a string: absent and null refuse.
  std::string required_text(std::string_view field) const;
  // A field that may be left out, giving the fallback; null refuses.
  std::string text_or(std::string_view field, std::string fallback) const;
  Field<bool> flag(std::string_view field) const;
  // A field that must be a boolean: absent and null refuse.
  bool required_flag(std::string_view field) const;
  Field<std::int64_t> signed_number(std::string_view field) const;
  Field<std::uint64_t> whole_number(std::string_view field) const;
  Field<double> real(std::string_view field) const;
  Field<std::vector<std::string>> text_list(std::string_view field) const;
  Field<std::vector<RecordReader>> record_list(std::string_view field,
                                               const RecordShape& shape) const;
  Field<RecordReader> record(std::string_view field, const RecordShape& shape) const;
  // Any JSON value, for fields whose owner reads them further.
  Field<json> value(std::string_view field) const;

  // Refuses the record with the owner's own reason, as an argument error.
  [[noreturn]] void refuse(std::string_view detail) const;

 private:
  friend class Args;
  RecordReader(const json& record, const RecordShape& shape, std::string command, std::string key,
               std::string path);
  const json* find(std::string_view field) const;
  // Reads a field with a converter that gives none for a value of the wrong type.
  template <class T, class Convert>
  Field<T> read(std::string_view field, std::string_view expected, Convert convert) const;
  [[noreturn]] void refuse_field(std::string_view field, std::string_view expected) const;

  std::shared_ptr<const json> record_;
  RecordShape shape_;
  std::string command_;
  std::string key_;
  std::string path_;  // where a nested record sits inside the argument, e.g. "[2].marks[0]."
};

// Reads one call's arguments by key, in the vocabulary of the command table.
class Args {
 public:
  Args(std::string command, CommandArguments arguments);
  Args(std::string command, json values);

  const std::string& command() const { return command_; }
  // The arguments as they arrived, for checks that read keys without refusing.
  const json& values() const { return arguments_.values; }

  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  std::optional<bool> optional_flag(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  std::optional<std::vector<std::string>> optional_text_list(std::string_view key) const;
  // A list whose entries are texts or null.
  std::vector<std::optional<std::string>> nullable_text_list(std::string_view key) const;
  std::uint64_t whole_number(std::string_view key) const;
  std::uint32_t whole_number32(std::string_view key) const;
  std::int64_t signed_number(std::string_view key) const;
  // An array of integers 0 to 255, or the same bytes as one canonical Base64 text.
  std::string bytes(std::string_view key) const;
  RecordReader record(std::string_view key, const RecordShape& shape) const;
  std::vector<RecordReader> record_list(std::string_view key, const RecordShape& shape) const;
  // A required argument as it arrived, for records whose owner reads them itself.
  const json& value(std::string_view key) const;
  // Refuses the argument with the owner's own reason.
  [[noreturn]] void refuse_value(std::string_view key, std::string_view detail) const;

  // Reading any key after this, or one of these keys at all, is a programming error: the
  // command's declaration says what it reads and when.
  void stop_reading() { reading_stopped_ = true; }
  void forbid_keys(std::span<const std::string_view> keys) { forbidden_keys_ = keys; }

 private:
  // The value under key, null when absent; refuses when it held a repeated key.
  const json* find(std::string_view key) const;
  const json& required(std::string_view key) const;
  template <class T, class Convert>
  T required_as(std::string_view key, std::string_view expected, Convert convert) const;
  // Absent and null give none.
  template <class T, class Convert>
  std::optional<T> optional_as(std::string_view key, std::string_view expected,
                               Convert convert) const;
  [[noreturn]] void refuse(std::string_view key, std::string_view detail) const;

  std::string command_;
  CommandArguments arguments_;
  bool reading_stopped_ = false;
  std::span<const std::string_view> forbidden_keys_;
};

}  // namespace kivo
