/*
 * Exercises the simulated server mostly from outside: a test starts its own SimServer on loopback,
 * sends requests through the shared HTTP client and compares status, headers and JSON body.
 * Accounts, tokens, scripted replies and extra routes are set up by direct calls on the server
 * object, so a test knows what an answer has to contain. The token and account tests also call the
 * server's lookup methods without HTTP. Servers share no state unless they are given the same data
 * folder, which is how the account test carries an account from one instance to the next.
 */
#include "mirevale-sim/sim_server.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/base64.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/ids.hpp"
#include "testkit/temp_folder.hpp"

namespace kivo::sim {
namespace {

using namespace std::chrono_literals;

// A transport failure is recorded but does not stop the test: the caller goes on with a default
// Response instead of reading an empty result. Leaving out the bearer sends the request without a
// token.
http::Response get(const std::string& url, std::optional<std::string> bearer = std::nullopt) {
  auto request = http::Request::get(url);
  request.bearer = std::move(bearer);
  auto response = http::send(request);
  EXPECT_TRUE(response.has_value());
  return response.value_or(http::Response{});
}

TEST(SimServer, HealthAnswersOk) {
  SimServer cloud;
  const auto response = get(cloud.api_base() + "/health");
  EXPECT_EQ(response.status, 200);
  // An unparsable body gives an empty result, which is unequal to the expected object, so no
  // separate check is needed.
  EXPECT_EQ(parse_json(response.body), json({{"status", "ok"}}));
}

TEST(SimServer, UnknownPathsAnswerTheErrorShape) {
  SimServer cloud;
  // The last two addresses use a path that does exist under the API base, which shows that the
  // health route is bound to that root and not to the whole host.
  for (const auto& url : {cloud.api_base() + "/nothing", cloud.origin() + "/health",
                          cloud.image_host_base() + "/health"}) {
    SCOPED_TRACE(url);
    const auto response = get(url);
    EXPECT_EQ(response.status, 404);
    const auto body = parse_json(response.body);
    // Must be an ASSERT, since the lines below look inside the parsed body.
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->value("code", ""), "not_found");
    EXPECT_TRUE(body->contains("message"));
  }
}

// Replies queued for a method and path are used up one per request, ahead of the normal handler.
// Here the three requests get 429, then 503, then the built-in 200 once the queue is empty.
TEST(SimServer, ScriptedRepliesComeFirstInOrder) {
  SimServer cloud;
  ScriptedReply busy;
  busy.status = 429;
  busy.body = "slow down";
  busy.content_type = "text/plain";
  ScriptedReply down;
  down.status = 503;
  cloud.queue("GET", "/health", busy);
  cloud.queue("GET", "/health", down);

  const auto first = get(cloud.api_base() + "/health");
  EXPECT_EQ(first.status, 429);
  EXPECT_EQ(first.body, "slow down");
  EXPECT_EQ(first.header("Content-Type"), "text/plain");
  EXPECT_EQ(get(cloud.api_base() + "/health").status, 503);
  EXPECT_EQ(get(cloud.api_base() + "/health").status, 200);
  // Requests answered from the queue are recorded like the others, hence three and not one.
  EXPECT_EQ(cloud.requests("GET", "/health").size(), 3u);
}

// The program runs without recording: nobody can read its log, which would keep every body.
TEST(SimServer, KeepsRequestsOnlyWhenRecording) {
  SimServer::Options options;
  options.record_requests = false;
  SimServer program{options};
  EXPECT_EQ(get(program.api_base() + "/health").status, 200);
  // The 200 above proves that a request arrived, so the empty list comes from the option.
  EXPECT_TRUE(program.requests().empty());
}

TEST(SimServer, RoutesCaptureGroupsUnderTheirRoot) {
  SimServer cloud;
  // The path is a regular expression whose groups reach the handler as params, counted from 0. For
  // /files/abc123.png?w=10 they are "abc123" and "png", while "w=10" arrives apart from them in
  // query.
  cloud.route(
      "GET", "/files/([0-9a-f]+)\\.(png|jpg)",
      [](const SimRequest& request) {
        return SimReply::json_reply(200, {{"id", request.params.at(0)},
                                          {"ext", request.params.at(1)},
                                          {"query", request.query}});
      },
      Root::image_host);

  const auto hit = get(cloud.image_host_base() + "/files/abc123.png?w=10");
  EXPECT_EQ(hit.status, 200);
  EXPECT_EQ(parse_json(hit.body), json({{"id", "abc123"}, {"ext", "png"}, {"query", "w=10"}}));
  // The log is looked up by path without the query string, and by root when that is not the API.
  EXPECT_EQ(cloud.requests("GET", "/files/abc123.png", Root::image_host).size(), 1u);
  // The same path under the API base stays unknown, and a trailing "/x" is refused because the
  // pattern has to match the whole path.
  EXPECT_EQ(get(cloud.api_base() + "/files/abc123.png").status, 404);
  EXPECT_EQ(get(cloud.image_host_base() + "/files/abc123.png/x").status, 404);
}

// A route added later wins over an earlier one for the same method and path, so a test can replace
// built-in behaviour without removing anything first.
TEST(SimServer, LaterRouteReplacesADefault) {
  SimServer cloud;
  cloud.route("GET", "/health",
              [](const SimRequest&) { return SimReply::error(503, "maintenance", "维护中"); });
  EXPECT_EQ(get(cloud.api_base() + "/health").status, 503);
}

TEST(SimServer, FailingHandlerAnswers500) {
  SimServer cloud;
  // The return type is spelled out because a lambda that only throws would be deduced as returning
  // void, which cannot serve as a handler. The exception has to end as a 500 for the client and
  // not escape from the server.
  cloud.route("GET", "/boom",
              [](const SimRequest&) -> SimReply { throw std::runtime_error("handler fault"); });
  EXPECT_EQ(get(cloud.api_base() + "/boom").status, 500);
}

TEST(SimServer, CorsForThePagesOrigin) {
  SimServer::Options options;
  options.pages_origin = "kivo://pages";
  SimServer cloud{options};

  // This is what a browser sends before a cross-origin call with an Authorization header. It
  // carries no token itself, so it has to be answered with 204 even though /auth/me refuses a GET
  // without one.
  http::Request preflight;
  preflight.method = "OPTIONS";
  preflight.url = cloud.api_base() + "/auth/me";
  preflight.headers = {{"Origin", "kivo://pages"},
                       {"Access-Control-Request-Method", "GET"},
                       {"Access-Control-Request-Headers", "authorization"}};
  const auto answer = http::send(preflight);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 204);
  EXPECT_EQ(answer->header("Access-Control-Allow-Origin"), "kivo://pages");
  EXPECT_NE(answer->header("Access-Control-Allow-Headers").value_or("").find("Authorization"),
            std::string_view::npos);
  // POST is looked for although the preflight asked about GET: the answer lists what is allowed
  // and does not just echo the question.
  EXPECT_NE(answer->header("Access-Control-Allow-Methods").value_or("").find("POST"),
            std::string_view::npos);

  // Covers a success and a 401. The refusal needs the header too, or a page's script could not
  // read its status and body.
  for (const auto& url : {cloud.api_base() + "/health", cloud.api_base() + "/auth/me"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(get(url).header("Access-Control-Allow-Origin"), "kivo://pages");
  }
}

TEST(SimAuthMe, ValidTokenGivesTheUserRecord) {
  SimServer cloud;
  // This is a copy of the account, so the new balance reaches the server only through
  // update_account.
  auto account = cloud.add_account("13900000001", "secret-1", "小明");
  account.balance = 1200;
  cloud.update_account(account);
  const auto token = cloud.issue_access_token(account.user_id, 1h);

  const auto response = get(cloud.api_base() + "/auth/me", token);
  ASSERT_EQ(response.status, 200);
  const auto body = parse_json(response.body);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->at("id"), account.user_id);
  EXPECT_EQ(body->at("phone"), "13900000001");
  EXPECT_EQ(body->at("nickname"), "小明");
  EXPECT_EQ(body->at("entitlement").at("balance_fen"), 1200);
  EXPECT_EQ(cloud.requests("GET", "/auth/me").at(0).header("Authorization"), "Bearer " + token);
}

// Re-encodes the token's payload with a changed subject but keeps the old signature.
std::string with_other_subject(const std::string& token, const std::string& subject) {
  // Splits at the outer dots. For "aa.bb.cc" first is 2 and last is 5, so the payload is the 2
  // characters from index 3, and the result keeps "aa." and ".cc" around the new payload. The
  // token must be a well-formed one whose payload decodes to a JSON object.
  const auto first = token.find('.');
  const auto last = token.rfind('.');
  auto payload = parse_json(*base64::decode_url_nopad(token.substr(first + 1, last - first - 1)));
  (*payload)["sub"] = subject;
  return token.substr(0, first + 1) + base64::encode_url_nopad(dump_json(*payload)) +
         token.substr(last);
}

TEST(SimAuthMe, RefusesTokensThatDoNotVerify) {
  SimServer cloud;
  // A second server signs with a key of its own, so its token is refused here even though it names
  // an account that this server has.
  SimServer other_run;
  const auto& mine = cloud.add_account("13900000002", "pw");
  const auto& theirs = cloud.add_account("13900000003", "pw");
  const auto good = cloud.issue_access_token(mine.user_id, 1h);
  auto bad_signature = good;
  bad_signature.back() = bad_signature.back() == 'A' ? 'B' : 'A';

  struct Case {
    const char* name;
    std::optional<std::string> token;
  };
  // A lifetime of -1s yields a token that has expired by the time it is issued. The last case is
  // correctly signed and still valid in time, but no account has its subject.
  const Case cases[] = {
      {"no token", std::nullopt},
      {"not a token", "abc"},
      {"expired", cloud.issue_access_token(mine.user_id, -1s)},
      {"payload changed", with_other_subject(good, theirs.user_id)},
      {"signature changed", bad_signature},
      {"extra segment", good + ".x"},
      {"another run's key", other_run.issue_access_token(mine.user_id, 1h)},
      {"unknown account", cloud.issue_access_token(new_id(), 1h)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = get(cloud.api_base() + "/auth/me", c.token);
    EXPECT_EQ(response.status, 401);
    // The body is the same for every case, so a client cannot tell from it why the token was
    // refused.
    EXPECT_EQ(parse_json(response.body),
              json({{"code", "unauthorized"}, {"message", "登录已失效，请重新登录"}}));
  }
  // The control: the token that the altered ones were made from still works, so the refusals come
  // from the changes.
  EXPECT_EQ(get(cloud.api_base() + "/auth/me", good).status, 200);
}

TEST(SimTokens, AccessTokenIsJwtShaped) {
  SimServer cloud;
  // No account is created for this id. Issuing and reading a token work on the token alone; it is
  // /auth/me that also requires the account to exist.
  const auto user = new_id();
  const auto token = cloud.issue_access_token(user, 10min);
  const auto first = token.find('.');
  const auto payload_text =
      base64::decode_url_nopad(token.substr(first + 1, token.rfind('.') - first - 1));
  ASSERT_TRUE(payload_text.has_value());
  const auto payload = parse_json_strict(*payload_text);
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->at("sub"), user);
  EXPECT_EQ(payload->at("typ"), "access");
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // exp is in whole seconds since the epoch, so 10 minutes is now + 600. The 5 seconds allow for
  // time passing between issuing the token and reading the clock.
  EXPECT_NEAR(payload->at("exp").get<long long>(), now + 600, 5);
  EXPECT_EQ(cloud.access_token_user(token), user);
}

// A user can hold several refresh tokens at once, and revoking one leaves the others working. A
// revoked token and one that was never issued both give an empty result.
TEST(SimTokens, RefreshTokensUntilRevoked) {
  SimServer cloud;
  const auto user = new_id();
  const auto first = cloud.issue_refresh_token(user);
  const auto second = cloud.issue_refresh_token(user);
  EXPECT_NE(first, second);
  EXPECT_EQ(cloud.refresh_token_user(first), user);
  cloud.revoke_refresh_token(first);
  EXPECT_FALSE(cloud.refresh_token_user(first).has_value());
  EXPECT_EQ(cloud.refresh_token_user(second), user);
  EXPECT_FALSE(cloud.refresh_token_user("made-up").has_value());
  // Shaped like an access token, it still never passes for one.
  EXPECT_FALSE(cloud.access_token_user(second).has_value());
}

TEST(SimAccounts, KeptInTheDataFolderWithoutClearPasswords) {
  testkit::TempFolder scratch;
  SimServer::Options options;
  options.data_dir = scratch.path() / "data";
  std::string user_id;
  {
    // The inner block destroys this server before the next one opens the folder, so what the
    // second instance knows was read from disk.
    SimServer first{options};
    user_id = first.add_account("13800000009", "kivo-pass-9", "甲").user_id;
    // A phone number identifies one account; adding it again throws and leaves the first account
    // as it was, as the checks on the second server show.
    EXPECT_THROW(first.add_account("13800000009", "other"), std::invalid_argument);
  }
  EXPECT_EQ(files::read_file(options.data_dir / "accounts.json").value_or("").find("kivo-pass-9"),
            std::string::npos);

  SimServer second{options};
  const auto account = second.account_by_phone("13800000009");
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(account->user_id, user_id);
  EXPECT_EQ(account->nickname, "甲");
  EXPECT_TRUE(second.check_password("13800000009", "kivo-pass-9").has_value());
  EXPECT_FALSE(second.check_password("13800000009", "kivo-pass-8").has_value());
  second.set_password(user_id, "new-pass");
  EXPECT_TRUE(second.check_password("13800000009", "new-pass").has_value());
  EXPECT_FALSE(second.check_password("13800000009", "kivo-pass-9").has_value());
}

TEST(SimAccounts, UnreadableAccountFileIsNotOverwritten) {
  testkit::TempFolder scratch;
  SimServer::Options options;
  options.data_dir = scratch.path();
  {
    // The block closes the stream, so the text is on disk before the server reads it.
    std::ofstream out{options.data_dir / "accounts.json"};
    out << "{not json";
  }
  // Startup fails instead of beginning with an empty account list, whose next save would replace
  // the damaged file.
  EXPECT_THROW(SimServer{options}, std::runtime_error);
  EXPECT_EQ(files::read_file(options.data_dir / "accounts.json").value_or(""), "{not json");
}

// An address that would open the server to other machines is refused by the constructor.
TEST(SimServer, ListensOnLoopbackOnly) {
  SimServer::Options options;
  options.host = "0.0.0.0";
  EXPECT_THROW(SimServer{options}, std::invalid_argument);
}

}  // namespace
}  // namespace kivo::sim
