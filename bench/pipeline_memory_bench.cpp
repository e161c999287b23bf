// Memory of the whole pipeline through the dispatcher (kivo-bench-pipeline-child: a film of 11
// acts of 5 shots with a person in each, its 55 images, both comic strips and its 11 video
// groups), against the stand-in program, each in a process of its own, for one and for two
// rounds. The reference is the physical limit of work that keeps nothing: the process as it was
// before the pipeline.
//   core_*_MB / sim_*_MB      resident set of the core's process / the stand-in's: before the
//                             pipeline, its peak, and settled (after close_workspace and 2 s)
//   *_settled_over_start      settled over before; 1.0 is nothing kept
//   the time                  the pipeline's, waits skipped
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_run.hpp"
#include "support/files.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;

fs::path beside_this_program(const char* name) {
  return fs::read_symlink("/proc/self/exe").parent_path() / name;
}

bool succeeded(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The stand-in program on a free port, with a data folder of its own.
class StandIn {
 public:
  explicit StandIn(const fs::path& folder) : output_(folder / "sim.out") {
    pid_ = bench::start_child({beside_this_program("mirevale-sim").string(), "--listen",
                               "127.0.0.1:0", "--data", (folder / "sim-data").string()},
                              output_);
    const std::regex address(R"(http://127\.0\.0\.1:\d+/api/v1)");
    for (int i = 0; pid_ && i < 200 && api_.empty(); ++i) {
      std::smatch found;
      const std::string printed = files::read_file(output_).value_or("");
      if (std::regex_search(printed, found, address))
        api_ = found.str();
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~StandIn() {
    if (pid_) {
      ::kill(*pid_, SIGTERM);
      ::waitpid(*pid_, nullptr, 0);
    }
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  const std::string& api() const { return api_; }
  std::string pid() const { return pid_ ? std::to_string(*pid_) : ""; }

 private:
  fs::path output_;
  std::optional<pid_t> pid_;
  std::string api_;
};

// Each stage's "core_rss core_peak sim_rss sim_peak", in kB.
using Stages = std::map<std::string, std::vector<double>>;

Stages parse(const std::string& printed) {
  Stages stages;
  std::istringstream lines(printed);
  std::string stage;
  while (lines >> stage) {
    std::vector<double> values(4);
    for (double& value : values)
      lines >> value;
    stages[stage] = values;
  }
  return stages;
}

void BM_PipelineMemory(benchmark::State& state) {
  const auto rounds = std::to_string(state.range(0));
  const fs::path folder = fs::temp_directory_path() /
                          ("kivo-bench-pipeline-" + rounds + "-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  Stages stages;
  for (auto _ : state) {
    const StandIn cloud(folder);
    if (cloud.api().empty()) {
      state.SkipWithError("the stand-in did not start");
      break;
    }
    const auto begun = std::chrono::steady_clock::now();
    const auto child =
        bench::start_child({beside_this_program("kivo-bench-pipeline-child").string(), rounds,
                            cloud.api(), cloud.pid()},
                           folder / "child.out");
    if (!child || !succeeded(*child)) {
      state.SkipWithError("the pipeline did not finish");
      break;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
    stages = parse(files::read_file(folder / "child.out").value_or(""));
  }
  fs::remove_all(folder);
  if (!stages.contains("opened") || !stages.contains("closed"))
    return;
  const auto mb = [&](const char* stage, int column) { return stages[stage][column] / 1024; };
  state.counters["core_start_MB"] = mb("opened", 0);
  state.counters["core_peak_MB"] = mb("closed", 1);
  state.counters["core_settled_MB"] = mb("closed", 0);
  state.counters["core_settled_over_start"] = mb("closed", 0) / mb("opened", 0);
  state.counters["sim_start_MB"] = mb("opened", 2);
  state.counters["sim_peak_MB"] = mb("closed", 3);
  state.counters["sim_settled_MB"] = mb("closed", 2);
  state.counters["sim_settled_over_start"] = mb("closed", 2) / mb("opened", 2);
}
BENCHMARK(BM_PipelineMemory)
    ->ArgName("rounds")
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kivo
