#include "mirevale-sim/route_installers.hpp"

namespace kivo::sim {
namespace {

SimReply unauthorized() {
  auto reply = SimReply::error(401, "unauthorized", "登录已失效，请重新登录");
  reply.headers.emplace_back("WWW-Authenticate", "Bearer");
  return reply;
}

// The user record: who the token belongs to, with the account's current credits.
json user_record(const Account& account) {
  json record = {{"id", account.user_id},
                 {"phone", account.phone},
                 {"entitlement", {{"balance_fen", account.balance}}}};
  if (!account.nickname.empty()) {
    record["nickname"] = account.nickname;
  }
  return record;
}

}  // namespace

void install_auth_routes(SimServer& server) {
  server.route("GET", "/auth/me", [&server](const SimRequest& request) {
    const auto account = request.user_id ? server.account(*request.user_id) : std::nullopt;
    return account ? SimReply::json_reply(200, user_record(*account)) : unauthorized();
  });
}

}  // namespace kivo::sim
