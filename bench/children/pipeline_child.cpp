// The studio pipeline through the dispatcher in a fresh process, for the pipeline memory
// benchmark:
//   kivo-bench-pipeline-child ROUNDS API_BASE SIM_PID
// against the stand-in program listening at API_BASE (its demo account), process SIM_PID. One
// round: a film split into 11 acts of 5 shots with one person of the library in each, the batch
// of its 55 images (10 at a time), both comic strips of them, and its 11 video groups. Waits are
// skipped. The process starts as the program does. Prints one line per stage: its name, then the
// resident set and the peak resident set of this process and of the stand-in, in kB.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "runtime/memory.hpp"
#include "services/jobs/registry.hpp"
#include "support/http_client.hpp"
#include "support/settings.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/recording_sleeper.hpp"

namespace {

using namespace kivo;

constexpr int kActs = 11;
constexpr int kShotsPerAct = 5;
constexpr const char* kDemoPhone = "13800000000";
constexpr const char* kDemoPassword = "kivoland-demo";

long status_kb(const std::string& process, const char* field) {
  std::ifstream status("/proc/" + process + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0)
      return std::stol(line.substr(std::string(field).size()));
  return 0;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// The value of a successful call; anything else ends the run.
ojson expect_value(const app::Outcome& outcome, std::string_view what) {
  if (outcome.kind != app::Outcome::Kind::value)
    fail(std::string(what) + ": " + outcome.envelope().dump());
  return outcome.value;
}

void wait_for_job(const ojson& started, std::string_view what) {
  const std::string id = started.at("id").get<std::string>();
  for (;;) {
    const auto job = jobs::get_job(id);
    if (job && !job->is_active()) {
      if (job->status != "done")
        fail(std::string(what) + " ended " + job->status + ": " + job->error.value_or(""));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// One paragraph per act, one sentence per shot.
std::string film_script() {
  std::string text;
  for (int act = 1; act <= kActs; ++act) {
    for (int shot = 1; shot <= kShotsPerAct; ++shot)
      text += "第" + std::to_string(act) + "幕，阿林走过第" + std::to_string(shot) + "条街。";
    text += "\n\n";
  }
  return text;
}

class Pipeline {
 public:
  Pipeline(const std::string& api_base, std::string sim_pid) : sim_pid_(std::move(sim_pid)) {
    settings().cloud.cloud_base_override = api_base;
    const auto answer = http::send(http::Request::post_json(
        api_base + "/auth/login", {{"phone", kDemoPhone}, {"password", kDemoPassword}}));
    const auto login = answer ? parse_json(answer->body) : std::nullopt;
    if (!login || !login->contains("access_token"))
      fail("the stand-in refused the demo account");
    session_.token = login->at("access_token").get<std::string>();
    session_.refresh_token = login->at("refresh_token").get<std::string>();
    session_.user_id = login->at("user").at("id").get<std::string>();
    session_.id = expect_value(core_.call("open_workspace", {{"token", session_.token},
                                                             {"expectedUserId", session_.user_id}}),
                               "open_workspace")
                      .at("session_id")
                      .get<std::string>();
    style_id_ = call("list_styles", {}).at(0).at("id").get<std::string>();
  }

  void round() {
    const std::string film =
        call("create_project", {{"body", {{"name", "影片"}, {"type", "video"}}}}).at("id");
    call("update_project", {{"projectId", film}, {"body", {{"style_id", style_id_}}}});
    wait_for_job(call("split_storyboard", {{"projectId", film},
                                           {"body", {{"script", film_script()}}},
                                           {"token", session_.token}}),
                 "split_storyboard");
    cast(film);
    wait_for_job(call("generate_batch",
                      {{"projectId", film}, {"body", json::object()}, {"token", session_.token}}),
                 "generate_batch");
    for (const char* mode : {"vertical", "staircase"})
      call("export_comic_strip", {{"projectId", film}, {"mode", mode}});
    wait_for_job(call("generate_videos", {{"projectId", film},
                                          {"token", session_.token},
                                          {"refreshToken", session_.refresh_token}}),
                 "generate_videos");
  }

  // A person of the library in every shot, so every image and video request carries its
  // picture, as a story's hero does.
  void cast(const std::string& film) {
    const std::string hero =
        call("create_character",
             {{"body",
               {{"name", "阿林"}, {"appearance", "短发少年，蓝色外套"}, {"style_id", style_id_}}},
              {"token", session_.token}})
            .at("id");
    while (call("get_character", {{"characterId", hero}}).at("status") == "generating")
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    call("finalize_character", {{"characterId", hero}});
    for (const auto& shot : call("list_shots", {{"projectId", film}}))
      call("update_shot", {{"shotId", shot.at("id")}, {"body", {{"character_ids", {hero}}}}});
  }

  void close() {
    expect_value(core_.call("close_workspace", {{"sessionId", session_.id}}), "close_workspace");
  }

  void report(const std::string& stage) const {
    std::printf("%s %ld %ld %ld %ld\n", stage.c_str(), status_kb("self", "VmRSS:"),
                status_kb("self", "VmHWM:"), status_kb(sim_pid_, "VmRSS:"),
                status_kb(sim_pid_, "VmHWM:"));
    std::fflush(stdout);
  }

 private:
  ojson call(std::string_view name, json arguments) {
    return expect_value(core_.call(session_, name, std::move(arguments)), name);
  }

  // The harness's own stand-in stays idle: the calls go to the program's.
  testkit::CommandHarness core_{sim::SimServer::Options{.data_dir = {}, .record_requests = false}};
  std::string sim_pid_;
  testkit::Session session_;
  std::string style_id_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4)
    return 2;
  runtime::bound_process_memory();
  testkit::RecordingSleeper no_waits;
  testkit::ScopedSleeper sleeper(no_waits);

  Pipeline pipeline(argv[2], argv[3]);
  pipeline.report("opened");
  for (int i = 1, rounds = std::stoi(argv[1]); i <= rounds; ++i) {
    pipeline.round();
    pipeline.report("round" + std::to_string(i));
  }
  pipeline.close();
  // Detached work (the covers) ends on its own; nothing waits for it.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  pipeline.report("closed");
  return 0;
}
