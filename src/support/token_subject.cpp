/*
 * Reads one claim in steps: cut out the piece after the first dot, decode it as unpadded
 * base64url, parse it as a JSON object, then read "sub" as a Uuid. A step that fails ends in none.
 */
#include "support/token_subject.hpp"

#include "support/base64.hpp"
#include "support/json.hpp"

namespace kivo {

std::optional<Uuid> token_subject(std::string_view token) {
  const auto first_dot = token.find('.');
  if (first_dot == std::string_view::npos)
    return std::nullopt;
  std::string_view middle = token.substr(first_dot + 1);
  // The second dot is optional: "a.b" and "a.b.c" both give "b".
  if (const auto second_dot = middle.find('.'); second_dot != std::string_view::npos) {
    middle = middle.substr(0, second_dot);
  }
  const auto payload = base64::decode_url_nopad(middle);
  if (!payload)
    return std::nullopt;
  const auto claims = parse_json(*payload);
  if (!claims || !claims->is_object())
    return std::nullopt;
  const auto sub = claims->find("sub");
  if (sub == claims->end() || !sub->is_string())
    return std::nullopt;
  return Uuid::parse(sub->get_ref<const std::string&>());
}

}  // namespace kivo
