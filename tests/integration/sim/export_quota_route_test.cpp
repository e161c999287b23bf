/*
 * Checks that exports are counted per account and cost nothing, and that a body which cannot be
 * counted leaves the count alone. consume reports one export and counted reads the tally back,
 * both through exchange, which sends the request and parses the answer. The tally lives in the
 * server, so each test starts a new one and signs its accounts in there.
 */
#include <gtest/gtest.h>

#include <string>

#include "mirevale-sim/sim_server.hpp"
#include "support/http_client.hpp"

namespace kivo::sim {
namespace {

struct Answer {
  long status = 0;
  json body;
};

// A failed transfer is recorded as a test failure and yields status 0 with a null body, so the
// checks that follow fail too.
Answer exchange(http::Request request, std::optional<std::string> bearer) {
  request.bearer = std::move(bearer);
  const auto response = http::send(request);
  EXPECT_TRUE(response.has_value());
  return response ? Answer{response->status, parse_json(response->body).value_or(json{})}
                  : Answer{};
}

// Passing nullopt as the bearer sends the request without a login, which the refusal test relies
// on.
Answer consume(SimServer& cloud, const json& body, std::optional<std::string> bearer) {
  return exchange(
      http::Request::post_json(cloud.api_base() + "/billing/export-quota/consume", body),
      std::move(bearer));
}

Answer counted(SimServer& cloud, std::optional<std::string> bearer) {
  return exchange(http::Request::get(cloud.api_base() + "/billing/export-quota"),
                  std::move(bearer));
}

std::string signed_in(SimServer& cloud, const std::string& phone) {
  const auto& account = cloud.add_account(phone, "secret-1");
  return cloud.issue_access_token(account.user_id, std::chrono::minutes{5});
}

TEST(SimExportQuota, CountsEachExportFreeOfChargePerAccount) {
  SimServer cloud;
  const auto token = signed_in(cloud, "13900003030");
  const auto other = signed_in(cloud, "13900003131");

  const auto zip = consume(cloud, {{"project_id", "p-1"}, {"template", "zip"}}, token);
  EXPECT_EQ(zip.status, 200);
  // The whole object is compared, so an extra field would fail as well. The null limit means that
  // no upper bound is reported.
  EXPECT_EQ(zip.body, json({{"charged_fen", 0}, {"used", 1}, {"limit", nullptr}}));
  const json strip = {{"project_id", "p-1"}, {"template", "comic-strip"}, {"mode", "staircase"}};
  // The zip export was the first, so this is number 2. The same body from the other account starts
  // at 1, which shows that the tallies are separate.
  EXPECT_EQ(consume(cloud, strip, token).body.value("used", 0), 2);
  EXPECT_EQ(consume(cloud, strip, other).body.value("used", 0), 1);

  const auto list = counted(cloud, token);
  EXPECT_EQ(list.status, 200);
  // Exports are listed in the order they were reported, and "mode" appears only where it was sent.
  // The other account's export is not among them.
  EXPECT_EQ(list.body.at("exports"), json::parse(R"([
    {"project_id": "p-1", "template": "zip"},
    {"project_id": "p-1", "template": "comic-strip", "mode": "staircase"}])"));
}

TEST(SimExportQuota, RefusesStrangersAndBodiesItCannotCount) {
  SimServer cloud;
  const auto token = signed_in(cloud, "13900003232");
  EXPECT_EQ(consume(cloud, {{"project_id", "p-1"}, {"template", "zip"}}, std::nullopt).status, 401);
  EXPECT_EQ(counted(cloud, std::nullopt).status, 401);

  // In turn: no object, no project, an empty project, an unknown template, a comic strip without
  // its mode, one with an unknown mode, and a project id that is a number.
  const json refused[] = {
      json::array(),
      {{"template", "zip"}},
      {{"project_id", ""}, {"template", "zip"}},
      {{"project_id", "p-1"}, {"template", "pdf"}},
      {{"project_id", "p-1"}, {"template", "comic-strip"}},
      {{"project_id", "p-1"}, {"template", "comic-strip"}, {"mode", "grid"}},
      {{"project_id", 7}, {"template", "zip"}},
  };
  for (const auto& body : refused) {
    SCOPED_TRACE(body.dump());
    const auto answer = consume(cloud, body, token);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body.value("code", ""), "invalid_request");
  }
  // The fallback of -1 keeps a missing field from passing as the expected 0. A refused body that
  // was counted anyway would show here.
  EXPECT_EQ(counted(cloud, token).body.value("used", -1), 0);
}

}  // namespace
}  // namespace kivo::sim
