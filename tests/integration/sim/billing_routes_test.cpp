/*
 * Buys plans from a simulated cloud over HTTP and checks orders, balances and the credit history
 * it reports. Each test starts its own SimServer, signs accounts in with tokens issued by it
 * directly, and sends requests through Buyer, which adds the token and parses the answer. Reading
 * an order is not passive: each look moves a pending order towards payment, so the number and
 * order of the reads decide what a test sees. Balances and history are then read back through
 * other routes to show that both tell the same story.
 */
#include <gtest/gtest.h>

#include <string>

#include "mirevale-sim/sim_server.hpp"
#include "support/http_client.hpp"
#include "testkit/temp_folder.hpp"

namespace kivo::sim {
namespace {

// Keeps the raw text beside the parsed body because the payment page is searched as text. A body
// that does not parse leaves a null JSON value here.
struct Answer {
  long status = 0;
  json body;
  std::string text;
};

Answer exchange(http::Request request, std::optional<std::string> bearer) {
  request.bearer = std::move(bearer);
  const auto response = http::send(request);
  // This helper returns a value, so a fatal ASSERT cannot be used. The expectation records the
  // failure, and the empty Answer with status 0 then fails the caller's status check.
  EXPECT_TRUE(response.has_value());
  if (!response)
    return {};
  return {response->status, parse_json(response->body).value_or(json{}), response->body};
}

// Holds the server by reference, so the server must outlive it. A Buyer without a token stands for
// a caller who is not signed in.
struct Buyer {
  SimServer& cloud;
  std::optional<std::string> token;

  Answer get(const std::string& path) const {
    return exchange(http::Request::get(cloud.api_base() + path), token);
  }
  Answer post(const std::string& path, const json& body = json::object()) const {
    return exchange(http::Request::post_json(cloud.api_base() + path, body), token);
  }
  // Returns only the new order's id. The status is not checked here, so tests that care about a
  // refusal call post themselves.
  std::string order(const std::string& plan) const {
    return post("/billing/orders", {{"plan", plan}}).body["order"].value("id", "");
  }
  // The fallback of -1 keeps a missing field apart from a true balance of 0.
  long long balance() const { return get("/billing/entitlement").body.value("balance_fen", -1LL); }
};

Buyer signed_in(SimServer& cloud, const std::string& phone) {
  const auto& account = cloud.add_account(phone, "secret-1");
  return {cloud, cloud.issue_access_token(account.user_id, std::chrono::minutes{5})};
}

TEST(SimBillingRoutes, AnOrderIsPaidAtItsThirdReadAndBooksItsCreditsOnce) {
  SimServer cloud;
  const Buyer buyer = signed_in(cloud, "13900004040");
  const auto created = buyer.post("/billing/orders", {{"plan", "quarterly"}});
  ASSERT_EQ(created.status, 200);
  const json order = created.body["order"];
  EXPECT_EQ(order["amount"], 24900);
  EXPECT_EQ(order["status"], "pending");
  EXPECT_TRUE(order["order_no"].get<std::string>().starts_with("KV"));
  const std::string id = order["id"];
  EXPECT_EQ(created.body["charge"]["pay_url"], cloud.api_base() + "/billing/pay/" + id);

  // The first two reads leave the order pending, the third pays it, and the fourth shows that it
  // stays paid.
  const std::string statuses[] = {"pending", "pending", "paid", "paid"};
  for (const auto& expected : statuses)
    EXPECT_EQ(buyer.get("/billing/orders/" + id).body["status"], expected);
  // One booking of 24900, although the order was read once more after it was paid. A second
  // booking would give 49800.
  EXPECT_EQ(buyer.balance(), 24900);
  EXPECT_EQ(buyer.get("/auth/me").body["entitlement"]["balance_fen"], 24900);

  const auto history = buyer.get("/billing/transactions?page=1&per=10");
  ASSERT_EQ(history.body["items"].size(), 1u);
  const json entry = history.body["items"][0];
  EXPECT_EQ(entry["kind"], "recharge");
  EXPECT_EQ(entry["amount_fen"], 24900);
  EXPECT_EQ(entry["balance_after_fen"], 24900);
  EXPECT_EQ(entry["meta"]["note"], "季度档充值");
  EXPECT_EQ(entry["meta"]["order_no"], order["order_no"]);

  // The payment page is fetched without a token. Its price is in yuan, so 24900 fen must show as
  // ¥249.00.
  const auto page = exchange(http::Request::get(created.body["charge"]["pay_url"]), std::nullopt);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.text.find(order["order_no"].get<std::string>()), std::string::npos);
  EXPECT_NE(page.text.find("¥249.00"), std::string::npos);
}

TEST(SimBillingRoutes, FailedAndExpiredOrdersOnRequestBookNothing) {
  SimServer cloud;
  const Buyer buyer = signed_in(cloud, "13900004141");
  const auto failed = buyer.order("monthly");
  const auto expired = buyer.order("yearly");
  EXPECT_EQ(buyer.post("/billing/orders/" + failed + "/simulate", {{"outcome", "failed"}}).status,
            200);
  EXPECT_EQ(buyer.post("/billing/orders/" + expired + "/simulate", {{"outcome", "expired"}}).status,
            200);
  EXPECT_EQ(buyer.get("/billing/orders/" + failed).body["status"], "failed");
  EXPECT_EQ(buyer.get("/billing/orders/" + expired).body["status"], "expired");
  // Three further reads would be enough to pay a pending order, so this shows that a failed one no
  // longer moves.
  for (int read = 0; read < 3; ++read)
    EXPECT_EQ(buyer.get("/billing/orders/" + failed).body["status"], "failed");

  const auto listed = buyer.get("/billing/orders");
  ASSERT_EQ(listed.body.size(), 2u);
  // The list runs newest first: the expired order was made second and comes first.
  EXPECT_EQ(listed.body[0]["id"], expired);
  EXPECT_EQ(listed.body[1]["id"], failed);
  EXPECT_EQ(buyer.balance(), 0);
  EXPECT_EQ(buyer.get("/billing/transactions").body["items"], json::array());
}

// A sync counts as one look at a pending order, just like a read. The buyer's order gets sync,
// read, sync, and its third look pays it.
TEST(SimBillingRoutes, SyncLooksAtEveryPendingOrderOfTheAccountOnce) {
  SimServer cloud;
  const Buyer buyer = signed_in(cloud, "13900004242");
  const Buyer other = signed_in(cloud, "13900004343");
  const auto mine = buyer.order("monthly");
  const auto theirs = other.order("monthly");
  EXPECT_EQ(buyer.post("/billing/sync").body["synced"], 0);
  EXPECT_EQ(buyer.get("/billing/orders/" + mine).body["status"], "pending");
  // The count covers orders settled by this sync, not orders looked at: the first sync looked at
  // one too and answered 0.
  EXPECT_EQ(buyer.post("/billing/sync").body["synced"], 1);
  EXPECT_EQ(buyer.balance(), 12900);
  EXPECT_EQ(other.balance(), 0);
  // This is the first look at the other account's order. Had the buyer's two syncs touched it as
  // well, this would be its third look and it would be paid.
  EXPECT_EQ(other.get("/billing/orders/" + theirs).body["status"], "pending");
}

TEST(SimBillingRoutes, PagesTheCreditHistoryNewestFirst) {
  SimServer cloud;
  const Buyer buyer = signed_in(cloud, "13900004444");
  // Twelve paid orders of 12900 each leave entry n with a balance of n * 12900, so a balance
  // identifies the entry. The order is read after its outcome is set, so that it is settled before
  // the next one is made.
  for (int i = 0; i < 12; ++i) {
    const auto id = buyer.order("monthly");
    buyer.post("/billing/orders/" + id + "/simulate", {{"outcome", "paid"}});
    buyer.get("/billing/orders/" + id);
  }
  struct Case {
    std::string query;
    long long page, pages_total;
    std::size_t items;
    long long newest_balance;
  };
  // With 5 to a page, page 2 skips entries 12 to 8 and starts at entry 7, hence 7 * 12900. Page 9
  // is answered with the last page, 2. An empty query and values below 1 both give page 1 with 10
  // entries.
  const Case cases[] = {
      {"page=1&per=10", 1, 2, 10, 12 * 12900},
      {"page=2&per=10", 2, 2, 2, 2 * 12900},
      {"page=9&per=10", 2, 2, 2, 2 * 12900},
      {"page=2&per=5", 2, 3, 5, 7 * 12900},
      {"", 1, 2, 10, 12 * 12900},
      {"page=0&per=-3", 1, 2, 10, 12 * 12900},
      {"page=1&per=500", 1, 1, 12, 12 * 12900},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto answer = buyer.get("/billing/transactions?" + c.query);
    EXPECT_EQ(answer.body["page"], c.page);
    EXPECT_EQ(answer.body["pages_total"], c.pages_total);
    EXPECT_EQ(answer.body["total"], 12);
    // Fatal, because the next check reads the first item.
    ASSERT_EQ(answer.body["items"].size(), c.items);
    EXPECT_EQ(answer.body["items"][0]["balance_after_fen"], c.newest_balance);
  }
}

TEST(SimBillingRoutes, RefusesStrangersUnknownPlansAndOtherAccountsOrders) {
  SimServer cloud;
  const Buyer buyer = signed_in(cloud, "13900004545");
  const Buyer other = signed_in(cloud, "13900004646");
  const Buyer stranger{cloud, std::nullopt};
  const auto id = buyer.order("monthly");

  EXPECT_EQ(stranger.get("/billing/orders").status, 401);
  EXPECT_EQ(stranger.post("/billing/orders", {{"plan", "monthly"}}).status, 401);
  EXPECT_EQ(stranger.get("/billing/orders/" + id).status, 401);
  EXPECT_EQ(stranger.post("/billing/sync").status, 401);
  EXPECT_EQ(stranger.get("/billing/transactions").status, 401);

  // An unknown plan, a plan of the wrong type, a body that is no object and an empty object all
  // get the same code.
  for (const json& body :
       {json{{"plan", "weekly"}}, json{{"plan", 1}}, json::array(), json::object()}) {
    SCOPED_TRACE(body.dump());
    const auto refused = buyer.post("/billing/orders", body);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body["code"], "invalid_plan");
  }
  EXPECT_EQ(other.get("/billing/orders/" + id).status, 404);
  EXPECT_EQ(other.post("/billing/orders/" + id + "/simulate", {{"outcome", "paid"}}).status, 404);
  // The owner does reach the order, so the unknown outcome is answered with 400, where the other
  // account got 404 for the same id.
  EXPECT_EQ(buyer.post("/billing/orders/" + id + "/simulate", {{"outcome", "refunded"}}).status,
            400);
  EXPECT_EQ(other.get("/billing/orders").body, json::array());
  EXPECT_EQ(
      exchange(http::Request::get(cloud.api_base() + "/billing/pay/abc123"), std::nullopt).status,
      404);
}

TEST(SimBillingRoutes, OrdersAndHistorySurviveARestart) {
  // Declared before both servers, so the folder is still there when the second one opens it.
  const testkit::TempFolder folder;
  std::string id;
  {
    SimServer cloud{{.data_dir = folder.path()}};
    const Buyer buyer = signed_in(cloud, "13900004747");
    id = buyer.order("yearly");
    buyer.post("/billing/orders/" + id + "/simulate", {{"outcome", "paid"}});
    buyer.get("/billing/orders/" + id);
  }
  // The inner block has ended the first server by now, so what this one knows about the account
  // can only come from the folder.
  SimServer cloud{{.data_dir = folder.path()}};
  const auto account = cloud.account_by_phone("13900004747");
  ASSERT_TRUE(account);
  // The account is found again by its phone and gets a new token from the new server.
  const Buyer buyer{cloud, cloud.issue_access_token(account->user_id, std::chrono::minutes{5})};
  EXPECT_EQ(buyer.balance(), 89900);
  EXPECT_EQ(buyer.get("/billing/orders").body[0]["status"], "paid");
  EXPECT_EQ(buyer.get("/billing/transactions").body["items"][0]["kind"], "recharge");
  // A further order continues the numbering instead of repeating a receipt number.
  const auto next = buyer.post("/billing/orders", {{"plan", "monthly"}}).body["order"];
  // With the newest order first, index 1 is the yearly order from before the restart.
  EXPECT_NE(next["order_no"], buyer.get("/billing/orders").body[1]["order_no"]);
}

}  // namespace
}  // namespace kivo::sim
