/*
 * Turns the outcome of opening a workspace file into a status, headers and a body. A range is read
 * into memory here, while a whole file is passed on as an open descriptor for the sender to read.
 */
#include "platform/asset_response.hpp"

namespace kivo::platform {

// The result is a view into the caller's header text, which must outlive it.
std::optional<std::string_view> counting_range(std::optional<std::string_view> header) {
  if (!header)
    return std::nullopt;
  for (const char c : *header) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e))
      return std::nullopt;
  }
  return header;
}

std::vector<std::pair<std::string, std::string>> asset_headers(
    std::string_view served, std::uint64_t length,
    const std::optional<std::string>& content_range) {
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", std::string(workspace::asset_mime(served))},
      {"Content-Length", std::to_string(length)},
      {"Cache-Control", "no-store"},
      {"Access-Control-Allow-Origin", "*"}};
  // Only .mp4 names with an underscore somewhere announce ranges: "clip_1.mp4" does, "clip.mp4"
  // does not.
  if (served.ends_with(".mp4") && served.find('_') != std::string_view::npos) {
    headers.emplace_back("Accept-Ranges", "bytes");
  }
  if (content_range) {
    headers.emplace_back("Content-Range", *content_range);
    // A script of another origin can read these two headers only when they are listed here.
    headers.emplace_back("Access-Control-Expose-Headers", "Content-Range, Accept-Ranges");
  }
  return headers;
}

AssetResponse asset_response(std::optional<workspace::AssetFile> file) {
  AssetResponse out;
  std::optional<std::string> slice;
  // The slice is read before the status is chosen, so a range that cannot be read becomes a 404
  // and not a 206 without its bytes.
  if (file && file->content_range)
    slice = workspace::read_slice(*file);
  if (!file || (file->content_range && !slice)) {
    out.status = 404;
    out.headers = {{"Cache-Control", "no-store"}, {"Access-Control-Allow-Origin", "*"}};
    out.body = "not found";
    return out;
  }
  out.status = file->content_range ? 206 : 200;
  out.headers = asset_headers(file->served, file->length, file->content_range);
  if (slice) {
    out.body = std::move(*slice);
  } else {
    // The descriptor's ownership moves into the answer; body stays empty.
    out.stream = std::move(file->file);
    out.stream_length = file->length;
  }
  return out;
}

}  // namespace kivo::platform
