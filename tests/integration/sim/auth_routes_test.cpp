/*
 * Drives the simulator's account, billing and feedback routes over HTTP, as a client would, with a
 * new server in each test. Requests go through post and get to exchange, which reduces a response
 * to a status and a JSON body. Codes that a phone would receive are read from the server's
 * sms.log, so a code must be requested before it can be looked up. Many tests depend on call
 * order, because codes, refresh tokens and failed attempts change what the server answers next.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "mirevale-sim/sim_server.hpp"
#include "support/http_client.hpp"
#include "support/token_subject.hpp"
#include "testkit/temp_folder.hpp"

namespace kivo::sim {
namespace {

// Status 0 with a null body stands for an exchange that got no response.
struct Answer {
  long status = 0;
  json body;
};

// Sets the bearer in every case, so leaving it out sends the request without a token. A failed
// send is recorded as a test failure and yields the empty Answer, whose status 0 matches no
// expected one. A body that isn't JSON becomes null.
Answer exchange(http::Request request, std::optional<std::string> bearer = std::nullopt) {
  request.bearer = std::move(bearer);
  const auto response = http::send(request);
  EXPECT_TRUE(response.has_value());
  if (!response) {
    return {};
  }
  return {response->status, parse_json(response->body).value_or(json{})};
}

Answer post(SimServer& cloud, const std::string& path, const json& body,
            std::optional<std::string> bearer = std::nullopt) {
  return exchange(http::Request::post_json(cloud.api_base() + path, body), std::move(bearer));
}

Answer get(SimServer& cloud, const std::string& path,
           std::optional<std::string> bearer = std::nullopt) {
  return exchange(http::Request::get(cloud.api_base() + path), std::move(bearer));
}

// The code the stand-in "texted": the last one it logged for this phone and scene.
std::string texted_code(SimServer& cloud, const std::string& phone, const std::string& scene) {
  // The log is opened anew on each call and read to its end. Later matches overwrite earlier ones,
  // so after a resend the newest code wins; no match gives an empty string. The scene is part of
  // the prefix, so a registration code is not taken for a reset code.
  std::ifstream log{cloud.data_dir() / "sms.log"};
  const std::string prefix = "短信验证码 [" + scene + "] " + phone + ": ";
  std::string line, code;
  while (std::getline(log, line)) {
    if (line.starts_with(prefix)) {
      code = line.substr(prefix.size(), 6);
    }
  }
  return code;
}

// The service's error code, or an empty string when the answer has none.
std::string code_of(const Answer& answer) {
  return answer.body.value("code", "");
}

// The invitation is sent as JSON null unless a test gives one.
json registration(const std::string& phone, const std::string& code, json invitation = nullptr) {
  return {{"phone", phone},
          {"code", code},
          {"password", "secret-1"},
          {"nickname", "新用户"},
          {"invitation_code", std::move(invitation)}};
}

TEST(SimAuthRoutes, RegisterWithTheTextedCodeThenSignIn) {
  SimServer cloud;
  const auto sent =
      post(cloud, "/auth/sms/send", {{"phone", "13900001111"}, {"scene", "register"}});
  ASSERT_EQ(sent.status, 200);
  EXPECT_EQ(sent.body.value("valid_minutes", 0), 5);
  const auto code = texted_code(cloud, "13900001111", "register");
  // Stops the test here, since registering makes no sense without a code.
  ASSERT_EQ(code.size(), 6u);

  const auto registered = post(cloud, "/auth/register", registration("13900001111", code));
  ASSERT_EQ(registered.status, 200);
  EXPECT_EQ(registered.body["user"]["phone"], "13900001111");
  EXPECT_EQ(registered.body["user"]["nickname"], "新用户");
  // The gift for registering, in fen; the next test adds an invitation to it.
  EXPECT_EQ(registered.body["user"]["entitlement"]["balance_fen"], 100);

  // The token handed out on registration works at once, with no separate sign-in.
  const auto me = get(cloud, "/auth/me", registered.body["access_token"].get<std::string>());
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.body["id"], registered.body["user"]["id"]);

  const auto signed_in =
      post(cloud, "/auth/login", {{"phone", "13900001111"}, {"password", "secret-1"}});
  ASSERT_EQ(signed_in.status, 200);
  EXPECT_EQ(signed_in.body["user"]["id"], registered.body["user"]["id"]);
  EXPECT_FALSE(signed_in.body.value("refresh_token", "").empty());
}

TEST(SimAuthRoutes, InvitationCodeAddsItsGift) {
  SimServer cloud;
  post(cloud, "/auth/sms/send", {{"phone", "13900002222"}, {"scene", "register"}});
  const auto code = texted_code(cloud, "13900002222", "register");
  // The refused invitation must not use up the texted code: the next call registers with the same
  // one.
  EXPECT_EQ(code_of(post(cloud, "/auth/register", registration("13900002222", code, "NOPE1234"))),
            "invalid_invitation_code");
  const auto registered =
      post(cloud, "/auth/register", registration("13900002222", code, "KIVO2026"));
  ASSERT_EQ(registered.status, 200);
  // 100 for registering plus 200 for the invitation.
  EXPECT_EQ(registered.body["user"]["entitlement"]["balance_fen"], 300);
  // Both gifts are in the credit history, newest first.
  const auto history = get(cloud, "/billing/transactions?page=1&per=10",
                           registered.body["access_token"].get<std::string>());
  ASSERT_EQ(history.body["items"].size(), 2u);
  EXPECT_EQ(history.body["items"][0]["kind"], "invitation_gift");
  // The running balance after the later gift, 100 + 200; the earlier entry below is checked by its
  // own amount.
  EXPECT_EQ(history.body["items"][0]["balance_after_fen"], 300);
  EXPECT_EQ(history.body["items"][1]["kind"], "register_gift");
  EXPECT_EQ(history.body["items"][1]["amount_fen"], 100);
  const auto benefits = get(cloud, "/auth/registration-benefits");
  EXPECT_EQ(benefits.body, json({{"register_gift_fen", 100}, {"invitation_gift_fen", 200}}));
}

TEST(SimAuthRoutes, RefusalsCarryTheServiceErrorShape) {
  SimServer cloud;
  cloud.add_account("13900003333", "right-password");
  // Leaves this phone with a live code and a send just made; the "resend within a minute" and "bad
  // code" cases rely on both.
  post(cloud, "/auth/sms/send", {{"phone", "13900004444"}, {"scene", "register"}});
  const auto code = texted_code(cloud, "13900004444", "register");
  // Picks a fixed code and switches to another if the server happened to text that very one.
  const std::string wrong_code = code == "000000" ? "111111" : "000000";

  struct Case {
    const char* name;
    std::string path;
    json body;
    long status;
    const char* code;
  };
  // A wrong password and an unknown phone get the same answer, so sign-in doesn't reveal which
  // phones have accounts. "used phone, register" sends a code texted to another phone and still
  // gets phone_taken, so the phone is checked before the code.
  const Case cases[] = {
      {"wrong password",
       "/auth/login",
       {{"phone", "13900003333"}, {"password", "nope"}},
       401,
       "invalid_credentials"},
      {"unknown phone",
       "/auth/login",
       {{"phone", "13900009999"}, {"password", "x"}},
       401,
       "invalid_credentials"},
      {"used phone, code",
       "/auth/sms/send",
       {{"phone", "13900003333"}, {"scene", "register"}},
       409,
       "phone_taken"},
      {"short phone",
       "/auth/sms/send",
       {{"phone", "139"}, {"scene", "register"}},
       400,
       "invalid_phone"},
      {"unknown scene",
       "/auth/sms/send",
       {{"phone", "13900005555"}, {"scene", "x"}},
       400,
       "invalid_request"},
      {"resend within a minute",
       "/auth/sms/send",
       {{"phone", "13900004444"}, {"scene", "register"}},
       429,
       "rate_limited"},
      {"reset for nobody",
       "/auth/sms/send",
       {{"phone", "13900006666"}, {"scene", "reset_password"}},
       404,
       "account_not_found"},
      {"bad code", "/auth/register", registration("13900004444", wrong_code), 400, "invalid_code"},
      {"used phone, register", "/auth/register", registration("13900003333", code), 409,
       "phone_taken"},
      {"refresh token unknown",
       "/auth/refresh",
       {{"refresh_token", "made-up"}},
       401,
       "invalid_token"},
  };
  // The cases share one server and run in table order.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = post(cloud, c.path, c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(code_of(answer), c.code);
    EXPECT_FALSE(answer.body.value("message", "").empty());
  }
}

// The sixth attempt carries the right code and is still refused, with the same error as a wrong
// one.
TEST(SimAuthRoutes, FiveWrongCodesUseTheCodeUp) {
  SimServer cloud;
  post(cloud, "/auth/sms/send", {{"phone", "13900007777"}, {"scene", "register"}});
  const auto code = texted_code(cloud, "13900007777", "register");
  const std::string wrong_code = code == "000000" ? "111111" : "000000";
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(code_of(post(cloud, "/auth/register", registration("13900007777", wrong_code))),
              "invalid_code");
  }
  EXPECT_EQ(code_of(post(cloud, "/auth/register", registration("13900007777", code))),
            "invalid_code");
}

// The five failures answer 401 as usual; the sixth try has the right password, so its 429 comes
// from the lock and not from the credentials.
TEST(SimAuthRoutes, RepeatedWrongPasswordsLockTheSignInForAWhile) {
  SimServer cloud;
  cloud.add_account("13900001212", "right-password");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(post(cloud, "/auth/login", {{"phone", "13900001212"}, {"password", "bad"}}).status,
              401);
  }
  const auto locked =
      post(cloud, "/auth/login", {{"phone", "13900001212"}, {"password", "right-password"}});
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(code_of(locked), "rate_limited");
}

TEST(SimAuthRoutes, RefreshRotatesTheRefreshToken) {
  SimServer cloud;
  const auto& account = cloud.add_account("13900001313", "secret-1");
  const auto first = cloud.issue_refresh_token(account.user_id);
  const auto renewed = post(cloud, "/auth/refresh", {{"refresh_token", first}});
  ASSERT_EQ(renewed.status, 200);
  const auto access = renewed.body.value("access_token", "");
  // An account added directly starts at 0. The default of -1 keeps a missing field from passing as
  // that zero.
  EXPECT_EQ(get(cloud, "/billing/entitlement", access).body.value("balance_fen", -1), 0);
  EXPECT_NE(renewed.body.value("refresh_token", ""), first);
  // Renewing spent the first token, so presenting it again fails.
  EXPECT_EQ(post(cloud, "/auth/refresh", {{"refresh_token", first}}).status, 401);
}

// `make run` starts the stand-in again on the same data folder; who was signed in stays so, and a
// refresh token used before the restart stays used.
TEST(SimAuthRoutes, SignInsOutliveARestartOnTheSameDataFolder) {
  testkit::TempFolder data;
  SimServer::Options options;
  options.data_dir = data.path();
  // Declared outside the block so that the tokens outlive the server that issued them.
  std::string access, refresh, used;
  {
    // Destroyed at the end of the block, before the second server opens the same folder.
    SimServer cloud(options);
    cloud.add_account("13900001616", "secret-1");
    const auto signed_in =
        post(cloud, "/auth/login", {{"phone", "13900001616"}, {"password", "secret-1"}});
    // Spent by the refresh on the next line, while the token that replaces it stays unused until
    // after the restart.
    used = signed_in.body.value("refresh_token", "");
    const auto renewed = post(cloud, "/auth/refresh", {{"refresh_token", used}});
    access = renewed.body.value("access_token", "");
    refresh = renewed.body.value("refresh_token", "");
  }
  SimServer again(options);
  EXPECT_EQ(get(again, "/auth/me", access).status, 200);
  EXPECT_EQ(post(again, "/auth/refresh", {{"refresh_token", refresh}}).status, 200);
  EXPECT_EQ(post(again, "/auth/refresh", {{"refresh_token", used}}).status, 401);

  testkit::TempFolder other;
  // Only the folder changes in the options, so the refusal below comes down to what the folder
  // holds.
  options.data_dir = other.path();
  SimServer elsewhere(options);
  EXPECT_EQ(get(elsewhere, "/auth/me", access).status, 401) << "another folder, another key";
}

// The core binds a command's refresh token to the workspace's account by its subject, as it does
// the access token.
TEST(SimAuthRoutes, RefreshTokensNameTheirAccount) {
  SimServer cloud;
  const auto& account = cloud.add_account("13900001515", "secret-1");
  const auto user = Uuid::parse(account.user_id);
  const auto signed_in =
      post(cloud, "/auth/login", {{"phone", "13900001515"}, {"password", "secret-1"}});
  // Sign-in and renewal build tokens on separate paths, so the subject is checked on the tokens of
  // both.
  const auto first = signed_in.body.value("refresh_token", "");
  EXPECT_EQ(token_subject(first), user);
  const auto renewed = post(cloud, "/auth/refresh", {{"refresh_token", first}});
  EXPECT_EQ(token_subject(renewed.body.value("refresh_token", "")), user);
  EXPECT_EQ(token_subject(renewed.body.value("access_token", "")), user);
  // A refresh token is no access token.
  EXPECT_EQ(get(cloud, "/auth/me", first).status, 401);
}

TEST(SimAuthRoutes, PasswordResetWithTheTextedCode) {
  SimServer cloud;
  cloud.add_account("13900001414", "old-password");
  ASSERT_EQ(
      post(cloud, "/auth/sms/send", {{"phone", "13900001414"}, {"scene", "reset_password"}}).status,
      200);
  const auto code = texted_code(cloud, "13900001414", "reset_password");
  const json reset = {{"phone", "13900001414"}, {"code", code}, {"new_password", "new-password"}};
  // A password that is too weak is refused without spending the code, as the reset right after it
  // succeeds with the same one.
  EXPECT_EQ(code_of(post(cloud, "/auth/password/reset",
                         {{"phone", "13900001414"}, {"code", code}, {"new_password", "12345"}})),
            "weak_password");
  EXPECT_EQ(post(cloud, "/auth/password/reset", reset).status, 200);
  // The identical request fails the second time because a reset uses the code up.
  EXPECT_EQ(post(cloud, "/auth/password/reset", reset).status, 400);
  // The old password stops working as soon as the reset is done.
  EXPECT_EQ(
      post(cloud, "/auth/login", {{"phone", "13900001414"}, {"password", "old-password"}}).status,
      401);
  EXPECT_EQ(
      post(cloud, "/auth/login", {{"phone", "13900001414"}, {"password", "new-password"}}).status,
      200);
}

TEST(SimAuthRoutes, EntitlementNeedsTheBearerToken) {
  SimServer cloud;
  // A copy, unlike the references in other tests: the balance set on it reaches the server only
  // through update_account.
  auto account = cloud.add_account("13900001515", "secret-1");
  account.balance = 34;
  cloud.update_account(account);
  const auto token = cloud.issue_access_token(account.user_id, std::chrono::minutes{5});
  const auto entitlement = get(cloud, "/billing/entitlement", token);
  EXPECT_EQ(entitlement.body.value("balance_fen", -1), 34);
  EXPECT_EQ(entitlement.body["pricing"].value("video_segment_seconds", 0), 15);
  EXPECT_EQ(get(cloud, "/billing/entitlement").status, 401);
  // A negative lifetime makes a token that has already expired when it is issued.
  EXPECT_EQ(
      get(cloud, "/auth/me", cloud.issue_access_token(account.user_id, std::chrono::seconds{-5}))
          .status,
      401);
}

TEST(SimAuthRoutes, FeedbackKeepsOneAnswerPerRequestId) {
  SimServer cloud;
  const auto& account = cloud.add_account("13900001616", "secret-1");
  const auto token = cloud.issue_access_token(account.user_id, std::chrono::minutes{5});
  const std::string id(32, 'a');
  // The message has spaces at both ends and is sent the same way both times.
  const json feedback = {{"request_id", id}, {"message", " 导出很慢 "}, {"contact", "wx:abc"}};

  const auto first = post(cloud, "/feedback", feedback, token);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, json({{"has_contact", true}}));
  // Repeating the identical request succeeds, so a client may retry after losing an answer. The
  // same id with a different message is a conflict.
  EXPECT_EQ(post(cloud, "/feedback", feedback, token).status, 200);
  auto changed = feedback;
  changed["message"] = "导出很慢！";
  EXPECT_EQ(code_of(post(cloud, "/feedback", changed, token)), "feedback_conflict");
  // A null contact is valid and is reported as has_contact false.
  const json no_contact = {
      {"request_id", std::string(32, 'b')}, {"message", "好用"}, {"contact", nullptr}};
  EXPECT_EQ(post(cloud, "/feedback", no_contact, token).body, json({{"has_contact", false}}));
  auto too_long = no_contact;
  too_long["request_id"] = std::string(32, 'c');
  // Comes to 2001 one-byte characters, which is over the accepted length. The new request_id makes
  // sure that the refusal is about length and not a conflict.
  too_long["message"] = std::string(2001 * 3, 'x').substr(0, 2001);
  EXPECT_EQ(code_of(post(cloud, "/feedback", too_long, token)), "invalid_feedback");
  // The id was answered before, but without a token the request is still refused.
  EXPECT_EQ(post(cloud, "/feedback", feedback).status, 401);
}

}  // namespace
}  // namespace kivo::sim
