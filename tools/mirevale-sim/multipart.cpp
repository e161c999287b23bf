/*
 * Splits a multipart/form-data body into its fields. parse_multipart takes the boundary from the
 * content type and walks from delimiter to delimiter, handing each stretch between them to
 * read_part, which separates header lines from data. Both rely on parameter for the values inside
 * headers. A break in the framing gives up the whole result, not just the field concerned.
 */
#include "mirevale-sim/multipart.hpp"

#include <algorithm>
#include <cctype>

namespace kivo::sim {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // Takes unsigned char because tolower is undefined for negative values, which bytes of UTF-8
  // text can be.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos)
    return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The value of `key=value` or `key="value"` among the parameters after the first ";".
std::optional<std::string> parameter(std::string_view header, std::string_view key) {
  std::size_t at = header.find(';');
  while (at != std::string_view::npos) {
    const std::size_t next = header.find(';', at + 1);
    // For the last parameter next is npos, and the length computed from it still exceeds what is
    // left, so the rest of the header is taken.
    const std::string_view item = trimmed(header.substr(at + 1, next - at - 1));
    const std::size_t equals = item.find('=');
    // The name in the header is lowered but the key is not, so callers must pass the key in lower
    // case. The value keeps its case.
    if (equals != std::string_view::npos && lower(trimmed(item.substr(0, equals))) == key) {
      std::string_view value = trimmed(item.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
    at = next;
  }
  return std::nullopt;
}

std::optional<FormField> read_part(std::string_view part) {
  const std::size_t head_end = part.find("\r\n\r\n");
  if (head_end == std::string_view::npos)
    return std::nullopt;
  FormField field;
  std::string_view head = part.substr(0, head_end);
  while (!head.empty()) {
    const std::size_t line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    head = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    const std::size_t colon = line.find(':');
    // A header line without a colon is skipped and does not spoil the part.
    if (colon == std::string_view::npos)
      continue;
    const std::string name = lower(trimmed(line.substr(0, colon)));
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (name == "content-disposition") {
      field.name = parameter(value, "name").value_or("");
      field.filename = parameter(value, "filename");
    } else if (name == "content-type") {
      field.content_type = std::string(value);
    }
  }
  // Skips the four bytes of the blank line. The data is copied, so a field does not depend on the
  // request body staying alive.
  field.data = std::string(part.substr(head_end + 4));
  return field;
}

}  // namespace

std::optional<std::vector<FormField>> parse_multipart(std::string_view content_type,
                                                      std::string_view body) {
  if (!lower(content_type).starts_with("multipart/form-data"))
    return std::nullopt;
  const auto boundary = parameter(content_type, "boundary");
  if (!boundary || boundary->empty())
    return std::nullopt;
  const std::string delimiter = "--" + *boundary;
  if (!body.starts_with(delimiter))
    return std::nullopt;
  std::vector<FormField> fields;
  std::size_t at = delimiter.size();
  // The line break before a delimiter belongs to the delimiter: with boundary "b", a part ending
  // in "hi\r\n--b" has the data "hi".
  const std::string separator = "\r\n" + delimiter;
  while (true) {
    // Behind a delimiter, "--" closes the form and whatever follows is ignored, while a line break
    // opens another part. Anything else, including the end of the body, refuses it.
    if (body.substr(at, 2) == "--")
      return fields;
    if (body.substr(at, 2) != "\r\n")
      return std::nullopt;
    at += 2;
    const std::size_t end = body.find(separator, at);
    if (end == std::string_view::npos)
      return std::nullopt;
    auto field = read_part(body.substr(at, end - at));
    if (!field)
      return std::nullopt;
    fields.push_back(std::move(*field));
    at = end + separator.size();
  }
}

// The pointers lead into the given vector, so it must outlive them and stay unchanged.
std::vector<const FormField*> fields_named(const std::vector<FormField>& fields,
                                           std::string_view name) {
  std::vector<const FormField*> out;
  for (const FormField& field : fields) {
    if (field.name == name)
      out.push_back(&field);
  }
  return out;
}

}  // namespace kivo::sim
