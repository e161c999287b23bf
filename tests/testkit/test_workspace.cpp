/*
 * Creates a private temp folder with a storage folder inside, opens a pool on the database path in
 * it, optionally migrates that database, and deletes the whole tree on destruction.
 */
#include "testkit/test_workspace.hpp"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "db/migrate.hpp"

namespace kivo::testkit {

namespace {

std::filesystem::path make_temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kivo-test-XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  std::filesystem::create_directories(std::filesystem::path(pattern) / "storage");
  return pattern;
}

}  // namespace

// root_ is declared before pool_, so database() already has its folder when the pool is built.
TestWorkspace::TestWorkspace(NotMigrated) : root_(make_temp_folder()), pool_(database()) {}

// Once the delegated constructor returns, the object counts as constructed, so a throw here still
// runs the destructor and removes the folder.
TestWorkspace::TestWorkspace() : TestWorkspace(NotMigrated{}) {
  if (auto result = db::migrate(pool_); !result)
    throw std::runtime_error("test workspace migration failed: " + result.error().text);
}

TestWorkspace::~TestWorkspace() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(root_, ignored);
}

}  // namespace kivo::testkit
