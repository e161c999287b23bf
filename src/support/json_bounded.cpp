/*
 * Parses JSON through nlohmann's SAX interface, passing events on to the library's DOM builder and
 * counting open containers on the way. An event that returns false ends the parse, which is how
 * the depth limit takes effect while the text is still being read, before a deeper container is
 * built.
 */
#include "support/json_bounded.hpp"

#include <string>

namespace kivo {
namespace {

// Builds the value like the library's own reader and stops the parse at the first container
// that opens beyond the allowed depth.
class BoundedDomSax {
 public:
  BoundedDomSax(json& result, std::size_t max_depth)
      : dom_(result, /*allow_exceptions=*/false), max_depth_(max_depth) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    return dom_.number_float(value, text);
  }
  bool string(json::string_t& value) { return dom_.string(value); }
  bool binary(json::binary_t& value) { return dom_.binary(value); }
  bool key(json::string_t& value) { return dom_.key(value); }

  bool start_object(std::size_t size) { return enter() && dom_.start_object(size); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t size) { return enter() && dom_.start_array(size); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }

  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& error) {
    return dom_.parse_error(position, token, error);
  }

 private:
  // The count goes up before the comparison, and end_object and end_array take it down again, so
  // siblings do not add up. With a limit of 2, [[],[]] passes and the third bracket of [[[ fails;
  // a limit of 0 still lets a bare number through.
  bool enter() { return ++depth_ <= max_depth_; }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
};

}  // namespace

std::optional<json> parse_json_bounded(std::string_view text, std::size_t max_depth) {
  json result;
  BoundedDomSax sax(result, max_depth);
  const bool complete =
      json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, /*strict=*/true,
                      /*ignore_comments=*/false);
  // A stopped parse can leave a part-built value in result, so the returned flag has to be tested.
  if (!complete || result.is_discarded())
    return std::nullopt;
  return result;
}

}  // namespace kivo
