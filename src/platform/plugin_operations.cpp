/*
 * Answers the pages' updater and restart calls, each with an app::Outcome. run moves a request to
 * a spawned task and call picks the operation by name. check and download_and_install are tied
 * together by offered_: a check stores what it found, and an install goes ahead only with that
 * stored update. mutex_ guards offered_ alone and is not held while the updater works.
 */
#include "platform/plugin_operations.hpp"

#include "runtime/spawn.hpp"
#include "support/error.hpp"
#include "support/log.hpp"

namespace kivo::platform {
namespace {

constexpr std::string_view kCheck = "plugin:updater|check";
constexpr std::string_view kDownloadAndInstall = "plugin:updater|download_and_install";
constexpr std::string_view kRestart = "plugin:process|restart";

constexpr const char* kNoSuchUpdate = "没有可安装的更新，请重新检查更新";

app::Outcome value(ojson answer) {
  app::Outcome out;
  out.value = std::move(answer);
  return out;
}

app::Outcome failure(const AppError& error) {
  app::Outcome out;
  out.kind = app::Outcome::Kind::error;
  out.error = error.to_json();
  return out;
}

app::Outcome failure(const updater::UpdateFailure& failure_of_update) {
  // The detail goes to the log only; the page receives just the message.
  log::core().warn("update refused: {} {}", failure_of_update.message, failure_of_update.detail);
  return failure(AppError::error(failure_of_update.message));
}

}  // namespace

PluginOperations::PluginOperations(updater::Updater& updater, runtime::Platform& platform)
    : updater_(updater), platform_(platform) {}

bool PluginOperations::is_operation(std::string_view name) {
  return name == kCheck || name == kDownloadAndInstall || name == kRestart;
}

void PluginOperations::run(std::string name, std::string arguments_json,
                           std::function<void(app::Outcome)> done) {
  // The task keeps a bare `this`, so this object must outlive it. The strings are moved in because
  // call takes views of them.
  runtime::spawn([this, name = std::move(name), arguments = std::move(arguments_json),
                  done = std::move(done)] { done(call(name, arguments)); });
}

app::Outcome PluginOperations::call(std::string_view name, std::string_view arguments_json) {
  if (name == kCheck)
    return check();
  if (name == kDownloadAndInstall)
    return download_and_install(arguments_json);
  if (name == kRestart)
    return restart();
  app::Outcome out;
  out.kind = app::Outcome::Kind::refusal;
  out.text = "command " + std::string(name) + " not found";
  return out;
}

app::Outcome PluginOperations::check() {
  auto found = updater_.check();
  std::lock_guard lock(mutex_);
  // Stored before the error is looked at, so a failed check also withdraws an earlier offer, and
  // an install then needs a new successful check.
  offered_ = found ? *found : std::nullopt;
  if (!found)
    return failure(found.error());
  if (!offered_)
    return value(nullptr);
  ojson update;
  update["version"] = offered_->version;
  update["body"] = or_null(offered_->notes);
  return value(std::move(update));
}

app::Outcome PluginOperations::download_and_install(std::string_view arguments_json) {
  const auto arguments = parse_json(arguments_json);
  // Broken JSON, a non-object or {"version":2} leaves this empty. An empty optional equals no
  // version, so such a call ends as if there were no update.
  const auto version = arguments && arguments->is_object() && arguments->contains("version") &&
                               (*arguments)["version"].is_string()
                           ? std::optional((*arguments)["version"].get<std::string>())
                           : std::nullopt;
  std::optional<updater::Update> update;
  {
    // The offer is copied out under the lock, so a check running during the installation can
    // replace offered_ without touching the update in use. If 1.3.0 is on offer, a request for
    // 1.2.0 copies nothing.
    std::lock_guard lock(mutex_);
    if (offered_ && version == offered_->version)
      update = offered_;
  }
  if (!update)
    return failure(AppError::error(kNoSuchUpdate));
  if (auto installed = updater_.download_and_install(*update); !installed)
    return failure(installed.error());
  return value(nullptr);
}

app::Outcome PluginOperations::restart() {
  platform_.restart();
  return value(nullptr);
}

}  // namespace kivo::platform
