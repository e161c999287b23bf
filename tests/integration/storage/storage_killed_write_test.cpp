#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "services/storage/media_store.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/folder_names.hpp"

// A process killed while it stores a file must leave nothing under a storage key: rows name
// keys, and a truncated file under one would be served and read as if it were whole.
namespace kivo {
namespace {

namespace fs = std::filesystem;
using testkit::names_in;

// Stores a mebibyte in a child process that the kernel kills the moment the file passes 64 KiB
// (the default action of the file-size limit's signal), in the middle of the write.
void store_in_child_killed_mid_write(const fs::path& folder) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    const rlimit small{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &small);
    ::signal(SIGXFSZ, SIG_DFL);
    [[maybe_unused]] const auto key =
        storage::try_save_image(folder, std::string(1024 * 1024, 'x'), "png");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child was not killed: " << status;
  ASSERT_EQ(WTERMSIG(status), SIGXFSZ);
}

TEST(MediaStoreKilledWriter, LeavesNoFileUnderAKeyAndTheNextOpenRemovesTheLeftover) {
  testkit::CommandHarness core;
  const auto session = core.open_account();
  const fs::path storage = core.state().workspace(*Uuid::parse(session.id))->storage_dir;
  std::ofstream(storage / ".kept-by-someone-else") << "x";
  const auto before = names_in(storage);

  store_in_child_killed_mid_write(storage);

  std::set<std::string> left;
  for (const auto& name : names_in(storage)) {
    if (!std::ranges::binary_search(before, name))
      left.insert(name);
  }
  for (const auto& name : left) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(storage::is_valid_filename(name));
    EXPECT_TRUE(name.starts_with('.'));
  }
  EXPECT_EQ(left.size(), 1u);

  core.restart();
  core.open_account();
  EXPECT_EQ(names_in(storage), before);
}

}  // namespace
}  // namespace kivo
