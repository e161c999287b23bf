/*
 * Answers the sign-in, registration, password reset, token refresh and entitlement requests. The
 * POST handlers share one pattern: read the body, refuse missing fields with 400, run the checks,
 * and only then change anything. Accounts and tokens live in the SimServer, gifts go through the
 * BillingBook, and install_auth_routes creates the one SmsCodes and the one PasswordGuard that the
 * handlers share. A texted code is bound to a phone and a scene, so sending and consuming must use
 * the same scene name.
 */
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "mirevale-sim/body_fields.hpp"
#include "mirevale-sim/entitlement.hpp"
#include "mirevale-sim/route_installers.hpp"
#include "mirevale-sim/sms_codes.hpp"

namespace kivo::sim {
namespace {

using namespace std::chrono_literals;

constexpr auto kAccessTokenLifetime = 1h;
// Amounts are in fen, a hundredth of a yuan. Registering with the invitation code brings both
// gifts, 100 + 200 = 300 fen.
constexpr long long kRegisterGiftFen = 100;
constexpr long long kInvitationGiftFen = 200;
// The one invitation code the stand-in knows, as a salesperson would hand it out.
constexpr std::string_view kInvitationCode = "KIVO2026";
// Limits count bytes, not characters: a common Chinese character takes three bytes in UTF-8, so
// two reach the minimum and 24 the maximum. The text in weak_password repeats both numbers and
// must change with them.
constexpr std::size_t kMinPasswordBytes = 6;
constexpr std::size_t kMaxPasswordBytes = 72;
constexpr int kMaxWrongPasswords = 5;
constexpr auto kLockedAfterWrongPasswords = 60s;

// For requests that carry no usable user. The 401 answers of login and refresh are built
// separately and go without this header.
SimReply unauthorized() {
  auto reply = SimReply::error(401, "unauthorized", "登录已失效，请重新登录");
  reply.headers.emplace_back("WWW-Authenticate", "Bearer");
  return reply;
}

SimReply bad_request() {
  return SimReply::error(400, "invalid_request", "请求参数无效");
}
SimReply invalid_phone() {
  return SimReply::error(400, "invalid_phone", "请输入有效的手机号");
}
SimReply invalid_code() {
  return SimReply::error(400, "invalid_code", "验证码错误或已过期");
}
SimReply phone_taken() {
  return SimReply::error(409, "phone_taken", "该手机号已注册，请直接登录");
}

SimReply weak_password() {
  return SimReply::error(400, "weak_password", "密码需为 6 到 72 个字节");
}

bool is_phone(std::string_view phone) {
  // The size is tested first because front() needs a non-empty view.
  if (phone.size() != 11 || phone.front() != '1') {
    return false;
  }
  for (const char c : phone) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

bool is_acceptable_password(std::string_view password) {
  return password.size() >= kMinPasswordBytes && password.size() <= kMaxPasswordBytes;
}

// The user record: who the token belongs to, with the account's current credits.
json user_record(const Account& account) {
  json record = {{"id", account.user_id},
                 {"phone", account.phone},
                 {"entitlement", entitlement_record(account)}};
  // The member is left out, not sent as an empty string, when the account has no nickname.
  if (!account.nickname.empty()) {
    record["nickname"] = account.nickname;
  }
  return record;
}

// Issues a fresh token pair on each call, so it is called only after the password or the
// registration has been accepted.
json sign_in_answer(SimServer& server, const Account& account) {
  return {{"access_token", server.issue_access_token(account.user_id, kAccessTokenLifetime)},
          {"refresh_token", server.issue_refresh_token(account.user_id)},
          {"user", user_record(account)}};
}

// Wrong passwords per phone; a run of them locks that phone's sign-in for a while.
class PasswordGuard {
 public:
  // Locked means at least five counted failures and the latest less than 60 seconds old. The lock
  // runs out by itself, and the steady clock keeps it independent of changes to the system time.
  bool locked(std::string_view phone) {
    std::lock_guard lock{mutex_};
    const auto it = failures_.find(phone);
    return it != failures_.end() && it->second.count >= kMaxWrongPasswords &&
           std::chrono::steady_clock::now() - it->second.last < kLockedAfterWrongPasswords;
  }
  void failed(std::string_view phone) {
    std::lock_guard lock{mutex_};
    auto& entry = failures_[std::string{phone}];
    const auto now = std::chrono::steady_clock::now();
    // A pause of 60 seconds since the last failure starts the count again. Failures at 0, 20, 40,
    // 55 and 70 seconds make five, so the phone is locked until second 130.
    if (now - entry.last >= kLockedAfterWrongPasswords) {
      entry.count = 0;
    }
    ++entry.count;
    entry.last = now;
  }
  void succeeded(std::string_view phone) {
    std::lock_guard lock{mutex_};
    if (const auto it = failures_.find(phone); it != failures_.end()) {
      failures_.erase(it);
    }
  }

 private:
  struct Failures {
    int count = 0;
    std::chrono::steady_clock::time_point last;
  };
  std::mutex mutex_;
  // std::less<> lets find take a string_view without building a string.
  std::map<std::string, Failures, std::less<>> failures_;
};

SimReply login(SimServer& server, PasswordGuard& guard, const SimRequest& request) {
  const auto body = request.json_body();
  const auto phone = body ? text_field(*body, "phone") : std::nullopt;
  const auto password = body ? text_field(*body, "password") : std::nullopt;
  if (!phone || !password) {
    return bad_request();
  }
  // Comes before the password check, so even the right password is refused during the lock.
  // Refused tries do not reach failed() and so do not prolong it.
  if (guard.locked(*phone)) {
    return SimReply::error(429, "rate_limited", "密码错误次数过多，请 1 分钟后再试");
  }
  const auto account = server.check_password(*phone, *password);
  // An unknown phone and a wrong password get the same answer, and both count as a failure for
  // that phone.
  if (!account) {
    guard.failed(*phone);
    return SimReply::error(401, "invalid_credentials", "手机号或密码错误");
  }
  guard.succeeded(*phone);
  return SimReply::json_reply(200, sign_in_answer(server, *account));
}

SimReply send_sms(SimServer& server, SmsCodes& codes, const SimRequest& request) {
  const auto body = request.json_body();
  const auto phone = body ? text_field(*body, "phone") : std::nullopt;
  const auto scene = body ? text_field(*body, "scene") : std::nullopt;
  if (!phone || !scene || (*scene != "register" && *scene != "reset_password")) {
    return bad_request();
  }
  if (!is_phone(*phone)) {
    return invalid_phone();
  }
  // The scenes need opposite states: registering wants a free phone, resetting a known one.
  const bool known = server.account_by_phone(*phone).has_value();
  if (*scene == "register" && known) {
    return phone_taken();
  }
  if (*scene == "reset_password" && !known) {
    return SimReply::error(404, "account_not_found", "该手机号尚未注册");
  }
  // Comes last, so a request refused above does not ask for a code.
  if (codes.send(*phone, *scene) == SmsCodes::Sent::too_soon) {
    return SimReply::error(429, "rate_limited", "验证码发送过于频繁，请稍后再试");
  }
  return SimReply::json_reply(200, {{"valid_minutes", SmsCodes::kValidFor.count()}});
}

SimReply register_account(SimServer& server, SmsCodes& codes, BillingBook& book,
                          const SimRequest& request) {
  const auto body = request.json_body();
  const auto phone = body ? text_field(*body, "phone") : std::nullopt;
  const auto code = body ? text_field(*body, "code") : std::nullopt;
  const auto password = body ? text_field(*body, "password") : std::nullopt;
  if (!phone || !code || !password) {
    return bad_request();
  }
  // body can be read here, since phone could not be set without it.
  const auto nickname = text_field(*body, "nickname").value_or("");
  const auto invitation = text_field(*body, "invitation_code");
  if (!is_phone(*phone)) {
    return invalid_phone();
  }
  if (!is_acceptable_password(*password)) {
    return weak_password();
  }
  // The invitation is optional, but a wrong one stops the registration and is not ignored.
  if (invitation && *invitation != kInvitationCode) {
    return SimReply::error(400, "invalid_invitation_code", "邀请码无效，请核对后重试");
  }
  if (server.account_by_phone(*phone)) {
    return phone_taken();
  }
  // The code is consumed after the other checks, so a weak password or a wrong invitation code is
  // answered before the code is touched.
  if (!codes.consume(*phone, "register", *code)) {
    return invalid_code();
  }
  Account account;
  try {
    account = server.add_account(*phone, *password, nickname);
  } catch (const std::invalid_argument&) {
    // The phone may have been taken by another request since the check above; the store checks
    // again when it adds the account.
    return phone_taken();
  }
  book.credit(account.user_id, "register_gift", kRegisterGiftFen);
  if (invitation)
    book.credit(account.user_id, "invitation_gift", kInvitationGiftFen);
  // Reads the account again because the gifts changed the balance on the server and not in the
  // local copy. The new user's answer thus shows 100 fen, or 300 with an invitation.
  return SimReply::json_reply(200, sign_in_answer(server, *server.account(account.user_id)));
}

SimReply reset_password(SimServer& server, SmsCodes& codes, const SimRequest& request) {
  const auto body = request.json_body();
  const auto phone = body ? text_field(*body, "phone") : std::nullopt;
  const auto code = body ? text_field(*body, "code") : std::nullopt;
  const auto password = body ? text_field(*body, "new_password") : std::nullopt;
  if (!phone || !code || !password) {
    return bad_request();
  }
  if (!is_acceptable_password(*password)) {
    return weak_password();
  }
  const auto account = server.account_by_phone(*phone);
  // An unknown phone gets the same answer as a wrong code, and consume is not called for it.
  if (!account || !codes.consume(*phone, "reset_password", *code)) {
    return invalid_code();
  }
  // No tokens are issued here; the client signs in with the new password afterwards.
  server.set_password(account->user_id, *password);
  return SimReply::json_reply(200, {{"reset", true}});
}

// Each refresh token works once: the answer carries its successor.
SimReply refresh(SimServer& server, const SimRequest& request) {
  const auto body = request.json_body();
  const auto token = body ? text_field(*body, "refresh_token") : std::nullopt;
  if (!token) {
    return bad_request();
  }
  const auto user_id = server.refresh_token_user(*token);
  // The token alone is not enough: its user must still have an account.
  if (!user_id || !server.account(*user_id)) {
    return SimReply::error(401, "invalid_token", "登录已失效，请重新登录");
  }
  server.revoke_refresh_token(*token);
  return SimReply::json_reply(
      200, {{"access_token", server.issue_access_token(*user_id, kAccessTokenLifetime)},
            {"refresh_token", server.issue_refresh_token(*user_id)}});
}

}  // namespace

// The handlers keep the server by reference, so it must outlive them. The shared pointers they
// copy keep the codes, the guard and the book alive after this function returns.
void install_auth_routes(SimServer& server, std::shared_ptr<BillingBook> book) {
  auto codes = std::make_shared<SmsCodes>(server.data_dir() / "sms.log");
  auto guard = std::make_shared<PasswordGuard>();

  server.route("GET", "/auth/me", [&server](const SimRequest& request) {
    // The account is looked up for each request, so the answer shows the current balance and not
    // the one at sign-in.
    const auto account = request.user_id ? server.account(*request.user_id) : std::nullopt;
    return account ? SimReply::json_reply(200, user_record(*account)) : unauthorized();
  });
  server.route("POST", "/auth/login", [&server, guard](const SimRequest& request) {
    return login(server, *guard, request);
  });
  server.route("POST", "/auth/sms/send", [&server, codes](const SimRequest& request) {
    return send_sms(server, *codes, request);
  });
  server.route("POST", "/auth/register", [&server, codes, book](const SimRequest& request) {
    return register_account(server, *codes, *book, request);
  });
  server.route("POST", "/auth/password/reset", [&server, codes](const SimRequest& request) {
    return reset_password(server, *codes, request);
  });
  server.route("POST", "/auth/refresh",
               [&server](const SimRequest& request) { return refresh(server, request); });
  // Looks at no user, so the gifts can be shown before registration. The numbers are the same
  // constants that register_account credits.
  server.route("GET", "/auth/registration-benefits", [](const SimRequest&) {
    return SimReply::json_reply(200, {{"register_gift_fen", kRegisterGiftFen},
                                      {"invitation_gift_fen", kInvitationGiftFen}});
  });
  server.route("GET", "/billing/entitlement", [&server](const SimRequest& request) {
    const auto account = request.user_id ? server.account(*request.user_id) : std::nullopt;
    return account ? SimReply::json_reply(200, entitlement_record(*account)) : unauthorized();
  });
}

}  // namespace kivo::sim
