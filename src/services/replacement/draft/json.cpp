/*
 * Checks JSON values on their way into typed records and reports a mismatch as UnreadableRecord
 * with the field's path, for example "draft.duration: missing". The lookups form layers: find
 * gives the raw member, optional treats null like an absent key, required refuses absence, and the
 * typed readers build on the last two. A wrong kind of value is refused even where the field is
 * optional.
 */
#include "services/replacement/draft/json.hpp"

#include <limits>

#include "support/json_values.hpp"

namespace kivo::replacement {

// The kind is settled here once, so the lookups need not ask again whether they have an object.
ObjectReader::ObjectReader(const json& value, std::string_view what) : object_(value), what_(what) {
  if (!value.is_object())
    throw UnreadableRecord(what_ + ": expected an object");
}

// This never returns, and callers rely on that: they dereference a pointer or an optional straight
// after the check that leads here.
void ObjectReader::refuse(std::string_view key, std::string_view expected) const {
  throw UnreadableRecord(what_ + "." + std::string(key) + ": " + std::string(expected));
}

const json* ObjectReader::find(std::string_view key) const {
  return json_values::member(object_, key);
}

const json* ObjectReader::optional(std::string_view key) const {
  const json* value = find(key);
  return value == nullptr || value->is_null() ? nullptr : value;
}

// A member that is present but null gets through; judging its kind is left to the caller.
const json& ObjectReader::required(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr)
    refuse(key, "missing");
  return *value;
}

std::uint64_t read_u64(const json& value, std::string_view what) {
  if (const auto number = json_values::as_whole(value))
    return *number;
  throw UnreadableRecord(std::string(what) + ": expected a non-negative integer");
}

// 4294967295 passes and 4294967296 is refused before the cast, so no bits can be lost.
std::uint32_t read_u32(const json& value, std::string_view what) {
  const std::uint64_t number = read_u64(value, what);
  if (number > std::numeric_limits<std::uint32_t>::max())
    throw UnreadableRecord(std::string(what) + ": above the 32-bit range");
  return static_cast<std::uint32_t>(number);
}

// The free function knows only the label it is given, so the full path is put together here for
// its message.
std::uint32_t ObjectReader::u32(std::string_view key) const {
  return read_u32(required(key), what_ + "." + std::string(key));
}

std::optional<std::uint32_t> ObjectReader::optional_u32(std::string_view key) const {
  const json* value = optional(key);
  if (value == nullptr)
    return std::nullopt;
  return read_u32(*value, what_ + "." + std::string(key));
}

std::optional<std::uint64_t> ObjectReader::optional_u64(std::string_view key) const {
  const json* value = optional(key);
  if (value == nullptr)
    return std::nullopt;
  return read_u64(*value, what_ + "." + std::string(key));
}

std::string ObjectReader::text(std::string_view key) const {
  std::optional<std::string> value = json_values::as_text(required(key));
  if (!value)
    refuse(key, "expected a string");
  return *std::move(value);
}

std::optional<std::string> ObjectReader::optional_text(std::string_view key) const {
  const json* value = optional(key);
  if (value == nullptr)
    return std::nullopt;
  std::optional<std::string> text = json_values::as_text(*value);
  if (!text)
    refuse(key, "expected a string or null");
  return text;
}

std::optional<bool> ObjectReader::optional_flag(std::string_view key) const {
  const json* value = optional(key);
  if (value == nullptr)
    return std::nullopt;
  const std::optional<bool> flag = json_values::as_flag(*value);
  if (!flag)
    refuse(key, "expected a boolean or null");
  return flag;
}

// A value that is not a string and a string that is not a UUID end in the same refusal.
Uuid ObjectReader::uuid(std::string_view key) const {
  const std::optional<std::string> text = json_values::as_text(required(key));
  const std::optional<Uuid> id = text ? Uuid::parse(*text) : std::nullopt;
  if (!id)
    refuse(key, "expected a UUID");
  return *id;
}

// Only absence and null give none. Any other value goes through uuid, so a malformed id throws and
// is not dropped.
std::optional<Uuid> ObjectReader::optional_uuid(std::string_view key) const {
  if (optional(key) == nullptr)
    return std::nullopt;
  return uuid(key);
}

// Turns the parser's none into an exception, for callers that handle unreadable text and
// unreadable fields in one place.
json parse_document(std::string_view text) {
  std::optional<json> document = parse_json_strict(text);
  if (!document)
    throw UnreadableRecord("not one JSON document");
  return std::move(*document);
}

}  // namespace kivo::replacement
