/*
 * Connects PageFiles to WebKit as the handler of the app's URI scheme. register_page_scheme gives
 * WebKit a heap-allocated PageScheme, which comes back to serve with each request and is deleted
 * by the destroy callback. serve checks the host, lets PageFiles::find choose the page and leaves
 * the reply to finish, which also answers requests for a wrong host.
 */
#include "platform/page_scheme.hpp"

#include <string>

namespace kivo::platform {
namespace {

struct PageScheme {
  std::string host;
  const PageFiles* pages;
};

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type,
            std::string_view body) {
  // The stream reads the body in place and has no free function, so the bytes must stay valid
  // after this function returns. Page bodies belong to the long-lived pages, and the "not found"
  // text is a literal.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  // The response takes over the headers, which is why they are not released below as the response
  // and the stream are.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* scheme = static_cast<const PageScheme*>(data);
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  const char* host = uri ? g_uri_get_host(uri) : nullptr;
  if (!host || scheme->host != host) {
    if (uri)
      g_uri_unref(uri);
    finish(request, 404, "text/plain; charset=utf-8", "not found");
    return;
  }
  const PageAnswer page = scheme->pages->find(g_uri_get_path(uri));
  // The address can be released before the reply, since the answer holds its own content type and
  // a body that lies in the pages.
  g_uri_unref(uri);
  finish(request, page.status, page.content_type, page.body);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const AppConfig::Pages& origin,
                          const PageFiles& pages) {
  auto* scheme = new PageScheme{origin.host, &pages};
  webkit_web_context_register_uri_scheme(
      context, origin.scheme.c_str(), serve, scheme,
      [](gpointer data) { delete static_cast<PageScheme*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, origin.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, origin.scheme.c_str());
}

}  // namespace kivo::platform
