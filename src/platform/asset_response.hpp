#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/unique_fd.hpp"
#include "services/workspace/asset_read.hpp"

namespace kivo::platform {

// One answer of the workspace-file scheme, headers in the order they are sent.
struct AssetResponse {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;          // the text of a refusal, or the bytes of a range
  runtime::UniqueFd stream;  // a whole file, read from its start while the answer is sent
  std::uint64_t stream_length = 0;
};

// The Range header as the scheme counts it: absent unless every byte is visible ASCII or a tab.
std::optional<std::string_view> counting_range(std::optional<std::string_view> header);

// The headers of a served file in the order they are sent; its status is 206 with a
// Content-Range, else 200.
std::vector<std::pair<std::string, std::string>> asset_headers(
    std::string_view served, std::uint64_t length, const std::optional<std::string>& content_range);

// 404 "not found" for none; 200 with the file to stream, or 206 with the range's bytes read
// here, and the file's headers otherwise.
AssetResponse asset_response(std::optional<workspace::AssetFile> file);

}  // namespace kivo::platform
