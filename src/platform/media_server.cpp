/*
 * Answers HTTP requests for MP4 assets, whole or by range, under a secret path. HttpLoop calls
 * on_request() for each request head or head error; answer() or refusal() picks status, headers
 * and body, and on_request() turns that into the bytes and file span the loop sends. base() gives
 * the address prefix that answer() later checks, so both rest on the same secret_ and port.
 */
#include "platform/media_server.hpp"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "platform/asset_response.hpp"
#include "support/hashing.hpp"

namespace kivo::platform {
namespace {

// 32 random bytes become 64 hex digits, which need no escaping in a URL. A failure throws, so no
// server starts without a secret.
std::string random_secret() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("no random bytes for the media server");
  }
  return hashing::hex_lower(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Differences are gathered over the whole length instead of stopping at the first, so the time
// taken does not show how many leading characters matched.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

MediaServer::Answer plain(int status, std::string reason, std::string body) {
  MediaServer::Answer out;
  out.status = status;
  out.reason = std::move(reason);
  // The length is taken before body is moved from below.
  out.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                 {"Content-Length", std::to_string(body.size())},
                 {"Cache-Control", "no-store"}};
  out.body = std::move(body);
  return out;
}

std::string reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    default:
      return "Not Found";
  }
}

MediaServer::Answer refusal(http::HeadError error) {
  switch (error) {
    case http::HeadError::malformed:
      break;
    case http::HeadError::too_large:
      return plain(413, "Content Too Large", "too large");
    case http::HeadError::unsupported:
      return plain(501, "Not Implemented", "not implemented");
  }
  return plain(400, "Bad Request", "bad request");
}

}  // namespace

// Members are initialised in declaration order, so the secret and origin are ready before the
// loop, whose thread can call the handler, is started.
MediaServer::MediaServer(const state::AppState& state, std::string app_origin, Options options)
    : state_(state),
      app_origin_(std::move(app_origin)),
      secret_(random_secret()),
      loop_(options, [this](const auto& request) { return on_request(request); }) {}

std::string MediaServer::base() const {
  return origin() + "/" + secret_;
}

std::string MediaServer::origin() const {
  return "http://" + host();
}

std::string MediaServer::host() const {
  return "127.0.0.1:" + std::to_string(loop_.port());
}

WireAnswer MediaServer::on_request(
    const std::expected<http::RequestHead, http::HeadError>& request) const {
  Answer reply = request ? answer(*request) : refusal(request.error());
  WireAnswer wire;
  // Anything else closes, so that a client without the secret holds a connection only while it
  // sends a request head, and cannot fill its side with answers it never reads.
  wire.keep_alive = request && reply.file && request->keeps_alive();
  wire.bytes = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
  for (const auto& [name, value] : reply.headers)
    wire.bytes += name + ": " + value + "\r\n";
  wire.bytes += wire.keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  wire.bytes += reply.body;
  // Only answer() sets a file, so request holds a value whenever reply.file does. For HEAD the
  // headers still give the file's length, but no file is handed over.
  if (reply.file && request->method != "HEAD") {
    wire.file = std::move(reply.file->file);
    wire.file_offset = reply.file->offset;
    wire.file_length = reply.file->length;
  }
  return wire;
}

// The checks run in order: Host, method, then path. A wrong Host is turned away before the CORS
// headers are considered.
MediaServer::Answer MediaServer::answer(const http::RequestHead& request) const {
  if (request.header("Host") != std::string_view(host())) {
    return plain(421, "Misdirected Request", "misdirected request");
  }
  const auto origin = request.header("Origin");
  const bool app_origin = origin && *origin == app_origin_;
  const auto with_cors = [&](Answer out) {
    // Any such header from the shared asset code is removed first, so at most one remains, and it
    // names the app's origin only when the request came from there.
    std::erase_if(out.headers,
                  [](const auto& h) { return h.first == "Access-Control-Allow-Origin"; });
    if (app_origin) {
      out.headers.emplace_back("Access-Control-Allow-Origin", app_origin_);
      out.headers.emplace_back("Vary", "Origin");
    }
    return out;
  };
  // A preflight is answered before the path is looked at, so its reply says nothing about whether
  // the secret or asset exists.
  if (request.method == "OPTIONS") {
    Answer out;
    out.status = 204;
    out.reason = reason_of(204);
    if (app_origin) {
      out.headers = {{"Access-Control-Allow-Methods", "GET, HEAD"},
                     {"Access-Control-Allow-Headers", "Range"},
                     {"Access-Control-Max-Age", "600"}};
    }
    out.headers.emplace_back("Content-Length", "0");
    return with_cors(std::move(out));
  }
  if (request.method != "GET" && request.method != "HEAD") {
    return with_cors(plain(405, "Method Not Allowed", "method not allowed"));
  }

  std::string_view target = request.target;
  if (const auto query = target.find('?'); query != std::string_view::npos) {
    target = target.substr(0, query);
  }
  // "/" SECRET "/" asset path
  const bool secret_ok = target.starts_with('/') && target.size() > secret_.size() + 1 &&
                         same_secret(target.substr(1, secret_.size()), secret_) &&
                         target[secret_.size() + 1] == '/';
  std::optional<workspace::AssetFile> file;
  if (secret_ok) {
    // With a 64-digit secret the target must be longer than 65 characters, the secret fills 1 to
    // 64, and index 65 is the slash. The asset path starts at that slash, so "/SECRET/a.mp4" gives
    // "/a.mp4".
    const std::string_view asset_path = target.substr(secret_.size() + 1);
    if (asset_path.ends_with(".mp4")) {
      file = workspace::open_asset(state_, asset_path, counting_range(request.header("Range")));
    }
  }
  // A wrong secret, another file ending and an asset that cannot be opened all end here with the
  // same answer, so a client cannot tell them apart.
  if (!file) {
    AssetResponse missing = asset_response(std::nullopt);
    missing.headers.emplace_back("Content-Length", std::to_string(missing.body.size()));
    Answer out;
    out.status = missing.status;
    out.reason = reason_of(missing.status);
    out.headers = std::move(missing.headers);
    if (request.method != "HEAD")
      out.body = std::move(missing.body);
    return with_cors(std::move(out));
  }
  Answer out;
  out.status = file->content_range ? 206 : 200;
  out.reason = reason_of(out.status);
  // The headers read from file, so they are built before it is moved into the answer.
  out.headers = asset_headers(file->served, file->length, file->content_range);
  out.file = std::move(file);
  return with_cors(std::move(out));
}

}  // namespace kivo::platform
