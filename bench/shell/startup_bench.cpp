// From exec to the first page drawn, under a display (run under xvfb-run with a screen of at least
// 800 × 600): kivoland beside a minimal WebKitGTK window on a static page, started one after the
// other in each iteration, each with a fresh home folder.
//   program_ms, minimal_ms  exec → the first picture of the page in the window
//   ratio                   program_ms / minimal_ms
//   libraries_ms            the minimal window linked with kivoland's libraries, less minimal_ms
// The argument is how the web views draw:
//   0  WebKit's GPU renderer (DMA-BUF) forced, Mesa's shader cache empty at every start
//   1  the same with a shader cache kept between starts (as the end-to-end tests keep one)
//   2  the renderer turned off: painting without compositing
//   3  the GPU renderer painting on the CPU into shared memory
//   4  nothing forced: WebKit's default for the minimal window, kivoland's own choice
// and psnr_db compares kivoland's page as it stays, painted on the CPU, with the GPU renderer's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/app_folders.hpp"
#include "testkit/temp_folder.hpp"

extern char** environ;

namespace kivo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr auto kSettled = 1500ms;
constexpr auto kGiveUp = 30s;

enum Renderer { gpu_cold, gpu_warm, no_compositing, cpu_shared_memory, unforced };

const char* renderer_name(Renderer r) {
  switch (r) {
    case gpu_cold:
      return "GPU renderer, cold shader cache";
    case gpu_warm:
      return "GPU renderer, warm shader cache";
    case no_compositing:
      return "renderer off, no compositing";
    case cpu_shared_memory:
      return "CPU painting into shared memory";
    case unforced:
      return "nothing forced";
  }
  return "";
}

struct Picture {
  std::vector<guchar> pixels;  // RGB rows without padding
  std::size_t hash = 0;
  // One colour all over: the screen before the window, or the window before its page.
  bool blank = true;
};

// The window's corner of the screen (the windows open at the top left, no window manager).
Picture grab() {
  GdkPixbuf* shot =
      gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0, kWidth, kHeight);
  Picture out;
  if (!shot)
    return out;
  const guchar* data = gdk_pixbuf_read_pixels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const int channels = gdk_pixbuf_get_n_channels(shot);
  out.pixels.reserve(std::size_t(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const guchar* pixel = data + y * stride + x * channels;
      out.pixels.insert(out.pixels.end(), pixel, pixel + 3);
      out.blank = out.blank && std::equal(pixel, pixel + 3, data);
    }
  }
  out.hash = std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(out.pixels.data()), out.pixels.size()));
  g_object_unref(shot);
  return out;
}

double psnr_db(const Picture& a, const Picture& b) {
  if (a.pixels.size() != b.pixels.size() || a.pixels.empty())
    return 0;
  double squares = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    const double d = double(a.pixels[i]) - double(b.pixels[i]);
    squares += d * d;
  }
  const double mean = squares / double(a.pixels.size());
  return mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
}

// The environment of one start: this one's, less anything that picks a renderer or a Wayland
// display, with a home of its own and the renderer's variables.
std::vector<std::string> start_environment(const fs::path& home, Renderer renderer,
                                           const fs::path& warm_cache) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view e(*entry);
    if (e.starts_with("WEBKIT_") || e.starts_with("MESA_SHADER_CACHE") ||
        e.starts_with("WAYLAND_DISPLAY=") || e.starts_with("HOME=") || e.starts_with("XDG_")) {
      continue;
    }
    out.emplace_back(e);
  }
  out.push_back("HOME=" + home.string());
  out.push_back("XDG_DATA_HOME=" + (home / "data").string());
  out.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  out.push_back("GDK_BACKEND=x11");
  if (renderer == gpu_cold || renderer == gpu_warm)
    out.push_back("WEBKIT_FORCE_DMABUF_RENDERER=1");
  if (renderer == no_compositing)
    out.push_back("WEBKIT_DISABLE_DMABUF_RENDERER=1");
  if (renderer == cpu_shared_memory) {
    out.push_back("WEBKIT_DMABUF_RENDERER_FORCE_SHM=1");
    out.push_back("WEBKIT_SKIA_ENABLE_CPU_RENDERING=1");
  }
  if (renderer == gpu_warm)
    out.push_back("MESA_SHADER_CACHE_DIR=" + warm_cache.string());
  return out;
}

struct Start {
  double ms = 0;
  Picture picture;
  bool settled = false;
};

// Starts the program in a process group of its own and times the first picture in the window's
// corner that is neither one colour (the window before its page) nor what the screen showed
// before; once the picture has kept still for a while, ends the whole group.
Start start(const fs::path& program, Renderer renderer, const fs::path& warm_cache) {
  const testkit::TempFolder home;
  std::vector<std::string> environment = start_environment(home.path(), renderer, warm_cache);
  std::vector<char*> envp;
  for (auto& e : environment)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);

  Start out;
  const Picture before = grab();
  Picture last = before;
  const auto exec = Clock::now();
  auto changed = exec;
  std::optional<Clock::time_point> first_page;
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), &files, &attributes, argv, envp.data()) != 0)
    return out;
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);

  while (Clock::now() - exec < kGiveUp) {
    Picture now = grab();
    const auto at = Clock::now();
    if (now.hash != last.hash) {
      if (!first_page && !now.blank && now.hash != before.hash)
        first_page = at;
      last = std::move(now);
      changed = at;
    } else if (first_page && at - changed > kSettled) {
      out.settled = true;
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  out.ms = std::chrono::duration<double, std::milli>(first_page.value_or(changed) - exec).count();
  out.picture = std::move(last);

  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // The web view's processes are in the group too; the next start waits for them to go.
  while (::kill(-pid, 0) == 0)
    std::this_thread::sleep_for(10ms);
  return out;
}

struct Programs {
  fs::path kivoland, minimal, minimal_with_libraries;
};

Programs programs() {
  const fs::path here = platform::running_executable().parent_path();
  return {here / "kivoland", here / "kivo-bench-minimal-window",
          here / "kivo-bench-minimal-window-kivo-libs"};
}

std::map<Renderer, Picture>& kivoland_pictures() {
  static std::map<Renderer, Picture> pictures;
  return pictures;
}

void BM_ExecToFirstPageDrawn(benchmark::State& state) {
  static const bool display = gtk_init_check(nullptr, nullptr);
  if (!display) {
    state.SkipWithError("no display: run under xvfb-run -a -s '-screen 0 1280x800x24'");
    return;
  }
  const GdkRectangle screen = [] {
    GdkRectangle r{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &r);
    return r;
  }();
  if (screen.width < kWidth || screen.height < kHeight) {
    state.SkipWithError("the screen is smaller than the window (800 x 600)");
    return;
  }
  const auto renderer = static_cast<Renderer>(state.range(0));
  const Programs p = programs();
  const testkit::TempFolder warm_cache;
  if (renderer == gpu_warm) {
    for (const auto& program : {p.kivoland, p.minimal, p.minimal_with_libraries})
      start(program, renderer, warm_cache.path());
  }

  double program_ms = 0, minimal_ms = 0, libraries_ms = 0;
  bool settled = true;
  int round = 0;
  for (auto _ : state) {
    // Alternating which starts first, so neither always follows the other's exit.
    std::map<int, Start> starts;
    const fs::path order[] = {p.kivoland, p.minimal, p.minimal_with_libraries};
    for (int i = 0; i < 3; ++i) {
      const int which = (i + round) % 3;
      starts[which] = start(order[which], renderer, warm_cache.path());
    }
    ++round;
    for (const auto& [which, s] : starts)
      settled = settled && s.settled;
    program_ms += starts[0].ms;
    minimal_ms += starts[1].ms;
    libraries_ms += starts[2].ms - starts[1].ms;
    kivoland_pictures()[renderer] = std::move(starts[0].picture);
    state.SetIterationTime(starts[0].ms / 1000);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["program_ms"] = program_ms / n;
  state.counters["minimal_ms"] = minimal_ms / n;
  state.counters["ratio"] = program_ms / minimal_ms;
  state.counters["libraries_ms"] = libraries_ms / n;
  auto& pictures = kivoland_pictures();
  if ((renderer == no_compositing || renderer == cpu_shared_memory) && pictures.contains(gpu_warm))
    state.counters["psnr_db"] = psnr_db(pictures[renderer], pictures[gpu_warm]);
  state.SetLabel(std::string(renderer_name(renderer)) +
                 (settled ? "" : ", A WINDOW NEVER SETTLED"));
}
BENCHMARK(BM_ExecToFirstPageDrawn)
    ->DenseRange(gpu_cold, unforced)
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kivo
