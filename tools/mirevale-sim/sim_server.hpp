#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.hpp"

namespace kivo::sim {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The two services the stand-in plays on the one origin.
enum class Root {
  api,         // the cloud API, "/api/v1"
  image_host,  // the temporary image host: every path outside the API, whole
};

struct SimRequest {
  std::string method;
  Root root = Root::api;
  std::string path;   // below its root, e.g. "/auth/me"
  std::string query;  // raw query text without "?"
  HeaderList headers;
  std::string body;
  std::vector<std::string> params;  // capture groups of the route's pattern
  // The user id of a valid, unexpired access token in "Authorization: Bearer", if any.
  std::optional<std::string> user_id;

  std::optional<std::string_view> header(std::string_view name) const;
  std::optional<json> json_body() const;
};

struct SimReply {
  int status = 200;
  HeaderList headers;
  std::string body;
  std::string content_type = "application/json";

  static SimReply json_reply(int status, const kivo::json& body);
  // {"code": ..., "message": ...}, the service's error shape.
  static SimReply error(int status, std::string code, std::string message);
};

// A reply queued by a test for the next matching request, ahead of the route's own behaviour.
struct ScriptedReply {
  enum class Mode {
    reply,                // send status, headers and body
    close_without_reply,  // accept the request, then close the connection
    drop_mid_body,        // send the headers with the full Content-Length, half the body, close
  };
  int status = 200;
  HeaderList headers;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // waited before the reply, whatever the mode
  Mode mode = Mode::reply;
};

struct RecordedRequest {
  std::string method;
  Root root = Root::api;
  std::string path;  // below its root
  std::string query;
  HeaderList headers;
  std::string body;

  std::optional<std::string_view> header(std::string_view name) const;
};

struct Account {
  std::string user_id;  // hyphenated lower-case UUID
  std::string phone;
  // Salted PBKDF2 of the password, so the data folder never holds a password in the clear.
  std::string password_hash;
  std::string nickname;
  long long balance = 0;  // credits, in fen
};

// The local stand-in of the cloud service and of the temporary image host, on loopback.
// The cloud API lives under "/api/v1"; the image host's paths ("/api/v2/upload/temp-image",
// "/tmp/uploads/…") are the rest of the origin.
class SimServer {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    int port = 0;                    // 0: any free port
    std::filesystem::path data_dir;  // empty: a fresh temporary folder
    std::string pages_origin = "kivo://localhost";
    // Whether requests() keeps every request, bodies and all. The tests read it; the program,
    // which nobody asks, keeps nothing.
    bool record_requests = true;
  };
  using Handler = std::function<SimReply(const SimRequest&)>;

  SimServer();
  explicit SimServer(Options options);
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  int port() const;
  std::string origin() const;           // "http://127.0.0.1:PORT"
  std::string api_base() const;         // origin() + "/api/v1": the core's cloud base address
  std::string image_host_base() const;  // origin(): the image host's base address

  // Routes below a root; the pattern is a full-match RE2 expression over the path below it (as
  // sent, not percent-decoded), and its capture groups become SimRequest::params. The latest
  // registered match answers, so a test can replace a default route; a path that matches no
  // route answers 404 in the error shape. OPTIONS is always answered as a CORS preflight.
  void route(std::string method, std::string pattern, Handler handler, Root root = Root::api);

  // Test controls. A queued reply answers the next request of exactly this method and path,
  // first in first out, before any route (a route need not exist).
  void queue(std::string method, std::string path, ScriptedReply reply, Root root = Root::api);
  // Every request received, preflights included, in arrival order (none unless recording).
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(std::string_view method, std::string_view path,
                                        Root root = Root::api) const;
  void clear_requests();

  // Accounts and tokens.
  // Throws std::invalid_argument when the phone is taken. The reference is the stored record and
  // stays valid for the server's life; change the record through update_account.
  const Account& add_account(std::string phone, std::string password, std::string nickname = "");
  std::optional<Account> account(std::string_view user_id) const;
  std::optional<Account> account_by_phone(std::string_view phone) const;
  void update_account(const Account& account);
  void set_password(std::string_view user_id, std::string_view password);
  // The account of this phone when the password is its own.
  std::optional<Account> check_password(std::string_view phone, std::string_view password) const;
  // A negative ttl gives a token that has already expired.
  std::string issue_access_token(std::string_view user_id, std::chrono::seconds ttl);
  // The subject of a well-signed, unexpired access token.
  std::optional<std::string> access_token_user(std::string_view token) const;
  std::string issue_refresh_token(std::string_view user_id);
  // The user a refresh token was issued to, while it is still valid.
  std::optional<std::string> refresh_token_user(std::string_view token) const;
  void revoke_refresh_token(std::string_view token);

  const std::filesystem::path& data_dir() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Installs every endpoint's default behaviour; each feature adds its own installer here.
void install_routes(SimServer& server);

}  // namespace kivo::sim
