/*
 * Prepares the embedded pages once and then answers request paths from memory. The constructor
 * passes each HTML page through page_policy, which hashes its inline scripts, and with_policy,
 * which writes the finished policy into a copy of the page; other files stay views of the embedded
 * bytes. PageFiles::find tries the exact name, then the HTML candidates of a route, then the
 * not-found page. Its answers borrow their body, so they must not outlive the PageFiles object or
 * the embedded bytes.
 */
#include "platform/page_files.hpp"

#include <array>

#include "support/base64.hpp"
#include "support/hashing.hpp"
#include "support/markup.hpp"
#include "support/text.hpp"

namespace kivo::platform {
namespace {

constexpr std::string_view kNotFoundPage = "404.html";
constexpr std::string_view kNotFoundText = "not found";

// Case-insensitive search for an ASCII tag fragment.
std::size_t find_ascii_nocase(std::string_view haystack, std::string_view needle,
                              std::size_t from) {
  // Adding on the left, not subtracting on the right, keeps a haystack shorter than the needle
  // from wrapping the unsigned size.
  for (std::size_t i = from; i + needle.size() <= haystack.size(); ++i) {
    if (text::equals_ascii_nocase(haystack.substr(i, needle.size()), needle))
      return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string_view page_mime(std::string_view name) {
  struct Entry {
    std::string_view ending, mime;
  };
  static constexpr std::array kTypes = {
      Entry{".html", "text/html; charset=utf-8"},
      Entry{".js", "text/javascript; charset=utf-8"},
      Entry{".mjs", "text/javascript; charset=utf-8"},
      Entry{".css", "text/css; charset=utf-8"},
      Entry{".json", "application/json"},
      Entry{".map", "application/json"},
      Entry{".svg", "image/svg+xml"},
      Entry{".png", "image/png"},
      Entry{".jpg", "image/jpeg"},
      Entry{".jpeg", "image/jpeg"},
      Entry{".webp", "image/webp"},
      Entry{".gif", "image/gif"},
      Entry{".ico", "image/x-icon"},
      Entry{".woff2", "font/woff2"},
      Entry{".woff", "font/woff"},
      Entry{".ttf", "font/ttf"},
      Entry{".txt", "text/plain; charset=utf-8"},
      Entry{".wasm", "application/wasm"},
  };
  // The order of the table does not matter, as no ending is the tail of another: "a.mjs" does not
  // end with ".js". The match is case-sensitive.
  for (const auto& entry : kTypes) {
    if (name.ends_with(entry.ending))
      return entry.mime;
  }
  return "application/octet-stream";
}

std::string_view url_origin(std::string_view url) {
  const auto authority = url.find("://");
  if (authority == std::string_view::npos)
    return {};
  return url.substr(0, url.find_first_of("/?#", authority + 3));
}

std::string app_content_policy(std::string_view cloud_api_base, std::string_view media_origin) {
  const std::string cloud(url_origin(cloud_api_base));
  const std::string media(media_origin);
  return "default-src 'self'; object-src 'none'; base-uri 'none'; frame-src 'none'; "
         "form-action 'none'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
         "img-src 'self' kivo-asset: data: blob: " +
         cloud + "; media-src 'self' kivo-asset: blob: " + media + " " + cloud +
         "; connect-src 'self' kivo-asset: " + media + " " + cloud;
}

std::string page_policy(std::string_view base, std::string_view html) {
  std::string script_src = "script-src 'self'";
  std::size_t at = 0;
  while ((at = find_ascii_nocase(html, "<script", at)) != std::string_view::npos) {
    const std::size_t tag_end = html.find('>', at);
    if (tag_end == std::string_view::npos)
      break;
    const std::string_view tag = html.substr(at, tag_end - at);
    const std::size_t close = find_ascii_nocase(html, "</script", tag_end);
    if (close == std::string_view::npos)
      break;
    // A tag with a src names a file, which 'self' judges by origin; only inline text needs a hash.
    if (find_ascii_nocase(tag, " src", 0) == std::string_view::npos) {
      // The browser hashes the element's exact text, so whitespace counts and nothing may be
      // trimmed. In "<script>a()</script>" tag_end is 7 and close is 11, so the 3 bytes from 8,
      // "a()", are hashed.
      const auto digest = hashing::sha384(html.substr(tag_end + 1, close - tag_end - 1));
      script_src += " 'sha384-" +
                    base64::encode(std::string_view(reinterpret_cast<const char*>(digest.data()),
                                                    digest.size())) +
                    "'";
    }
    // Going on from the closing tag skips the script's text, so a "<script" inside a string there
    // is not taken for a new tag.
    at = close;
  }
  return std::string(base) + "; " + script_src;
}

std::string with_policy(std::string_view html, std::string_view policy) {
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                           markup::escape(policy, /*in_attribute=*/true) + "\">";
  const std::size_t head = find_ascii_nocase(html, "<head", 0);
  const std::size_t head_end =
      head == std::string_view::npos ? std::string_view::npos : html.find('>', head);
  // Without a complete head tag the policy goes in front of the whole page, still ahead of its
  // scripts.
  if (head_end == std::string_view::npos)
    return meta + std::string(html);
  std::string out(html.substr(0, head_end + 1));
  out += meta;
  out += html.substr(head_end + 1);
  return out;
}

PageFiles::PageFiles(std::span<const EmbeddedFile> files, std::string csp_without_scripts) {
  for (const auto& f : files) {
    files_.emplace(std::string(f.name), f.bytes);
    // HTML pages go into both maps: files_ tells that the name exists, html_ holds the copy with
    // the policy. The hashes are taken from the untouched bytes, and inserting the meta element
    // changes no script text.
    if (f.name.ends_with(".html")) {
      html_.emplace(std::string(f.name),
                    with_policy(f.bytes, page_policy(csp_without_scripts, f.bytes)));
    }
  }
}

const std::string* PageFiles::html(std::string_view name) const {
  const auto it = html_.find(name);
  return it == html_.end() ? nullptr : &it->second;
}

std::string_view PageFiles::file(std::string_view name) const {
  const auto it = files_.find(name);
  return it == files_.end() ? std::string_view{} : it->second;
}

PageAnswer PageFiles::find(std::string_view path) const {
  if (const auto query = path.find_first_of("?#"); query != std::string_view::npos) {
    path = path.substr(0, query);
  }
  while (!path.empty() && path.front() == '/')
    path.remove_prefix(1);
  const std::string name(path);
  // Two dots anywhere, even in "a..b", skip both lookups and lead to the not-found answer.
  const bool safe = name.find("..") == std::string::npos;

  if (safe && !name.empty() && files_.contains(name)) {
    // The prepared copy has to be asked for first, because the bytes in files_ carry no policy.
    if (const auto* page = html(name))
      return {200, std::string(page_mime(name)), *page};
    return {200, std::string(page_mime(name)), file(name)};
  }
  if (safe) {
    // "/" has become an empty name and gives "index.html"; "projects/" gives
    // "projects/index.html"; "projects" tries "projects.html" and then "projects/index.html".
    const std::string stem = name.empty() || name.ends_with('/') ? name + "index" : name;
    for (const std::string& candidate : {stem + ".html", stem + "/index.html"}) {
      if (const auto* page = html(candidate))
        return {200, "text/html; charset=utf-8", *page};
    }
  }
  if (const auto* page = html(kNotFoundPage))
    return {404, "text/html; charset=utf-8", *page};
  return {404, "text/plain; charset=utf-8", kNotFoundText};
}

}  // namespace kivo::platform
