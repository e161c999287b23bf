/*
 * Simulates video replacement: an upload is checked and paid for, becomes a task, is polled to
 * completion and then downloaded. The routes share one ReplacementTasks object, which guards its
 * maps with a mutex and keeps the video files in a folder under the server's data directory.
 * Progress is counted in polls, not time, and the second poll runs ffmpeg to make the result. The
 * object is also entered in a registry by server, where queue_result_fault finds it to spoil a
 * result or to script the next download.
 */
#include <charconv>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "mirevale-sim/entitlement.hpp"
#include "mirevale-sim/image_host.hpp"
#include "mirevale-sim/multipart.hpp"
#include "mirevale-sim/per_server.hpp"
#include "mirevale-sim/replacement_results.hpp"
#include "mirevale-sim/route_installers.hpp"
#include "runtime/child_process.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/ids.hpp"
#include "support/image_codec.hpp"
#include "support/web_url.hpp"

namespace kivo::sim {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kMaxVideoBytes = 16 * 1024 * 1024;
constexpr std::size_t kMaxPeople = 5;
constexpr std::uint32_t kResultFps = 24;
constexpr auto kImageFetchTimeout = 10s;
constexpr auto kResultBuildTimeout = 120s;
constexpr std::string_view kUuidPattern =
    "([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})";

SimReply bad_request(std::string message) {
  return SimReply::error(400, "bad_request", std::move(message));
}

// Takes values as they stand, without percent decoding. An item without "=" is dropped, and of a
// repeated key the first value stays, because emplace does not overwrite.
std::map<std::string, std::string> query_values(std::string_view query) {
  std::map<std::string, std::string> values;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    const std::size_t equals = item.find('=');
    if (equals != std::string_view::npos)
      values.emplace(item.substr(0, equals), item.substr(equals + 1));
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return values;
}

// The whole text must be digits that fit 32 bits, so "-5", "5.0" and an overflowing number all
// give none, just as a missing key does.
std::optional<std::uint32_t> whole(const std::map<std::string, std::string>& values,
                                   const std::string& key) {
  const auto it = values.find(key);
  if (it == values.end())
    return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] =
      std::from_chars(it->second.data(), it->second.data() + it->second.size(), value);
  if (error != std::errc{} || end != it->second.data() + it->second.size())
    return std::nullopt;
  return value;
}

// The entitlement's price of a run of these seconds: the per-duration entry, else per second.
std::optional<long long> price_of(const Account& account, std::uint32_t seconds) {
  const json pricing = entitlement_record(account)["pricing"];
  const json& table = pricing["video_replacement_per_duration_fen"];
  // A table entry is the price of the whole run, not of one second. For 10 seconds the key is
  // "10"; if it is missing, a rate of 30 per second would give 300.
  if (const auto entry = table.find(std::to_string(seconds)); entry != table.end())
    return entry->get<long long>();
  const long long per_second = pricing["video_replacement_per_second_fen"].get<long long>();
  // A zero rate means that there is no price, not that the run is free; the submission is then
  // answered with price_changed.
  if (per_second == 0)
    return std::nullopt;
  return per_second * seconds;
}

// Role cues as the service reads them: one cue per shot part, each target naming a person sent.
bool readable_role_cues(std::string_view text, std::size_t people) {
  // Images are numbered from 1: with two people sent, 1 and 2 are accepted, 0 and 3 refused.
  // "start" and "end" need only be present, and an empty list of cues or targets passes.
  const auto cues = parse_json_strict(text);
  if (!cues || !cues->is_array())
    return false;
  for (const json& cue : *cues) {
    if (!cue.is_object() || !cue.contains("start") || !cue.contains("end") ||
        !cue.contains("targets") || !cue["targets"].is_array())
      return false;
    for (const json& target : cue["targets"]) {
      if (!target.is_object() || !target.contains("image") || !target["image"].is_number_unsigned())
        return false;
      const auto image = target["image"].get<std::uint64_t>();
      if (image < 1 || image > people)
        return false;
    }
  }
  return true;
}

struct ReplacementTask {
  std::string id;
  std::string user_id;
  std::uint32_t frames = 0;          // seconds asked for × 24
  std::optional<ResultFault> fault;  // how the result is to be made wrongly
  fs::path reference;
  fs::path result;
  int polls = 0;
  // Moves from "queued" to "running" and ends as "completed" or "failed".
  std::string status = "queued";
  std::optional<std::string> error;

  // The error is written as null when there is none, so clients find the same three keys in each
  // record.
  json record() const {
    return {{"id", id}, {"status", status}, {"error", error ? json(*error) : json(nullptr)}};
  }
};

// Replacement tasks by id and by the client request id that made them. A task moves one step
// per poll: queued, running, then completed once its result is made from the reference.
class ReplacementTasks {
 public:
  explicit ReplacementTasks(fs::path folder) : folder_(std::move(folder)) {}

  std::optional<json> by_request(const std::string& user_id, const std::string& request_id) {
    std::lock_guard lock(mutex_);
    // The user is part of the key, so the same request id from two users leads to two separate
    // tasks.
    const auto id = requests_.find(user_id + "/" + request_id);
    if (id == requests_.end())
      return std::nullopt;
    return tasks_.at(id->second).record();
  }

  json create(const std::string& user_id, const std::string& request_id, std::uint32_t seconds,
              const std::string& video) {
    std::lock_guard lock(mutex_);
    fs::create_directories(folder_);
    ReplacementTask task;
    task.id = new_id();
    task.user_id = user_id;
    // A request for 5 seconds becomes 5 × 24 = 120 frames.
    task.frames = seconds * kResultFps;
    task.reference = folder_ / (task.id + "-reference.mp4");
    task.result = folder_ / (task.id + "-result.mp4");
    // The file is written before either map changes, so a failed write leaves no task behind.
    if (!files::write_file(task.reference, video))
      throw std::runtime_error("the reference could not be kept");
    requests_[user_id + "/" + request_id] = task.id;
    return tasks_.emplace(task.id, std::move(task)).first->second.record();
  }

  // Asking is what drives a task forward: the first poll answers "running", and the second makes
  // the result and already reports how that went.
  std::optional<json> poll(const std::string& user_id, const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto it = tasks_.find(id);
    if (it == tasks_.end() || it->second.user_id != user_id)
      return std::nullopt;
    ReplacementTask& task = it->second;
    // Completed and failed tasks are left alone, so further polls repeat the same record without
    // running ffmpeg again.
    if (task.status == "queued" || task.status == "running") {
      ++task.polls;
      // The result is made while the lock is held, so other calls on this object wait until ffmpeg
      // is done or its 120 seconds are up.
      task.status = task.polls < 2 ? "running" : finish(task);
    }
    return task.record();
  }

  // Makes the task's result wrongly from now on; a result already made is made again. False for
  // an unknown task.
  bool spoil(const std::string& id, ResultFault fault) {
    std::lock_guard lock(mutex_);
    const auto it = tasks_.find(id);
    if (it == tasks_.end())
      return false;
    // Must be stored first, since finish reads it. A task that is not completed yet just carries
    // the fault until its result is made.
    it->second.fault = fault;
    if (it->second.status == "completed")
      it->second.status = finish(it->second);
    return true;
  }

  // The result's bytes of a completed task, whoever's.
  std::string finished_result(const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto it = tasks_.find(id);
    if (it == tasks_.end() || it->second.status != "completed")
      throw std::logic_error("the task has no result yet");
    return files::read_file(it->second.result).value_or(std::string());
  }

  // The result's bytes of a completed task of this user; none for an unknown task, an empty
  // text while it is not completed.
  std::optional<std::string> result(const std::string& user_id, const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto it = tasks_.find(id);
    if (it == tasks_.end() || it->second.user_id != user_id)
      return std::nullopt;
    // The empty text stands for "not ready" and becomes a 409 in the file route; a result file
    // that cannot be read ends up the same way.
    if (it->second.status != "completed")
      return std::string();
    return files::read_file(it->second.result).value_or(std::string());
  }

 private:
  // The result: the reference at 24 fps, exactly the frames asked for, tinted; or as a fault
  // makes it: a frame short, or sound without any picture.
  static std::string finish(ReplacementTask& task) {
    // For 5 seconds the shortened result has 119 frames where 120 were asked for.
    const std::uint32_t frames =
        task.fault == ResultFault::short_by_one ? task.frames - 1 : task.frames;
    runtime::ChildOptions options;
    options.program = "/usr/bin/ffmpeg";
    // Overwriting has to be allowed because spoil makes the same file a second time, and ffmpeg
    // must not read from the server's own input.
    options.args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    if (task.fault == ResultFault::no_picture) {
      // Only a generated tone goes in, so the file has no video stream. Its length is the seconds
      // asked for, as the frame count is not shortened under this fault.
      options.args.insert(options.args.end(),
                          {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000", "-t",
                           std::to_string(frames / kResultFps), "-c:a", "aac"});
    } else {
      const std::string count = std::to_string(frames);
      // The order of the filters matters. The rate is set to 24 first, then the last frame is
      // repeated often enough to lengthen even a very short reference, and only then is the
      // surplus cut, so 10 seconds always give 240 frames. Lowering green and blue makes the
      // result visibly different from the reference. The input is limited to local files, and its
      // sound is dropped.
      options.args.insert(
          options.args.end(),
          {"-protocol_whitelist", "file", "-i", task.reference.string(), "-map", "0:V:0", "-an",
           "-vf",
           "fps=24,tpad=stop_mode=clone:stop=" + count + ",trim=end_frame=" + count +
               ",setpts=PTS-STARTPTS,lutrgb=g=val*0.85:b=val*0.7,format=yuv420p",
           "-c:v", "libx264", "-preset", "veryfast"});
    }
    // The output path has to follow the options that apply to it. The faststart flag puts the
    // index at the front of the file, so playback can begin before the download is complete.
    options.args.insert(options.args.end(), {"-movflags", "+faststart", task.result.string()});
    options.total_timeout = kResultBuildTimeout;
    auto child = runtime::ChildProcess::spawn(options);
    // A program that cannot be started and one that ends badly are treated alike. The returned
    // word is the task's new status, which the caller stores.
    if (!child || !child->wait().succeeded()) {
      task.error = "参考视频无法处理，请重新生成灰度预览";
      return "failed";
    }
    return "completed";
  }

  fs::path folder_;
  std::mutex mutex_;
  std::map<std::string, std::string> requests_;  // "user/request id" → task id
  std::map<std::string, ReplacementTask> tasks_;
};

// One registry for the whole process, created on first use. It holds weak pointers, so it does not
// keep the tasks alive once the routes that own them are gone.
PerServer<ReplacementTasks>& registry() {
  static PerServer<ReplacementTasks> tasks;
  return tasks;
}

std::shared_ptr<ReplacementTasks> tasks_of(const SimServer& server) {
  return registry().of(server, "replacement routes");
}

// Whether the address is one of this image host's uploads that it serves as an image.
bool fetches_as_image(const std::string& address, const urls::WebUrl& host) {
  const auto url = urls::parse_web_url(address);
  // Origin and path are compared before anything is fetched, so an address elsewhere causes no
  // outgoing request.
  if (!url || !url->same_origin(host) || !url->path.starts_with(kImageUploadsPrefix))
    return false;
  http::Request request = http::Request::get(url->serialized);
  request.timeout = kImageFetchTimeout;
  const auto reply = http::send(request);
  // The bytes themselves must be recognised as an image; the content type of the reply is not
  // consulted.
  return reply && reply->status == 200 && image_codec::sniff(reply->body).has_value();
}

}  // namespace

void install_replacement_routes(SimServer& server) {
  auto tasks = std::make_shared<ReplacementTasks>(server.data_dir() / "replacement");
  registry().add(server, tasks);
  // If this address cannot be parsed, no reference image can match it and each new submission is
  // refused at the image check.
  const auto host = urls::parse_web_url(server.image_host_base());
  // The submission handler keeps this plain pointer, so the server must outlive its routes.
  SimServer* owner = &server;

  server.route("POST", "/videos/replacement", [tasks, host, owner](const SimRequest& request) {
    if (!request.user_id)
      return SimReply::error(401, "unauthorized", "登录已失效，请重新登录");
    const auto query = query_values(request.query);
    const auto request_id_it = query.find("client_request_id");
    const auto request_id =
        request_id_it == query.end() ? std::nullopt : Uuid::parse(request_id_it->second);
    const auto seconds = whole(query, "duration");
    const auto price = whole(query, "expected_price");
    // The length must be 5 to 15 seconds, and the client has to name the price it expects, which
    // cannot be zero.
    if (!request_id || !seconds || *seconds < 5 || *seconds > 15 || !price || *price == 0)
      return bad_request("请求参数错误");
    // A repeated submission gets its existing task back before the body, price or balance is
    // looked at, so it is not charged again. This also holds if its video or duration differs from
    // the first time.
    if (auto existing = tasks->by_request(*request.user_id, request_id->hyphenated()))
      return SimReply::json_reply(200,
                                  {{"id", (*existing)["id"]}, {"status", (*existing)["status"]}});

    const auto fields = parse_multipart(request.header("Content-Type").value_or(""), request.body);
    if (!fields)
      return bad_request("请求格式错误");
    const auto video = fields_named(*fields, "video");
    // Exactly one video is wanted, and it must carry a filename, which marks it as an uploaded
    // file and not a text field.
    if (video.size() != 1 || !video.front()->filename || video.front()->data.empty())
      return bad_request("缺少灰度参考视频");
    if (video.front()->data.size() > kMaxVideoBytes)
      return SimReply::error(413, "video_too_large", "灰度参考视频不能超过 16 MB");
    const auto images = fields_named(*fields, "image_url");
    if (images.empty() || images.size() > kMaxPeople)
      return bad_request("请提供 1–5 张人物参考图");
    // Each address is really fetched, with up to 10 seconds allowed for each, and the first one
    // that fails refuses the submission. All this happens before any money moves.
    for (const FormField* image : images) {
      if (!host || !fetches_as_image(image->data, *host))
        return bad_request("无法读取人物参考图，请重新上传");
    }
    const auto cues = fields_named(*fields, "role_cues");
    // With one person there is nothing to tell apart, so cues are neither required nor read. From
    // two people on there must be exactly one readable cue field.
    if (images.size() >= 2 &&
        (cues.size() != 1 || !readable_role_cues(cues.front()->data, images.size())))
      return bad_request("多人替换需要提供角色位置");

    auto account = owner->account(*request.user_id);
    if (!account)
      return SimReply::error(401, "unauthorized", "登录已失效，请重新登录");
    // The price is worked out again from the account as it is now and must equal what the client
    // named: if it expected 300 and the price is now 350, it gets 409 and pays nothing.
    const auto expected = price_of(*account, *seconds);
    if (!expected || *expected != *price)
      return SimReply::error(409, "price_changed", "报价已更新，请刷新后重新提交");
    if (account->balance < *expected)
      return SimReply::error(402, "insufficient_balance", "积分余额不足，请充值后使用");
    // The balance was found sufficient above, so it cannot drop below zero here. The change is
    // made on a local object and takes hold through update_account.
    account->balance -= *expected;
    owner->update_account(*account);
    const json task =
        tasks->create(*request.user_id, request_id->hyphenated(), *seconds, video.front()->data);
    return SimReply::json_reply(200, {{"id", task["id"]}, {"status", task["status"]}});
  });

  server.route("GET", "/videos/replacement/request/" + std::string(kUuidPattern),
               [tasks](const SimRequest& request) {
                 if (!request.user_id)
                   return SimReply::error(401, "unauthorized", "登录已失效，请重新登录");
                 // Looking a task up by its request id does not move it forward, unlike polling it
                 // by its own id.
                 const auto task = tasks->by_request(*request.user_id, request.params[0]);
                 if (!task)
                   return SimReply::error(404, "not_found", "没有这次提交");
                 return SimReply::json_reply(200, *task);
               });

  server.route("GET", "/videos/task/" + std::string(kUuidPattern),
               [tasks](const SimRequest& request) {
                 if (!request.user_id)
                   return SimReply::error(401, "unauthorized", "登录已失效，请重新登录");
                 const auto task = tasks->poll(*request.user_id, request.params[0]);
                 if (!task)
                   return SimReply::error(404, "not_found", "任务不存在");
                 return SimReply::json_reply(200, *task);
               });

  server.route("GET", "/videos/task/" + std::string(kUuidPattern) + "/file",
               [tasks](const SimRequest& request) {
                 if (!request.user_id)
                   return SimReply::error(401, "unauthorized", "登录已失效，请重新登录");
                 // Three outcomes are told apart: none for an unknown task or another user's, an
                 // empty text for one without a result, and otherwise the video.
                 auto result = tasks->result(*request.user_id, request.params[0]);
                 if (!result)
                   return SimReply::error(404, "not_found", "任务不存在");
                 if (result->empty())
                   return SimReply::error(409, "not_ready", "视频尚未生成完成");
                 SimReply reply;
                 reply.body = std::move(*result);
                 reply.content_type = "video/mp4";
                 reply.headers.emplace_back("X-Video-Task-Id", request.params[0]);
                 return reply;
               });
}

// Works in two ways. The first two faults change the result file itself and so affect all later
// downloads; the others leave the file alone and queue a single scripted reply for this task's
// download path.
void queue_result_fault(SimServer& server, const std::string& task_id, ResultFault fault) {
  const auto tasks = tasks_of(server);
  const std::string file_path = "/videos/task/" + task_id + "/file";
  ScriptedReply reply;
  switch (fault) {
    case ResultFault::short_by_one:
    case ResultFault::no_picture:
      if (!tasks->spoil(task_id, fault))
        throw std::logic_error("no such replacement task");
      return;
    case ResultFault::needs_renewal:
      reply.status = 401;
      reply.body = dump_json(json{{"code", "token_expired"}, {"message", "登录已过期"}});
      break;
    case ResultFault::dropped_body:
    case ResultFault::cut_body:
      // Throws unless the task is completed, so a test has to poll it to the end before it can
      // queue either of these two faults.
      reply.body = tasks->finished_result(task_id);
      reply.content_type = "video/mp4";
      reply.headers.emplace_back("X-Video-Task-Id", task_id);
      // A dropped body keeps its full length and the connection breaks midway, which a client can
      // notice. A cut body is halved beforehand, so 1000 bytes go out as a seemingly whole 500.
      if (fault == ResultFault::dropped_body)
        reply.mode = ScriptedReply::Mode::drop_mid_body;
      else
        reply.body.resize(reply.body.size() / 2);
      break;
  }
  server.queue("GET", file_path, std::move(reply));
}

}  // namespace kivo::sim
