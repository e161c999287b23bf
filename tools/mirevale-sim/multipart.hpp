#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading multipart/form-data bodies, as the replacement service and the image host receive them.
namespace kivo::sim {

struct FormField {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string data;
};

// The fields in order; none when the content type names no boundary or the body does not follow
// it to the closing delimiter.
std::optional<std::vector<FormField>> parse_multipart(std::string_view content_type,
                                                      std::string_view body);

// The fields of that name, in order.
std::vector<const FormField*> fields_named(const std::vector<FormField>& fields,
                                           std::string_view name);

}  // namespace kivo::sim
