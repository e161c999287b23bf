#pragma once

#include <stdexcept>
#include <string>

namespace kivo::db {

// A failed database operation: SQLite's own text, or ours for pool and decoding failures.
// Callers turn it into the AppError of their feature.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, int sqlite_code = 0)
      : std::runtime_error(message), sqlite_code_(sqlite_code) {}

  // SQLite's extended result code, 0 when the failure is not SQLite's.
  int sqlite_code() const noexcept { return sqlite_code_; }

 private:
  int sqlite_code_;
};

}  // namespace kivo::db
