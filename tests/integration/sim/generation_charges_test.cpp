/*
 * Checks what image and video generation takes from an account's credits, and when credits come
 * back. A test gives one Payer a known balance, submits work through it, and compares the balance
 * and the credit history with the sum worked out by hand. Videos are charged on submission and
 * finish later, so a failure and its refund only show once the task is read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mirevale-sim/sim_server.hpp"
#include "support/http_client.hpp"

namespace kivo::sim {
namespace {

struct Answer {
  long status = 0;
  json body;
};

// A signed-in account with the given credits.
struct Payer {
  SimServer& cloud;
  std::string token;

  // Takes the request by value so that the token can be set on a copy. post, get, balance and
  // history all pass through here.
  Answer send(http::Request request) const {
    request.bearer = token;
    const auto response = http::send(request);
    EXPECT_TRUE(response.has_value());
    if (!response)
      return {};
    return {response->status, parse_json(response->body).value_or(json{})};
  }
  Answer post(const std::string& path, const json& body) const {
    return send(http::Request::post_json(cloud.api_base() + path, body));
  }
  Answer get(const std::string& path) const {
    return send(http::Request::get(cloud.api_base() + path));
  }
  long long balance() const { return get("/billing/entitlement").body.value("balance_fen", -1LL); }
  // The credit history, newest first, as "kind amount" texts.
  std::vector<std::string> history() const {
    // Kind and signed amount are joined into one text, so a whole history can be compared in one
    // check. One page of 10 entries is read, which covers the few that these tests make.
    std::vector<std::string> lines;
    const Answer page = get("/billing/transactions?page=1&per=10");
    for (const json& entry : page.body["items"])
      lines.push_back(entry["kind"].get<std::string>() + " " +
                      std::to_string(entry["amount_fen"].get<long long>()));
    return lines;
  }
};

Payer with_credits(SimServer& cloud, long long credits) {
  // A copy of the account: the new balance has no effect on the server until update_account stores
  // it.
  Account account = cloud.add_account("13900007070", "secret-1");
  account.balance = credits;
  cloud.update_account(account);
  return {cloud, cloud.issue_access_token(account.user_id, std::chrono::minutes{5})};
}

json image_body() {
  return {{"prompt", "海边的灯塔"}, {"aspect_ratio", "1:1"}, {"reference_images", json::array()}};
}

// The request id names the submission, so sending the same id twice means a retry. The defaults
// describe a video that is accepted at 150 credits.
json video_body(const std::string& request_id, const std::string& prompt = "海边的灯塔",
                const std::string& resolution = "720p") {
  return {{"client_request_id", request_id},
          {"prompt", prompt},
          {"reference_images", json::array()},
          {"resolution", resolution}};
}

TEST(SimGenerationCharges, AnImageCostsItsPriceUntilTheBalanceIsShort) {
  SimServer cloud;
  const Payer payer = with_credits(cloud, 25);
  // Both kinds of image cost 10, so 25 credits pay for two and leave 5, too few for a third.
  for (const std::string mode : {"generate", "generate-character"}) {
    const auto made = payer.post("/images/" + mode, image_body());
    EXPECT_EQ(made.status, 200) << mode;
  }
  EXPECT_EQ(payer.balance(), 5);
  const auto refused = payer.post("/images/generate", image_body());
  EXPECT_EQ(refused.status, 402);
  EXPECT_EQ(refused.body["code"], "insufficient_balance");
  EXPECT_EQ(refused.body["message"], "积分余额不足，请充值后使用");
  EXPECT_EQ(payer.balance(), 5) << "a refusal takes nothing";
  // Newest first, with a kind of its own for character images. The refused request leaves no
  // entry.
  EXPECT_EQ(payer.history(),
            (std::vector<std::string>{"character_image_charge -10", "image_charge -10"}));
}

TEST(SimGenerationCharges, AVideoSegmentIsPaidOnceAtItsResolutionAndRefundedWhenItFails) {
  SimServer cloud;
  const Payer payer = with_credits(cloud, 400);
  const auto first = payer.post("/videos/generate", video_body("r-1"));
  ASSERT_EQ(first.status, 200);
  // The retry gets the first task's id and is not charged again: 400 - 150 leaves 250, where a
  // second charge would leave 100.
  EXPECT_EQ(payer.post("/videos/generate", video_body("r-1")).body["id"], first.body["id"])
      << "a retried submission is the same task";
  EXPECT_EQ(payer.balance(), 250);

  // The price depends on the resolution: 250 credits would pay for another 720p segment but not
  // for this one. An unknown resolution is refused as a bad request instead.
  EXPECT_EQ(payer.post("/videos/generate", video_body("r-2", "海边的灯塔", "1080p")).status, 402);
  EXPECT_EQ(payer.post("/videos/generate", video_body("r-3", "海边的灯塔", "8K")).status, 400);

  // This prompt is accepted and charged first, 250 - 150 = 100, and is turned down only while the
  // task runs.
  const auto refused = payer.post("/videos/generate", video_body("r-4", "血腥的打斗"));
  ASSERT_EQ(refused.status, 200);
  EXPECT_EQ(payer.balance(), 100);
  std::string status;
  // Each read may move the task on, so it is polled up to four times until it has failed.
  for (int i = 0; i < 4 && status != "failed"; ++i)
    status = payer.get("/videos/task/" + refused.body["id"].get<std::string>()).body["status"];
  ASSERT_EQ(status, "failed");
  // One more read after the failure must not refund again: 100 + 150 is 250, and a second refund
  // would make it 400.
  payer.get("/videos/task/" + refused.body["id"].get<std::string>());
  EXPECT_EQ(payer.balance(), 250) << "paid back once";
  EXPECT_EQ(payer.history(),
            (std::vector<std::string>{"refund 150", "video_charge -150", "video_charge -150"}));
}

}  // namespace
}  // namespace kivo::sim
