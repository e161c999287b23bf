#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace kivo::runtime {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the leading full stop
};

// A dialog that could not deliver the user's answer (it never opened, or its answer was lost).
class NoDialogAnswer : public std::runtime_error {
 public:
  NoDialogAnswer() : std::runtime_error("the dialog gave no answer") {}
};

// What the core needs from the desktop shell. The shell (src/platform/) implements it with GTK;
// tests fake it.
// Dialog calls block the calling worker thread until the user answers, and throw NoDialogAnswer
// when there will be none.
class Platform {
 public:
  virtual ~Platform() = default;

  // Opens an http or https address with the system's default application.
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
  // Sends an event to the pages.
  virtual void emit(std::string_view event, const ojson& payload) = 0;

  virtual std::optional<std::filesystem::path> pick_folder(const std::string& title) = 0;
  virtual std::vector<std::filesystem::path> pick_files(const std::string& title,
                                                        const std::vector<FileFilter>& filters,
                                                        bool multiple) = 0;
  // Shows a message with the given buttons; the label of the chosen one, none when dismissed.
  virtual std::optional<std::string> message_dialog(const std::string& title,
                                                    const std::string& message,
                                                    const std::vector<std::string>& buttons) = 0;

  // The per-application folders: data (the app data root), cache, and the resources shipped
  // beside the program. Not created here.
  virtual std::filesystem::path app_data_dir() const = 0;
  virtual std::filesystem::path app_cache_dir() const = 0;
  virtual std::filesystem::path resource_dir() const = 0;

  // Ends the process once the window has closed; restart runs the program again in its place.
  virtual void exit(int code) = 0;
  virtual void restart() = 0;
};

}  // namespace kivo::runtime
