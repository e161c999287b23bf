/*
 * Makes one character sheet in a detached task. The task waits for a permit, reads the character
 * and its sources, builds a prompt, requests the image, stores the file and then commits the row
 * that names it; an error on the way is written to the character instead. The character id and
 * generation id travel with the task and are matched at its first read and at each status write,
 * so an outdated task cannot overwrite newer work. Rows left 'generating' by a restart are settled
 * by the reset at the end.
 */
#include "services/characters/sheet.hpp"

#include "db/error.hpp"
#include "db/in_transaction.hpp"
#include "runtime/spawn.hpp"
#include "services/characters/records.hpp"
#include "services/characters/sources.hpp"
#include "services/generation/image_prompts.hpp"
#include "services/generation/image_request.hpp"
#include "services/storage/media_store.hpp"
#include "support/error.hpp"
#include "support/ids.hpp"
#include "support/log.hpp"
#include "support/settings.hpp"
#include "support/text.hpp"

namespace kivo::characters {
namespace {

using db::models::Character;

// Counted in Unicode scalars, not bytes, over the finished prompt including the style: 8000
// passes, 8001 is refused.
constexpr std::size_t kMaxSheetPromptScalars = 8000;
constexpr std::string_view kSheetAspectRatio = "16:9";
// Multiplied by the attempt number, so the second wait is twice the first.
constexpr clock::Duration kFailureWriteRetryWait{500};

// Every write of a task repeats this guard, so a row deleted, repaired or taken over by a newer
// generation is never touched.
constexpr std::string_view kGenerationGuard =
    " WHERE id = ? AND status = 'generating' AND product_generation_id IS ?";

struct StylePrompt {
  std::string value;
  static StylePrompt from_row(const db::Row& row) { return {row.text("prompt")}; }
};

// What the read transaction found.
struct SheetInput {
  Character character;
  bool is_product = false;
  // Product pictures or clothing pictures, depending on is_product; empty for a plain person.
  std::vector<std::string> sources;
};

// A file this task stored; removed again unless the row that names it was committed.
class StoredSheet {
 public:
  StoredSheet(std::filesystem::path folder, std::string key)
      : folder_(std::move(folder)), key_(std::move(key)) {}
  // Runs on every way out of make_sheet once the file exists, so an exception while recording also
  // removes the file.
  ~StoredSheet() {
    if (!kept_)
      storage::delete_image(folder_, key_);
  }
  // A copy would be a second owner, whose destructor could delete a file the first had marked as
  // kept.
  StoredSheet(const StoredSheet&) = delete;
  StoredSheet& operator=(const StoredSheet&) = delete;

  const std::string& key() const { return key_; }
  void keep() { kept_ = true; }

 private:
  std::filesystem::path folder_;
  std::string key_;
  bool kept_ = false;
};

SheetInput read_input(const SheetTask& task) {
  constexpr std::string_view kFailed = "读取生成任务失败: ";
  // One transaction covers both reads, so the sources belong to the same state as the character.
  // The guard's IS also matches a null generation id, which = would not.
  return db::in_transaction(*task.pool, {kFailed, kFailed}, [&](db::Connection& conn) {
    auto character = db::or_app_error(kFailed, [&] {
      return conn.query_one<Character>("SELECT " + std::string(kCharacterColumns) +
                                           " FROM characters" + std::string(kGenerationGuard),
                                       task.character_id, task.generation_id);
    });
    if (!character)
      throw AppError::not_found("角色不存在");
    const bool is_product = character->kind == "product";
    auto sources = reference_sources(conn, character->id,
                                     is_product ? SourceKind::product : SourceKind::clothing);
    return SheetInput{*std::move(character), is_product, std::move(sources)};
  });
}

// No style chosen, an unknown or inactive style and a blank prompt all end in the same
// invalid_style error.
std::string style_prompt_of(const db::Pool& pool, const Character& character) {
  std::optional<StylePrompt> found;
  if (character.style_id) {
    found = db::or_app_error("查询角色画风失败: ", [&] {
      return pool.query_one<StylePrompt>(
          "SELECT prompt FROM styles WHERE id = ? AND status = 'active' AND trim(prompt) <> ''",
          *character.style_id);
    });
  }
  if (!found)
    throw AppError("请先选择可用画风", error_code::invalid_style);
  return std::move(found->value);
}

// The prompt builder follows the kind and the sources: product, person with clothing pictures, or
// person from the description alone. request_kind makes the same split, so the two must change
// together.
std::string sheet_prompt(const SheetInput& input, std::string_view appearance,
                         const std::string& style_prompt) {
  const Character& character = input.character;
  if (input.is_product) {
    if (!character.product_size || text::is_blank(*character.product_size))
      throw AppError("请填写产品尺寸参考", error_code::invalid_character);
    validate_product_material(appearance, !input.sources.empty());
    return generation::build_product_prompt(character.name, text::trim(*character.product_size),
                                            appearance, style_prompt, !input.sources.empty());
  }
  if (!input.sources.empty())
    return generation::build_clothed_character_prompt(appearance, style_prompt);
  return generation::build_character_prompt(appearance, style_prompt);
}

providers::ImageKind request_kind(const SheetInput& input) {
  if (input.is_product)
    return providers::image_kind::Product{};
  if (!input.sources.empty())
    return providers::image_kind::Character{};
  return providers::image_kind::Generate{};
}

// The sheet's own ratio, overridden by whatever the provider reports; keys sorted.
json sheet_params(const json& provider_params) {
  json params = {{"aspect_ratio", kSheetAspectRatio}};
  // Anything but an object, such as null, adds nothing and leaves just the ratio.
  if (provider_params.is_object()) {
    for (const auto& [key, value] : provider_params.items())
      params[key] = value;
  }
  return params;
}

void record_sheet(const SheetTask& task, const std::string& prompt, const json& params,
                  StoredSheet& file) {
  db::in_transaction(*task.pool, {.commit = "提交角色图失败: "}, [&](db::Connection& conn) {
    const auto changed = db::or_app_error("更新设定图生成状态失败: ", [&] {
      // The guarded update comes first: if it matches no row, the throw below stops the
      // transaction before any image row is touched. The guard's two placeholders stand last, so
      // its ids are bound after the target status.
      return conn.execute(
          "UPDATE characters SET status = ?, error = NULL, product_restore_active = 0, "
          "product_generation_id = NULL" +
              std::string(kGenerationGuard),
          task.target_status, task.character_id, task.generation_id);
    });
    if (changed == 0)
      throw AppError::error("设定图生成任务已变更");
    // Clears the old flags before the insert below adds the new image as primary, leaving exactly
    // one.
    db::or_app_error("取消旧主图失败: ", [&] {
      conn.execute("UPDATE character_images SET is_primary = 0 WHERE character_id = ?",
                   task.character_id);
    });
    db::or_app_error("写入角色图失败: ", [&] {
      conn.execute(
          "INSERT INTO character_images (id, character_id, storage_key, prompt, params, "
          "is_primary) VALUES (?, ?, ?, ?, ?, 1)",
          new_id(), task.character_id, file.key(), prompt, dump_json(params));
    });
  });
  // Only reached when the transaction returned normally; on a throw the file stays unkept and is
  // removed.
  file.keep();
}

void make_sheet(const SheetTask& task) {
  const SheetInput input = read_input(task);
  const std::string appearance(text::trim(input.character.appearance));
  // Only a person must have a description here; a product's is judged in sheet_prompt together
  // with its pictures.
  if (!input.is_product && appearance.empty())
    throw AppError("缺少角色外貌描述", error_code::missing_appearance);
  const std::string style_prompt = style_prompt_of(*task.pool, input.character);
  const std::string prompt = sheet_prompt(input, appearance, style_prompt);
  if (text::scalar_count(prompt) > kMaxSheetPromptScalars)
    throw AppError(input.is_product ? "产品设定图提示词过长，请精简画风提示词或补充说明"
                                    : "人物设定图提示词过长，请精简画风提示词或外貌描述",
                   error_code::invalid_style);

  const providers::ImageGenParams params{.reference_images = input.sources,
                                         .aspect_ratio = std::string(kSheetAspectRatio),
                                         .kind = request_kind(input)};
  // No transaction is open during this call, so a slow generation does not hold the database. The
  // row can change meanwhile, which is why record_sheet checks the guard again.
  const auto image = generation::generate_image(task.token, prompt, params);
  auto key = storage::try_save_image(task.storage_dir, image.bytes, image.extension);
  if (!key)
    throw AppError::error("保存设定图文件失败: " + key.error().message());
  // Takes charge of the file at once, before anything else can throw.
  StoredSheet file(task.storage_dir, *std::move(key));
  record_sheet(task, prompt, sheet_params(image.parameters), file);
}

void record_failure(const SheetTask& task, const std::string& message) {
  for (int attempt = 1;; ++attempt) {
    try {
      // The CASE sees the flag as it was before this statement clears it: 1 gives 'active',
      // otherwise 'failed'. The number of changed rows is not looked at, because no match means
      // the row is gone or belongs to another run, and a retry would not help.
      task.pool->execute(
          "UPDATE characters SET status = CASE WHEN product_restore_active = 1 THEN 'active' "
          "ELSE 'failed' END, product_restore_active = 0, product_generation_id = NULL, "
          "error = ?" +
              std::string(kGenerationGuard),
          message, task.character_id, task.generation_id);
      return;
    } catch (const db::Error& e) {
      if (attempt == kFailureWriteAttempts) {
        // Nobody awaits the task; the row stays 'generating' until the next open repairs it.
        log::core().error("角色 {} 的生成失败未能写入，放弃: {}", task.character_id, e.what());
        return;
      }
      log::core().warn("角色 {} 的生成失败未能写入（第 {} 次）: {}", task.character_id, attempt,
                       e.what());
    }
    settings().sleeper->sleep_for(kFailureWriteRetryWait * attempt);
  }
}

}  // namespace

// Shared by all sheet tasks in the process, so kMaxSheetGenerations limits how many run at once.
runtime::FifoSemaphore& character_semaphore() {
  // Never destroyed: a detached task may still hold a permit at exit.
  static auto* semaphore = new runtime::FifoSemaphore(kMaxSheetGenerations);
  return *semaphore;
}

void run_character_image(const SheetTask& task) {
  // Held until the function returns, including the waits between failure writes. While a task
  // queues here its character already shows 'generating'.
  const auto permit = character_semaphore().acquire();
  try {
    make_sheet(task);
  } catch (const AppError& e) {
    // An AppError's message is stored as it is; other exceptions get a prefix saying that the
    // sheet failed.
    record_failure(task, e.message());
  } catch (const std::exception& e) {
    // Anything unforeseen still ends the generation, so the character is not stuck in it.
    record_failure(task, std::string("设定图生成失败: ") + e.what());
  }
}

void start_character_image(SheetTask task) {
  // The closure owns its copy of the task, so the caller can return before the work begins.
  runtime::spawn([task = std::move(task)] { run_character_image(task); });
}

// Takes every 'generating' row whatever its generation id, so it must run before new tasks start:
// a live task would lose its row and its guarded writes would match nothing. Returns the number of
// rows reset.
std::int64_t reset_generating_characters(const db::Pool& pool) {
  return db::or_app_error("重置角色生成状态失败: ", [&] {
    return pool.execute(
        "UPDATE characters SET status = CASE WHEN product_restore_active = 1\n"
        "         THEN 'active' ELSE 'failed' END, product_restore_active = 0, "
        "product_generation_id = NULL,\n"
        "         error = '应用重启，生成中断' WHERE status = 'generating'");
  });
}

}  // namespace kivo::characters
