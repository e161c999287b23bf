#include "platform/asset_response.hpp"

namespace kivo::platform {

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

AssetResponse asset_response(std::optional<workspace::AssetRead> read) {
  AssetResponse out;
  if (!read) {
    out.status = 404;
    out.headers = {{"Cache-Control", "no-store"}, {"Access-Control-Allow-Origin", "*"}};
    out.body = "not found";
    return out;
  }
  out.status = read->content_range ? 206 : 200;
  out.headers = {{"Content-Type", std::string(workspace::asset_mime(read->served))},
                 {"Content-Length", std::to_string(read->bytes.size())},
                 {"Cache-Control", "no-store"},
                 {"Access-Control-Allow-Origin", "*"}};
  if (read->served.ends_with(".mp4") && read->served.find('_') != std::string::npos) {
    out.headers.emplace_back("Accept-Ranges", "bytes");
  }
  if (read->content_range) {
    out.headers.emplace_back("Content-Range", *read->content_range);
    out.headers.emplace_back("Access-Control-Expose-Headers", "Content-Range, Accept-Ranges");
  }
  out.body = std::move(read->bytes);
  return out;
}

}  // namespace kivo::platform
