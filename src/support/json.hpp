#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

using json = nlohmann::json;           // sorted keys: cloud request bodies
using ojson = nlohmann::ordered_json;  // insertion order: records sent to the pages

// Parses JSON text, refusing a key given twice in one object. None when the text is not JSON.
std::optional<json> parse_json_strict(std::string_view text);
std::optional<ojson> parse_ojson_strict(std::string_view text);

// Parses JSON text leniently (later duplicates win), as peers' answers are read. None on bad JSON.
std::optional<json> parse_json(std::string_view text);

// The value, or JSON null where there is none.
template <class T>
ojson or_null(const std::optional<T>& value) {
  return value ? ojson(*value) : ojson(nullptr);
}

// Serialises without ever throwing: invalid UTF-8 in strings is replaced by U+FFFD.
std::string dump_json(const json& value);
std::string dump_json(const ojson& value);

}  // namespace kivo
