#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/fifo_semaphore.hpp"

namespace kivo::db {
class Pool;
}

namespace kivo::styles {

// Bounds the image requests previews keep open against the cloud, across every workspace.
inline constexpr std::size_t kPreviewPermits = 10;

// The one line of preview tasks of the process, served in arrival order.
runtime::FifoSemaphore& preview_semaphore();

// Draws a square preview from the prompt alone and stores it. Returns the new storage key;
// throws the AppError of the image request, or of the write.
std::string generate_preview_key(const std::filesystem::path& storage_dir, std::string_view prompt,
                                 const std::optional<std::string>& token);

// Everything a preview task owns. No token (or an empty one) draws the offline placeholder.
struct PreviewTask {
  std::shared_ptr<db::Pool> pool;
  std::filesystem::path storage_dir;
  std::string style_id;
  std::string prompt;
  std::optional<std::string> token;
  std::string status_on_success;  // "pending" or "active"
};

// Waits for a permit, makes the preview and writes the outcome into the style's row: the key and
// the target status, or "failed" with the failure's message while the style is still
// generating. Reports through the row only; never throws.
void run_style_preview(const PreviewTask& task);

// run_style_preview as a detached task; nothing waits for it.
void start_style_preview(PreviewTask task);

}  // namespace kivo::styles
