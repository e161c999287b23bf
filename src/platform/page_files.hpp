#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "support/embedded_file.hpp"

namespace kivo::platform {

struct PageAnswer {
  int status = 200;
  std::string content_type;
  std::string_view body;  // points into the embedded bytes or the prepared pages
};

// The embedded pages looked up by request path: a file as named, a route as its HTML page
// ("/login" → "login.html", "/projects/" → "projects/index.html"), anything else as the
// not-found page with status 404. HTML pages carry the content-security policy.
class PageFiles {
 public:
  PageFiles(std::span<const EmbeddedFile> files, std::string csp_without_scripts);

  PageAnswer find(std::string_view path) const;

 private:
  const std::string* html(std::string_view name) const;
  std::string_view file(std::string_view name) const;

  std::map<std::string, std::string_view, std::less<>> files_;
  std::map<std::string, std::string, std::less<>> html_;  // with the policy put in
};

// The Content-Type of an embedded page file, by its ending.
std::string_view page_mime(std::string_view name);

// Where each kind of content may come from: the app itself, the workspace files, the media
// server and the cloud service (given as its API base address). Scripts are added per page.
std::string app_content_policy(std::string_view cloud_api_base, std::string_view media_origin);

// "scheme://host[:port]" of an absolute address.
std::string_view url_origin(std::string_view url);

// The policy for one HTML page: `base` followed by a script-src that admits the app's own
// scripts and, by hash, the inline scripts this page carries.
std::string page_policy(std::string_view base, std::string_view html);

// The page with the policy as its first head element, so it holds before any script runs.
std::string with_policy(std::string_view html, std::string_view policy);

}  // namespace kivo::platform
