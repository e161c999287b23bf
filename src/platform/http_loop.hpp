#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "runtime/unique_fd.hpp"
#include "support/http_request_head.hpp"

namespace kivo::platform {

// One answer as it goes on the wire: `bytes` (the head and any small body), then `file_length`
// bytes of `file` from `file_offset`, sent straight from the file.
struct WireAnswer {
  std::string bytes;
  runtime::UniqueFd file;
  std::uint64_t file_offset = 0;
  std::uint64_t file_length = 0;
  bool keep_alive = false;
};

struct HttpLoopOptions {
  // Beyond this many connections the one that has waited longest for a request head is dropped;
  // when none waits, the new connection is. When descriptors run out, the bound shrinks to what
  // is open less a few spare, until a head deadline has passed without another shortage.
  std::size_t max_connections = 64;
  // For the whole request head, from the connection or from the end of the previous answer;
  // bytes trickling in do not extend it.
  std::chrono::milliseconds head_deadline{10'000};
  // After accepting fails for want of descriptors or memory (and no waiting connection can make
  // room) accepting pauses, doubling from the first wait up to the last.
  std::chrono::milliseconds accept_retry_first{10};
  std::chrono::milliseconds accept_retry_last{1'000};
  std::size_t max_head_bytes = 16 * 1024;
};

// A small HTTP/1.1 server on 127.0.0.1 run by one thread: an epoll loop over non-blocking
// sockets, so a slow or silent client costs one descriptor for a bounded time and never a
// thread, and one client's file body never holds up another's. Request bodies are not read:
// a request announcing one is answered and the connection closed.
class HttpLoop {
 public:
  using Handler =
      std::function<WireAnswer(const std::expected<http::RequestHead, http::HeadError>&)>;

  // Binds a free port and starts the loop; throws when either fails.
  HttpLoop(HttpLoopOptions options, Handler handler);
  ~HttpLoop();
  HttpLoop(const HttpLoop&) = delete;
  HttpLoop& operator=(const HttpLoop&) = delete;

  std::uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::platform
