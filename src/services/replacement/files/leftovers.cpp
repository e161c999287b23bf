/*
 * Sweeps the feature's folder in one pass, two levels deep. Import folders go whole; folders named
 * by a UUID are clips, which stay but lose their leftovers, and so do the batch folders inside
 * them. Every removal is decided by name, and links to folders are not entered. Errors are
 * swallowed throughout, so whatever cannot be listed or removed simply stays.
 */
#include "services/replacement/files/leftovers.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "services/replacement/files/folders.hpp"
#include "support/files.hpp"
#include "support/ids.hpp"

namespace kivo::replacement {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kImportPrefix = "import-";
constexpr std::string_view kTemporaryPrefix = ".tmp";
constexpr std::string_view kBatchPrefix = "batch-";
// The model writes these beside their final name, then renames.
constexpr std::array<std::string_view, 4> kModelWrites = {kClipFile, kTrackPositionsFile,
                                                          kDepthFile, kDepthMiniFile};

// mkdtemp's "import-XXXXXX".
bool is_import_folder(std::string_view name) {
  return files::is_made_from(name, kImportPrefix);
}

// ".tmp" + 6 characters, with whatever a file or a join beside it added after them.
bool is_temporary(std::string_view name) {
  return files::starts_as_made_from(name, kTemporaryPrefix);
}

bool is_left_in_clip(std::string_view name) {
  if (is_temporary(name) || name == kCloudResultFile || name == kResultWorkingFile)
    return true;
  // The last 4 characters are the ".tmp" itself: "clip.json.tmp" is cut to "clip.json", which is
  // in the list, so it goes; "notes.tmp" is cut to "notes" and stays.
  return name.ends_with(".tmp") &&
         std::ranges::find(kModelWrites, name.substr(0, name.size() - 4)) != kModelWrites.end();
}

bool is_left_in_batch(std::string_view name) {
  return is_temporary(name) || name == kJoinListFile;
}

// Removes the direct children whose name the predicate accepts, folders with their contents. One
// that cannot be removed does not stop the rest; an error in the listing itself ends the loop.
template <class Pick>
void remove_in(const fs::path& folder, Pick pick) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (pick(it->path().filename().string())) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

// is_directory follows links, so the second test is needed: without it a link named like a clip
// would lead the sweep into a folder elsewhere.
bool is_real_folder(const fs::directory_entry& entry) {
  std::error_code ignored;
  return entry.is_directory(ignored) && !entry.is_symlink(ignored);
}

}  // namespace

void remove_work_leftovers(const fs::path& video_replacement_dir) {
  std::error_code ec;
  for (fs::directory_iterator it(video_replacement_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code ignored;
    if (is_import_folder(name) && is_real_folder(*it)) {
      fs::remove_all(it->path(), ignored);  // the link to the picked file goes, not the file
      continue;
    }
    if (!Uuid::parse(name) || !is_real_folder(*it))
      continue;
    remove_in(it->path(), is_left_in_clip);
    for (fs::directory_iterator inner(it->path(), ignored), last; !ignored && inner != last;
         inner.increment(ignored)) {
      const std::string inner_name = inner->path().filename().string();
      // The prefix alone is not enough: the rest must parse as a UUID, so a folder such as
      // "batch-old" is left as it is.
      if (inner_name.starts_with(kBatchPrefix) &&
          Uuid::parse(std::string_view(inner_name).substr(kBatchPrefix.size())) &&
          is_real_folder(*inner))
        remove_in(inner->path(), is_left_in_batch);
    }
  }
}

}  // namespace kivo::replacement
