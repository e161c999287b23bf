/*
 * Decides whether an address may serve updates, and streams a response body into a new file while
 * hashing the same bytes. The sink given to the HTTP client counts, hashes and writes each piece,
 * and leaves its reason for stopping in locals that are read once the transfer ends. download_file
 * does not test the address, so a caller has to ask is_update_address itself.
 */
#include "platform/updater/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "runtime/unique_fd.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/text.hpp"

namespace kivo::platform::updater {

bool is_update_address(std::string_view url) {
  if (text::starts_with_ascii_nocase(url, "https://"))
    return url.size() > 8;
  if (!text::starts_with_ascii_nocase(url, "http://"))
    return false;
  std::string_view authority = url.substr(7);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // In "localhost:1@other" the cut at ':' would give localhost, though the host is other.
  if (authority.find('@') != std::string_view::npos)
    return false;
  // The brackets stay in the host, since an IPv6 address has colons of its own. Without a closing
  // one, npos + 1 wraps to 0 and the empty host is refused.
  const std::string_view host = authority.starts_with('[')
                                    ? authority.substr(0, authority.find(']') + 1)
                                    : authority.substr(0, authority.find(':'));
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

std::expected<minisign::Digest, std::string> download_file(const std::string& url,
                                                           const std::filesystem::path& file,
                                                           std::uint64_t max_bytes,
                                                           std::chrono::milliseconds timeout) {
  runtime::UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out)
    return std::unexpected(std::string("无法保存更新: ") + std::strerror(errno));
  minisign::Blake2b512 hash;
  std::uint64_t received = 0;
  bool too_large = false;
  std::optional<std::string> write_failure;
  http::Request request = http::Request::get(url);
  request.timeout = timeout;
  request.body_sink = [&](std::string_view piece) {
    received += piece.size();
    // Exactly max_bytes passes; the piece that goes over is neither hashed nor written.
    if (received > max_bytes) {
      too_large = true;
      return false;
    }
    hash.update(piece);
    if (auto written = files::write_all(out.get(), piece); !written)
      write_failure = "无法保存更新: " + written.error().message();
    return !write_failure;
  };
  const auto response = http::send(request);
  // The sink's reasons are read before the response, so a stop made here is reported as what it
  // was.
  if (too_large)
    return std::unexpected(std::string("更新文件过大"));
  if (write_failure)
    return std::unexpected(*write_failure);
  if (!response)
    return std::unexpected("下载更新失败: " + response.error().detail);
  if (response->status != 200)
    return std::unexpected("下载更新失败: 状态 " + std::to_string(response->status));
  return hash.finish();
}

}  // namespace kivo::platform::updater
