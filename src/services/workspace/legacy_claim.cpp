/*
 * Keeps the small text files that record who owns the legacy workspace. A claim writes the user id
 * to a temporary file and links it to the owner name; if that name is taken, the recorded owner is
 * read back and compared.
 */
#include "services/workspace/legacy_claim.hpp"

#include <unistd.h>

#include <cerrno>

#include "support/files.hpp"
#include "support/ids.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace kivo::workspace {

AppError workspace_io_error(const std::error_code& error) {
  log::core().error("本地工作区文件操作失败: {}", error.message());
  return AppError::error("本地工作区暂时无法打开，请重试");
}

std::optional<std::string> read_setting(const std::filesystem::path& file) {
  auto content = files::read_file(file);
  if (!content) {
    // Only a missing file counts as no value; any other failure throws, so an unreadable owner
    // file is not mistaken for an unclaimed workspace.
    if (content.error().value() == ENOENT)
      return std::nullopt;
    throw workspace_io_error(content.error());
  }
  if (!text::is_valid_utf8(*content)) {
    throw workspace_io_error(std::make_error_code(std::errc::illegal_byte_sequence));
  }
  return std::string(text::trim(*content));
}

bool claim_legacy(const std::filesystem::path& owner_file, const std::string& user_id) {
  std::filesystem::path temporary = owner_file;
  // The temporary file is a sibling of the owner file because hard links cannot cross file
  // systems.
  temporary.replace_extension(new_id());
  if (const auto written = files::write_file(temporary, user_id); !written) {
    throw workspace_io_error(written.error());
  }
  const int linked = ::link(temporary.c_str(), owner_file.c_str());
  // Saved at once, since the removal below may overwrite errno.
  const int link_errno = errno;
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
  if (linked == 0)
    return true;
  if (link_errno != EEXIST) {
    throw workspace_io_error(std::error_code(link_errno, std::generic_category()));
  }
  // Reached when an owner already exists; a repeated claim by that same user still succeeds.
  const auto owner = read_setting(owner_file);
  return owner && *owner == user_id;
}

}  // namespace kivo::workspace
