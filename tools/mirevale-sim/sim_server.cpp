/*
 * Runs a small HTTP server on a loopback address, with one accept thread and one thread per
 * connection. A connection carries one request: serve reads it, answer splits its path into root
 * and rest, checks its bearer token, and replies from a queued script or, failing that, from the
 * newest matching route through dispatch. Routes, scripts and the request log are shared between
 * threads under state_mutex, and handlers run without that lock. Construction starts the server
 * before installing the routes; stop joins the threads before it closes the sockets and removes a
 * temporary folder.
 */
#include "mirevale-sim/sim_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <re2/re2.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <ranges>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>

#include "mirevale-sim/account_store.hpp"
#include "mirevale-sim/http_wire.hpp"
#include "mirevale-sim/tokens.hpp"
#include "runtime/memory.hpp"
#include "support/text.hpp"

namespace kivo::sim {
namespace {

constexpr std::string_view kApiRoot = "/api/v1";
constexpr std::string_view kAccountsFile = "accounts.json";

// The first match wins when a header is repeated. The view points into the given list and is valid
// only as long as that list is unchanged.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (text::equals_ascii_nocase(key, name)) {
      return value;
    }
  }
  return std::nullopt;
}

// Splits "/api/v1/auth/me" into the API root and "/auth/me"; every other path belongs to the image
// host, whole: its uploads answer addresses on its own origin ("/tmp/uploads/…").
std::optional<std::pair<Root, std::string>> split_root(std::string_view path) {
  if (!path.starts_with('/'))
    return std::nullopt;
  // The prefix must end at a segment boundary: "/api/v10/x" goes whole to the image host, while a
  // bare "/api/v1" becomes "/" below the API.
  if (path.starts_with(kApiRoot) &&
      (path.size() == kApiRoot.size() || path[kApiRoot.size()] == '/')) {
    const auto rest = path.substr(kApiRoot.size());
    return std::pair{Root::api, rest.empty() ? std::string{"/"} : std::string{rest}};
  }
  return std::pair{Root::image_host, std::string{path}};
}

in_addr loopback_address(const std::string& host) {
  in_addr address{};
  const std::string numeric = host == "localhost" ? "127.0.0.1" : host;
  if (::inet_pton(AF_INET, numeric.c_str(), &address) != 1 ||
      (ntohl(address.s_addr) >> 24) != 127) {
    throw std::invalid_argument("只能监听回环地址，不能监听 " + host);
  }
  return address;
}

std::filesystem::path make_temporary_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mirevale-sim-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a mutable
  // string and afterwards is the folder's path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "temporary data folder");
  }
  return pattern;
}

struct Route {
  std::string method;
  Root root;
  // Shared because dispatch copies the route list for each request and an RE2 cannot be copied.
  std::shared_ptr<const RE2> pattern;
  SimServer::Handler handler;
};

struct Connection {
  std::thread thread;
  // Set by the connection's own thread as its last step and read by the accept loop, which then
  // joins the thread.
  std::atomic<bool> done{false};
};

}  // namespace

std::optional<std::string_view> SimRequest::header(std::string_view name) const {
  return find_header(headers, name);
}

std::optional<json> SimRequest::json_body() const {
  return parse_json_strict(body);
}

std::optional<std::string_view> RecordedRequest::header(std::string_view name) const {
  return find_header(headers, name);
}

SimReply SimReply::json_reply(int status, const kivo::json& body) {
  SimReply reply;
  reply.status = status;
  reply.body = dump_json(body);
  return reply;
}

SimReply SimReply::error(int status, std::string code, std::string message) {
  return json_reply(status, {{"code", std::move(code)}, {"message", std::move(message)}});
}

struct SimServer::Impl {
  Options options;
  std::filesystem::path data_dir;
  bool owns_data_dir = false;
  std::unique_ptr<AccountStore> accounts;
  std::unique_ptr<TokenIssuer> tokens;

  int listen_fd = -1;
  int stop_fd = -1;
  int port = 0;
  std::thread acceptor;
  std::mutex connections_mutex;
  std::list<Connection> connections;

  // Guards stopping alone, apart from state_mutex, so a delayed reply does not hold up other
  // requests.
  std::mutex stop_mutex;
  std::condition_variable stop_changed;
  bool stopping = false;

  // Guards routes, scripts and log. It is not recursive, so it must not be held while a handler
  // runs: a handler may call route() or queue().
  mutable std::mutex state_mutex;
  std::vector<Route> routes;
  std::map<std::tuple<Root, std::string, std::string>, std::deque<ScriptedReply>> scripts;
  std::vector<RecordedRequest> log;

  explicit Impl(Options given) : options(std::move(given)) {}

  void start();
  void stop();
  void accept_loop();
  void serve(int fd);
  void answer(int fd, const wire::IncomingRequest& incoming);
  // Waits out a scripted delay; false when the server began stopping meanwhile.
  bool wait(std::chrono::milliseconds delay);
  void send_reply(int fd, int status, HeaderList headers, std::string_view content_type,
                  std::string_view body, std::string_view method);
  HeaderList cors_headers() const;
  std::optional<ScriptedReply> take_script(Root root, const std::string& method,
                                           const std::string& path);
  SimReply dispatch(const SimRequest& request);
};

void SimServer::Impl::start() {
  // Checked first, so a refused host leaves no folder or socket behind.
  const in_addr address = loopback_address(options.host);
  if (options.data_dir.empty()) {
    data_dir = make_temporary_folder();
    // Set only once the folder exists; it is what allows stop to delete data_dir, and a folder
    // given by the caller never gets it.
    owns_data_dir = true;
  } else {
    data_dir = options.data_dir;
    std::filesystem::create_directories(data_dir);
  }
  accounts = std::make_unique<AccountStore>(data_dir / kAccountsFile);
  tokens = std::make_unique<TokenIssuer>(data_dir);

  listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (listen_fd < 0 || stop_fd < 0) {
    throw std::system_error(errno, std::generic_category(), "stand-in socket");
  }
  // Lets a fixed port be bound again while connections of an earlier run are still in TIME_WAIT.
  const int yes = 1;
  ::setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr = address;
  bound.sin_port = htons(static_cast<std::uint16_t>(options.port));
  if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
      ::listen(listen_fd, 128) != 0) {
    throw std::system_error(
        errno, std::generic_category(),
        "stand-in cannot listen on " + options.host + ":" + std::to_string(options.port));
  }
  // With options.port 0 the system picks the port at bind time, so the real number has to be read
  // back.
  socklen_t size = sizeof bound;
  ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&bound), &size);
  port = ntohs(bound.sin_port);
  // Started last, when the stores, both descriptors and the port that the threads read are in
  // place.
  acceptor = std::thread([this] { accept_loop(); });
}

// Also runs after a start that failed halfway, so each step copes with what was never created:
// descriptors still -1, an acceptor not joinable, an empty connection list.
void SimServer::Impl::stop() {
  {
    // Changing the flag under the mutex keeps a thread in wait() from missing the notification
    // between its check and its sleep.
    std::lock_guard lock{stop_mutex};
    stopping = true;
  }
  stop_changed.notify_all();
  if (stop_fd >= 0) {
    const std::uint64_t one = 1;
    // The accept loop polls this eventfd without reading it, so once written it stays readable
    // there.
    [[maybe_unused]] const auto written = ::write(stop_fd, &one, sizeof one);
  }
  // The acceptor goes first: after that nobody adds connections, and the list can be walked
  // without connections_mutex.
  if (acceptor.joinable()) {
    acceptor.join();
  }
  for (auto& connection : connections) {
    connection.thread.join();
  }
  connections.clear();
  // Closed only after the joins, since the threads use both descriptors until they end.
  for (const int fd : {listen_fd, stop_fd}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  if (owns_data_dir) {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(data_dir, ignored);
  }
}

void SimServer::Impl::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    // A poll interrupted by a signal leaves both revents at 0 and simply goes round again; any
    // other failure ends the loop.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      return;
    }
    // Looked at before the listening socket, so a stop wins over a connection that is waiting.
    if ((fds[1].revents & POLLIN) != 0) {
      return;
    }
    if ((fds[0].revents & POLLIN) == 0) {
      continue;
    }
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    std::lock_guard lock{connections_mutex};
    // Finished threads are collected only when another connection arrives, or in stop. The join is
    // short because done is the last thing a thread sets.
    std::erase_if(connections, [](Connection& c) {
      const bool finished = c.done.load();
      if (finished) {
        c.thread.join();
      }
      return finished;
    });
    // The thread keeps a reference to this element, so the container must not move its elements; a
    // std::list leaves them in place as others come and go.
    auto& connection = connections.emplace_back();
    connection.thread = std::thread([this, fd, &connection] {
      serve(fd);
      ::close(fd);
      // What the request freed (its pictures above all) goes back to the system.
      runtime::return_free_memory();
      connection.done = true;
    });
  }
}

void SimServer::Impl::serve(int fd) {
  // A request that cannot be read is answered here and never reaches the log, the scripts or the
  // routes. The empty method passed below means "not HEAD", so the error body is sent.
  const auto incoming = wire::read_request(fd, stop_fd);
  if (incoming) {
    answer(fd, *incoming);
    return;
  }
  switch (incoming.error()) {
    case wire::ReadError::closed:
      return;
    case wire::ReadError::malformed:
      send_reply(fd, 400, {}, "application/json",
                 SimReply::error(400, "bad_request", "请求格式错误").body, "");
      return;
    case wire::ReadError::too_large:
      send_reply(fd, 413, {}, "application/json",
                 SimReply::error(413, "payload_too_large", "请求内容过大").body, "");
      return;
    case wire::ReadError::unsupported:
      send_reply(fd, 501, {}, "application/json",
                 SimReply::error(501, "not_implemented", "不支持的请求格式").body, "");
      return;
  }
}

void SimServer::Impl::answer(int fd, const wire::IncomingRequest& incoming) {
  const auto question = incoming.target.find('?');
  const std::string_view target{incoming.target};
  // Without a "?" the position is npos, and substr then takes the whole target.
  const auto rooted = split_root(target.substr(0, question));
  if (!rooted) {
    const auto reply = SimReply::error(404, "not_found", "接口不存在");
    send_reply(fd, reply.status, {}, reply.content_type, reply.body, incoming.method);
    return;
  }

  SimRequest request;
  request.method = incoming.method;
  request.root = rooted->first;
  request.path = rooted->second;
  if (question != std::string::npos) {
    request.query = incoming.target.substr(question + 1);
  }
  request.headers = incoming.headers;
  request.body = incoming.body;
  // The scheme is compared exactly, and 7 is the length of "Bearer ". A token that fails the check
  // does not end the request: user_id stays empty and the handler decides.
  if (const auto authorization = request.header("Authorization");
      authorization && authorization->starts_with("Bearer ")) {
    request.user_id = tokens->verify_access(authorization->substr(7));
  }
  // Recorded before the preflight and script branches, so requests answered there are in the log
  // too.
  if (options.record_requests) {
    std::lock_guard lock{state_mutex};
    log.push_back(
        {request.method, request.root, request.path, request.query, request.headers, request.body});
  }

  // Comes before the scripts, so a browser's preflight does not use up the reply queued for the
  // request that follows it.
  if (request.method == "OPTIONS") {
    send_reply(fd, 204, {}, "", "", request.method);
    return;
  }
  // The script leaves its queue before the delay starts, so two requests at the same time get two
  // different scripts.
  if (auto script = take_script(request.root, request.method, request.path)) {
    if (!wait(script->delay)) {
      // The server is stopping: the connection closes with no reply.
      return;
    }
    switch (script->mode) {
      case ScriptedReply::Mode::close_without_reply:
        ::shutdown(fd, SHUT_RDWR);
        return;
      case ScriptedReply::Mode::drop_mid_body: {
        // Written by hand because send_reply would state the true length and add the CORS headers;
        // only the script's own headers go out here.
        auto headers = script->headers;
        if (!script->content_type.empty()) {
          headers.emplace_back("Content-Type", script->content_type);
        }
        // At least 1 is promised, so even an empty body arrives short. A body of 10 bytes promises
        // 10 and sends 5; one of 1 byte promises 1 and sends none.
        const auto promised = std::max<std::size_t>(script->body.size(), 1);
        headers.emplace_back("Content-Length", std::to_string(promised));
        headers.emplace_back("Connection", "close");
        wire::write_all(fd, wire::head(script->status, headers) +
                                script->body.substr(0, script->body.size() / 2));
        ::shutdown(fd, SHUT_RDWR);
        return;
      }
      case ScriptedReply::Mode::reply:
        send_reply(fd, script->status, script->headers, script->content_type, script->body,
                   request.method);
        return;
    }
  }
  const auto reply = dispatch(request);
  send_reply(fd, reply.status, reply.headers, reply.content_type, reply.body, request.method);
}

bool SimServer::Impl::wait(std::chrono::milliseconds delay) {
  std::unique_lock lock{stop_mutex};
  // wait_for returns the predicate's final value, true when stopping, hence the negation. A zero
  // delay returns at once with the current state.
  return !stop_changed.wait_for(lock, delay, [this] { return stopping; });
}

// send_reply adds these to errors as well as successes, so a page from pages_origin can read both.
HeaderList SimServer::Impl::cors_headers() const {
  return {
      {"Access-Control-Allow-Origin", options.pages_origin},
      {"Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"},
      {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
      {"Access-Control-Max-Age", "600"},
      {"Vary", "Origin"},
  };
}

void SimServer::Impl::send_reply(int fd, int status, HeaderList headers,
                                 std::string_view content_type, std::string_view body,
                                 std::string_view method) {
  for (auto& header : cors_headers()) {
    headers.push_back(std::move(header));
  }
  if (!content_type.empty() && status != 204) {
    headers.emplace_back("Content-Type", std::string{content_type});
  }
  // A 204 has neither type, length nor body. A HEAD reply states the length its body would have
  // had but leaves the body out.
  if (status != 204) {
    headers.emplace_back("Content-Length", std::to_string(body.size()));
  }
  headers.emplace_back("Connection", "close");
  const bool with_body = status != 204 && method != "HEAD";
  wire::write_all(fd, wire::head(status, headers) + (with_body ? std::string{body} : ""));
  ::shutdown(fd, SHUT_WR);
}

std::optional<ScriptedReply> SimServer::Impl::take_script(Root root, const std::string& method,
                                                          const std::string& path) {
  std::lock_guard lock{state_mutex};
  const auto it = scripts.find({root, method, path});
  // A used-up queue stays in the map as an empty deque, so finding the key is not enough.
  if (it == scripts.end() || it->second.empty()) {
    return std::nullopt;
  }
  auto script = std::move(it->second.front());
  it->second.pop_front();
  return script;
}

SimReply SimServer::Impl::dispatch(const SimRequest& request) {
  std::vector<Route> candidates;
  {
    std::lock_guard lock{state_mutex};
    // Handlers run from this copy with the lock released, and a route added meanwhile counts from
    // the next request on.
    candidates = routes;
  }
  for (const auto& route : std::views::reverse(candidates)) {
    if (route.root != request.root || route.method != request.method) {
      continue;
    }
    const int groups = route.pattern->NumberOfCapturingGroups();
    std::vector<std::string> captured(static_cast<std::size_t>(groups));
    std::vector<RE2::Arg> args(captured.size());
    std::vector<const RE2::Arg*> arg_pointers(captured.size());
    for (std::size_t i = 0; i < captured.size(); ++i) {
      // RE2 takes an array of pointers to Args, each Arg pointing at the string it fills. All
      // three vectors have their final size already, so these addresses stay valid.
      args[i] = &captured[i];
      arg_pointers[i] = &args[i];
    }
    if (!RE2::FullMatchN(request.path, *route.pattern, arg_pointers.data(), groups)) {
      continue;
    }
    // The caller's request is const, so the captures go into a copy: a pattern "/items/(\d+)" on
    // "/items/42" gives params {"42"}.
    SimRequest matched = request;
    matched.params = std::move(captured);
    try {
      return route.handler(matched);
    } catch (const std::exception&) {
      return SimReply::error(500, "internal_error", "服务内部错误");
    }
  }
  return SimReply::error(404, "not_found", "接口不存在");
}

SimServer::SimServer() : SimServer(Options{}) {}

SimServer::SimServer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  // A constructor that throws does not run the destructor, so stop has to be called here;
  // destroying a thread that is still joinable would end the program.
  try {
    impl_->start();
    // Needs a started server, as install_routes reads data_dir().
    install_routes(*this);
  } catch (...) {
    impl_->stop();
    throw;
  }
}

SimServer::~SimServer() {
  impl_->stop();
}

int SimServer::port() const {
  return impl_->port;
}

std::string SimServer::origin() const {
  // Uses the host as it was given, so "localhost" stays "localhost", with the port actually bound.
  return "http://" + impl_->options.host + ":" + std::to_string(impl_->port);
}

std::string SimServer::api_base() const {
  return origin() + std::string{kApiRoot};
}

std::string SimServer::image_host_base() const {
  return origin();
}

void SimServer::route(std::string method, std::string pattern, Handler handler, Root root) {
  // Compiled before the lock is taken, so a bad pattern throws without touching the route list.
  auto compiled = std::make_shared<const RE2>(pattern);
  if (!compiled->ok()) {
    throw std::invalid_argument("bad route pattern: " + pattern);
  }
  std::lock_guard lock{impl_->state_mutex};
  impl_->routes.push_back({std::move(method), root, std::move(compiled), std::move(handler)});
}

void SimServer::queue(std::string method, std::string path, ScriptedReply reply, Root root) {
  std::lock_guard lock{impl_->state_mutex};
  // The key is the path below its root without any query, just as answer looks it up.
  impl_->scripts[{root, std::move(method), std::move(path)}].push_back(std::move(reply));
}

std::vector<RecordedRequest> SimServer::requests() const {
  // Returns a copy made under the lock, so the caller can read it while further requests arrive.
  std::lock_guard lock{impl_->state_mutex};
  return impl_->log;
}

std::vector<RecordedRequest> SimServer::requests(std::string_view method, std::string_view path,
                                                 Root root) const {
  std::lock_guard lock{impl_->state_mutex};
  std::vector<RecordedRequest> matching;
  for (const auto& request : impl_->log) {
    if (request.root == root && request.method == method && request.path == path) {
      matching.push_back(request);
    }
  }
  return matching;
}

void SimServer::clear_requests() {
  std::lock_guard lock{impl_->state_mutex};
  impl_->log.clear();
}

const Account& SimServer::add_account(std::string phone, std::string password,
                                      std::string nickname) {
  return impl_->accounts->add(std::move(phone), password, std::move(nickname));
}

std::optional<Account> SimServer::account(std::string_view user_id) const {
  return impl_->accounts->find(user_id);
}

std::optional<Account> SimServer::account_by_phone(std::string_view phone) const {
  return impl_->accounts->find_by_phone(phone);
}

void SimServer::update_account(const Account& account) {
  impl_->accounts->update(account);
}

void SimServer::set_password(std::string_view user_id, std::string_view password) {
  impl_->accounts->set_password(user_id, password);
}

std::optional<Account> SimServer::check_password(std::string_view phone,
                                                 std::string_view password) const {
  return impl_->accounts->check_password(phone, password);
}

std::string SimServer::issue_access_token(std::string_view user_id, std::chrono::seconds ttl) {
  return impl_->tokens->issue_access(user_id, ttl);
}

std::optional<std::string> SimServer::access_token_user(std::string_view token) const {
  // The same check answer() makes on a bearer header, for a token that arrives some other way.
  return impl_->tokens->verify_access(token);
}

std::string SimServer::issue_refresh_token(std::string_view user_id) {
  return impl_->tokens->issue_refresh(user_id);
}

std::optional<std::string> SimServer::refresh_token_user(std::string_view token) const {
  return impl_->tokens->refresh_user(token);
}

void SimServer::revoke_refresh_token(std::string_view token) {
  impl_->tokens->revoke_refresh(token);
}

const std::filesystem::path& SimServer::data_dir() const {
  // Set once in start. A temporary folder is deleted by stop, so the path should not be used after
  // the server is gone.
  return impl_->data_dir;
}

}  // namespace kivo::sim
