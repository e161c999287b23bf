#include "platform/media_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/asset_response.hpp"
#include "support/hashing.hpp"

namespace kivo::platform {
namespace {

constexpr std::size_t kMaxHeadBytes = 16 * 1024;
constexpr int kIdleTimeoutMs = 30'000;

std::string random_secret() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("no random bytes for the media server");
  }
  return hashing::hex_lower(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0)
      return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

MediaServer::Answer plain(int status, std::string reason, std::string body) {
  MediaServer::Answer out;
  out.status = status;
  out.reason = std::move(reason);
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

}  // namespace

struct MediaServer::Listener {
  int fd = -1;
  std::thread acceptor;
  std::mutex mutex;
  std::condition_variable idle;
  std::set<int> connections;
  bool stopping = false;

  ~Listener() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      for (int c : connections)
        ::shutdown(c, SHUT_RDWR);
    }
    ::shutdown(fd, SHUT_RDWR);
    if (acceptor.joinable())
      acceptor.join();
    std::unique_lock lock(mutex);
    idle.wait(lock, [&] { return connections.empty(); });
    ::close(fd);
  }
};

namespace {

// Reads one request head; none when the peer went away, stayed silent or sent too much.
std::optional<std::string> read_head(int fd, std::string& buffer) {
  while (true) {
    if (const auto end = buffer.find("\r\n\r\n"); end != std::string::npos) {
      std::string head = buffer.substr(0, end);
      buffer.erase(0, end + 4);
      return head;
    }
    if (buffer.size() > kMaxHeadBytes)
      return std::nullopt;
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, kIdleTimeoutMs) <= 0)
      return std::nullopt;
    std::array<char, 4096> chunk{};
    const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (got <= 0)
      return std::nullopt;
    buffer.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace

MediaServer::MediaServer(const state::AppState& state, std::string app_origin)
    : state_(state), app_origin_(std::move(app_origin)), secret_(random_secret()) {
  listener_ = std::make_shared<Listener>();
  listener_->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_->fd < 0)
    throw std::runtime_error("media server socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener_->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_->fd, 16) != 0 ||
      ::getsockname(listener_->fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_->fd);
    throw std::runtime_error("media server bind");
  }
  host_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  listener_->acceptor = std::thread([this, listener = listener_.get()] {
    while (true) {
      const int connection = ::accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) {
        if (errno == EINTR || errno == ECONNABORTED)
          continue;
        return;
      }
      {
        std::lock_guard lock(listener->mutex);
        if (listener->stopping) {
          ::close(connection);
          return;
        }
        listener->connections.insert(connection);
      }
      std::thread([this, listener, connection] {
        std::string buffer;
        while (const auto head = read_head(connection, buffer)) {
          const auto request = parse_http_request(*head);
          Answer reply = request ? answer(*request) : plain(400, "Bad Request", "bad request");
          const bool keep = request && request->keeps_alive();
          std::string wire =
              "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
          for (const auto& [name, value] : reply.headers)
            wire += name + ": " + value + "\r\n";
          wire += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
          if (!send_all(connection, wire) || !send_all(connection, reply.body) || !keep)
            break;
        }
        std::lock_guard lock(listener->mutex);
        listener->connections.erase(connection);
        ::close(connection);
        listener->idle.notify_all();
      }).detach();
    }
  });
}

MediaServer::~MediaServer() = default;

std::string MediaServer::base() const {
  return origin() + "/" + secret_;
}

std::string MediaServer::origin() const {
  return "http://" + host_;
}

MediaServer::Answer MediaServer::answer(const HttpRequest& request) const {
  if (request.header("Host") != std::string_view(host_)) {
    return plain(421, "Misdirected Request", "misdirected request");
  }
  const auto origin = request.header("Origin");
  const bool app_origin = origin && *origin == app_origin_;
  const auto with_cors = [&](Answer out) {
    std::erase_if(out.headers,
                  [](const auto& h) { return h.first == "Access-Control-Allow-Origin"; });
    if (app_origin) {
      out.headers.emplace_back("Access-Control-Allow-Origin", app_origin_);
      out.headers.emplace_back("Vary", "Origin");
    }
    return out;
  };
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
  std::optional<workspace::AssetRead> read;
  if (secret_ok) {
    const std::string_view asset_path = target.substr(secret_.size() + 1);
    if (asset_path.ends_with(".mp4")) {
      read = workspace::read_asset(state_, asset_path, counting_range(request.header("Range")));
    }
  }
  AssetResponse served = asset_response(std::move(read));
  Answer out;
  out.status = served.status;
  out.reason = reason_of(served.status);
  out.headers = std::move(served.headers);
  if (served.status == 404)
    out.headers.emplace_back("Content-Length", std::to_string(served.body.size()));
  if (request.method != "HEAD")
    out.body = std::move(served.body);
  return with_cors(std::move(out));
}

}  // namespace kivo::platform
