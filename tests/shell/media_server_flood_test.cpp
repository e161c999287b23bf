#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "platform/media_server.hpp"
#include "testkit/command_harness.hpp"

// Other local programs can reach the media server's port without knowing its secret. Thousands
// of them trickling request heads must neither end the server nor keep the page's video out.
namespace kivo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kClip = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
constexpr std::string_view kFilm = "fedcba9876543210fedcba9876543210.mp4";
constexpr std::size_t kFilmBytes = 32 * 1024 * 1024;
constexpr std::size_t kFloodConnections = 3000;
// Every wait on the server is bounded by this; a passing run waits milliseconds.
constexpr auto kPatience = 10s;

std::uint16_t port_of(const std::string& base) {
  const auto colon = base.rfind(':');
  return static_cast<std::uint16_t>(std::stoi(base.substr(colon + 1)));
}

bool wait_for(int fd, short events, Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  pollfd waiting{fd, events, 0};
  return ::poll(&waiting, 1, static_cast<int>(std::max<long>(left.count(), 0))) > 0;
}

bool wait_readable(int fd, Clock::time_point until) {
  return wait_for(fd, POLLIN, until);
}

// Connects within the patience, also when the server no longer takes connections.
bool connect_loopback(int fd, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (!connected && errno == EINPROGRESS && wait_for(fd, POLLOUT, Clock::now() + kPatience)) {
    int error = 0;
    socklen_t size = sizeof error;
    connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  ::fcntl(fd, F_SETFL, flags);
  return connected;
}

struct RawAnswer {
  int status = 0;
  std::size_t body_bytes = 0;
  std::string body_start;  // the first bytes of the body
};

// Reads one answer whose body is Content-Length bytes long; none when it does not come whole
// within the patience.
std::optional<RawAnswer> read_answer(int fd) {
  const auto until = Clock::now() + kPatience;
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    char c = 0;
    if (!wait_readable(fd, until) || ::recv(fd, &c, 1, 0) != 1)
      return std::nullopt;
    head += c;
  }
  RawAnswer answer;
  answer.status = std::stoi(head.substr(9, 3));
  const auto at = head.find("Content-Length: ");
  if (at == std::string::npos)
    return std::nullopt;
  const std::size_t length = std::stoul(head.substr(at + 16));
  std::array<char, 64 * 1024> chunk{};
  while (answer.body_bytes < length) {
    if (!wait_readable(fd, until))
      return std::nullopt;
    const ssize_t got =
        ::recv(fd, chunk.data(), std::min(chunk.size(), length - answer.body_bytes), 0);
    if (got <= 0)
      return std::nullopt;
    if (answer.body_start.size() < 16)
      answer.body_start.append(chunk.data(),
                               std::min<std::size_t>(static_cast<std::size_t>(got), 16));
    answer.body_bytes += static_cast<std::size_t>(got);
  }
  return answer;
}

bool send_text(int fd, std::string_view text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

std::size_t running_threads() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:"))
      return std::stoul(line.substr(8));
  }
  return 0;
}

// The flood, in a process of its own so that its descriptors are not the server's: `count`
// connections that each send a request line and then, round after round, one more byte of a
// header that never ends. It reports once all are connected and stops when `stop` closes.
[[noreturn]] void flood(std::uint16_t port, std::string_view opening, std::size_t count, int ready,
                        int stop, std::vector<int>& sockets) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || !connect_loopback(fd, port))
      ::_exit(2);
    ::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    sockets.push_back(fd);
  }
  const char done = 1;
  if (::write(ready, &done, 1) != 1)
    ::_exit(3);
  pollfd until_stopped{stop, POLLIN, 0};
  while (::poll(&until_stopped, 1, 20) == 0) {
    for (const int fd : sockets)
      ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  ::_exit(0);
}

class MediaServerFlood : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = core_.open_account();
    const auto ws = core_.state().workspace(*Uuid::parse(session_.id));
    fs::create_directories(ws->video_replacement_dir / std::string(kClip));
    std::ofstream(ws->video_replacement_dir / std::string(kClip) / "source.mp4", std::ios::binary)
        << std::string(1000, 'v');
    fs::create_directories(ws->storage_dir);
    std::ofstream(ws->storage_dir / std::string(kFilm), std::ios::binary).flush();
    fs::resize_file(ws->storage_dir / std::string(kFilm), kFilmBytes);
  }

  std::string request(const MediaServer& server, std::string_view asset,
                      std::string_view extra = "") const {
    const std::string base = server.base();
    const auto path_start = base.find('/', 7);
    return "GET " + base.substr(path_start) + "/" + session_.id + "_" + std::string(asset) +
           " HTTP/1.1\r\nHost: " + base.substr(7, path_start - 7) + "\r\n" + std::string(extra) +
           "\r\n";
  }
  std::string clip_range(const MediaServer& server) const {
    return request(server, std::string(kClip) + "_source.mp4", "Range: bytes=10-19\r\n");
  }

  testkit::CommandHarness core_;
  testkit::Session session_;
};

struct FloodCase {
  const char* name;
  std::size_t max_connections;
  // Descriptors left to the server beyond those open at the start; none: the usual limit.
  std::optional<std::size_t> spare_descriptors;
};

TEST_F(MediaServerFlood, TricklingConnectionsNeitherEndTheServerNorKeepThePageOut) {
  constexpr FloodCase kCases[] = {
      {"the connection bound is reached first", 64, std::nullopt},
      {"descriptors run out first, accepting fails", 512, 48},
  };
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < kFloodConnections + 256)
    GTEST_SKIP() << "the descriptor limit is below the flood's size";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::size_t threads_before = running_threads();
    MediaServer server(core_.state(), "kivo://localhost", {.max_connections = c.max_connections});
    const std::uint16_t port = port_of(server.origin());
    const std::size_t descriptors_before = open_descriptors();

    // A film the page is playing, its answer not yet read: it must survive the flood.
    const int film = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_TRUE(connect_loopback(film, port));
    ASSERT_TRUE(send_text(film, request(server, kFilm)));
    // Created before any limit is lowered: the page's own requests while and after the flood.
    const int during = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int after = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    int ready[2];
    int stop[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    const std::string opening = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Trickle: ";
    std::vector<int> sockets;
    sockets.reserve(kFloodConnections);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      ::close(stop[1]);
      flood(port, opening, kFloodConnections, ready[1], stop[0], sockets);
    }
    ::close(ready[1]);
    ::close(stop[0]);

    const rlimit usual = limit;
    if (c.spare_descriptors) {
      rlimit lowered = limit;
      lowered.rlim_cur = descriptors_before + 8 + *c.spare_descriptors;
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    char flooded = 0;
    const bool all_connected =
        wait_readable(ready[0], Clock::now() + kPatience) && ::read(ready[0], &flooded, 1) == 1;

    ASSERT_TRUE(connect_loopback(during, port));
    ASSERT_TRUE(send_text(during, clip_range(server)));
    const auto while_held = read_answer(during);
    const std::size_t descriptors_held = open_descriptors();
    const std::size_t threads_held = running_threads();

    ::close(stop[1]);
    int exit_status = 0;
    ::waitpid(child, &exit_status, 0);
    ::setrlimit(RLIMIT_NOFILE, &usual);
    ASSERT_TRUE(connect_loopback(after, port));
    ASSERT_TRUE(send_text(after, clip_range(server)));
    const auto after_flood = read_answer(after);
    const auto film_answer = read_answer(film);
    for (const int fd : {film, during, after, ready[0]})
      ::close(fd);

    EXPECT_TRUE(all_connected);
    EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << exit_status;
    ASSERT_TRUE(while_held);
    EXPECT_EQ(while_held->status, 206);
    EXPECT_EQ(while_held->body_start, std::string(10, 'v'));
    ASSERT_TRUE(after_flood);
    EXPECT_EQ(after_flood->status, 206);
    ASSERT_TRUE(film_answer);
    EXPECT_EQ(film_answer->status, 200);
    EXPECT_EQ(film_answer->body_bytes, kFilmBytes);
    EXPECT_LE(descriptors_held, descriptors_before + c.max_connections + 8);
    EXPECT_LE(threads_held, threads_before + 1);
  }
}

// The deadline covers the whole head: a byte now and then does not keep a connection open.
TEST_F(MediaServerFlood, HeadDeadlineIsNotRenewedByTricklingBytes) {
  MediaServer server(core_.state(), "kivo://localhost", {.head_deadline = 200ms});
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_TRUE(connect_loopback(fd, port_of(server.origin())));
  ASSERT_TRUE(send_text(fd, "GET /x HTTP/1.1\r\n"));
  const auto give_up = Clock::now() + 20 * 200ms;
  bool closed = false;
  while (!closed && Clock::now() < give_up) {
    pollfd answer{fd, POLLIN, 0};
    // Waits a trickle's interval, or less when the server closes.
    if (::poll(&answer, 1, 50) > 0) {
      char byte = 0;
      closed = ::recv(fd, &byte, 1, 0) <= 0;
    } else {
      send_text(fd, "a");
    }
  }
  ::close(fd);
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace kivo::platform
