#include "support/json.hpp"

#include <set>
#include <vector>

namespace kivo {
namespace {

// Builds the document as the library's own parser does and stops at the first key repeated in
// one object. The library's parse callback cannot do this in linear time: after each object
// inside an array it scans the whole array so far for discarded values.
template <class Json>
class StrictDomBuilder {
 public:
  using string_t = typename Json::string_t;

  explicit StrictDomBuilder(Json& result) : dom_(result, /*allow_exceptions=*/false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(typename Json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(typename Json::number_unsigned_t value) {
    return dom_.number_unsigned(value);
  }
  bool number_float(typename Json::number_float_t value, const string_t& text) {
    return dom_.number_float(value, text);
  }
  bool string(string_t& value) { return dom_.string(value); }
  bool binary(typename Json::binary_t& value) { return dom_.binary(value); }
  bool start_object(std::size_t size) {
    open_objects_.emplace_back();
    return dom_.start_object(size);
  }
  bool key(string_t& name) { return open_objects_.back().insert(name).second && dom_.key(name); }
  bool end_object() {
    open_objects_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t size) { return dom_.start_array(size); }
  bool end_array() { return dom_.end_array(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::vector<std::set<string_t>> open_objects_;
};

template <class Json>
std::optional<Json> parse_refusing_duplicates(std::string_view text) {
  Json value;
  StrictDomBuilder<Json> builder(value);
  if (!Json::sax_parse(text.begin(), text.end(), &builder))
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
