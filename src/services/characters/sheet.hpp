#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "runtime/fifo_semaphore.hpp"

namespace kivo::db {
class Pool;
}

namespace kivo::characters {

// One sheet generation, with owned copies of everything it needs, so it outlives the command
// that started it.
struct SheetTask {
  std::shared_ptr<db::Pool> pool;
  std::filesystem::path storage_dir;
  std::string character_id;
  // 'pending' for something new or not yet saved, 'active' for a regenerated active character.
  std::string target_status;
  std::optional<std::string> token;
  // The product_generation_id the starter wrote; only the run holding it may write the row.
  std::optional<std::string> generation_id;
};

// At most this many sheet generations run at once in the whole process.
inline constexpr std::size_t kMaxSheetGenerations = 10;

// A refused failure write (a locked database) is tried this often before the row is left
// "generating" for the next open to repair; it is what unlocks the character for the user.
inline constexpr int kFailureWriteAttempts = 4;
runtime::FifoSemaphore& character_semaphore();

// Makes the sheet and records it as the character's only primary image, or records the failure
// on the row. Either write happens only while the row still belongs to this generation. Runs on
// the calling thread and reports nothing.
void run_character_image(const SheetTask& task);

// run_character_image as a detached task.
void start_character_image(SheetTask task);

// Ends every generation the previous run left behind: 'active' again when an active character
// was being regenerated, else 'failed'. Answers how many rows changed. AppError "error".
std::int64_t reset_generating_characters(const db::Pool& pool);

}  // namespace kivo::characters
