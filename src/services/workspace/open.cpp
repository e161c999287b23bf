/*
 * Opens the workspace of the account behind a login token. open_workspace verifies the token and
 * hands the state a callback that chooses the folder and prepares it. Preparation clears
 * leftovers, migrates the database, fails rows stuck in generation and seeds the styles, all
 * before the Workspace exists for anyone to use. Once a session is open, billing recovery starts
 * as a separate task on the same pool.
 */
#include "services/workspace/open.hpp"

#include "db/migrate.hpp"
#include "db/or_app_error.hpp"
#include "db/pool.hpp"
#include "runtime/spawn.hpp"
#include "services/characters/sheet.hpp"
#include "services/export/files.hpp"
#include "services/export/save_notes.hpp"
#include "services/image_projects/lock.hpp"
#include "services/replacement/files/leftovers.hpp"
#include "services/storage/media_store.hpp"
#include "services/storyboard/billing_recovery.hpp"
#include "services/styles/seeding.hpp"
#include "services/video/film/join.hpp"
#include "services/video/segments/store.hpp"
#include "services/workspace/account_check.hpp"
#include "services/workspace/legacy_claim.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/log.hpp"

namespace kivo::workspace {
namespace {

namespace fs = std::filesystem;

// Where the account's workspace lives: its own folder, the legacy one in the data root, or
// none while the user has not been asked about the legacy workspace.
std::optional<fs::path> choose_folder(const fs::path& root, const VerifiedUser& user,
                                      const std::string& user_id,
                                      std::optional<bool> import_legacy) {
  const fs::path own = root / "accounts" / user_id;
  const fs::path owner_account = root / "legacy-owner-account";
  // A claim can lose to another account, in which case this user gets their own folder.
  const auto claim = [&] { return claim_legacy(owner_account, user_id) ? root : own; };

  // The checks run from settled facts to the open question: no legacy database, a recorded owner,
  // an existing database of the user's own, a recorded phone, and last the user's answer.
  if (!files::is_existing_file(root / "kivo.db"))
    return own;
  // Once an owner is recorded, `import_legacy` no longer has any effect.
  if (const auto owner = read_setting(owner_account))
    return *owner == user_id ? root : own;
  if (files::is_existing_file(own / "kivo.db"))
    return own;
  if (const auto phone = read_setting(root / "legacy-owner-phone")) {
    return *phone == user.phone ? claim() : own;
  }
  // No answer yet gives no folder, which the callback passes on as no workspace. A refusal is not
  // recorded, but once the user's own folder holds a kivo.db, the check above decides without
  // asking.
  if (!import_legacy)
    return std::nullopt;
  return *import_legacy ? claim() : own;
}

// Generations interrupted by the end of the previous run can never finish.
constexpr const char* kResetStyles =
    "UPDATE styles SET status = 'failed', error = '应用重启，生成中断' WHERE status = "
    "'generating'";

// Returns the number of changed rows. Acquiring inside the lambda puts a failure to get a
// connection under the same wording.
std::int64_t run_repair(db::Pool& pool, const char* sql, const char* failure) {
  return db::or_app_error(failure, [&] {
    auto conn = pool.acquire();
    return conn->execute(sql);
  });
}

// What the long operations of an earlier run left when it ended in their middle.
void remove_work_leftovers(const fs::path& storage_dir, const fs::path& video_replacement_dir,
                           const fs::path& export_dir) {
  image_projects::remove_unheld_locks(storage_dir);
  video::remove_join_leftovers(storage_dir);
  replacement::remove_work_leftovers(video_replacement_dir);
  exports::remove_parked_exports(export_dir);
  exports::remove_unfinished_saves(export_dir);
}

// `folder` may be the data root itself for the legacy owner. Replacement clips and exports still
// go to folders named by user id, so only the database and storage sit in the legacy place.
Workspace prepare_workspace(const fs::path& data_root, const fs::path& folder, const Uuid& user) {
  const std::string user_id = user.hyphenated();
  std::error_code error;
  // This also creates `folder` itself, which the database file needs. An existing folder is no
  // error, hence the test of `error` and not of the result.
  fs::create_directories(folder / "storage", error);
  if (error)
    throw workspace_io_error(error);
  // Nothing writes here yet: whatever a store left unfinished died with an earlier run.
  storage::remove_unfinished_writes(folder / "storage");
  const fs::path video_replacement_dir = data_root / "accounts" / user_id / "video-replacement";
  const fs::path export_dir = data_root / "exports" / user_id;
  remove_work_leftovers(folder / "storage", video_replacement_dir, export_dir);

  auto pool = std::make_shared<db::Pool>(folder / "kivo.db");
  // Migration comes before the repairs and the seeding, which rely on the current tables.
  if (const auto migrated = db::migrate(*pool); !migrated) {
    log::core().error("本地工作区数据库迁移失败: {}", migrated.error().text);
    throw AppError::error("本地工作区暂时无法打开，请重试");
  }

  // The three resets are right only at this point: the workspace has not been handed out, so a row
  // still in generation cannot belong to a job using it.
  if (const auto n = run_repair(*pool, kResetStyles, "重置画风生成状态失败: "); n > 0) {
    log::core().info("画风预览:重启重置 {} 条中断的生成任务", n);
  }
  if (const auto n = characters::reset_generating_characters(*pool); n > 0) {
    log::core().info("角色形象图:重启重置 {} 条中断的生成任务", n);
  }
  if (const auto n = video::fail_interrupted_segments(*pool); n > 0) {
    log::core().info("视频分段:重启重置 {} 条中断的生成任务", n);
  }
  styles::seed_system_styles(*pool, folder / "storage");

  return Workspace{
      .storage_dir = folder / "storage",
      .export_dir = export_dir,
      .video_replacement_dir = video_replacement_dir,
      .pool = std::move(pool),
      .owner = user,
  };
}

}  // namespace

state::OpenedWorkspace open_workspace(state::AppState& state, const std::string& token,
                                      const std::string& expected_user_id,
                                      std::optional<bool> import_legacy) {
  // Taken before the network request, so the value given to state.open dates from before the wait
  // and not after it.
  const std::uint64_t generation = state.session_generation();
  const VerifiedUser user = verify_account(token);
  const auto expected = Uuid::parse(expected_user_id);
  // An expected id that does not parse is treated like a different account.
  if (!expected || *expected != user.id)
    throw AppError::cancelled("登录账号已切换");

  state::OpenedWorkspace opened =
      state.open(user.id, generation, [&]() -> std::optional<Workspace> {
        const fs::path& root = state.data_root();
        const auto folder = choose_folder(root, user, user.id.hyphenated(), import_legacy);
        if (!folder)
          return std::nullopt;
        return prepare_workspace(root, *folder, user.id);
      });
  if (opened.session_id) {
    // The session may already be closed again, in which case no recovery starts.
    if (auto workspace = state.workspace(*Uuid::parse(*opened.session_id))) {
      // The task holds its own copies of the shared pool pointer and the token, so the pool
      // outlives a session that closes while it runs.
      runtime::spawn(
          [pool = workspace->pool, token] { storyboard::recover_storyboard_billing(pool, token); });
    }
  }
  return opened;
}

}  // namespace kivo::workspace
