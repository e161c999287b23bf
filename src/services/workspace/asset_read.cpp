/*
 * Resolves an asset path to an open descriptor and the span of bytes to serve. open_asset takes
 * the session from the path and looks up its workspace; open_served then picks the storage folder
 * or a clip folder by the form of the name and works out the span. read_slice later reads that
 * span from the same descriptor. Each step that fails gives an empty optional, so the caller
 * learns that nothing is served but not why.
 */
#include "services/workspace/asset_read.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "services/storage/media_store.hpp"
#include "state/app_state.hpp"
#include "state/asset_file.hpp"
#include "support/ids.hpp"

namespace kivo::workspace {
namespace {

// An optional "+" and one or more decimal digits that fit in 64 bits.
std::optional<std::uint64_t> range_number(std::string_view s) {
  // std::from_chars does not accept a plus sign, so it is removed first.
  if (!s.empty() && s.front() == '+')
    s.remove_prefix(1);
  if (s.empty())
    return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The end check refuses "12x", where parsing stops early; the error code catches values over 64
  // bits.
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
    // Both prefixes have 7 characters and both suffixes 4. The minimum of 11 keeps the subtraction
    // from wrapping below zero.
    return name.size() >= 11 && name.starts_with(prefix) && name.ends_with(suffix) &&
           Uuid::parse(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
  };
  return middle_is_uuid("person-", ".jpg") || middle_is_uuid("result-", ".mp4");
}

// The session and the served part of a "kivo-asset" path.
struct AssetPath {
  Uuid session;
  std::string_view served;
};

std::optional<AssetPath> split_asset_path(std::string_view path) {
  if (path.empty() || path.front() != '/')
    return std::nullopt;
  const std::string_view rest = path.substr(1);
  // A hyphenated UUID has no underscore, so the first one ends the session: "/S_C_depth.mp4" gives
  // S and "C_depth.mp4".
  const auto split = rest.find('_');
  if (split == std::string_view::npos)
    return std::nullopt;
  const auto session = Uuid::parse(rest.substr(0, split));
  if (!session)
    return std::nullopt;
  // `served` is a view into the caller's path, which must outlive this result.
  return AssetPath{*session, rest.substr(split + 1)};
}

// Opens the served file of the workspace and measures the part to serve. The walk starts one
// folder above the storage and video-replacement folders, so those are no links either.
std::optional<AssetFile> open_served(const Workspace& workspace, std::string_view served,
                                     std::optional<std::string_view> range) {
  AssetFile out;
  out.served = std::string(served);
  bool sliced = false;
  if (storage::is_valid_filename(served)) {
    const std::string folder = workspace.storage_dir.filename();
    out.file = state::open_file_below(workspace.storage_dir.parent_path(), {folder, served});
  } else {
    const auto clip_split = served.find('_');
    if (clip_split == std::string_view::npos)
      return std::nullopt;
    const auto clip = Uuid::parse(served.substr(0, clip_split));
    const std::string_view name = served.substr(clip_split + 1);
    if (!clip || !is_clip_file_name(name))
      return std::nullopt;
    const std::string folder = workspace.video_replacement_dir.filename();
    // The folder name is rebuilt from the parsed UUID instead of being copied from the request.
    out.file = state::open_file_below(workspace.video_replacement_dir.parent_path(),
                                      {folder, clip->hyphenated(), name});
    // A range on a storage file or a clip image is ignored and the whole file is served.
    sliced = range && served.ends_with(".mp4");
  }
  // Measuring the open descriptor ties the length to the file that will be read, even if the name
  // is replaced meanwhile.
  struct stat status {};
  if (!out.file || ::fstat(out.file.get(), &status) != 0)
    return std::nullopt;
  const auto length = static_cast<std::uint64_t>(status.st_size);
  out.length = length;
  if (sliced) {
    const auto asked = asset_range(*range, length);
    if (!asked)
      return std::nullopt;
    const auto [first, requested_last] = *asked;
    // For a 5000000-byte video and "bytes=0-", the requested last byte 4999999 is cut to 2097151,
    // so the length is 2097152 and the header reads "bytes 0-2097151/5000000".
    const std::uint64_t last = std::min(requested_last, first + kMaxAssetRangeBytes - 1);
    out.offset = first;
    out.length = last - first + 1;
    out.content_range = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                        std::to_string(length);
  }
  return out;
}

// Reads by position, leaving the descriptor's own offset alone, and loops because pread may return
// fewer bytes than asked. The result is all `length` bytes or none.
std::optional<std::string> read_exactly(int fd, std::uint64_t offset, std::uint64_t length) {
  std::string bytes(static_cast<std::size_t>(length), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR)
      continue;
    // Zero means the file ended before the span did, for instance because it was shortened after
    // being measured.
    if (n <= 0)
      return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

}  // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>> asset_range(std::string_view header,
                                                                   std::uint64_t length) {
  constexpr std::string_view kUnit = "bytes=";
  // An empty file has no last byte, and `length - 1` below would wrap around.
  if (header.size() < kUnit.size() || !header.starts_with(kUnit) || length == 0) {
    return std::nullopt;
  }
  const std::string_view range_set = header.substr(kUnit.size());
  // Several ranges are refused by the number parsing: "0-1,5-9" splits at the first dash and
  // leaves "1,5-9", which is no number.
  const auto dash = range_set.find('-');
  if (dash == std::string_view::npos)
    return std::nullopt;
  const std::string_view a = range_set.substr(0, dash);
  const std::string_view b = range_set.substr(dash + 1);
  // A suffix range counts from the end: "-500" over 2000 bytes gives 1500 to 1999, and "-3000"
  // gives the whole file.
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
  // Refuses reversed ranges and starts past the end: "2000-" over 2000 bytes has first 2000 but
  // last 1999.
  if (*first > last)
    return std::nullopt;
  return std::pair{*first, last};
}

// The comparison is case-sensitive, and a name without a full stop is itself taken as the ending.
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

std::optional<AssetFile> open_asset(const state::AppState& state, std::string_view path,
                                    std::optional<std::string_view> range) {
  const auto asset = split_asset_path(path);
  if (!asset)
    return std::nullopt;
  const auto workspace = state.workspace(asset->session);
  if (!workspace)
    return std::nullopt;
  auto file = open_served(*workspace, asset->served, range);
  // A session closed meanwhile must not hand its file to the reloaded page.
  if (!file || !state.workspace(asset->session))
    return std::nullopt;
  return file;
}

std::optional<std::string> read_slice(const AssetFile& file) {
  // The limit bounds the buffer allocated for one answer, so a file opened whole is also refused
  // here when it is larger.
  if (file.length > kMaxAssetRangeBytes)
    return std::nullopt;
  return read_exactly(file.file.get(), file.offset, file.length);
}

}  // namespace kivo::workspace
