/*
 * Keeps each user's credit entries and the recharge orders in memory, mirrored to one JSON file,
 * while the balances themselves stay in the server's accounts. Every balance change made here
 * passes through credit_locked, which updates the account and appends an entry with the resulting
 * balance. An order starts as pending, and read_order moves it on as it is polled, crediting the
 * amount when it turns paid. Public methods take the mutex; credit_locked, own_order and save
 * expect it to be held.
 */
#include "mirevale-sim/billing_book.hpp"

#include <algorithm>
#include <cstdio>
#include <ranges>
#include <stdexcept>

#include "mirevale-sim/billing_plans.hpp"
#include "support/files.hpp"
#include "support/ids.hpp"
#include "support/time.hpp"

namespace kivo::sim {
namespace {

// The values are listed in the order of CreditEntry's members, so the two must change together.
// The names match entry_json, which writes them.
CreditEntry entry_from(const json& value) {
  return {value.at("id").get<std::string>(),         value.at("kind").get<std::string>(),
          value.at("amount_fen").get<long long>(),   value.at("balance_after_fen").get<long long>(),
          value.at("created_at").get<std::string>(), value.at("meta")};
}

// status_reads and next_status are not written, so a restart forgets the polls counted and a
// status set for the next read.
json order_json(const Order& order) {
  return {{"id", order.id},
          {"user_id", order.user_id},
          {"order_no", order.order_no},
          {"plan", order.plan},
          {"amount", order.amount},
          {"status", order.status},
          {"created_at", order.created_at}};
}

Order order_from(const json& value) {
  Order order;
  order.id = value.at("id").get<std::string>();
  order.user_id = value.at("user_id").get<std::string>();
  order.order_no = value.at("order_no").get<std::string>();
  order.plan = value.at("plan").get<std::string>();
  order.amount = value.at("amount").get<long long>();
  order.status = value.at("status").get<std::string>();
  order.created_at = value.at("created_at").get<std::string>();
  return order;
}

// "KV", the day of the order and a running number: unique and short enough for a receipt.
std::string order_number(const std::string& created_at, long long sequence) {
  std::string digits;
  std::ranges::copy_if(created_at, std::back_inserter(digits),
                       [](char c) { return c >= '0' && c <= '9'; });
  // The modulo keeps the number at five digits: 42 gives "00042", and 100042 gives "00042" again
  // on a later round.
  char tail[16];
  std::snprintf(tail, sizeof tail, "%05lld", sequence % 100000);
  // Skips the first two digits, the century when the time starts with a four-digit year, and takes
  // the next six for year, month and day.
  return "KV" + digits.substr(2, 6) + tail;
}

}  // namespace

json entry_json(const CreditEntry& entry) {
  return {{"id", entry.id},
          {"kind", entry.kind},
          {"amount_fen", entry.amount_fen},
          {"balance_after_fen", entry.balance_after_fen},
          {"created_at", entry.created_at},
          {"meta", entry.meta}};
}

BillingBook::BillingBook(SimServer& server, std::filesystem::path file)
    : server_(server), file_(std::move(file)) {
  load();
}

void BillingBook::load() {
  const auto text = files::read_file(file_);
  // Without any text the book starts empty.
  if (!text)
    return;
  const auto parsed = parse_json_strict(*text);
  try {
    // Thrown inside the try so that text that is not JSON ends in the same error as a missing
    // member. The error leaves the constructor, so no half-loaded book remains.
    if (!parsed)
      throw std::runtime_error("not JSON");
    for (const auto& [user_id, list] : parsed->at("credits").items()) {
      for (const auto& entry : list)
        entries_[user_id].push_back(entry_from(entry));
    }
    for (const auto& order : parsed->at("orders"))
      orders_.push_back(order_from(order));
    next_order_number_ = parsed->at("next_order_number").get<long long>();
  } catch (const std::exception&) {
    throw std::runtime_error("unreadable billing file: " + file_.string());
  }
}

// Writes the whole book each time. The file mode 0600 lets only its owner read and write it.
void BillingBook::save() const {
  json credits = json::object();
  for (const auto& [user_id, list] : entries_) {
    json out = json::array();
    for (const auto& entry : list)
      out.push_back(entry_json(entry));
    credits[user_id] = std::move(out);
  }
  json orders = json::array();
  for (const auto& order : orders_)
    orders.push_back(order_json(order));
  const json book = {{"credits", std::move(credits)},
                     {"orders", std::move(orders)},
                     {"next_order_number", next_order_number_}};
  if (!files::write_file(file_, dump_json(book), 0600))
    throw std::runtime_error("cannot write " + file_.string());
}

// Returns nothing, and writes nothing, for an unknown user.
std::optional<CreditEntry> BillingBook::credit(const std::string& user_id, const std::string& kind,
                                               long long amount_fen, json meta) {
  std::lock_guard lock{mutex_};
  auto entry = credit_locked(user_id, kind, amount_fen, std::move(meta));
  if (entry)
    save();
  return entry;
}

// Does not save: the caller does so once its own changes are complete, as read_order does with the
// order's status. A negative amount is a charge.
std::optional<CreditEntry> BillingBook::credit_locked(const std::string& user_id,
                                                      const std::string& kind, long long amount_fen,
                                                      json meta) {
  auto account = server_.account(user_id);
  if (!account)
    return std::nullopt;
  account->balance += amount_fen;
  server_.update_account(*account);
  // The entry records the balance after the change: charging 120 to a balance of 300 gives
  // amount_fen -120 and balance_after_fen 180. A meta that is not an object is stored as an empty
  // one.
  CreditEntry entry{new_simple_id(),
                    kind,
                    amount_fen,
                    account->balance,
                    timefmt::now_seconds(),
                    meta.is_object() ? std::move(meta) : json::object()};
  entries_[user_id].push_back(entry);
  return entry;
}

// One lock covers the check and the deduction, so two charges through this book cannot spend the
// same credits. A charge equal to the balance is allowed and leaves zero.
BillingBook::Charge BillingBook::charge(const std::string& user_id, const std::string& kind,
                                        long long amount_fen, json meta) {
  std::lock_guard lock{mutex_};
  const auto account = server_.account(user_id);
  if (!account)
    return Charge::no_account;
  if (account->balance < amount_fen)
    return Charge::short_of_credits;
  credit_locked(user_id, kind, -amount_fen, std::move(meta));
  save();
  return Charge::charged;
}

std::vector<CreditEntry> BillingBook::entries(std::string_view user_id) const {
  std::lock_guard lock{mutex_};
  const auto it = entries_.find(user_id);
  if (it == entries_.end())
    return {};
  // Entries are appended as they happen, so reading backwards gives the newest first.
  return {it->second.rbegin(), it->second.rend()};
}

Order BillingBook::create_order(const std::string& user_id, const std::string& plan,
                                long long amount) {
  std::lock_guard lock{mutex_};
  Order order;
  order.id = new_simple_id();
  order.user_id = user_id;
  order.created_at = timefmt::now_seconds();
  // Uses the current number and moves on; the save below stores the next one, so a restart does
  // not hand out the same number again.
  order.order_no = order_number(order.created_at, next_order_number_++);
  order.plan = plan;
  order.amount = amount;
  order.status = "pending";
  orders_.push_back(order);
  save();
  return order;
}

std::vector<Order> BillingBook::orders(std::string_view user_id) const {
  std::lock_guard lock{mutex_};
  std::vector<Order> out;
  for (const auto& order : orders_ | std::views::reverse) {
    if (order.user_id == user_id)
      out.push_back(order);
  }
  return out;
}

// Id and owner must both match, so another user's order looks the same as an unknown one. The
// pointer leads into orders_ and is for use under the mutex only.
Order* BillingBook::own_order(std::string_view user_id, std::string_view order_id) {
  const auto it = std::ranges::find_if(orders_, [&](const Order& order) {
    return order.id == order_id && order.user_id == user_id;
  });
  return it == orders_.end() ? nullptr : &*it;
}

std::optional<Order> BillingBook::read_order(std::string_view user_id, std::string_view order_id,
                                             int reads_until_paid) {
  std::lock_guard lock{mutex_};
  Order* order = own_order(user_id, order_id);
  if (!order)
    return std::nullopt;
  if (order->status == "pending") {
    // Each read of a pending order counts as one poll. With reads_until_paid at 3 the first two
    // reads answer "pending" and the third "paid"; with 0 or 1 the first read already pays.
    ++order->status_reads;
    std::string next = order->status_reads >= reads_until_paid ? "paid" : "pending";
    // A status set through set_next_status overrides the count, and the exchange clears it so that
    // it applies to one read only.
    if (order->next_status)
      next = *std::exchange(order->next_status, std::nullopt);
    // Credits are given only on the step from pending to paid. Later reads skip the outer block,
    // so an order is credited once.
    if (next != order->status) {
      order->status = next;
      if (next == "paid") {
        const auto plan = recharge_plan(order->plan);
        json meta = {{"order_no", order->order_no}, {"plan", order->plan}};
        // A plan that is no longer known only loses the note; the credit uses the amount stored in
        // the order.
        if (plan)
          meta["note"] = std::string(plan->title) + "充值";
        // credit() would lock the mutex a second time, so the locked variant is used. The save
        // below then covers both the new status and the entry.
        credit_locked(order->user_id, "recharge", order->amount, std::move(meta));
      }
      save();
    }
  }
  return *order;
}

// Looks by id alone, whoever owns the order, and returns a copy.
std::optional<Order> BillingBook::find_order(std::string_view order_id) const {
  std::lock_guard lock{mutex_};
  const auto it =
      std::ranges::find_if(orders_, [&](const Order& order) { return order.id == order_id; });
  return it == orders_.end() ? std::nullopt : std::optional<Order>{*it};
}

bool BillingBook::set_next_status(std::string_view user_id, std::string_view order_id,
                                  std::string status) {
  std::lock_guard lock{mutex_};
  Order* order = own_order(user_id, order_id);
  if (!order)
    return false;
  // Only noted here; it takes effect at the next read_order while the order is pending. Nothing is
  // saved, as the file does not hold this field.
  order->next_status = std::move(status);
  return true;
}

}  // namespace kivo::sim
