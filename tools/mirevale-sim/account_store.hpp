#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mirevale-sim/sim_server.hpp"

namespace kivo::sim {

// The stand-in's accounts, kept in "accounts.json" of the data folder so a demo account survives
// restarts. Every change is written at once, through a temporary file and a rename.
class AccountStore {
 public:
  // Loads the file when it exists; a file that is not ours to read is an error, never overwritten.
  explicit AccountStore(std::filesystem::path file);

  // Throws std::invalid_argument when the phone is taken.
  const Account& add(std::string phone, std::string_view password, std::string nickname);
  std::optional<Account> find(std::string_view user_id) const;
  std::optional<Account> find_by_phone(std::string_view phone) const;
  // Throws std::invalid_argument for an unknown user id.
  void update(const Account& account);
  void set_password(std::string_view user_id, std::string_view password);
  std::optional<Account> check_password(std::string_view phone, std::string_view password) const;

 private:
  void save() const;
  const Account* by_phone(std::string_view phone) const;

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::map<std::string, Account, std::less<>> accounts_;  // by user id
};

}  // namespace kivo::sim
