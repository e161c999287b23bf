/*
 * Imitates an image host that takes one uploaded picture and serves it at the address it returned.
 * The upload handler parses the form and stores the bytes under a fresh name, and the download
 * handler looks that name up in the same in-memory store. queue_upload_failure bypasses the store
 * and hands the server a scripted reply for the upload path.
 */
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "mirevale-sim/image_host.hpp"
#include "mirevale-sim/multipart.hpp"
#include "mirevale-sim/route_installers.hpp"
#include "support/ids.hpp"

namespace kivo::sim {
namespace {

// The HTTP status is 200 even for a refused upload; the refusal shows only in "code" and "msg".
SimReply upload_answer(int code, const json& data) {
  return SimReply::json_reply(
      200, {{"code", code}, {"msg", code == 200 ? "success" : "fail"}, {"data", data}});
}

// Uploaded images, kept in memory for the server's life.
class TemporaryImages {
 public:
  std::string add(std::string bytes) {
    std::lock_guard lock(mutex_);
    // The download route matches only hex digits followed by ".jpeg", so a new form of name must
    // be changed there too.
    const std::string name = new_simple_id() + ".jpeg";
    images_[name] = std::move(bytes);
    return name;
  }
  std::optional<std::string> find(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto it = images_.find(name);
    if (it == images_.end())
      return std::nullopt;
    // Returns a copy, so the reply can be built after the lock is released.
    return it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> images_;
};

std::string other_host_origin(const SimServer& server) {
  const std::string own = server.origin();
  const std::string host = own.find("127.0.0.1") != std::string::npos ? "localhost" : "127.0.0.1";
  return "http://" + host + ":" + std::to_string(server.port());
}

}  // namespace

void install_image_host_routes(SimServer& server) {
  auto images = std::make_shared<TemporaryImages>();
  // Read once and copied into the upload handler, so the base address must be settled before the
  // routes are installed.
  const std::string origin = server.image_host_base();

  server.route(
      "POST", std::string(kImageUploadPath),
      [images, origin](const SimRequest& request) {
        const auto fields =
            parse_multipart(request.header("Content-Type").value_or(""), request.body);
        const auto image =
            fields ? fields_named(*fields, "image") : std::vector<const FormField*>{};
        // A body that cannot be parsed gives an empty list and is refused here, as are two images
        // or one without bytes.
        if (image.size() != 1 || image.front()->data.empty())
          return upload_answer(400, nullptr);
        const std::string name = images->add(image.front()->data);
        return upload_answer(200, {{"url", origin + std::string(kImageUploadsPrefix) + name}});
      },
      Root::image_host);

  server.route(
      "GET", std::string(kImageUploadsPrefix) + "([0-9a-f]+\\.jpeg)",
      [images](const SimRequest& request) {
        const auto bytes = images->find(request.params[0]);
        if (!bytes)
          return SimReply::error(404, "not_found", "图片不存在或已过期");
        SimReply reply;
        reply.body = *bytes;
        // The type is fixed and not derived from the uploaded bytes.
        reply.content_type = "image/jpeg";
        return reply;
      },
      Root::image_host);
}

void queue_upload_failure(SimServer& server, UploadFailure failure,
                          std::chrono::milliseconds delay) {
  // The file names put after this prefix below contain letters outside a to f, so the download
  // route does not match them and the addresses lead to no image.
  const std::string uploads = server.image_host_base() + std::string(kImageUploadsPrefix);
  const auto answer = [](int code, const json& data) {
    return dump_json(json{{"code", code}, {"msg", "fail"}, {"data", data}});
  };
  // Each case sets only what differs; the other fields keep the defaults of ScriptedReply.
  ScriptedReply reply;
  switch (failure) {
    case UploadFailure::code_201:
      reply.body = answer(201, {{"url", uploads + "pending.jpeg"}});
      break;
    case UploadFailure::null_data:
      reply.body = answer(200, nullptr);
      break;
    case UploadFailure::other_host:
      reply.body = answer(200, {{"url", other_host_origin(server) +
                                            std::string(kImageUploadsPrefix) + "elsewhere.jpeg"}});
      break;
    case UploadFailure::other_path:
      reply.body = answer(200, {{"url", server.image_host_base() + "/uploads/outside.jpeg"}});
      break;
    case UploadFailure::redirect:
      // Points back at the upload path itself, with the content type cleared because no body is
      // sent.
      reply.status = 302;
      reply.headers.emplace_back("Location",
                                 server.image_host_base() + std::string(kImageUploadPath));
      reply.content_type.clear();
      break;
    case UploadFailure::server_error:
      reply.status = 500;
      reply.body = answer(500, nullptr);
      break;
    case UploadFailure::delay:
      reply.body = answer(200, {{"url", uploads + "late.jpeg"}});
      // The delay argument matters in this case only.
      reply.delay = delay;
      break;
    case UploadFailure::bad_json:
      reply.body = "<html>upload failed</html>";
      reply.content_type = "text/html";
      break;
  }
  // Must name the same method, path and root as the upload route whose answer it replaces.
  server.queue("POST", std::string(kImageUploadPath), std::move(reply), Root::image_host);
}

}  // namespace kivo::sim
