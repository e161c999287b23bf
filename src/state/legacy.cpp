/*
 * Reads small text settings and settles which account owns the legacy workspace. A claim writes
 * the account id to a temporary file and hard-links it to the owner name, so the first claimant
 * wins and later ones compare the recorded id.
 */
#include "state/legacy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "support/ids.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace kivo::state {

AppError workspace_io_error(const std::error_code& error) {
  log::core().error("本地工作区文件操作失败: {}", error.message());
  return AppError::error("本地工作区暂时无法打开，请重试");
}

std::optional<std::string> read_setting(const std::filesystem::path& file) {
  // Plain descriptors: a stream would hide the cause, or throw its own error for a folder.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file counts as no setting; an empty one yields an empty string.
    if (errno == ENOENT)
      return std::nullopt;
    throw workspace_io_error(std::error_code(errno, std::generic_category()));
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      content.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const std::error_code error(errno, std::generic_category());
      ::close(fd);
      throw workspace_io_error(error);
    }
  }
  ::close(fd);
  if (!text::is_valid_utf8(content)) {
    throw workspace_io_error(std::make_error_code(std::errc::illegal_byte_sequence));
  }
  return std::string(text::trim(content));
}

bool claim_legacy(const std::filesystem::path& owner_file, const std::string& user_id) {
  std::filesystem::path temporary = owner_file;
  // The temporary file stays in the owner file's folder because a hard link cannot cross file
  // systems.
  temporary.replace_extension(new_id());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << user_id;
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      throw workspace_io_error(std::make_error_code(std::errc::io_error));
    }
  }
  // The link fails if the name exists, and the content is already complete, so no reader sees a
  // half-written owner.
  const int linked = ::link(temporary.c_str(), owner_file.c_str());
  // Saved at once, since the removal below may change errno.
  const int link_errno = errno;
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
  if (linked == 0)
    return true;
  if (link_errno != EEXIST) {
    throw workspace_io_error(std::error_code(link_errno, std::generic_category()));
  }
  // A repeated claim by the recorded owner succeeds.
  const auto owner = read_setting(owner_file);
  return owner && *owner == user_id;
}

}  // namespace kivo::state
