#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatcher.hpp"
#include "platform/updater/updater.hpp"
#include "runtime/platform.hpp"

namespace kivo::platform {

// The framework operations the window lets its pages call beside the core's commands, named as
// the pages call them: "plugin:updater|check" (none, or {"version","body"} of a newer version),
// "plugin:updater|download_and_install" ({"version"} of the update that check found) and
// "plugin:process|restart". Failures come back as {"message","code"} like a command's.
class PluginOperations {
 public:
  PluginOperations(updater::Updater& updater, runtime::Platform& platform);

  static bool is_operation(std::string_view name);

  // Runs the operation on the command pool; `done` runs there, once.
  void run(std::string name, std::string arguments_json, std::function<void(app::Outcome)> done);
  // The same on the calling thread.
  app::Outcome call(std::string_view name, std::string_view arguments_json);

 private:
  app::Outcome check();
  app::Outcome download_and_install(std::string_view arguments_json);
  app::Outcome restart();

  updater::Updater& updater_;
  runtime::Platform& platform_;
  std::mutex mutex_;
  std::optional<updater::Update> offered_;  // what the last check found
};

}  // namespace kivo::platform
