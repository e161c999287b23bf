#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirevale-sim/sim_server.hpp"
#include "support/json.hpp"

namespace kivo::sim {

// One change of an account's credits, as the credit history lists it.
struct CreditEntry {
  std::string id;
  std::string kind;  // "register_gift", "recharge", …
  long long amount_fen = 0;
  long long balance_after_fen = 0;
  std::string created_at;
  json meta = json::object();
};

// The entry as the history file keeps it and the credit history lists it.
json entry_json(const CreditEntry& entry);

struct Order {
  std::string id;
  std::string user_id;
  std::string order_no;
  std::string plan;
  long long amount = 0;  // fen, the price paid and the credits it brings
  std::string status;    // "pending", "paid", "failed", "expired"
  std::string created_at;
  int status_reads = 0;
  // Set by a test: the status the order takes at its next read.
  std::optional<std::string> next_status;
};

// The stand-in's accounts' credit histories and recharge orders, kept in "billing.json" of the
// data folder beside the accounts, so a demo's history survives restarts with its balance.
class BillingBook {
 public:
  BillingBook(SimServer& server, std::filesystem::path file);

  // Adds the amount to the account's balance and records it; none for an unknown account.
  std::optional<CreditEntry> credit(const std::string& user_id, const std::string& kind,
                                    long long amount_fen, json meta = json::object());
  enum class Charge { charged, short_of_credits, no_account };
  // Takes the amount from the balance and records it as a negative entry; nothing is taken when
  // the balance is below the amount.
  Charge charge(const std::string& user_id, const std::string& kind, long long amount_fen,
                json meta = json::object());
  // Newest first.
  std::vector<CreditEntry> entries(std::string_view user_id) const;

  Order create_order(const std::string& user_id, const std::string& plan, long long amount);
  // Newest first.
  std::vector<Order> orders(std::string_view user_id) const;
  // The order after one more look at its payment: a pending order is paid (and its credits
  // booked) at the read that reaches `reads_until_paid`. None for another account's order.
  std::optional<Order> read_order(std::string_view user_id, std::string_view order_id,
                                  int reads_until_paid);
  // An order of any account, for the payment page.
  std::optional<Order> find_order(std::string_view order_id) const;
  // False when the account has no such order.
  bool set_next_status(std::string_view user_id, std::string_view order_id, std::string status);

 private:
  std::optional<CreditEntry> credit_locked(const std::string& user_id, const std::string& kind,
                                           long long amount_fen, json meta);
  Order* own_order(std::string_view user_id, std::string_view order_id);
  void load();
  void save() const;

  SimServer& server_;
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<CreditEntry>, std::less<>> entries_;  // by user, oldest first
  std::vector<Order> orders_;                                             // oldest first
  long long next_order_number_ = 1;
};

}  // namespace kivo::sim
