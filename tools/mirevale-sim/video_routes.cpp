/*
 * Plays a video generation service: a paid submission becomes a task, polls move it along, and a
 * completed task serves the sample clip. VideoTasks keeps tasks, request ids and queued faults
 * behind one mutex, and the three route handlers share one instance. The same instance is entered
 * in a per-server registry, where queue_video_file_fault finds it. Only the task route advances a
 * task; the file route reads the status without counting a poll, so a client that never polls
 * never gets a file.
 */
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "mirevale-sim/entitlement.hpp"
#include "mirevale-sim/moderation.hpp"
#include "mirevale-sim/per_server.hpp"
#include "mirevale-sim/route_installers.hpp"
#include "mirevale-sim/video_results.hpp"
#include "runtime/child_process.hpp"
#include "support/files.hpp"
#include "support/ids.hpp"

namespace kivo::sim {
namespace {

SimReply unauthorized() {
  return SimReply::error(401, "unauthorized", "登录已失效，请重新登录");
}

SimReply task_not_found() {
  return SimReply::error(404, "not_found", "任务不存在");
}

// A task moves one step per poll: queued, running, then completed, or failed when moderation
// refused its prompt. It is paid at submission; a failed one is paid back when it is seen failed.
struct Task {
  std::string user_id;
  bool refused = false;
  long long price = 0;
  int polls = 0;
  bool refunded = false;

  // Worked out from polls on each call. The submission answers with polls at 0, "queued"; poll()
  // counts before it reports, so the first poll sees "running" and the second the final status.
  std::string status() const {
    if (polls < 2)
      return polls == 0 ? "queued" : "running";
    return refused ? "failed" : "completed";
  }
  json error() const { return status() == "failed" ? json(kModerationRefusal) : json(nullptr); }
};

class VideoTasks {
 public:
  VideoTasks(std::filesystem::path sample, std::shared_ptr<BillingBook> book)
      : sample_(std::move(sample)), book_(std::move(book)) {}

  // The same client request id gives back the same task, as a retried submission must, and is
  // paid once.
  SimReply submit(const std::string& user_id, const std::string& client_request_id,
                  const std::string& prompt, long long price) {
    // Covers the lookup, the charge and the insertion together; otherwise two simultaneous
    // submissions with one request id could both be charged.
    std::lock_guard lock(mutex_);
    if (const auto known = by_request_.find(client_request_id); known != by_request_.end())
      return answer(known->second);
    // A refused charge returns before anything is recorded, so the same request id can be
    // submitted again once there are enough credits.
    switch (book_->charge(user_id, "video_charge", price)) {
      case BillingBook::Charge::charged:
        break;
      case BillingBook::Charge::short_of_credits:
        return SimReply::error(402, "insufficient_balance", "积分余额不足，请充值后使用");
      case BillingBook::Charge::no_account:
        return unauthorized();
    }
    const std::string id = new_simple_id();
    by_request_[client_request_id] = id;
    // Moderation is decided here but shows only from the second poll on. The counters left out
    // start at zero polls and not refunded.
    tasks_[id] = Task{user_id, is_flagged(prompt), price};
    return answer(id);
  }

  // The task after this poll; none when it is not this user's.
  std::optional<Task> poll(const std::string& user_id, const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto it = tasks_.find(id);
    // Another user's task gets the same answer as an unknown id.
    if (it == tasks_.end() || it->second.user_id != user_id)
      return std::nullopt;
    Task& task = it->second;
    ++task.polls;
    // The status stays "failed" on later polls, so the flag is what limits the refund to one. A
    // refused task that is polled fewer than twice is not paid back.
    if (task.status() == "failed" && !task.refunded) {
      task.refunded = true;
      book_->credit(user_id, "refund", task.price, {{"reason", "生成失败退回"}});
    }
    // Returned as a copy, which the caller can read after the lock is released.
    return task;
  }

  std::optional<std::string> status(const std::string& user_id, const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto it = tasks_.find(id);
    if (it == tasks_.end() || it->second.user_id != user_id)
      return std::nullopt;
    return it->second.status();
  }

  void spoil_next_file(VideoFileFault fault) {
    std::lock_guard lock(mutex_);
    faults_.push_back(fault);
  }

  // A one-second clip made once and kept in the data folder, or what the oldest fault a test
  // queued makes of it.
  std::string file() {
    // Held while the clip is made, so two first downloads cannot both write the partial file;
    // other calls on the tasks wait meanwhile.
    std::lock_guard lock(mutex_);
    if (!std::filesystem::exists(sample_))
      make_sample();
    std::string bytes = files::read_file(sample_).value_or(std::string());
    if (faults_.empty())
      return bytes;
    // Each queued fault spoils one download, in the order queued, and is then gone.
    const VideoFileFault fault = faults_.front();
    faults_.pop_front();
    // Keeps the length of the real clip, so the content alone gives it away.
    if (fault == VideoFileFault::not_a_video)
      return std::string(bytes.size(), 'x');
    bytes.resize(bytes.size() / 2);
    return bytes;
  }

 private:
  void make_sample() {
    // Written under another name and renamed when complete, so an existing sample_ means a
    // finished clip. A partial file left by an interrupted run is overwritten, thanks to "-y".
    const auto partial = sample_.string() + ".part";
    runtime::ChildOptions options;
    options.program = "/usr/bin/ffmpeg";
    // "-f mp4" is needed because the ".part" ending does not tell ffmpeg the container.
    // "+faststart" moves the index to the front of the file, which is why the half kept by
    // cut_body still has a readable header.
    options.args = {"-hide_banner", "-loglevel",  "error",    "-y",
                    "-f",           "lavfi",      "-i",       "color=c=blue:s=64x48:d=1:r=10",
                    "-f",           "lavfi",      "-i",       "anullsrc=r=16000:cl=mono",
                    "-t",           "1",          "-pix_fmt", "yuv420p",
                    "-c:v",         "mpeg4",      "-c:a",     "aac",
                    "-movflags",    "+faststart", "-f",       "mp4",
                    partial};
    auto child = runtime::ChildProcess::spawn(options);
    if (!child || !child->wait().succeeded())
      throw std::runtime_error("the sample clip could not be made");
    std::filesystem::rename(partial, sample_);
  }

  // Needs the mutex held and an id already in tasks_: operator[] would otherwise add an empty
  // task.
  SimReply answer(const std::string& id) {
    return SimReply::json_reply(200, {{"id", id}, {"status", tasks_[id].status()}});
  }

  std::filesystem::path sample_;
  std::shared_ptr<BillingBook> book_;
  std::mutex mutex_;
  std::map<std::string, std::string> by_request_;
  std::map<std::string, Task> tasks_;
  std::deque<VideoFileFault> faults_;
};

PerServer<VideoTasks>& registry() {
  static PerServer<VideoTasks> tasks;
  return tasks;
}

// Each contains() comes before the matching [] because looking up a missing key in a const json
// object is undefined. Entries of "reference_images" are not looked at, only that it is an array.
bool valid_submission(const std::optional<json>& body) {
  return body && body->is_object() && body->contains("client_request_id") &&
         (*body)["client_request_id"].is_string() && body->contains("prompt") &&
         (*body)["prompt"].is_string() && body->contains("reference_images") &&
         (*body)["reference_images"].is_array();
}

// The price of a segment at the submission's resolution; none for a resolution without one.
std::optional<long long> segment_price(const json& body) {
  // The resolution text is itself the key into the price table, so the table decides which
  // resolutions are accepted.
  const json& prices = pricing()["video_per_segment_fen"];
  const auto resolution = body.find("resolution");
  if (resolution == body.end() || !resolution->is_string())
    return std::nullopt;
  const auto price = prices.find(resolution->get<std::string>());
  if (price == prices.end())
    return std::nullopt;
  return price->get<long long>();
}

}  // namespace

void install_video_routes(SimServer& server, std::shared_ptr<BillingBook> book) {
  // The handlers capture this pointer by value, so the tasks live as long as any handler that uses
  // them.
  auto tasks = std::make_shared<VideoTasks>(server.data_dir() / "video-sample.mp4", book);
  registry().add(server, tasks);

  server.route("POST", "/videos/generate", [tasks](const SimRequest& request) {
    if (!request.user_id)
      return unauthorized();
    const auto body = request.json_body();
    // Must come before the price and the submit call, which use the body as an object with string
    // fields.
    if (!valid_submission(body))
      return SimReply::error(400, "bad_request", "请求参数错误");
    const auto price = segment_price(*body);
    if (!price)
      return SimReply::error(400, "bad_request", "不支持的分辨率");
    return tasks->submit(*request.user_id, (*body)["client_request_id"].get<std::string>(),
                         (*body)["prompt"].get<std::string>(), *price);
  });
  server.route("GET", "/videos/task/([0-9a-f]+)", [tasks](const SimRequest& request) {
    if (!request.user_id)
      return unauthorized();
    const auto task = tasks->poll(*request.user_id, request.params[0]);
    if (!task)
      return task_not_found();
    return SimReply::json_reply(
        200, {{"id", request.params[0]}, {"status", task->status()}, {"error", task->error()}});
  });
  server.route("GET", "/videos/task/([0-9a-f]+)/file", [tasks](const SimRequest& request) {
    if (!request.user_id)
      return unauthorized();
    const auto status = tasks->status(*request.user_id, request.params[0]);
    if (!status)
      return task_not_found();
    // Covers a failed task as well as a queued or running one.
    if (*status != "completed")
      return SimReply::error(409, "not_ready", "视频尚未生成完成");
    SimReply reply;
    reply.body = tasks->file();
    reply.content_type = "video/mp4";
    reply.headers.emplace_back("X-Video-Task-Id", request.params[0]);
    return reply;
  });
}

void queue_video_file_fault(SimServer& server, VideoFileFault fault) {
  registry().of(server, "video routes")->spoil_next_file(fault);
}

}  // namespace kivo::sim
