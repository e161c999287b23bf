/*
 * Serves an account's recharge orders and credit history as HTTP routes over one shared
 * BillingBook. Handlers that act for an account first check the sign-in, then read or change the
 * book and turn the result into JSON. An order begins at the POST, moves on with each status read
 * or sync, and can be steered beforehand through the simulate route. Only the payment page works
 * without a sign-in; it finds the order by its id and changes nothing.
 */
#include <algorithm>
#include <charconv>
#include <memory>

#include "mirevale-sim/billing_book.hpp"
#include "mirevale-sim/billing_plans.hpp"
#include "mirevale-sim/body_fields.hpp"
#include "mirevale-sim/route_installers.hpp"

namespace kivo::sim {
namespace {

// A paid order is reported at its third status read, a few seconds of a page's polling.
constexpr int kReadsUntilPaid = 3;
constexpr long long kDefaultPerPage = 10;
constexpr long long kMaxPerPage = 50;

SimReply unauthorized() {
  return SimReply::error(401, "unauthorized", "登录已失效，请重新登录");
}

SimReply order_not_found() {
  return SimReply::error(404, "not_found", "订单不存在");
}

// The id alone is not enough: the server must still know the account. Handlers dereference
// request.user_id only after this has returned true.
bool signed_in(const SimServer& server, const SimRequest& request) {
  return request.user_id && server.account(*request.user_id);
}

json order_out(const Order& order) {
  return {{"id", order.id},         {"order_no", order.order_no}, {"plan", order.plan},
          {"amount", order.amount}, {"status", order.status},     {"created_at", order.created_at}};
}

// A positive whole number from the query, else the fallback.
long long query_number(std::string_view query, std::string_view name, long long fallback) {
  // Takes one pair per turn; the last pair has no '&' after it, which empties the query and ends
  // the loop. An unusable value does not end the search: "page=x&page=3" gives 3.
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos || pair.substr(0, eq) != name)
      continue;
    const auto text = pair.substr(eq + 1);
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses "12abc", where parsing stops after 12. Overflow shows in ec, and zero
    // and negatives are refused too, so with a positive fallback the callers can divide by the
    // result.
    if (ec == std::errc{} && end == text.data() + text.size() && value > 0)
      return value;
  }
  return fallback;
}

SimReply create_order(const SimServer& server, BillingBook& book, const SimRequest& request) {
  const auto body = request.json_body();
  const auto key = body ? text_field(*body, "plan") : std::nullopt;
  // A missing body, a plan that is no string and an unknown key all end as an empty plan, so one
  // 400 answer covers them.
  const auto plan = key ? recharge_plan(*key) : std::nullopt;
  if (!plan)
    return SimReply::error(400, "invalid_plan", "充值档位无效");
  // The amount comes from the plan table, so a request cannot name its own price.
  const Order order = book.create_order(*request.user_id, std::string(plan->key), plan->amount_fen);
  // The payment service's page opens in the system browser, which has no token: the unguessable
  // order id in its address is what names the order there.
  const std::string pay_url = server.api_base() + "/billing/pay/" + order.id;
  return SimReply::json_reply(200,
                              {{"order", order_out(order)}, {"charge", {{"pay_url", pay_url}}}});
}

std::string yuan(long long fen) {
  // Adding 100 keeps the leading zero of the cents: 12905 fen gives 105, cut to "05", and so
  // "129.05". Expects an amount that is not negative.
  const std::string cents = std::to_string(100 + fen % 100).substr(1);
  return std::to_string(fen / 100) + "." + cents;
}

SimReply payment_page(const BillingBook& book, const SimRequest& request) {
  // Uses find_order and not read_order, so opening the page does not count as a look at the
  // payment.
  const auto order = book.find_order(request.params[0]);
  if (!order)
    return order_not_found();
  SimReply reply;
  reply.content_type = "text/html; charset=utf-8";
  reply.body =
      "<!doctype html><html lang=\"zh-CN\"><meta charset=\"utf-8\"><title>模拟收银台</title>"
      "<body style=\"font-family:sans-serif;max-width:28rem;margin:3rem auto\">"
      "<h1>模拟收银台</h1><p>订单号 " +
      order->order_no + "</p><p>应付 ¥" + yuan(order->amount) +
      "</p><p>这是本地替身的支付页，无需操作：订单会在几秒后自动标记为已支付。</p></body></html>";
  return reply;
}

SimReply transactions(BillingBook& book, const SimRequest& request) {
  const auto entries = book.entries(*request.user_id);
  const long long per = std::min(query_number(request.query, "per", kDefaultPerPage), kMaxPerPage);
  const long long total = static_cast<long long>(entries.size());
  // Rounds up: 21 entries at 10 per page give (21 + 9) / 10 = 3 pages. An empty history still has
  // one page, which keeps the page number at 1.
  const long long pages_total = std::max<long long>(1, (total + per - 1) / per);
  // A page past the end becomes the last one, and the reply names the page really used. Limiting
  // it here also keeps the products below small, however large the number asked for.
  const long long page = std::min(query_number(request.query, "page", 1), pages_total);
  json items = json::array();
  // With 21 entries, page 3 runs from index 20 up to min(21, 30) = 21 and gives one item.
  for (long long i = (page - 1) * per; i < std::min(total, page * per); ++i)
    items.push_back(entry_json(entries[static_cast<std::size_t>(i)]));
  return SimReply::json_reply(200, {{"items", std::move(items)},
                                    {"page", page},
                                    {"per", per},
                                    {"total", total},
                                    {"pages_total", pages_total}});
}

}  // namespace

// Each handler that uses the book holds a shared pointer to it, so it lives as long as they do;
// the server is held by reference only and must outlive them.
void install_billing_routes(SimServer& server, std::shared_ptr<BillingBook> book) {
  server.route("GET", "/billing/orders", [&server, book](const SimRequest& request) {
    if (!signed_in(server, request))
      return unauthorized();
    json out = json::array();
    for (const auto& order : book->orders(*request.user_id))
      out.push_back(order_out(order));
    return SimReply::json_reply(200, out);
  });
  server.route("POST", "/billing/orders", [&server, book](const SimRequest& request) {
    if (!signed_in(server, request))
      return unauthorized();
    return create_order(server, *book, request);
  });
  server.route("GET", "/billing/orders/([0-9a-f]+)", [&server, book](const SimRequest& request) {
    if (!signed_in(server, request))
      return unauthorized();
    // This GET changes state, since each read of a pending order brings it nearer to paid. Another
    // account's order gives the same 404 as an unknown id.
    const auto order = book->read_order(*request.user_id, request.params[0], kReadsUntilPaid);
    return order ? SimReply::json_reply(200, order_out(*order)) : order_not_found();
  });
  server.route("POST", "/billing/sync", [&server, book](const SimRequest& request) {
    if (!signed_in(server, request))
      return unauthorized();
    // Fetching the payment results counts as one more look at every pending order.
    int paid = 0;
    // Walks the copy that orders() returned, so read_order may change the book meanwhile. Orders
    // already settled in that copy are skipped and not counted again in "synced".
    for (const auto& order : book->orders(*request.user_id)) {
      if (order.status != "pending")
        continue;
      const auto read = book->read_order(*request.user_id, order.id, kReadsUntilPaid);
      if (read && read->status == "paid")
        ++paid;
    }
    return SimReply::json_reply(200, {{"synced", paid}});
  });
  server.route("GET", "/billing/transactions", [&server, book](const SimRequest& request) {
    if (!signed_in(server, request))
      return unauthorized();
    return transactions(*book, request);
  });
  server.route("GET", "/billing/pay/([0-9a-f]+)",
               [book](const SimRequest& request) { return payment_page(*book, request); });
  // For tests and demos: how an order ends at its next status read ("paid", "failed", "expired").
  server.route(
      "POST", "/billing/orders/([0-9a-f]+)/simulate", [&server, book](const SimRequest& request) {
        if (!signed_in(server, request))
          return unauthorized();
        const auto body = request.json_body();
        const auto outcome = body ? text_field(*body, "outcome") : std::nullopt;
        if (!outcome || (*outcome != "paid" && *outcome != "failed" && *outcome != "expired"))
          return SimReply::error(400, "invalid_request", "模拟结果无效");
        // Only stores the outcome; the order itself changes at its next read, by the status route
        // or a sync.
        if (!book->set_next_status(*request.user_id, request.params[0], *outcome))
          return order_not_found();
        return SimReply::json_reply(200, {{"id", request.params[0]}, {"outcome", *outcome}});
      });
}

}  // namespace kivo::sim
