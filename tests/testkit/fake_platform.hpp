/*
 * Stands in for the desktop shell: requests are appended to public lists, and answers come from
 * public fields the test fills in beforehand. Calls that record something hold one mutex, so core
 * threads may make them concurrently. The test's own access to the fields takes no lock, so it
 * should set answers before the core can ask and read the lists once the core has gone quiet.
 */
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/platform.hpp"

namespace kivo::testkit {

// Records what the core asks of the shell and answers dialogs from a script.
class FakePlatform final : public runtime::Platform {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened_urls.push_back(url);
    // The address is already recorded at this point, so a test can see the attempt even when the
    // opening is scripted to fail.
    if (open_failure)
      return std::unexpected(*open_failure);
    return {};
  }
  void emit(std::string_view event, const ojson& payload) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(std::string(event), payload);
  }
  std::optional<std::filesystem::path> pick_folder(const std::string& title) override {
    std::lock_guard lock(mutex_);
    folder_titles.push_back(title);
    // The mutex is held while this runs and is not recursive, so the hook must not call this
    // object's methods. It may assign picked_folder directly, since that is read only afterwards.
    if (while_picking_folder)
      while_picking_folder();
    return picked_folder;
  }
  std::vector<std::filesystem::path> pick_files(const std::string& title,
                                                const std::vector<runtime::FileFilter>& filters,
                                                bool multiple) override {
    std::lock_guard lock(mutex_);
    file_picks.push_back({title, filters, multiple});
    // The request is recorded before the throw, so a lost answer still leaves its entry in
    // file_picks.
    if (no_file_answer)
      throw runtime::NoDialogAnswer();
    return picked_files;
  }
  std::optional<std::string> message_dialog(const std::string& title, const std::string& message,
                                            const std::vector<std::string>& buttons) override {
    std::lock_guard lock(mutex_);
    dialogs.push_back({title, message, buttons});
    return dialog_answer;
  }
  // The folder getters take no lock; set the paths before other threads can ask for them.
  std::filesystem::path app_data_dir() const override { return data_dir; }
  std::filesystem::path app_cache_dir() const override { return cache_dir; }
  std::filesystem::path resource_dir() const override { return resources_dir; }
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_codes.push_back(code);
  }
  void restart() override {
    std::lock_guard lock(mutex_);
    ++restarts;
  }

  // Takes the lock, so it can be polled while other threads are still emitting, unlike reading the
  // size of events directly.
  std::size_t event_count() {
    std::lock_guard lock(mutex_);
    return events.size();
  }

  struct FilePick {
    std::string title;
    std::vector<runtime::FileFilter> filters;
    bool multiple = false;
  };

  struct Dialog {
    std::string title;
    std::string message;
    std::vector<std::string> buttons;
  };

  std::vector<std::string> opened_urls;
  std::optional<std::string> open_failure;
  std::vector<std::pair<std::string, ojson>> events;
  std::optional<std::filesystem::path> picked_folder;
  std::vector<std::filesystem::path> picked_files;
  // The file picker loses its answer, as when the window goes away meanwhile.
  bool no_file_answer = false;
  std::vector<FilePick> file_picks;
  // Left empty, the dialog returns no answer at all rather than one of its buttons.
  std::optional<std::string> dialog_answer;
  std::vector<std::string> folder_titles;
  // Runs while the picker is open, as the user or another program would.
  std::function<void()> while_picking_folder;
  std::vector<Dialog> dialogs;
  std::filesystem::path data_dir, cache_dir, resources_dir;
  std::vector<int> exit_codes;
  int restarts = 0;

 private:
  std::mutex mutex_;
};

}  // namespace kivo::testkit
