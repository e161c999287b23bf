#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kivo::platform {

struct CommandLine {
  // WebKit's automation session is allowed, so WebKitWebDriver can drive the window.
  bool automation = false;
  // Under automation only: where the native dialogs' answers come from, and the file that
  // receives each address handed to the system opener instead of opening it.
  std::optional<std::filesystem::path> dialog_answers;
  std::optional<std::filesystem::path> opener_log;
};

// The options of the program; an error text for anything it does not know.
std::optional<CommandLine> parse_command_line(const std::vector<std::string>& arguments,
                                              std::string& error);

}  // namespace kivo::platform
