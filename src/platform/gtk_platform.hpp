#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/app_folders.hpp"
#include "platform/command_line.hpp"
#include "platform/dialog_script.hpp"
#include "runtime/platform.hpp"

namespace kivo::platform {

// The platform services of the desktop window. Dialogs and events run on the GTK main loop;
// callers on worker threads wait for the answer.
class GtkPlatform final : public runtime::Platform {
 public:
  GtkPlatform(AppFolders folders, const CommandLine& options, std::vector<std::string> argv);

  // The window that owns the dialogs and the view that receives the events.
  void attach(GtkWindow* window, WebKitWebView* view);

  std::expected<void, std::string> open_url(const std::string& url) override;
  void emit(std::string_view event, const ojson& payload) override;
  std::optional<std::filesystem::path> pick_folder(const std::string& title) override;
  std::vector<std::filesystem::path> pick_files(const std::string& title,
                                                const std::vector<runtime::FileFilter>& filters,
                                                bool multiple) override;
  std::optional<std::string> message_dialog(const std::string& title, const std::string& message,
                                            const std::vector<std::string>& buttons) override;
  std::filesystem::path app_data_dir() const override { return folders_.data; }
  std::filesystem::path app_cache_dir() const override { return folders_.cache; }
  std::filesystem::path resource_dir() const override { return folders_.resources; }
  void exit(int code) override;
  void restart() override;

  // The code the program ends with once the main loop has stopped.
  int exit_code() const { return exit_code_; }

 private:
  AppFolders folders_;
  std::unique_ptr<DialogScript> dialog_script_;
  std::optional<std::filesystem::path> opener_log_;
  std::vector<std::string> argv_;
  // The program file as it was started; after an update the same path holds the new program.
  std::filesystem::path program_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int exit_code_ = 0;
};

}  // namespace kivo::platform
