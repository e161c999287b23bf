#pragma once

#include <chrono>
#include <string_view>

#include "mirevale-sim/sim_server.hpp"

// The temporary image host: POST "/api/v2/upload/temp-image" with a multipart "image" answers
// {"code":200,"data":{"url": origin + "/tmp/uploads/<name>"}}, and that address then serves the
// image.
namespace kivo::sim {

inline constexpr std::string_view kImageUploadPath = "/api/v2/upload/temp-image";
inline constexpr std::string_view kImageUploadsPrefix = "/tmp/uploads/";

// The ways the next upload can be answered wrongly, for tests.
enum class UploadFailure {
  code_201,      // code 201 with an address
  null_data,     // code 200 and "data": null
  other_host,    // an address under /tmp/uploads/ of another host
  other_path,    // an address of this host outside /tmp/uploads/
  redirect,      // 302 to the upload path, empty body
  server_error,  // 500
  delay,         // a good answer after the given delay
  bad_json,      // a body that is no JSON
};

// Queues the failure for the next upload, ahead of the host's own answer.
void queue_upload_failure(SimServer& server, UploadFailure failure,
                          std::chrono::milliseconds delay = std::chrono::seconds(5));

}  // namespace kivo::sim
