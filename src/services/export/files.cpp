/*
 * Looks up the images an export needs and manages the temporary files in which finished exports
 * wait. The database side turns a project into one named output or a numbered list of panels,
 * whose bytes are then read from the storage folder. The file side parks content under a random
 * name and hands out that bare name; temp_export_path later turns it back into a path, and the
 * cleanup uses the same test to decide what it may delete. The name pattern is therefore shared by
 * writing, finding and removing, and must change in all three together.
 */
#include "services/export/files.hpp"

#include <algorithm>
#include <system_error>

#include "db/or_app_error.hpp"
#include "db/pool.hpp"
#include "services/project_base/lookup.hpp"
#include "services/storage/media_store.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/hashing.hpp"
#include "support/ids.hpp"
#include "support/text.hpp"

namespace kivo::exports {
namespace {

// The length of the hexadecimal part of a parked name, before its dot.
constexpr std::size_t kTempStemBytes = 32;

struct StorageKey {
  std::string storage_key;
  static StorageKey from_row(const db::Row& row) { return {row.text("storage_key")}; }
};

// Optional because the left join yields null for a shot with no selected image.
struct SelectedKey {
  std::optional<std::string> storage_key;
  static SelectedKey from_row(const db::Row& row) { return {row.optional_text("storage_key")}; }
};

}  // namespace

std::string project_name(const db::Pool& pool, const std::string& project_id) {
  return project_base::load_project(pool, project_id).name;
}

ImageOutput image_output(const db::Pool& pool, const std::string& project_id,
                         const std::string& output_id) {
  const db::models::Project project = project_base::load_project(pool, project_id);
  if (project.type != "image")
    throw AppError::not_found("图片项目不存在");

  // Matching the project as well makes an output of another project read as missing.
  const std::optional<StorageKey> output = db::or_app_error("读取图片失败：", [&] {
    return pool.query_one<StorageKey>(
        "SELECT storage_key FROM image_project_outputs WHERE id = ? AND project_id = ?", output_id,
        project_id);
  });
  // Only a storage key may name the file, so a stored path can never reach outside the store.
  if (!output || !storage::is_valid_filename(output->storage_key))
    throw AppError::not_found("图片不存在");
  const std::string& key = output->storage_key;
  // The extension is what follows the last dot: project "Cat" and key "ab12.png" give "Cat.png".
  return {key, project.name + "." + key.substr(key.rfind('.') + 1)};
}

std::vector<Panel> gather_panels(const db::Pool& pool, const std::string& project_id) {
  std::vector<SelectedKey> rows = db::or_app_error("查询分镜失败: ", [&] {
    return pool.query<SelectedKey>(
        "SELECT si.storage_key AS storage_key FROM shots s "
        "LEFT JOIN shot_images si ON si.id = s.selected_image_id "
        "WHERE s.project_id = ? ORDER BY s.\"index\" ASC",
        project_id);
  });
  std::vector<Panel> panels;
  for (auto& row : rows) {
    // Skipped shots use up no number, since the index is the count of panels so far: if the second
    // of three shots has no image, the others get 0 and 1.
    if (!row.storage_key || row.storage_key->empty())
      continue;
    const auto dot = row.storage_key->rfind('.');
    // Worked out before the key is moved into the panel below, which leaves the row's string
    // unspecified.
    std::string ext =
        dot == std::string::npos ? "png" : text::to_lower_ascii(row.storage_key->substr(dot + 1));
    panels.push_back(
        {std::move(*row.storage_key), std::move(ext), static_cast<std::uint32_t>(panels.size())});
  }
  return panels;
}

std::expected<std::string, std::error_code> read_panel(const std::filesystem::path& storage_dir,
                                                       const Panel& panel) {
  if (!storage::is_valid_filename(panel.storage_key))
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  return files::read_file(storage_dir / panel.storage_key);
}

std::string write_temp(const std::filesystem::path& export_dir, std::string_view content,
                       std::string_view extension) {
  // Throwing from the callback is what makes write_temp_with remove a partly written file.
  return write_temp_with(export_dir, extension, [&](const std::filesystem::path& path) {
    if (auto written = files::write_file(path, content); !written)
      throw AppError::error("写入临时文件失败: " + written.error().message());
  });
}

// The extension comes without its dot and must be one of kParkedExtensions; under another one
// temp_export_path would not find the file and the cleanup would leave it behind.
std::string write_temp_with(const std::filesystem::path& export_dir, std::string_view extension,
                            const std::function<void(const std::filesystem::path&)>& write) {
  const std::string name = new_simple_id() + "." + std::string(extension);
  std::error_code ec;
  std::filesystem::create_directories(export_dir, ec);
  if (ec)
    throw AppError::error("创建导出临时目录失败: " + ec.message());
  try {
    write(export_dir / name);
  } catch (...) {
    // The error_code form does not throw on a failed removal, so the caller still gets the
    // original exception.
    std::filesystem::remove(export_dir / name, ec);
    throw;
  }
  return name;
}

std::optional<std::filesystem::path> temp_export_path(const std::filesystem::path& export_dir,
                                                      std::string_view temp_name) {
  // The first dot must sit right after 32 characters. With only hexadecimal digits before it and a
  // listed extension as the whole remainder, no separator or ".." can occur.
  if (temp_name.find('.') != kTempStemBytes)
    return std::nullopt;
  for (const char c : temp_name.substr(0, kTempStemBytes))
    if (hashing::hex_value(c) < 0)
      return std::nullopt;
  if (std::ranges::find(kParkedExtensions, temp_name.substr(kTempStemBytes + 1)) ==
      kParkedExtensions.end())
    return std::nullopt;
  return export_dir / std::string(temp_name);
}

// Takes no account of a file's age, so it must run before the current run parks anything. A folder
// that cannot be opened, such as a missing one, ends the loop at once.
void remove_parked_exports(const std::filesystem::path& export_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(export_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A half-written file is judged by the name it was going to get, so leftovers of other files
    // stay.
    const auto written = files::name_of_temporary(name);
    if (temp_export_path(export_dir, written ? std::string(*written) : name)) {
      // Kept apart from ec, which the loop condition tests; one file that cannot be removed must
      // not end the sweep.
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

}  // namespace kivo::exports
