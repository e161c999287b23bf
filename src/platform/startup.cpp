#include "platform/startup.hpp"

#include <glib-unix.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "embedded/pages.hpp"
#include "platform/app_config.hpp"
#include "platform/app_folders.hpp"
#include "platform/command_line.hpp"
#include "platform/gtk_platform.hpp"
#include "platform/instance_lock.hpp"
#include "platform/main_window.hpp"
#include "platform/media_server.hpp"
#include "platform/plugin_operations.hpp"
#include "platform/renderer.hpp"
#include "platform/updater/feed_address.hpp"
#include "platform/updater/updater.hpp"
#include "runtime/launch.hpp"
#include "runtime/memory.hpp"
#include "runtime/spawn.hpp"
#include "state/app_state.hpp"
#include "support/cloud_base.hpp"

namespace kivo::platform {
namespace {

constexpr int kFatalExitCode = 101;
constexpr std::size_t kConfigThreadStackBytes = 8388608;

// The generated configuration is built on a thread of its own with an 8 MiB stack.
std::optional<AppConfig> build_config_on_own_thread() {
  struct Job {
    std::optional<AppConfig> config;
    std::string failure;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kConfigThreadStackBytes);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* job = static_cast<Job*>(data);
        try {
          job->config = generate_app_config();
        } catch (const std::exception& e) {
          job->failure = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  if (!job.config) {
    std::fprintf(stderr, "生成的应用配置在创建时失败: %s\n", job.failure.c_str());
  }
  return job.config;
}

// Tells the user why this start ends: another program owns the data root, or it is unusable.
// Under automation nobody is there to close a dialog, so only standard error hears of it.
void refuse_start(InstanceLock::Refusal refusal, bool automation) {
  const bool elsewhere = refusal == InstanceLock::Refusal::running_elsewhere;
  std::fprintf(stderr, "%s\n",
               elsewhere ? "Kivoland 已在运行，同一数据目录只能打开一个窗口。"
                         : "启动失败: 应用数据目录不可用");
  if (!elsewhere || automation)
    return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_OK, "Kivoland 已在运行");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog),
                                           "同一数据目录只能打开一个窗口，请切换到已打开的窗口。");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// The application-wide state (registered by the setup hook), its dispatcher and media server,
// and the updater behind the pages' plug-in operations.
struct Core {
  std::unique_ptr<state::AppState> state;
  std::unique_ptr<app::Dispatcher> dispatcher;
  std::unique_ptr<MediaServer> media;
  std::unique_ptr<updater::Updater> updater;
  std::unique_ptr<PluginOperations> operations;
};

std::unique_ptr<updater::Updater> make_updater(const AppConfig& config) {
  const auto platform = std::string(updater::this_platform());
  return std::make_unique<updater::Updater>(
      updater::UpdaterSettings{.feed_url = updater::feed_for_run(config.updater.endpoints.front(),
                                                                 config::cloud_api_base()),
                               .public_key = config.updater.pubkey,
                               .current_version = config.identity.version,
                               .platform = platform},
      updater::Installation::of_program(running_executable(), platform));
}

}  // namespace

int run(int argc, char** argv) {
  // Writing to a child process that has ended must fail, not end the program.
  ::signal(SIGPIPE, SIG_IGN);
  runtime::bound_process_memory();

  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string usage_error;
  const auto options = parse_command_line(arguments, usage_error);
  if (!options) {
    std::fprintf(stderr,
                 "%s\n用法: kivoland [--automation [--dialog-answers FILE] [--opener-log FILE]]\n",
                 usage_error.c_str());
    return 2;
  }
  // Before the pools start: it writes the environment.
  choose_renderer(options->automation);

  try {
    runtime::command_pool();
    runtime::blocking_pool();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "创建运行时失败: %s\n", e.what());
    return kFatalExitCode;
  }

  const auto config = build_config_on_own_thread();
  if (!config)
    return kFatalExitCode;

  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("运行应用失败: 无法连接到图形显示（没有 DISPLAY 或 WAYLAND_DISPLAY）\n", stderr);
    return kFatalExitCode;
  }

  // The setup hook's folder; without it the start ends here.
  const auto folders = resolve_app_folders(config->identity.identifier, running_executable());
  if (!folders) {
    std::fprintf(stderr, "启动失败: 无法确定应用数据目录: %s\n", folders.error().c_str());
    return 1;
  }
  const auto lock = InstanceLock::acquire(folders->data);
  if (!lock) {
    refuse_start(lock.error(), options->automation);
    return 1;
  }

  // A restart runs the program again as it was started.
  std::vector<std::string> command_line{argv[0]};
  command_line.insert(command_line.end(), arguments.begin(), arguments.end());
  GtkPlatform platform(*folders, *options, std::move(command_line));
  Core core;
  // Pages are prepared once the media server's address is known; the window waits for them.
  std::unique_ptr<PageFiles> pages;
  std::unique_ptr<MainWindow> window;
  try {
    core.state = std::make_unique<state::AppState>(platform.app_data_dir());
    core.media = std::make_unique<MediaServer>(*core.state, config->pages.origin());
    core.updater = make_updater(*config);
    core.operations = std::make_unique<PluginOperations>(*core.updater, platform);
    pages = std::make_unique<PageFiles>(
        embedded::pages(), app_content_policy(config::cloud_api_base(), core.media->origin()));
    window = std::make_unique<MainWindow>(*config, platform, *pages, options->automation);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "运行应用失败: %s\n", e.what());
    return kFatalExitCode;
  }

  struct SetupHook {
    Core* core;
    MainWindow* window;
    GtkPlatform* platform;
  } setup{&core, window.get(), &platform};
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* hook = static_cast<SetupHook*>(data);
        hook->core->dispatcher =
            std::make_unique<app::Dispatcher>(*hook->core->state, *hook->platform);
        hook->window->connect(*hook->core->state, *hook->core->dispatcher, *hook->core->operations,
                              hook->core->media->base());
        // This program has started, so the copy an update replaced can go.
        runtime::spawn([updater = hook->core->updater.get()] { updater->remove_leftovers(); });
        return G_SOURCE_REMOVE;
      },
      &setup, nullptr);

  // Asked to end, the program leaves the way closing the window does, so its children go too.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  gtk_main();
  // Command tasks and jobs may still run on the pools and hold the state; the process ends here
  // without waiting for them or tearing the state down under them. Their children, and anything
  // those started, end with it.
  runtime::end_child_groups();
  std::fflush(nullptr);
  std::_Exit(platform.exit_code());
}

}  // namespace kivo::platform
