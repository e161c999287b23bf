/*
 * Keeps a note on disk for as long as a save is under way, and clears up after runs that ended too
 * early to do so. SaveNote writes the temporary file's path into the note and deletes the note
 * when it is destroyed. remove_unfinished_saves reads the notes it finds, deletes the files they
 * name, then the notes.
 */
#include "services/export/save_notes.hpp"

#include <string>

#include "support/files.hpp"
#include "support/ids.hpp"

namespace kivo::exports {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotePrefix = ".save-";
bool is_save_temporary(const fs::path& path) {
  if (!files::is_made_from(path.filename().string(), kSaveTempPrefix))
    return false;
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

}  // namespace

SaveNote::SaveNote(const fs::path& notes_dir, const fs::path& temporary) {
  std::error_code ec;
  fs::create_directories(notes_dir, ec);
  const fs::path note = notes_dir / (std::string(kNotePrefix) + new_simple_id());
  // On failure note_ stays empty, which tells the destructor that there is nothing to remove.
  if (!ec && files::write_file(note, temporary.native(), 0600))
    note_ = note;
}

SaveNote::~SaveNote() {
  if (note_.empty())
    return;
  std::error_code ignored;
  fs::remove(note_, ignored);
}

// Takes every note in the folder as left over, so it must not run while a save is going on.
void remove_unfinished_saves(const fs::path& notes_dir) {
  std::error_code ec;
  for (fs::directory_iterator it(notes_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A note whose own writing was cut short is removed without being read.
    const auto written = files::name_of_temporary(name);
    if (written && written->starts_with(kNotePrefix)) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
      continue;
    }
    if (!name.starts_with(kNotePrefix))
      continue;
    if (const auto named = files::read_file(it->path()); named && is_save_temporary(*named)) {
      std::error_code ignored;
      fs::remove(fs::path(*named), ignored);
    }
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

}  // namespace kivo::exports
