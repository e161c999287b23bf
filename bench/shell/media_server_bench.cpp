// 2 MiB ranges of a 256 MiB clip video through the media server over loopback, quiet and while
// a thousand trickling connections are held, against a bare thread sending the same ranges with
// sendfile over one loopback connection (the transport's own limit). The file holds real bytes:
// holes of a sparse file go through sendfile far slower than cached pages.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/media_server.hpp"
#include "testkit/command_harness.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// Measures how fast slices of one large file arrive over loopback, once as the media server's HTTP
// answers and once from a thread that calls sendfile. Both benchmarks share one Clip, built on
// first use, and walk its list of slice starts in the same order from the first. Each iteration is
// a round trip on a single connection: send the request, then read exactly one slice into a reused
// buffer. An answer must be read to its last byte, because the next one follows on the same
// stream.
constexpr std::uint64_t kFileBytes = 256 * 1024 * 1024;
constexpr std::uint64_t kSliceBytes = workspace::kMaxAssetRangeBytes;
constexpr std::string_view kClip = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
constexpr int kTricklingConnections = 1000;

// A socket call that fails leaves nothing to measure.
void require(bool ok, const char* call) {
  if (!ok)
    throw std::system_error(errno, std::generic_category(), call);
}

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  require(fd >= 0, "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  require(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "connect");
  return fd;
}

// Loops because recv may return fewer bytes than asked. An orderly close by the peer gives false
// just as an error does, and the sendfile thread relies on that to stop.
bool receive_exactly(int fd, char* into, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, into, n, 0);
    if (got <= 0)
      return false;
    into += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Reads one answer's head and its body of kSliceBytes.
bool receive_answer(int fd, std::string& body) {
  std::string head;
  char chunk[4096];
  std::size_t end = 0;
  // Searching the whole head after each append also finds a blank line that was split between two
  // reads.
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0)
      return false;
    head.append(chunk, static_cast<std::size_t>(got));
  }
  // The last read may already hold the start of the body. With the blank line at 180 and 4096
  // bytes read, early is 4096 - 184 = 3912, and only the rest is still to be received.
  const std::size_t early = head.size() - (end + 4);
  if (!head.starts_with("HTTP/1.1 206") || early > body.size())
    return false;
  std::copy_n(head.data() + end + 4, early, body.data());
  return receive_exactly(fd, body.data() + early, body.size() - early);
}

// Member order matters: session and server are initialised from core, so core must be declared
// before them, and it is destroyed after them.
struct Clip {
  testkit::CommandHarness core;
  testkit::Session session = core.open_account();
  fs::path file;
  std::vector<std::uint64_t> starts;
  platform::MediaServer server{core.state(), "kivo://localhost"};

  Clip() {
    const auto ws = core.state().workspace(*Uuid::parse(session.id));
    const fs::path folder = ws->video_replacement_dir / std::string(kClip);
    fs::create_directories(folder);
    file = folder / "source.mp4";
    std::ofstream out(file, std::ios::binary);
    std::string megabyte(1024 * 1024, '\0');
    std::mt19937 bytes(11);
    for (char& b : megabyte)
      b = static_cast<char>(bytes());
    for (std::uint64_t written = 0; written < kFileBytes; written += megabyte.size())
      out << megabyte;
    std::mt19937_64 random(7);
    // Both bounds are inclusive, so the largest start, 254 MiB for a 2 MiB slice, still gives a
    // full range that ends on the file's last byte.
    std::uniform_int_distribution<std::uint64_t> start(0, kFileBytes - kSliceBytes);
    for (int i = 0; i < 256; ++i)
      starts.push_back(start(random));
  }

  std::uint16_t port() const {
    const std::string origin = server.origin();
    return static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
  }

  std::string request(std::uint64_t first) const {
    const std::string base = server.base();
    const auto path = base.find('/', 7);
    return "GET " + base.substr(path) + "/" + session.id + "_" + std::string(kClip) +
           "_source.mp4 HTTP/1.1\r\nHost: " + base.substr(7, path - 7) +
           "\r\nRange: bytes=" + std::to_string(first) + "-" +
           std::to_string(first + kSliceBytes - 1) + "\r\n\r\n";
  }
};

Clip& clip() {
  static Clip instance;
  return instance;
}

void BM_MediaServerRange2MiB(benchmark::State& state) {
  auto& c = clip();
  std::vector<int> trickling;
  // The 26 bytes sent stop after the Host line, without the blank line that ends a head, so each
  // request stays incomplete. The process needs a free descriptor for every connection, or require
  // throws.
  for (int i = 0; i < (state.range(0) == 1 ? kTricklingConnections : 0); ++i) {
    const int fd = connect_to(c.port());
    ::send(fd, "GET /x HTTP/1.1\r\nHost: h\r\n", 26, MSG_NOSIGNAL);
    trickling.push_back(fd);
  }
  const int fd = connect_to(c.port());
  std::string body(kSliceBytes, '\0');
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string request = c.request(c.starts[i++ % c.starts.size()]);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // After a failed answer the position in the stream is unknown, so the connection can't carry
    // another request.
    if (!receive_answer(fd, body)) {
      state.SkipWithError("no 206");
      break;
    }
    benchmark::DoNotOptimize(body.data());
  }
  ::close(fd);
  for (const int t : trickling)
    ::close(t);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSliceBytes));
  state.SetLabel(state.range(0) == 1 ? "1000 trickling connections held" : "quiet");
}
BENCHMARK(BM_MediaServerRange2MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SendfileSameRanges(benchmark::State& state) {
  auto& c = clip();
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  require(listener >= 0, "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  require(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
  require(::listen(listener, 1) == 0, "listen");
  // The port was left at 0 for bind, so the kernel chose one, and it has to be read back before
  // connecting.
  require(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0,
          "getsockname");
  // The listen backlog completes this connection before anyone calls accept, so the thread can
  // start afterwards.
  const int fd = connect_to(ntohs(address.sin_port));
  // The sender answers each 8-byte offset with that slice, straight from the file.
  std::thread sender([&] {
    const int peer = ::accept(listener, nullptr, nullptr);
    const int one = 1;
    ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int file = ::open(c.file.c_str(), O_RDONLY | O_CLOEXEC);
    std::uint64_t first = 0;
    while (receive_exactly(peer, reinterpret_cast<char*>(&first), sizeof first)) {
      off_t offset = static_cast<off_t>(first);
      std::uint64_t left = kSliceBytes;
      while (left > 0) {
        // sendfile may send less than asked, and it advances offset itself, so only left needs
        // updating here.
        const ssize_t n = ::sendfile(peer, file, &offset, left);
        if (n <= 0)
          break;
        left -= static_cast<std::uint64_t>(n);
      }
    }
    ::close(file);
    ::close(peer);
  });
  std::string body(kSliceBytes, '\0');
  std::size_t i = 0;
  for (auto _ : state) {
    const std::uint64_t first = c.starts[i++ % c.starts.size()];
    ::send(fd, &first, sizeof first, MSG_NOSIGNAL);
    if (!receive_exactly(fd, body.data(), body.size())) {
      state.SkipWithError("short answer");
      break;
    }
    benchmark::DoNotOptimize(body.data());
  }
  ::close(fd);
  // Closing fd first ends the sender's wait for another offset; joining before that would block
  // forever. The join must also come before the listener and the locals captured by reference go
  // away.
  sender.join();
  ::close(listener);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSliceBytes));
}
BENCHMARK(BM_SendfileSameRanges)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace kivo
