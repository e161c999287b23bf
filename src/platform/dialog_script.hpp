#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "support/json.hpp"

namespace kivo::platform {

// Answers for the native dialogs when the window runs under test automation, from a JSON file
// named on the command line: {"pick_folder": [...], "pick_files": [...], "message_dialog": [...]}.
// The n-th dialog of a kind takes the n-th entry of its list (null or a missing entry: the user
// dismissed it). The file is read at every dialog, so a test can add answers while it runs.
class DialogScript {
 public:
  explicit DialogScript(std::filesystem::path file);

  std::optional<std::filesystem::path> pick_folder();
  std::vector<std::filesystem::path> pick_files();
  std::optional<std::string> message_dialog();

 private:
  json next(const std::string& kind);

  std::filesystem::path file_;
  std::mutex mutex_;
  std::map<std::string, std::size_t> used_;
};

}  // namespace kivo::platform
