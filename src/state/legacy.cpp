#include "state/legacy.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "support/ids.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace kivo::state {

AppError workspace_io_error(const std::error_code& error) {
  log::core().error("本地工作区文件操作失败: {}", error.message());
  return AppError::error("本地工作区暂时无法打开，请重试");
}

std::optional<std::string> read_setting(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (errno == ENOENT)
      return std::nullopt;
    throw workspace_io_error(std::error_code(errno, std::generic_category()));
  }
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    throw workspace_io_error(std::make_error_code(std::errc::io_error));
  if (!text::is_valid_utf8(content)) {
    throw workspace_io_error(std::make_error_code(std::errc::illegal_byte_sequence));
  }
  return std::string(text::trim(content));
}

bool claim_legacy(const std::filesystem::path& owner_file, const std::string& user_id) {
  std::filesystem::path temporary = owner_file;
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
  const int linked = ::link(temporary.c_str(), owner_file.c_str());
  const int link_errno = errno;
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
  if (linked == 0)
    return true;
  if (link_errno != EEXIST) {
    throw workspace_io_error(std::error_code(link_errno, std::generic_category()));
  }
  const auto owner = read_setting(owner_file);
  return owner && *owner == user_id;
}

}  // namespace kivo::state
