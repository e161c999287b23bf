#pragma once

#include <filesystem>

#include "db/pool.hpp"

namespace kivo::testkit {

// A workspace folder of its own in the temp folder: W/kivo.db migrated to the latest schema,
// its pool, and the storage folder W/storage. Everything is removed when it goes out of scope.
class TestWorkspace {
 public:
  struct NotMigrated {};

  TestWorkspace();
  // The database file does not exist yet, for tests that migrate it themselves.
  explicit TestWorkspace(NotMigrated);
  ~TestWorkspace();
  TestWorkspace(const TestWorkspace&) = delete;
  TestWorkspace& operator=(const TestWorkspace&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path database() const { return root_ / "kivo.db"; }
  std::filesystem::path storage() const { return root_ / "storage"; }
  db::Pool& pool() { return pool_; }

 private:
  std::filesystem::path root_;
  db::Pool pool_;
};

}  // namespace kivo::testkit
