#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/unique_fd.hpp"

namespace kivo::state {
class AppState;
}

namespace kivo::workspace {

// The largest slice of a clip video one answer carries; the player asks again for the next.
inline constexpr std::uint64_t kMaxAssetRangeBytes = 2 * 1024 * 1024;

// An inclusive byte range (first, last) of a single "bytes=" range over a file of `length`
// bytes; none when the header is malformed or cannot be satisfied.
std::optional<std::pair<std::uint64_t, std::uint64_t>> asset_range(std::string_view header,
                                                                   std::uint64_t length);

// The Content-Type of a served file name, by the text after its last full stop.
std::string_view asset_mime(std::string_view name);

// A workspace file opened for one answer: `length` bytes of `file` from `offset` are served.
struct AssetFile {
  runtime::UniqueFd file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string served;  // the storage key, or clip id "_" file name
  std::optional<std::string> content_range;
};

// A workspace file named by a "kivo-asset" path: "/" session "_" storage key, or
// "/" session "_" clip id "_" clip file name, opened for one answer. None for anything the pages
// may not read. Links inside the workspace are never followed.
std::optional<AssetFile> open_asset(const state::AppState& state, std::string_view path,
                                    std::optional<std::string_view> range);

// The bytes of a ranged answer, at most kMaxAssetRangeBytes; a whole file is streamed instead.
std::optional<std::string> read_slice(const AssetFile& file);

}  // namespace kivo::workspace
