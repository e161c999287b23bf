#include "mirevale-sim/route_installers.hpp"
#include "support/files.hpp"

namespace kivo::sim {
namespace {

// Where a test puts what the update feed serves: "latest.json", the feed's answer as written
// (so it may be anything, bad JSON too), and "files/NAME", served as "/app/download/NAME".
std::filesystem::path updates_folder(const SimServer& server) {
  return server.data_dir() / "updates";
}

}  // namespace

void install_update_routes(SimServer& server) {
  // Without a feed written, there is nothing newer than the running program.
  server.route("GET", "/app/latest", [&server](const SimRequest&) {
    const auto feed = files::read_file(updates_folder(server) / "latest.json");
    if (!feed) {
      SimReply nothing;
      nothing.status = 204;
      return nothing;
    }
    SimReply reply;
    reply.body = *feed;
    return reply;
  });
  server.route("GET", "/app/download/([A-Za-z0-9_-][A-Za-z0-9._-]*)",
               [&server](const SimRequest& request) {
                 const auto archive =
                     files::read_file(updates_folder(server) / "files" / request.params.at(0));
                 if (!archive)
                   return SimReply::error(404, "not_found", "更新文件不存在");
                 SimReply reply;
                 reply.body = *archive;
                 reply.content_type = "application/gzip";
                 return reply;
               });
}

}  // namespace kivo::sim
