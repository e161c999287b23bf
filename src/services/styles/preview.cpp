/*
 * Makes style previews in the background and records how each ended. start_style_preview spawns
 * run_style_preview, which waits for a permit, gets a stored picture from generate_preview_key,
 * then passes the key to store_success or the message to write_failure. File and row cannot change
 * in one step, so the file is written first, and a file left without a row is removed afterwards.
 */
#include "services/styles/preview.hpp"

#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/transaction.hpp"
#include "runtime/spawn.hpp"
#include "services/generation/image_request.hpp"
#include "services/storage/media_store.hpp"
#include "services/styles/records.hpp"
#include "support/error.hpp"
#include "support/log.hpp"

namespace kivo::styles {

namespace {

constexpr const char* kPreviewAspectRatio = "1:1";
// A fault that is no AppError must still end the generation, or the style could never be
// regenerated until the next start.
constexpr const char* kUnexpectedFailure = "生成预览图失败，请重试";

// The key the style showed before, or none when the style is gone.
std::optional<std::string> write_success(const PreviewTask& task, const std::string& key) {
  auto conn = task.pool->acquire();
  // Immediate mode takes the write lock before the read, so no other writer can change the key or
  // delete the row between SELECT and UPDATE.
  db::Transaction tx(*conn, db::Transaction::Mode::immediate);
  std::optional<std::string> earlier;
  {
    auto stmt = conn->prepare("SELECT preview_storage_key FROM styles WHERE id = ?");
    stmt.bind_all(task.style_id);
    // An empty string stands for a row without a key, keeping it distinct from none, which
    // store_success takes as a deleted style.
    if (stmt.step())
      earlier = stmt.row().optional_text_at(0).value_or("");
  }
  if (earlier) {
    conn->execute(
        "UPDATE styles SET preview_storage_key = ?, status = ?, error = NULL WHERE id = ?", key,
        task.status_on_success, task.style_id);
  }
  tx.commit();
  return earlier;
}

// Files go with their rows, once the row no longer names them.
void store_success(const PreviewTask& task, const std::string& key) {
  std::optional<std::string> earlier;
  try {
    earlier = write_success(task, key);
  } catch (const db::Error&) {
    // No row was given the new key, so its file would be left over.
    storage::delete_image(task.storage_dir, key);
    throw;
  }
  if (!earlier)
    storage::delete_image(task.storage_dir, key);
  else if (*earlier != key)
    remove_unused_preview(*task.pool, task.storage_dir, *earlier);
}

void write_failure(const PreviewTask& task, const std::string& message) {
  // The status condition keeps a late failure from overwriting a style that has since left
  // generating.
  task.pool->execute(
      "UPDATE styles SET status = 'failed', error = ? WHERE id = ? AND status = 'generating'",
      message, task.style_id);
}

}  // namespace

runtime::FifoSemaphore& preview_semaphore() {
  // Built on first use, once even when threads race, and shared by later calls.
  static runtime::FifoSemaphore semaphore(kPreviewPermits);
  return semaphore;
}

std::string generate_preview_key(const std::filesystem::path& storage_dir, std::string_view prompt,
                                 const std::optional<std::string>& token) {
  providers::ImageGenParams params;
  params.aspect_ratio = kPreviewAspectRatio;
  const providers::GeneratedImage image = generation::generate_image(token, prompt, params);
  auto key = storage::try_save_image(storage_dir, image.bytes, image.extension);
  if (!key)
    throw AppError::error("写入 storage 文件失败");
  return *std::move(key);
}

void run_style_preview(const PreviewTask& task) {
  // Held until return, so the permit also covers saving the picture and writing the row.
  const auto permit = preview_semaphore().acquire();
  std::optional<std::string> key;
  std::string failure;
  try {
    key = generate_preview_key(task.storage_dir, task.prompt, task.token);
  } catch (const AppError& e) {
    failure = e.message();
  } catch (const std::exception& e) {
    log::core().error("style preview {} failed: {}", task.style_id, e.what());
    failure = kUnexpectedFailure;
  }
  // Kept apart from the first try, so a database failure here is logged rather than taken for a
  // failed drawing.
  try {
    if (key)
      store_success(task, *key);
    else
      write_failure(task, failure);
  } catch (const db::Error& e) {
    log::core().warn("style preview {} result not written: {}", task.style_id, e.what());
  }
}

void start_style_preview(PreviewTask task) {
  runtime::spawn([task = std::move(task)] { run_style_preview(task); });
}

}  // namespace kivo::styles
