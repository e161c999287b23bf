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

struct SimRequest {
  std::string method;
  std::string path;   // below the API root, e.g. "/auth/me"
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
  // {"detail": {"code": ..., "message": ...}}, the service's error shape.
  static SimReply error(int status, std::string code, std::string message);
};

// A reply queued by a test for the next matching request, ahead of the route's own behaviour.
struct ScriptedReply {
  enum class Mode {
    reply,                // send status, headers and body
    close_without_reply,  // accept the request, then close the connection
    drop_mid_body,        // send the headers and half the body, then close
  };
  int status = 200;
  HeaderList headers;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  Mode mode = Mode::reply;
};

struct RecordedRequest {
  std::string method;
  std::string path;  // below the API root
  std::string query;
  HeaderList headers;
  std::string body;

  std::optional<std::string_view> header(std::string_view name) const;
};

struct Account {
  std::string user_id;  // hyphenated lower-case UUID
  std::string phone;
  std::string password;
  std::string nickname;
  long long balance = 0;
};

// The local stand-in of the cloud service and of the temporary image host, on loopback.
// The cloud API lives under "/api/v1"; the image host under "/mxapi".
class SimServer {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    int port = 0;                    // 0: any free port
    std::filesystem::path data_dir;  // empty: a fresh temporary folder
    std::string pages_origin = "kivo://localhost";
  };
  using Handler = std::function<SimReply(const SimRequest&)>;

  SimServer();
  explicit SimServer(Options options);
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  int port() const;
  std::string origin() const;    // "http://127.0.0.1:PORT"
  std::string api_base() const;  // origin() + "/api/v1": the core's cloud base address

  // Routes below the API root; the pattern is a full-match regular expression over the path.
  void route(std::string method, std::string pattern, Handler handler);

  // Test controls.
  void queue(std::string method, std::string path, ScriptedReply reply);
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const;
  void clear_requests();

  // Accounts and tokens.
  Account& add_account(std::string phone, std::string password, std::string nickname = "");
  std::optional<Account> account(std::string_view user_id) const;
  std::optional<Account> account_by_phone(std::string_view phone) const;
  void update_account(const Account& account);
  std::string issue_access_token(std::string_view user_id, std::chrono::seconds ttl);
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
