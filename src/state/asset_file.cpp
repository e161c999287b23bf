/*
 * Walks from a root folder to a file one name at a time, opening each relative to the descriptor
 * of the folder before it. A folder swapped for a link during the walk is therefore refused, not
 * followed.
 */
#include "state/asset_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace kivo::state {
namespace {

bool is_plain_name(std::string_view name) {
  // A NUL would cut the name short once it is passed as a C string.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

runtime::UniqueFd open_file_below(const std::filesystem::path& root,
                                  std::initializer_list<std::string_view> names) {
  if (names.size() == 0)
    return {};
  runtime::UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const auto last = names.end() - 1;
  for (auto name = names.begin(); folder && name != last; ++name) {
    if (!is_plain_name(*name))
      return {};
    folder = runtime::UniqueFd(::openat(folder.get(), std::string(*name).c_str(),
                                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!folder || !is_plain_name(*last))
    return {};
  // Non-blocking, so that a pipe under a served name cannot hold the opener until a writer comes.
  runtime::UniqueFd file(::openat(folder.get(), std::string(*last).c_str(),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // Tested on the open descriptor, so the file checked is the very file returned, whatever happens
  // to its name.
  struct stat status {};
  if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
    return {};
  return file;
}

}  // namespace kivo::state
