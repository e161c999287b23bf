/*
 * Keeps the accounts in a map by user id that mirrors one JSON file, with each password held only
 * as a salted PBKDF2 hash. The constructor fills the map from the file. After that, each change
 * edits the map under the mutex and rewrites the whole file before the lock is released. The
 * private helpers by_phone and save take no lock themselves and rely on their callers to hold it.
 */
#include "mirevale-sim/account_store.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fstream>
#include <stdexcept>

#include "support/base64.hpp"
#include "support/files.hpp"
#include "support/ids.hpp"
#include "support/json.hpp"

namespace kivo::sim {
namespace {

constexpr int kPbkdf2Iterations = 20'000;
constexpr std::string_view kHashScheme = "pbkdf2_sha256";

// Gives 32 raw bytes, which may include zeros, so callers encode them before storing.
// hash_password and password_matches both go through here and so agree on algorithm and length.
std::string pbkdf2(std::string_view password, std::string_view salt, int iterations) {
  std::string out(32, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(out.size()),
                        reinterpret_cast<unsigned char*>(out.data())) != 1) {
    throw std::runtime_error("password hashing failed");
  }
  return out;
}

// "pbkdf2_sha256$ITERATIONS$SALT$HASH", salt and hash in base64url.
std::string hash_password(std::string_view password) {
  std::string salt(16, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), 16) != 1) {
    throw std::runtime_error("no random bytes");
  }
  // The iteration count travels with each hash, so a change to kPbkdf2Iterations affects new
  // hashes only and older ones still check with their own count. The base64url alphabet has no
  // '$', so the separators stay unambiguous.
  return std::string{kHashScheme} + "$" + std::to_string(kPbkdf2Iterations) + "$" +
         base64::encode_url_nopad(salt) + "$" +
         base64::encode_url_nopad(pbkdf2(password, salt, kPbkdf2Iterations));
}

// A stored value that does not parse counts as no match and does not throw; only a failure inside
// pbkdf2 does.
bool password_matches(std::string_view stored, std::string_view password) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const auto end = stored.find('$', start);
    // On the last field end is npos, so the length is huge and substr clamps it to the rest. "a$b"
    // gives "a" and "b".
    fields.push_back(stored.substr(start, end - start));
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  if (fields.size() != 4 || fields[0] != kHashScheme) {
    return false;
  }
  int iterations = 0;
  try {
    // std::stoi throws both for text without digits and for a number too large for int; either one
    // means no match.
    iterations = std::stoi(std::string{fields[1]});
  } catch (const std::exception&) {
    return false;
  }
  const auto salt = base64::decode_url_nopad(fields[2]);
  const auto expected = base64::decode_url_nopad(fields[3]);
  if (iterations <= 0 || !salt || !expected) {
    return false;
  }
  const auto actual = pbkdf2(password, *salt, iterations);
  // The sizes are compared first because CRYPTO_memcmp reads the same length from both sides. Its
  // running time does not depend on where the bytes differ.
  return actual.size() == expected->size() &&
         CRYPTO_memcmp(actual.data(), expected->data(), actual.size()) == 0;
}

json to_json(const Account& account) {
  return {{"user_id", account.user_id},
          {"phone", account.phone},
          {"password_hash", account.password_hash},
          {"nickname", account.nickname},
          {"balance", account.balance}};
}

// A missing member or a wrong type throws a json exception, which the constructor turns into its
// "unreadable account file" error.
Account from_json(const json& value) {
  Account account;
  account.user_id = value.at("user_id").get<std::string>();
  account.phone = value.at("phone").get<std::string>();
  account.password_hash = value.at("password_hash").get<std::string>();
  account.nickname = value.at("nickname").get<std::string>();
  account.balance = value.at("balance").get<long long>();
  return account;
}

}  // namespace

AccountStore::AccountStore(std::filesystem::path file) : file_(std::move(file)) {
  // Without any text the store starts empty, and the file is first written by the first change.
  const auto text = files::read_file(file_);
  if (!text) {
    return;
  }
  const auto parsed = parse_json_strict(*text);
  if (!parsed || !parsed->is_object() || !parsed->contains("accounts") ||
      !parsed->at("accounts").is_array()) {
    throw std::runtime_error("unreadable account file: " + file_.string());
  }
  try {
    for (const auto& entry : parsed->at("accounts")) {
      auto account = from_json(entry);
      // The key is copied from user_id before the account is moved, since a pair builds its first
      // member first. Of two entries with the same id, emplace keeps the earlier one.
      accounts_.emplace(account.user_id, std::move(account));
    }
  } catch (const json::exception&) {
    throw std::runtime_error("unreadable account file: " + file_.string());
  }
}

// Scans all accounts, as the map is ordered by id and not by phone. The caller must hold the mutex
// for the call and while it uses the pointer.
const Account* AccountStore::by_phone(std::string_view phone) const {
  for (const auto& [id, account] : accounts_) {
    if (account.phone == phone) {
      return &account;
    }
  }
  return nullptr;
}

const Account& AccountStore::add(std::string phone, std::string_view password,
                                 std::string nickname) {
  // One lock spans the phone check and the insert, so two calls with the same phone cannot both
  // get through.
  std::lock_guard lock{mutex_};
  if (by_phone(phone) != nullptr) {
    throw std::invalid_argument("phone already registered");
  }
  Account account;
  account.user_id = new_id();
  account.phone = std::move(phone);
  account.password_hash = hash_password(password);
  account.nickname = std::move(nickname);
  // The reference stays valid after the return: map nodes do not move, and this class erases none.
  auto& stored = accounts_.emplace(account.user_id, std::move(account)).first->second;
  save();
  return stored;
}

std::optional<Account> AccountStore::find(std::string_view user_id) const {
  std::lock_guard lock{mutex_};
  const auto it = accounts_.find(user_id);
  return it == accounts_.end() ? std::nullopt : std::optional{it->second};
}

std::optional<Account> AccountStore::find_by_phone(std::string_view phone) const {
  std::lock_guard lock{mutex_};
  const auto* account = by_phone(phone);
  return account == nullptr ? std::nullopt : std::optional{*account};
}

void AccountStore::update(const Account& account) {
  std::lock_guard lock{mutex_};
  const auto it = accounts_.find(account.user_id);
  if (it == accounts_.end()) {
    throw std::invalid_argument("unknown account");
  }
  // Replaces the whole record, password hash included, so the caller passes a complete account and
  // not just the changed field.
  it->second = account;
  save();
}

void AccountStore::set_password(std::string_view user_id, std::string_view password) {
  std::lock_guard lock{mutex_};
  const auto it = accounts_.find(user_id);
  if (it == accounts_.end()) {
    throw std::invalid_argument("unknown account");
  }
  it->second.password_hash = hash_password(password);
  save();
}

std::optional<Account> AccountStore::check_password(std::string_view phone,
                                                    std::string_view password) const {
  std::lock_guard lock{mutex_};
  const auto* account = by_phone(phone);
  if (account == nullptr || !password_matches(account->password_hash, password)) {
    return std::nullopt;
  }
  return *account;
}

// Writes every account each time; the caller holds the mutex so the map cannot change during the
// loop.
void AccountStore::save() const {
  json list = json::array();
  for (const auto& [id, account] : accounts_) {
    list.push_back(to_json(account));
  }
  const auto temporary = file_.string() + ".tmp";
  {
    // The inner block closes the stream before the rename. The flush brings out write errors while
    // the old file is still in place.
    std::ofstream out{temporary, std::ios::binary | std::ios::trunc};
    out << dump_json(json{{"accounts", list}});
    if (!out.flush()) {
      throw std::runtime_error("account file not written: " + temporary);
    }
  }
  // The temporary file sits in the same folder, so the rename stays within one file system and
  // swaps in the complete new file in one step.
  std::filesystem::rename(temporary, file_);
}

}  // namespace kivo::sim
