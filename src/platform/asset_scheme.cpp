/*
 * Serves the asset scheme to WebKit. A request arrives in on_request, which takes a reference and
 * copies the path and Range header; a blocking-pool job opens the file and builds the answer, and
 * finish sends it from the main loop and drops the reference. Before connect has stored a state,
 * the request is answered with a 404 at once, without the pool.
 */
#include "platform/asset_scheme.hpp"

#include <gio/gunixinputstream.h>

#include <memory>
#include <string>

#include "platform/asset_response.hpp"
#include "platform/main_thread.hpp"
#include "runtime/spawn.hpp"

namespace kivo::platform {
namespace {

// A whole file is read as the page takes it, so memory stays flat whatever its size; a range or
// a refusal is already in memory.
GInputStream* body_stream(AssetResponse& answer, gint64& length) {
  // release gives up the descriptor and TRUE makes the stream close it, so it has one owner
  // throughout.
  if (answer.stream) {
    length = static_cast<gint64>(answer.stream_length);
    return g_unix_input_stream_new(answer.stream.release(), TRUE);
  }
  // The stream is read after this function and the answer are gone, so the bytes move to a heap
  // string that the GBytes deletes once its last reference goes.
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      body);
  length = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return stream;
}

// Consumes the reference on_request took, so it must run exactly once per request.
void finish(WebKitURISchemeRequest* request, AssetResponse answer) {
  gint64 length = 0;
  GInputStream* stream = body_stream(answer, length);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    if (name == "Content-Type")
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // The response takes ownership of the headers, which is why they are not released below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_object_unref(request);
}

}  // namespace

// WebKit keeps this as a bare pointer for the callback, so the object must stay at its address for
// as long as requests can arrive.
AssetScheme::AssetScheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kAssetScheme, on_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
}

void AssetScheme::on_request(WebKitURISchemeRequest* request, gpointer self) {
  const state::AppState* state = static_cast<AssetScheme*>(self)->state_.load();
  // The answer is sent after this handler returns, so the request is kept alive until finish
  // releases it, on the early 404 path too.
  g_object_ref(request);
  if (!state) {
    finish(request, asset_response(std::nullopt));
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::string> range;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* value = soup_message_headers_get_one(headers, "Range"))
      range = value;
  }
  // The job owns copies of the path and range, and counting_range's view points into that copy.
  // The state is captured as a pointer and must outlive the job. A null or empty path becomes "/".
  runtime::blocking_pool().submit(
      [state, request, path = std::string(path && *path ? path : "/"), range = std::move(range)] {
        auto answer = asset_response(workspace::open_asset(*state, path, counting_range(range)));
        on_main_thread([request, answer = std::move(answer)]() mutable {
          finish(request, std::move(answer));
        });
      });
}

}  // namespace kivo::platform
