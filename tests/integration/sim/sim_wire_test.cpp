#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "mirevale-sim/sim_server.hpp"

// The stand-in reads request heads with the shared parser; how its answers follow from it.
namespace kivo::sim {
namespace {

// Sends the bytes as they are and reads until the stand-in closes; the status code.
int status_for(const SimServer& server, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(server.port()));
  timeval patience{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string answer;
  char chunk[4096];
  for (ssize_t got; (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
    answer.append(chunk, static_cast<std::size_t>(got));
  ::close(fd);
  return answer.starts_with("HTTP/1.1 ") ? std::stoi(answer.substr(9, 3)) : -1;
}

// A head one byte over the stand-in's 64 KiB that never ends: all of it is read before the
// answer, so closing leaves nothing unread that could reset the connection first.
std::string endless_head() {
  std::string head = "GET /api/v1/health HTTP/1.1\r\nHost: s\r\nX-Long: ";
  head.resize(64 * 1024 + 1, 'a');
  return head;
}

TEST(SimWire, AnswersFollowTheRequestHead) {
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"health", "GET /api/v1/health HTTP/1.1\r\nHost: s\r\n\r\n", 200},
      {"lone LF line ends", "GET /api/v1/health HTTP/1.1\nHost: s\n\n", 200},
      {"body by length", "POST /api/v1/nowhere HTTP/1.1\r\nHost: s\r\nContent-Length: 2\r\n\r\n{}",
       404},
      {"folded header", "GET /api/v1/health HTTP/1.1\r\nHost: s\r\nX-A: 1\r\n 2\r\n\r\n", 400},
      {"no Host", "GET /api/v1/health HTTP/1.1\r\n\r\n", 400},
      {"bad length", "POST /api/v1/health HTTP/1.1\r\nHost: s\r\nContent-Length: x\r\n\r\n", 400},
      {"chunked", "POST /api/v1/health HTTP/1.1\r\nHost: s\r\nTransfer-Encoding: chunked\r\n\r\n",
       501},
      {"head over 64 KiB", endless_head(), 413},
  };
  SimServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(status_for(server, c.request), c.status);
  }
}

}  // namespace
}  // namespace kivo::sim
