#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "mirevale-sim/sim_server.hpp"

// HTTP/1.1 over one accepted socket, just what the stand-in needs: one request per connection,
// bodies by Content-Length, and full control over what goes back (so tests can cut replies short).
namespace kivo::sim::wire {

struct IncomingRequest {
  std::string method;
  std::string target;  // as sent: path and query
  HeaderList headers;
  std::string body;
};

enum class ReadError {
  closed,       // the peer went away, or the server is stopping
  malformed,    // answer 400
  too_large,    // answer 413
  unsupported,  // a body framing we do not read (chunked): answer 501
};

// Reads one request. `stop_fd` becomes readable when the server stops; waiting ends then.
std::expected<IncomingRequest, ReadError> read_request(int fd, int stop_fd);

// Sends all bytes; false when the peer is gone.
bool write_all(int fd, std::string_view bytes);

// Status line and header block, ending with the blank line.
std::string head(int status, const HeaderList& headers);

}  // namespace kivo::sim::wire
