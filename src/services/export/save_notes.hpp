#pragma once

#include <filesystem>
#include <string_view>

namespace kivo::exports {

// The hidden temporary file of a copy into the user's folder starts with this.
inline constexpr std::string_view kSaveTempPrefix = ".kivo-export-";

// While a copy into the user's chosen folder writes its hidden temporary file, a note in the
// account's export folder names that file: a run killed during the copy leaves it in a folder
// the program would never look in again, and the note is how the next run finds it.
class SaveNote {
 public:
  // A note that cannot be written leaves the save as it would be without one.
  SaveNote(const std::filesystem::path& notes_dir, const std::filesystem::path& temporary);
  ~SaveNote();
  SaveNote(const SaveNote&) = delete;
  SaveNote& operator=(const SaveNote&) = delete;

 private:
  std::filesystem::path note_;
};

// Removes the temporary files that the notes of an earlier run name, and the notes. Only a
// regular file with a name of the copy's own form is removed.
void remove_unfinished_saves(const std::filesystem::path& notes_dir);

}  // namespace kivo::exports
