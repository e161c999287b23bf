// The depth reference render through the dispatcher, beside its floor in the same process:
//   BM_DepthRender360Frames720p  prepare_replacement_video on a 15 s 1280×720 clip (360 frames at
//     24 fps) with two walking figures, each marked at frames 0 and 180, run by the build's own
//     model; against a plain FFmpeg decode and 30 fps H.264 re-encode of the same clip, which any
//     depth reference must at least cost. render_s, floor_s, x_floor = render over floor.
//     peak_mib / floor_peak_mib: the largest resident memory of this program's child processes
//     taken together (the worker and its FFmpeg), sampled every 5 ms.
//     Where the time goes, from the arrival of the progress events: startup_s (command start to
//     the first event: the runtime check, Python and OpenCV starting), then loading_s,
//     tracking_s, depth_s and encoding_s (each stage's first event to the next stage's), and
//     finish_s (the last event to the command's answer: the worker's exit and the timing check).
//     check_s times that timing check again alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "services/replacement/ffmpeg/runs.hpp"
#include "services/replacement/model/reference_probe.hpp"
#include "support/ids.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/model_fixture.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/replacement_drafts.hpp"
#include "testkit/scoped_env.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kWidth = 1280, kHeight = 720, kFrames = 360;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Two figures laid over a plain background, as the model's own benchmark draws them: one walks
// right, the other left and then down.
struct Figure {
  const char* x;  // of t, the body's left edge
  const char* y;
  int width, height;
  const char* colour;
};
constexpr Figure kFigures[] = {
    {"80+48*t", "200", 120, 360, "0xe8e8e8"},
    {"1000-24*t", "260+24*max(0,t-7.5)", 90, 260, "0xd8c8b0"},
};

std::string clip_graph() {
  std::string graph = "color=c=0x3a3f44:s=1280x720:r=24:d=15[bg];";
  std::string current = "[bg]";
  for (std::size_t i = 0; i < std::size(kFigures); ++i) {
    const Figure& f = kFigures[i];
    const std::string body = "[body" + std::to_string(i) + "]";
    const std::string out = "[with" + std::to_string(i) + "]";
    graph += std::string("color=c=") + f.colour + ":s=" + std::to_string(f.width) + "x" +
             std::to_string(f.height) + ":r=24:d=15" + body + ";" + current + body + "overlay=x='" +
             f.x + "':y='" + f.y + "'" + out + ";";
    current = out;
  }
  return graph + current + "noise=alls=5:allf=t,format=yuv420p[out]";
}

// The figures' boxes on a frame, as fractions; evaluated the way overlay places them.
json mark_of(std::size_t figure, int frame) {
  const double t = frame / 24.0;
  const Figure& f = kFigures[figure];
  const double x = figure == 0 ? 80 + 48 * t : 1000 - 24 * t;
  const double y = figure == 0 ? 200 : 260 + 24 * std::max(0.0, t - 7.5);
  const double left = static_cast<int>(x) & ~1, top = static_cast<int>(y) & ~1;
  return {{"frame", frame},
          {"person", figure + 1},
          {"track", figure + 1},
          {"box",
           {left / kWidth, top / kHeight, (left + f.width) / kWidth, (top + f.height) / kHeight}}};
}

json marking() {
  json marks = json::array();
  for (const int frame : {0, 180}) {
    for (std::size_t figure = 0; figure < std::size(kFigures); ++figure)
      marks.push_back(mark_of(figure, frame));
  }
  return json::array({{{"end", kFrames}, {"marks", marks}}});
}

// The resident memory of all descendants of this process together, in bytes.
std::uint64_t descendants_resident_bytes() {
  std::map<pid_t, pid_t> parent_of;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (!std::ranges::all_of(name, ::isdigit))
      continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
      continue;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    parent_of[std::stoi(name)] = parent;
  }
  const auto descends = [&, self = ::getpid()](pid_t pid) {
    for (auto up = parent_of.find(pid); up != parent_of.end(); up = parent_of.find(up->second)) {
      if (up->second == self)
        return true;
    }
    return false;
  };
  std::uint64_t total = 0;
  for (const auto& [pid, parent] : parent_of) {
    if (!descends(pid))
      continue;
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    std::uint64_t size = 0, resident = 0;
    if (statm >> size >> resident)
      total += resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  }
  return total;
}

// Samples the children's memory and notes when each progress event arrived, until stopped.
class Watch {
 public:
  explicit Watch(testkit::FakePlatform& platform)
      : start_(Clock::now()), thread_([this, &platform] {
          while (!stop_) {
            peak_ = std::max(peak_, descendants_resident_bytes());
            for (std::size_t count = platform.event_count(); arrivals_.size() < count;)
              arrivals_.push_back(seconds_since(start_));
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  void stop() {
    stop_ = true;
    thread_.join();
  }
  double peak_mib() const { return static_cast<double>(peak_) / (1024 * 1024); }
  const std::vector<double>& arrivals() const { return arrivals_; }
  Clock::time_point start() const { return start_; }

 private:
  Clock::time_point start_;
  std::atomic<bool> stop_ = false;
  std::uint64_t peak_ = 0;
  std::vector<double> arrivals_;
  std::thread thread_;
};

void BM_DepthRender360Frames720p(benchmark::State& state) {
  const testkit::ScopedEnv ffmpeg("FFMPEG_PATH", "/usr/bin/ffmpeg");
  testkit::CommandHarness core;
  core.platform.resources_dir = testkit::built_resources();
  core.platform.cache_dir = core.root() / "cache";
  const testkit::Session session = core.open_account();
  const std::string clip_id = new_id();
  const fs::path folder = testkit::make_clip_folder(
      core.root() / "accounts" / session.user_id / "video-replacement", clip_id, kFrames);
  testkit::run_ffmpeg({"-y", "-filter_complex", clip_graph(), "-map", "[out]", "-frames:v",
                       std::to_string(kFrames), "-c:v", "libx264", "-preset", "fast", "-crf", "16",
                       (folder / "source.mp4").string()});
  const json shots = marking();

  for (auto _ : state) {
    core.platform.events.clear();
    Watch render_watch(core.platform);
    const app::Outcome out = core.call(
        session, "prepare_replacement_video",
        {{"draftId", clip_id}, {"shots", shots}, {"personCount", 2}, {"operationId", new_id()}});
    const double render_s = seconds_since(render_watch.start());
    render_watch.stop();
    if (out.kind != app::Outcome::Kind::value) {
      state.SkipWithError(out.envelope().dump().c_str());
      return;
    }

    media::Command floor = media::local_video_command();
    floor.args({"-loglevel", "error", "-y"})
        .input(folder / "source.mp4")
        .args({"-an", "-vf", "fps=30", "-c:v", "libx264", "-preset", "fast", "-crf", "18",
               "-pix_fmt", "yuv420p", "-threads", "4", (core.root() / "floor.mp4").string()});
    Watch floor_watch(core.platform);
    const auto floored = replacement::ffmpeg_output(floor, std::nullopt);
    const double floor_s = seconds_since(floor_watch.start());
    floor_watch.stop();
    if (floored.exit_code != 0) {
      state.SkipWithError("the plain FFmpeg re-encode failed");
      return;
    }

    const auto checking = Clock::now();
    const bool timed = replacement::has_reference_timing(folder / "depth.mp4", kFrames);
    const double check_s = seconds_since(checking);
    if (!timed) {
      state.SkipWithError("the depth reference lost its timing");
      return;
    }

    // Each stage from its first event to the next stage's first, the last one to its last event.
    std::map<std::string, double> stage_s;
    const std::vector<double>& at = render_watch.arrivals();
    const std::size_t seen = std::min(at.size(), core.platform.events.size());
    std::string stage;
    double since = 0;
    for (std::size_t i = 0; i < seen; ++i) {
      const std::string next = core.platform.events[i].second.at("stage");
      if (next == stage)
        continue;
      stage_s[stage.empty() ? "startup_s" : stage + "_s"] = at[i] - since;
      stage = next;
      since = at[i];
    }
    if (seen > 0) {
      stage_s[stage + "_s"] = at[seen - 1] - since;
      stage_s["finish_s"] = render_s - at[seen - 1];
    }

    state.SetIterationTime(render_s);
    state.counters["render_s"] = render_s;
    state.counters["floor_s"] = floor_s;
    state.counters["x_floor"] = render_s / floor_s;
    state.counters["peak_mib"] = render_watch.peak_mib();
    state.counters["floor_peak_mib"] = floor_watch.peak_mib();
    state.counters["check_s"] = check_s;
    for (const auto& [name, seconds] : stage_s)
      state.counters[name] = seconds;
  }
}

BENCHMARK(BM_DepthRender360Frames720p)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kivo
