#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kivo::db {
class Pool;
}

namespace kivo::exports {

// One selected shot image of a comic export, numbered from 0 in storyboard order.
struct Panel {
  std::string storage_key;
  std::string ext;  // lower case; "png" when the key has none
  std::uint32_t index = 0;

  bool operator==(const Panel&) const = default;
};

// The project's name; throws AppError when it does not exist.
std::string project_name(const db::Pool& pool, const std::string& project_id);

// A generated image of an image project and the name it is saved under: the project's name
// and the key's extension. Throws AppError when either is missing.
struct ImageOutput {
  std::string storage_key;
  std::string suggested_name;
};
ImageOutput image_output(const db::Pool& pool, const std::string& project_id,
                         const std::string& output_id);

// The selected image of every shot in storyboard order; shots without one are skipped.
std::vector<Panel> gather_panels(const db::Pool& pool, const std::string& project_id);

// The bytes of a panel's stored image. A key that is not a storage key is refused as missing,
// so no row can make an export read outside the storage folder.
std::expected<std::string, std::error_code> read_panel(const std::filesystem::path& storage_dir,
                                                       const Panel& panel);

// Parks the content in the export folder under a fresh random name with the extension and
// answers the bare name.
std::string write_temp(const std::filesystem::path& export_dir, std::string_view content,
                       std::string_view extension);
// The same for content that `write` writes to the path itself; a file it leaves when it throws
// is removed.
std::string write_temp_with(const std::filesystem::path& export_dir, std::string_view extension,
                            const std::function<void(const std::filesystem::path&)>& write);

// The extensions of the files write_temp parks.
inline constexpr std::array<std::string_view, 2> kParkedExtensions = {"png", "zip"};

// The path of a temporary export file, or none when the name is not one write_temp gives. Only
// bare names pass, so the path stays inside the export folder.
std::optional<std::filesystem::path> temp_export_path(const std::filesystem::path& export_dir,
                                                      std::string_view temp_name);

// Removes the files parked by an earlier run and never saved, and the half-written ones.
void remove_parked_exports(const std::filesystem::path& export_dir);

}  // namespace kivo::exports
