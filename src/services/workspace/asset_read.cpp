#include "services/workspace/asset_read.hpp"

#include <charconv>
#include <fstream>

#include "services/storage/media_store.hpp"
#include "state/app_state.hpp"
#include "support/files.hpp"
#include "support/ids.hpp"

namespace kivo::workspace {
namespace {

namespace fs = std::filesystem;

// An optional "+" and one or more decimal digits that fit in 64 bits.
std::optional<std::uint64_t> range_number(std::string_view s) {
  if (!s.empty() && s.front() == '+')
    s.remove_prefix(1);
  if (s.empty())
    return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size())
    return std::nullopt;
  return value;
}

// The clip files the pages may read; the two per-person and per-task forms carry a UUID.
bool is_clip_file_name(std::string_view name) {
  for (std::string_view fixed :
       {"depth.mp4", "source.mp4", "result.mp4", "cover.jpg", "person.jpg"}) {
    if (name == fixed)
      return true;
  }
  const auto middle_is_uuid = [&](std::string_view prefix, std::string_view suffix) {
    return name.size() >= 11 && name.starts_with(prefix) && name.ends_with(suffix) &&
           Uuid::parse(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
  };
  return middle_is_uuid("person-", ".jpg") || middle_is_uuid("result-", ".mp4");
}

std::optional<std::string> read_whole(const fs::path& file) {
  auto bytes = files::read_file(file);
  if (!bytes)
    return std::nullopt;
  return std::move(*bytes);
}

struct Slice {
  std::string bytes;
  std::string content_range;
};

std::optional<Slice> read_slice(const fs::path& file, std::string_view range_header) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return std::nullopt;
  in.seekg(0, std::ios::end);
  const auto end = in.tellg();
  if (end < 0)
    return std::nullopt;
  const auto length = static_cast<std::uint64_t>(end);
  const auto range = asset_range(range_header, length);
  if (!range)
    return std::nullopt;
  const auto [first, requested_last] = *range;
  const std::uint64_t last = std::min(requested_last, first + kMaxAssetRangeBytes - 1);
  Slice slice;
  slice.bytes.resize(static_cast<std::size_t>(last - first + 1));
  in.seekg(static_cast<std::streamoff>(first));
  if (!in.read(slice.bytes.data(), static_cast<std::streamsize>(slice.bytes.size()))) {
    return std::nullopt;
  }
  slice.content_range =
      "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(length);
  return slice;
}

}  // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>> asset_range(std::string_view header,
                                                                   std::uint64_t length) {
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size() || !header.starts_with(kUnit) || length == 0) {
    return std::nullopt;
  }
  const std::string_view range_set = header.substr(kUnit.size());
  const auto dash = range_set.find('-');
  if (dash == std::string_view::npos)
    return std::nullopt;
  const std::string_view a = range_set.substr(0, dash);
  const std::string_view b = range_set.substr(dash + 1);
  if (a.empty()) {
    const auto n = range_number(b);
    if (!n || *n == 0)
      return std::nullopt;
    return std::pair{*n > length ? 0 : length - *n, length - 1};
  }
  const auto first = range_number(a);
  if (!first)
    return std::nullopt;
  std::uint64_t last = length - 1;
  if (!b.empty()) {
    const auto end = range_number(b);
    if (!end)
      return std::nullopt;
    last = std::min(*end, length - 1);
  }
  if (*first > last)
    return std::nullopt;
  return std::pair{*first, last};
}

std::string_view asset_mime(std::string_view name) {
  const auto dot = name.rfind('.');
  const std::string_view ending = dot == std::string_view::npos ? name : name.substr(dot + 1);
  if (ending == "png")
    return "image/png";
  if (ending == "jpg" || ending == "jpeg")
    return "image/jpeg";
  if (ending == "webp")
    return "image/webp";
  if (ending == "svg")
    return "image/svg+xml";
  if (ending == "mp4")
    return "video/mp4";
  return "application/octet-stream";
}

std::optional<AssetRead> read_asset(const state::AppState& state, std::string_view path,
                                    std::optional<std::string_view> range) {
  if (path.empty() || path.front() != '/')
    return std::nullopt;
  const std::string_view rest = path.substr(1);
  const auto split = rest.find('_');
  if (split == std::string_view::npos)
    return std::nullopt;
  const auto session = Uuid::parse(rest.substr(0, split));
  if (!session)
    return std::nullopt;
  const auto workspace = state.workspace(*session);
  if (!workspace)
    return std::nullopt;

  const std::string_view served = rest.substr(split + 1);
  AssetRead out;
  out.served = std::string(served);
  std::optional<std::string> whole;
  if (storage::is_valid_filename(served)) {
    whole = read_whole(workspace->storage_dir / std::string(served));
  } else {
    const auto clip_split = served.find('_');
    if (clip_split == std::string_view::npos)
      return std::nullopt;
    const auto clip = Uuid::parse(served.substr(0, clip_split));
    const std::string_view name = served.substr(clip_split + 1);
    if (!clip || !is_clip_file_name(name))
      return std::nullopt;
    const fs::path file = workspace->video_replacement_dir / clip->hyphenated() / std::string(name);
    if (range && served.ends_with(".mp4")) {
      auto slice = read_slice(file, *range);
      if (!slice)
        return std::nullopt;
      out.bytes = std::move(slice->bytes);
      out.content_range = std::move(slice->content_range);
    } else {
      whole = read_whole(file);
    }
  }
  if (!out.content_range) {
    if (!whole)
      return std::nullopt;
    out.bytes = std::move(*whole);
  }
  // A session closed while the file was read must not leak it to the reloaded page.
  if (!state.workspace(*session))
    return std::nullopt;
  return out;
}

}  // namespace kivo::workspace
