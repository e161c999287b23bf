#include "support/json.hpp"

#include <set>
#include <vector>

namespace kivo {
namespace {

// Tracks the keys of every object being parsed, so a repeated key aborts the parse.
template <class Json>
std::optional<Json> parse_refusing_duplicates(std::string_view text) {
  std::vector<std::set<std::string>> open_objects;
  bool duplicate = false;
  auto callback = [&](int /*depth*/, typename Json::parse_event_t event, Json& parsed) {
    using Event = typename Json::parse_event_t;
    switch (event) {
      case Event::object_start:
        open_objects.emplace_back();
        break;
      case Event::object_end:
        open_objects.pop_back();
        break;
      case Event::key:
        if (!open_objects.back().insert(parsed.template get<std::string>()).second) {
          duplicate = true;
        }
        break;
      default:
        break;
    }
    return !duplicate;
  };
  Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (duplicate || value.is_discarded())
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<json> parse_json_strict(std::string_view text) {
  return parse_refusing_duplicates<json>(text);
}

std::optional<ojson> parse_ojson_strict(std::string_view text) {
  return parse_refusing_duplicates<ojson>(text);
}

std::optional<json> parse_json(std::string_view text) {
  json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded())
    return std::nullopt;
  return value;
}

std::string dump_json(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string dump_json(const ojson& value) {
  return value.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

}  // namespace kivo
