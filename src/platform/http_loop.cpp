/*
 * Serves HTTP requests on a loopback port from a single thread driven by epoll. Each turn first
 * serves the ready sockets, then closes those whose deadline has passed, and accepts new ones
 * last. A connection alternates between two states: waiting for a request head, when it is in the
 * waiting list with a deadline, and answering, when it is in neither. The handler runs on this
 * thread, so a slow one holds up every client. Other threads touch the stop flag, the wake
 * descriptor and the port, which is fixed before the thread starts.
 */
#include "platform/http_loop.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <list>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace kivo::platform {
namespace {

using Clock = std::chrono::steady_clock;

// New connections taken per turn, after that turn's reads: a flood of new connections then
// cannot push out a client whose request has already arrived.
constexpr int kAcceptsPerTurn = 16;
// File bytes sent to one connection per turn, so that a large body does not starve the others.
constexpr std::uint64_t kFileBytesPerTurn = 1 << 20;
// Descriptors beyond this number stay ready and are reported by a later turn.
constexpr int kEventsPerTurn = 64;
constexpr std::size_t kReadChunkBytes = 16 * 1024;
// Descriptors left free once they have run out, for the files the answers open and for the
// rest of the program.
constexpr std::size_t kSpareDescriptors = 16;

// Reads errno, so it must be called straight after the failed call.
std::system_error system_failure(const char* what) {
  return {errno, std::generic_category(), what};
}

// Errors of one pending connection that accept(2) passes on; the next one may be fine.
bool fails_one_connection(int error) {
  switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

bool out_of_resources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// One client, stored under its socket number. Removing the map entry destroys it, so no reference
// to it may be used after close(c).
struct Connection {
  runtime::UniqueFd socket;
  std::string received;  // bytes read that no answer has used yet
  // The client has finished sending but may still be reading, so a whole request already here is
  // answered.
  bool peer_done = false;
  WireAnswer answer;
  std::size_t sent = 0;  // of answer.bytes
  bool answering = false;
  // Mirrors what epoll is watching: output when true, input when false.
  bool wants_output = false;
  Clock::time_point deadline;
  // Its own place in the waiting list, empty while answering. List iterators stay valid when other
  // entries go, so removal needs no search.
  std::optional<std::list<int>::iterator> waiting;
};

}  // namespace

struct HttpLoop::Impl {
  HttpLoopOptions options;
  Handler handler;
  http::HeadLimits limits;
  runtime::UniqueFd listener;
  runtime::UniqueFd epoll;
  runtime::UniqueFd wake;
  std::uint16_t port = 0;

  std::unordered_map<int, Connection> connections;  // by socket
  std::list<int> waiting;  // sockets reading a request head, the earliest deadline first
  std::size_t bound = 0;   // the connection bound in force, lowered while descriptors run out
  // When descriptors last ran out; the bound recovers after a full head deadline without another
  // shortage.
  std::optional<Clock::time_point> last_shortage;
  // Zero means the next pause starts from the shortest wait again.
  std::chrono::milliseconds retry_wait{0};
  // Set while the listener is muted.
  std::optional<Clock::time_point> accepting_resumes;

  std::atomic<bool> stopping{false};
  std::thread thread;

  Impl(HttpLoopOptions given, Handler answer);
  void run();
  int wait_ms(Clock::time_point now) const;
  void accept_some(Clock::time_point now);
  bool make_room();
  bool shed_for_shortage(Clock::time_point now);
  void pause_accepting(Clock::time_point now);
  void add(int socket, Clock::time_point now);
  void on_ready(int socket);
  void receive(Connection& c);
  void answer_next(Connection& c);
  bool start(Connection& c, WireAnswer answer);
  bool send_more(Connection& c);
  void watch(Connection& c, bool output);
  void enter_waiting(Connection& c, Clock::time_point now);
  void leave_waiting(Connection& c);
  void close(Connection& c);
  void expire(Clock::time_point now);
};

// Runs on the creating thread, so a failure here throws to the creator before any loop thread
// exists.
HttpLoop::Impl::Impl(HttpLoopOptions given, Handler answer)
    : options(given), handler(std::move(answer)), bound(given.max_connections) {
  limits.max_head_bytes = options.max_head_bytes;
  limits.max_body_bytes = 0;
  listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener)
    throw system_failure("loopback server socket");
  // The port stays zero, which lets the kernel choose a free one; getsockname then writes the
  // chosen port back into this structure.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw system_failure("loopback server bind");
  }
  port = ntohs(address.sin_port);
  epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
  wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!epoll || !wake)
    throw system_failure("loopback server events");
  for (const int fd : {listener.get(), wake.get()}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0)
      throw system_failure("loopback server events");
  }
}

void HttpLoop::Impl::run() {
  std::array<epoll_event, kEventsPerTurn> events{};
  while (!stopping.load()) {
    const int ready =
        ::epoll_wait(epoll.get(), events.data(), kEventsPerTurn, wait_ms(Clock::now()));
    bool may_accept = false;
    for (int i = 0; i < ready; ++i) {
      const int fd = events[static_cast<std::size_t>(i)].data.fd;
      // The wake descriptor needs no reading: it is written at shutdown, when the loop condition
      // ends the run anyway.
      if (fd == listener.get())
        may_accept = true;
      else if (fd != wake.get())
        on_ready(fd);
    }
    // Taken after the reads, so a request that has just arrived has left the waiting list before
    // deadlines are checked.
    const auto now = Clock::now();
    expire(now);
    if (accepting_resumes && now >= *accepting_resumes) {
      accepting_resumes.reset();
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.fd = listener.get();
      ::epoll_ctl(epoll.get(), EPOLL_CTL_MOD, listener.get(), &event);
      may_accept = true;
    }
    if (may_accept)
      accept_some(now);
  }
}

int HttpLoop::Impl::wait_ms(Clock::time_point now) const {
  std::optional<Clock::time_point> next = accepting_resumes;
  if (!waiting.empty()) {
    // The list is in deadline order, so its front stands for all waiting connections.
    const auto deadline = connections.at(waiting.front()).deadline;
    next = next ? std::min(*next, deadline) : deadline;
  }
  if (!next)
    return -1;
  if (*next <= now)
    return 0;
  // Rounded up: with 0.4 ms left, rounding down would give 0 and spin until the deadline. The cap
  // keeps the value within an int, and waking early merely computes the wait again.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
  return static_cast<int>(std::min<decltype(wait)>(wait, 60'000));
}

void HttpLoop::Impl::accept_some(Clock::time_point now) {
  if (accepting_resumes)
    return;
  if (last_shortage && now - *last_shortage >= options.head_deadline) {
    bound = options.max_connections;
    last_shortage.reset();
  }
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    const int socket = ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) {
      // Saved because later calls may overwrite errno.
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK)
        return;
      if (fails_one_connection(error))
        continue;
      // Accepting again at once spins and ending the loop ends the video for good: make room
      // from clients that have not even sent a request, or else pause and try later.
      if (out_of_resources(error) && shed_for_shortage(now))
        continue;
      // Reached for a shortage with no waiting client to close, and for errors that are not tied
      // to one connection.
      pause_accepting(now);
      return;
    }
    retry_wait = std::chrono::milliseconds(0);
    // At the bound, the waiting client with the earliest deadline gives way to the new one. If all
    // are being answered, the new one is closed instead.
    if (connections.size() >= bound && !make_room()) {
      ::close(socket);
      continue;
    }
    add(socket, now);
  }
}

bool HttpLoop::Impl::make_room() {
  if (waiting.empty())
    return false;
  close(connections.at(waiting.front()));
  return true;
}

bool HttpLoop::Impl::shed_for_shortage(Clock::time_point now) {
  last_shortage = now;
  // With 100 connections the bound becomes 84, and waiting clients are closed until 83 remain,
  // which leaves room for one more. With 16 or fewer it becomes 1.
  bound = std::max<std::size_t>(
      1, connections.size() > kSpareDescriptors ? connections.size() - kSpareDescriptors : 0);
  bool made = false;
  while (connections.size() >= bound && make_room())
    made = true;
  return made;
}

void HttpLoop::Impl::pause_accepting(Clock::time_point now) {
  // The wait doubles up to the last value: a first wait of 50 ms and a last of 300 would give 50,
  // 100, 200, 300, 300.
  retry_wait = retry_wait.count() == 0 ? options.accept_retry_first
                                       : std::min(retry_wait * 2, options.accept_retry_last);
  accepting_resumes = now + retry_wait;
  // Level-triggered readiness would wake the loop at once for the connection still pending.
  epoll_event event{};
  // The events field stays zero, which mutes the listener but keeps it registered, so that run can
  // turn it on again.
  event.data.fd = listener.get();
  ::epoll_ctl(epoll.get(), EPOLL_CTL_MOD, listener.get(), &event);
}

void HttpLoop::Impl::add(int socket, Clock::time_point now) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = socket;
  // No Connection owns the descriptor yet, so a failure has to close it by hand.
  if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, socket, &event) != 0) {
    ::close(socket);
    return;
  }
  // sendfile leaves the tail of each call in a short segment that Nagle would hold until the
  // client's delayed acknowledgement: ten times slower for back-to-back range requests.
  const int one = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Connection& c = connections[socket];
  c.socket.reset(socket);
  enter_waiting(c, now);
}

void HttpLoop::Impl::on_ready(int socket) {
  const auto it = connections.find(socket);
  if (it == connections.end())
    return;
  Connection& c = it->second;
  // send_more returns false after destroying c, so its result is tested before c is read again.
  if (!c.answering) {
    receive(c);
  } else if (send_more(c) && !c.answering) {
    // The next request may already be in the buffer, and epoll would not report bytes that have
    // been read.
    answer_next(c);
  }
}

void HttpLoop::Impl::receive(Connection& c) {
  char chunk[kReadChunkBytes];
  // The size is checked before each read, so the buffer can pass the limit by at most one chunk;
  // that excess is how answer_next recognises an oversized head.
  while (c.received.size() <= options.max_head_bytes) {
    const ssize_t got = ::recv(c.socket.get(), chunk, sizeof chunk, 0);
    if (got > 0) {
      c.received.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) {
      c.peer_done = true;
      break;
    }
    if (errno == EINTR)
      continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      break;
    close(c);
    return;
  }
  answer_next(c);
}

// Answers buffered requests one after another, until one has to wait for output, the connection
// closes or no whole head is left.
void HttpLoop::Impl::answer_next(Connection& c) {
  while (!c.answering) {
    const auto length = http::head_length(c.received);
    if (!length && c.received.size() > options.max_head_bytes) {
      // Without the end of this head there is no telling where another request would begin, so the
      // buffer is dropped.
      c.received.clear();
      start(c, handler(std::unexpected(http::HeadError::too_large)));
      return;
    }
    if (!length) {
      // Nothing more will come to complete this head.
      if (c.peer_done)
        close(c);
      return;
    }
    const auto head =
        http::parse_request_head(std::string_view(c.received).substr(0, *length), limits);
    c.received.erase(0, *length);
    WireAnswer answer = handler(head);
    if (!head || c.peer_done)
      answer.keep_alive = false;
    if (!start(c, std::move(answer)))
      return;
  }
}

bool HttpLoop::Impl::start(Connection& c, WireAnswer answer) {
  // From here on the connection has no deadline and make_room cannot pick it.
  leave_waiting(c);
  c.answer = std::move(answer);
  c.sent = 0;
  c.answering = true;
  return send_more(c);
}

// Returns true while c still exists, whether the answer is complete or waiting for output, and
// false once c has been closed. Callers tell the first two apart by c.answering.
bool HttpLoop::Impl::send_more(Connection& c) {
  const int socket = c.socket.get();
  while (c.sent < c.answer.bytes.size()) {
    // With a file to follow, the head leaves in one segment with the start of the body.
    const int more = c.answer.file_length > 0 ? MSG_MORE : 0;
    // MSG_NOSIGNAL makes a client that has gone show up as an error here instead of a SIGPIPE,
    // which would by default end the process.
    const ssize_t n = ::send(socket, c.answer.bytes.data() + c.sent, c.answer.bytes.size() - c.sent,
                             MSG_NOSIGNAL | more);
    if (n > 0) {
      c.sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      watch(c, true);
      return true;
    } else {
      close(c);
      return false;
    }
  }
  // A body of 2.5 MiB takes at least three turns: 1 MiB, 1 MiB and the rest.
  std::uint64_t budget = kFileBytesPerTurn;
  while (c.answer.file_length > 0) {
    if (budget == 0) {
      // The socket may still be writable; epoll then reports it again next turn, after the other
      // ready sockets have had theirs.
      watch(c, true);
      return true;
    }
    // sendfile works from this copy and leaves the descriptor's own position alone; progress is
    // kept in the answer's fields.
    off_t offset = static_cast<off_t>(c.answer.file_offset);
    const ssize_t n = ::sendfile(socket, c.answer.file.get(), &offset,
                                 static_cast<std::size_t>(std::min(c.answer.file_length, budget)));
    if (n > 0) {
      c.answer.file_offset += static_cast<std::uint64_t>(n);
      c.answer.file_length -= static_cast<std::uint64_t>(n);
      budget -= static_cast<std::uint64_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      watch(c, true);
      return true;
    } else {
      // Also a file that ended before the length its answer announced.
      close(c);
      return false;
    }
  }
  c.answering = false;
  // Closed now, so an idle connection does not hold a file descriptor.
  c.answer.file.reset();
  if (!c.answer.keep_alive) {
    close(c);
    return false;
  }
  watch(c, false);
  enter_waiting(c, Clock::now());
  return true;
}

void HttpLoop::Impl::watch(Connection& c, bool output) {
  if (c.wants_output == output)
    return;
  epoll_event event{};
  // One direction at a time: while output is awaited, further requests stay in the kernel's
  // buffer.
  event.events = output ? EPOLLOUT : EPOLLIN;
  event.data.fd = c.socket.get();
  ::epoll_ctl(epoll.get(), EPOLL_CTL_MOD, c.socket.get(), &event);
  c.wants_output = output;
}

void HttpLoop::Impl::enter_waiting(Connection& c, Clock::time_point now) {
  // Set once per head, so a client that sends it byte by byte gains no time. Every deadline adds
  // the same span to a steady clock, which is why appending keeps the list sorted.
  c.deadline = now + options.head_deadline;
  c.waiting = waiting.insert(waiting.end(), c.socket.get());
}

void HttpLoop::Impl::leave_waiting(Connection& c) {
  // close also comes here for connections that are answering and have no place in the list.
  if (c.waiting) {
    waiting.erase(*c.waiting);
    c.waiting.reset();
  }
}

void HttpLoop::Impl::close(Connection& c) {
  // Must come before the erase, which destroys the iterator kept in c.
  leave_waiting(c);
  const int socket = c.socket.get();
  ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, socket, nullptr);
  connections.erase(socket);
}

void HttpLoop::Impl::expire(Clock::time_point now) {
  while (!waiting.empty()) {
    Connection& c = connections.at(waiting.front());
    // The first deadline still ahead ends the scan, as the later entries cannot be due.
    if (c.deadline > now)
      return;
    close(c);
  }
}

HttpLoop::HttpLoop(HttpLoopOptions options, Handler handler)
    : impl_(std::make_unique<Impl>(options, std::move(handler))) {
  // The socket is already listening, so port() is valid and clients can connect as soon as the
  // constructor returns.
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

HttpLoop::~HttpLoop() {
  // The flag is set before the wake-up, so the woken loop sees it. The join must finish before
  // impl_ is freed, because the thread works on it through a plain pointer.
  impl_->stopping = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(impl_->wake.get(), &one, sizeof one);
  impl_->thread.join();
}

std::uint16_t HttpLoop::port() const {
  return impl_->port;
}

}  // namespace kivo::platform
