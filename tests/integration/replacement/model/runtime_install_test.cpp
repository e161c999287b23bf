/*
 * Exercises the unpacking of the model's runtime archive and, built on it, the lookup of the
 * worker and runtime. Unpacking fills a temporary folder beside the target, and a target counts as
 * installed only with both its interpreter and the marker .installed. The RuntimeInstall tests try
 * this with good and bad archives, leftovers and competing processes. The ModelRuntime tests go
 * through runtime(), which takes the folder named after the revision and renews or refuses files
 * that were changed. Many checks list the parent folder as well, because a stray entry there means
 * that something was not cleaned up.
 */
#include "services/replacement/model/runtime_install.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "runtime/child_process.hpp"
#include "services/replacement/model/digests.hpp"
#include "services/replacement/model/runtime.hpp"
#include "support/files.hpp"
#include "testkit/expect_app_error.hpp"
#include "testkit/fake_platform.hpp"
#include "testkit/folder_names.hpp"
#include "testkit/model_fixture.hpp"
#include "testkit/replacement_drafts.hpp"

namespace kivo::replacement {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::names_in;
using testkit::ZipEntry;

// The mode is the full Unix one: 0100000 marks a regular file and 0755 gives the permissions.
const ZipEntry kInterpreterEntry{"python/bin/python3.12", "#!/bin/sh\nexit 0\n", 0100755};

// The mask drops the file type and keeps the permissions with the set-id and sticky bits. stat
// follows links, so a link has to be tested for separately.
mode_t mode_of(const fs::path& file) {
  struct stat info {};
  ::stat(file.c_str(), &info);
  return info.st_mode & 07777;
}

// Nothing but the named entries of a folder.
class RuntimeInstall : public ::testing::Test {
 protected:
  // The running number lets one test build several archives without overwriting any. They lie
  // outside parent, so they do not show up when its entries are listed.
  fs::path archive(const std::vector<ZipEntry>& entries) {
    const fs::path file = model.root() / ("archive-" + std::to_string(++archives_) + ".zip");
    testkit::write_file(file, testkit::zip_archive(entries));
    return file;
  }

  testkit::ModelFixture model;
  // Built from model, and target from parent, so the three declarations have to keep this order.
  fs::path parent = model.cache() / "video-replacement";
  fs::path target = parent / std::string(64, 'a');

 private:
  int archives_ = 0;
};

// A name with .. is accepted as long as it stays inside: python/lib/../share/undone.txt arrives as
// python/share/undone.txt, and ./top.txt as top.txt.
TEST_F(RuntimeInstall, UnpacksAGoodArchive) {
  const fs::path zip = archive({
      {"python/", "", 040755},
      kInterpreterEntry,
      {"python/lib/plain.py", "plain", 0100644},
      {"python/lib/owner-only.py", "x", 0100744},
      {"python/lib/others.py", "x", 0100711},
      {"python/lib/../share/undone.txt", "undone", 0100644},
      {"./top.txt", "top", 0100600},
  });
  ASSERT_EQ(install_runtime(zip, target), InstallOutcome::kUnpacked);

  EXPECT_TRUE(is_installed_runtime(target));
  EXPECT_EQ(files::read_file(target / "python/lib/plain.py"), "plain");
  EXPECT_EQ(files::read_file(target / "python/share/undone.txt"), "undone");
  EXPECT_EQ(files::read_file(target / "top.txt"), "top");
  EXPECT_FALSE(fs::is_symlink(target / kInterpreter));
  // The umask can be read only by setting it, so the second call puts the old value back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // Files without an execute bit take the default mode and not the archive's: with a umask of 022,
  // both 0644 and 0600 come out as 0644. Executable ones become 0755, even from 0744 or 0711.
  const mode_t plain = 0666 & ~mask;
  EXPECT_EQ(mode_of(target / kInterpreter), 0755u);
  EXPECT_EQ(mode_of(target / "python/lib/owner-only.py"), 0755u);
  EXPECT_EQ(mode_of(target / "python/lib/others.py"), 0755u);
  EXPECT_EQ(mode_of(target / "python/lib/plain.py"), plain);
  EXPECT_EQ(mode_of(target / "top.txt"), plain);
  // The target stands alone, so neither the temporary folder nor a lock file is left beside it.
  EXPECT_EQ(names_in(parent), std::vector<std::string>{target.filename().string()});

  // Installed: the archive is not even opened again.
  fs::remove(zip);
  EXPECT_EQ(install_runtime(zip, target), InstallOutcome::kAlreadyInstalled);
}

// After each refusal the parent folder is empty: no target, no temporary folder and no escaped
// file.
TEST_F(RuntimeInstall, RefusesArchivesThatLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    std::string error;
  };
  const std::string invalid = "invalid model package";
  // The escaping names follow a valid interpreter, so it is the name that causes the refusal and
  // not a missing python. The NUL case needs its explicit length: 21 characters, the NUL and the x
  // make 23, while a plain literal would end at the NUL and repeat the interpreter's name. The
  // name python/.. resolves to the unpacking folder itself.
  const Case cases[] = {
      {"climbing out with ..", {kInterpreterEntry, {"../escaped.txt", "x"}}, invalid},
      {"climbing out further in", {kInterpreterEntry, {"python/../../escaped.txt", "x"}}, invalid},
      {"an absolute name", {kInterpreterEntry, {(parent / "escaped.txt").string(), "x"}}, invalid},
      {"a NUL", {kInterpreterEntry, {std::string("python/bin/python3.12\0x", 23), "x"}}, invalid},
      {"a file named like the folder itself", {kInterpreterEntry, {"python/..", "x"}}, invalid},
      {"no interpreter",
       {{"python/bin/python3", "x", 0100755}},
       "python missing from model package"},
      {"the interpreter a folder",
       {{"python/bin/python3.12/", "", 040755}},
       "python missing from model package"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = install_runtime(archive(c.entries), target);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.error);
    EXPECT_EQ(names_in(parent), std::vector<std::string>{});
    // Looks one level above parent too, for a name that climbs further than the listing can show.
    EXPECT_FALSE(fs::exists(parent.parent_path() / "escaped.txt"));
  }

  // For a file that is no archive and for one that does not exist, only the failure and the empty
  // folder are checked, not the text.
  testkit::write_file(model.root() / "not-a.zip", "PK but not really");
  EXPECT_FALSE(install_runtime(model.root() / "not-a.zip", target));
  EXPECT_FALSE(install_runtime(model.root() / "missing.zip", target));
  EXPECT_EQ(names_in(parent), std::vector<std::string>{});
}

// Neither the marker nor the interpreter is enough alone. With either missing, the folder is
// unpacked again and its old files are replaced.
TEST_F(RuntimeInstall, UnpacksAgainOverAnIncompleteFolder) {
  const fs::path zip = archive({kInterpreterEntry, {"python/lib/a.py", "a"}});
  struct Case {
    const char* name;
    std::vector<std::string> leftover;  // files already in the target
  };
  const Case cases[] = {
      {"unpacked half way", {"python/lib/a.py"}},
      {"interpreter there, marker missing", {"python/bin/python3.12", "python/lib/a.py"}},
      {"cleaned half way: marker there, interpreter gone", {".installed", "python/lib/a.py"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The round before left a complete installation, which would otherwise be reported as already
    // installed.
    fs::remove_all(target);
    for (const std::string& file : c.leftover)
      testkit::write_file(target / file, "old");
    EXPECT_EQ(install_runtime(zip, target), InstallOutcome::kUnpacked);
    EXPECT_TRUE(is_installed_runtime(target));
    EXPECT_EQ(files::read_file(target / "python/lib/a.py"), "a");
    EXPECT_EQ(names_in(parent), std::vector<std::string>{target.filename().string()});
  }
}

// An unpacking that died half way leaves its temporary folder; the next one removes it, but not
// one another process is still filling (it holds the folder's lock), nor other names.
TEST_F(RuntimeInstall, AbandonedUnpackingsGoOnesAtWorkStay) {
  const fs::path zip = archive({kInterpreterEntry});
  // Nobody holds a lock on this folder, so it counts as abandoned and is removed. The next one has
  // the same form of name but is locked below, and runtime-notes, with five characters after the
  // hyphen, does not have that form.
  testkit::write_file(parent / "runtime-Ab12Cd" / "python/lib/half.py", "x");
  testkit::write_file(parent / "runtime-Xy98Zz" / "python/lib/half.py", "x");
  testkit::write_file(parent / "runtime-notes" / "a.txt", "x");
  const runtime::UniqueFd at_work(
      ::open((parent / "runtime-Xy98Zz").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // flock belongs to the open file and not to the process, so this lock also stops an
  // install_runtime called from the same process when it opens the folder anew.
  ASSERT_EQ(::flock(at_work.get(), LOCK_EX), 0);

  EXPECT_EQ(install_runtime(zip, target), InstallOutcome::kUnpacked);
  EXPECT_EQ(names_in(parent), (std::vector<std::string>{target.filename().string(),
                                                        "runtime-Xy98Zz", "runtime-notes"}));
}

// Processes of kivo-test-unpack-runtime, all held at a gate until each one is ready.
std::vector<std::string> unpack_in_processes(const fs::path& zip, const fs::path& target,
                                             const fs::path& gate, std::size_t count) {
  testkit::write_file(gate, "");
  // Close-on-exec keeps the descriptor that holds the gate out of the children.
  const runtime::UniqueFd held(::open(gate.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(::flock(held.get(), LOCK_EX), 0);
  // The helper is expected in the same folder as the running test program.
  const fs::path helper =
      fs::read_symlink("/proc/self/exe").parent_path() / "kivo-test-unpack-runtime";
  std::vector<runtime::ChildProcess> children;
  for (std::size_t i = 0; i < count; ++i) {
    auto child = runtime::ChildProcess::spawn(
        {.program = helper.string(), .args = {zip.string(), target.string(), gate.string()}});
    EXPECT_TRUE(child) << child.error().message();
    // Waiting for each child's line before the gate opens makes them start together; otherwise the
    // first could finish before the last is running.
    EXPECT_EQ(child->read_line(10s).line, "ready");
    children.push_back(std::move(*child));
  }
  ::flock(held.get(), LOCK_UN);
  std::vector<std::string> outcomes;
  for (auto& child : children) {
    const auto& result = child.wait();
    EXPECT_EQ(result.exit_code, 0) << result.stdout_data;
    // The ready line has been read already, so the first line of the remaining output is the
    // outcome.
    outcomes.push_back(result.stdout_data.substr(0, result.stdout_data.find('\n')));
  }
  return outcomes;
}

// With no target yet, exactly one process installs, and the other five either lose to it or find
// its work done: 1 + 5 = 6.
TEST_F(RuntimeInstall, SeveralProcessesAtOnce) {
  const fs::path zip = archive({kInterpreterEntry, {"python/lib/a.py", "a"}});
  const auto fresh = unpack_in_processes(zip, target, model.root() / "gate", 6);
  EXPECT_EQ(std::ranges::count(fresh, "unpacked"), 1);
  EXPECT_EQ(std::ranges::count(fresh, "by-another") + std::ranges::count(fresh, "already"), 5);
  EXPECT_TRUE(is_installed_runtime(target));
  EXPECT_EQ(names_in(parent), std::vector<std::string>{target.filename().string()});

  // Without its marker the folder is an incomplete leftover that has to be replaced. More than one
  // process may do so, hence only a lower bound on the count below.
  fs::remove(target / ".installed");
  const auto over_leftover = unpack_in_processes(zip, target, model.root() / "gate", 6);
  EXPECT_GE(std::ranges::count(over_leftover, "unpacked"), 1);
  EXPECT_TRUE(is_installed_runtime(target));
  EXPECT_EQ(names_in(parent), std::vector<std::string>{target.filename().string()});
}

TEST(ModelRuntime, ResolvesAndUnpacksOncePerRevision) {
  testkit::ModelFixture model;
  testkit::FakePlatform platform;
  platform.resources_dir = model.resources();
  platform.cache_dir = model.cache();
  model.write_runtime({kInterpreterEntry});

  const RuntimeFiles files = runtime(platform);
  EXPECT_EQ(files.runtime_dir, model.cache() / "video-replacement" / model.revision());
  EXPECT_EQ(files.worker, model.model_dir() / "worker.py");
  EXPECT_TRUE(is_installed_runtime(files.runtime_dir));
  fs::remove(model.model_dir() / "runtime.zip");
  EXPECT_EQ(runtime(platform).runtime_dir, files.runtime_dir);

  // A new revision unpacks beside the old one, which stays.
  const std::string old_revision = model.revision();
  model.write_runtime({kInterpreterEntry});
  EXPECT_TRUE(is_installed_runtime(runtime(platform).runtime_dir));
  EXPECT_TRUE(is_installed_runtime(model.cache() / "video-replacement" / old_revision));
}

// The steps build on each other: each puts right what the last one broke and brings in the next
// fault, so their order must stay.
TEST(ModelRuntime, Failures) {
  testkit::ModelFixture model;
  testkit::FakePlatform platform;
  platform.resources_dir = model.resources();
  platform.cache_dir = model.cache();
  const auto fails_with = [&](std::string_view message) {
    testkit::expect_app_error([&] { runtime(platform); }, message, "error");
  };

  fails_with("本地模型缺失，请重新安装应用");
  testkit::write_file(model.model_dir() / "runtime.json", "{}");
  fails_with("本地模型包无效，请重新安装应用");
  model.write_runtime({kInterpreterEntry});
  // The revision is right and only the target names another platform, which is enough for a
  // refusal.
  testkit::write_file(
      model.model_dir() / "runtime.json",
      dump_json(json{{"revision", model.revision()}, {"target", "aarch64-apple-darwin"}}));
  fails_with("本地模型包无效，请重新安装应用");
  // An archive refused for its entry names reaches the user as a failure to unpack, with the hint
  // about disk space.
  model.write_runtime({{"../escaped", "x"}});
  fails_with("无法解包本地模型，请检查剩余磁盘空间后重试");
  model.write_runtime({kInterpreterEntry});
  platform.cache_dir.clear();
  fails_with("本地模型包无效，请重新安装应用");
  // The cache folder is still unset here, so getting the other message shows that the resources
  // are looked at first.
  platform.resources_dir.clear();
  fails_with("本地模型缺失，请重新安装应用");
}

// Anything changed in the model after the build is unpacked again from the archive, or refused
// when only a reinstall of the program can mend it; the changed code never runs.
TEST(ModelRuntime, ChangedFilesAreUnpackedAgainOrRefused) {
  constexpr std::string_view kInvalid = "本地模型包无效，请重新安装应用";
  // If this script ever ran, it would leave a file named planted. The tests find it by comparing
  // the interpreter's content.
  const std::string kPlanted = "#!/bin/sh\ntouch planted\n";
  struct Case {
    std::string name;
    std::function<void(const testkit::ModelFixture&)> change;
    // True where the shipped files themselves are changed, so that there is nothing good to unpack
    // from; false where the archive can restore the runtime.
    bool refused;
  };
  const auto interpreter = [](const testkit::ModelFixture& m) {
    return m.runtime_dir() / kInterpreter;
  };
  const std::vector<Case> cases = {
      {"interpreter replaced by a script",
       [&](const auto& m) { testkit::write_file(interpreter(m), kPlanted); }, false},
      {"interpreter replaced by a link",
       [&](const auto& m) {
         // create_symlink fails on an existing name, so the interpreter has to go first.
         fs::remove(interpreter(m));
         fs::create_symlink("/bin/sh", interpreter(m));
       },
       false},
      {"a file added to the runtime",
       [](const auto& m) { testkit::write_file(m.runtime_dir() / "python/lib/site.py", "x"); },
       false},
      {"a line added to worker.py",
       [](const auto& m) { testkit::write_file(m.model_dir() / "worker.py", "touch planted\n"); },
       true},
      {"worker.py missing", [](const auto& m) { fs::remove(m.model_dir() / "worker.py"); }, true},
      {"runtime.zip not the one built",
       [&](const auto& m) {
         // With the unpacked runtime gone, the next call has to turn to the archive and so meets
         // the exchanged one.
         fs::remove_all(m.runtime_dir());
         testkit::write_file(
             m.model_dir() / "runtime.zip",
             testkit::zip_archive({{std::string(kInterpreter), kPlanted, 0100755}}));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::ModelFixture model;
    testkit::FakePlatform platform;
    platform.resources_dir = model.resources();
    platform.cache_dir = model.cache();
    model.write_runtime({kInterpreterEntry});
    // Installs a good runtime first, so that the change hits a state that already worked once.
    runtime(platform);
    c.change(model);
    if (c.refused) {
      testkit::expect_app_error([&] { runtime(platform); }, kInvalid, "error");
      continue;
    }
    const RuntimeFiles files = runtime(platform);
    // The exact lists prove that the folder was replaced and not just patched: an added
    // python/lib/site.py would show up as lib beside bin.
    EXPECT_EQ(names_in(files.runtime_dir), (std::vector<std::string>{".installed", "python"}));
    EXPECT_EQ(names_in(files.runtime_dir / "python"), std::vector<std::string>{"bin"});
    // Tested apart from the content, because reading the file would follow a link.
    EXPECT_FALSE(fs::is_symlink(interpreter(model)));
    EXPECT_EQ(*files::read_file(interpreter(model)), kInterpreterEntry.content);
    // The replaced copy must not stay behind under another name.
    EXPECT_EQ(names_in(model.cache() / "video-replacement"),
              std::vector<std::string>{model.revision()});
  }
}

// The build records the digests of the worker and of the runtime archive it packed.
TEST(ModelRuntime, TheBuildsModelMatchesItsDigests) {
  const fs::path model = testkit::built_resources() / "video-replacement";
  EXPECT_TRUE(file_matches(model / "worker.py", shipped_digests().worker));
  // One entry, keyed by the interpreter's path inside the runtime, so a further file packed into
  // this model has to be reflected here.
  EXPECT_EQ(shipped_digests().runtime.size(), 1u);
  EXPECT_TRUE(shipped_digests().runtime.contains(std::string(kInterpreter)));
}

}  // namespace
}  // namespace kivo::replacement
