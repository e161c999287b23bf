/*
 * Performs single HTTP or HTTPS exchanges over libcurl and turns the outcome into either a
 * Response or a Failure. Each call to send builds a fresh easy handle, lends an Exchange to the
 * callbacks, and runs the transfer on the calling thread. While it runs, on_header gathers status
 * and headers, on_body stores or forwards the body, and on_progress watches the cancel flag. Once
 * the transfer ends, the Exchange decides which kind of failure is reported, since it knows
 * whether a final status had arrived. The last two functions let callers read a status or body
 * from either outcome.
 */
#include "support/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "support/settings.hpp"
#include "support/text.hpp"

namespace kivo::http {
namespace {

// Concurrent first callers block in call_once until the global set-up has finished, so no easy
// handle is made in send before it.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// What the callbacks collect while the exchange runs.
struct Exchange {
  // Borrowed from the Request, as is body_sink, so the Request must stay alive until send returns.
  const std::atomic<bool>* cancel = nullptr;
  const std::function<bool(std::string_view)>* body_sink = nullptr;
  Response response;
  // The code of the header block being read; it becomes the response status only at the empty line
  // that ends the block, and only from 200 upwards.
  long pending_status = 0;
  // True once a final (non-1xx) status line and its header block have arrived.
  bool status_received = false;
};

// libcurl calls this once per header line, and a return value other than the byte count would make
// it fail the transfer. Status lines, the empty line and "Name: value" lines are told apart here;
// a line without a colon is ignored.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  std::string_view line{data, size * count};
  // Each line comes with its line end.
  while (line.ends_with('\n') || line.ends_with('\r'))
    line.remove_suffix(1);
  const auto content = text::trim_ows(line);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim 1xx answer or a redirect hop starts a fresh header block.
    exchange.response.headers.clear();
    // Cleared first, so that a status line without a readable code cannot inherit the code of the
    // block before it.
    exchange.pending_status = 0;
    const auto space = content.find(' ');
    if (space != std::string_view::npos) {
      const auto code = content.substr(space + 1, 3);
      long status = 0;
      for (const char c : code) {
        // A non-digit drives the value negative, and later digits keep it there: "2x0" goes 2,
        // -1000, -10000, which max turns into 0 below. "204" goes 2, 20, 204.
        status = (c >= '0' && c <= '9') ? status * 10 + (c - '0') : -1000;
      }
      exchange.pending_status = std::max(status, 0L);
    }
  } else if (content.empty()) {
    // After "100 Continue" this stays false, so a connection lost at that point still counts as
    // having had no response.
    if (exchange.pending_status >= 200) {
      exchange.response.status = exchange.pending_status;
      exchange.status_received = true;
    }
  } else if (const auto colon = content.find(':'); colon != std::string_view::npos) {
    exchange.response.headers.push_back({std::string{text::trim_ows(content.substr(0, colon))},
                                         std::string{text::trim_ows(content.substr(colon + 1))}});
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  // With a sink the body never reaches Response::body. Returning 0 for a piece that holds bytes
  // makes libcurl stop with a write error, which send reports as body_failed once a status is in.
  if (exchange.body_sink)
    return (*exchange.body_sink)({data, size * count}) ? size * count : 0;
  exchange.response.body.append(data, size * count);
  return size * count;
}

// A non-zero answer makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, the code send
// checks together with the flag.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<Exchange*>(user)->cancel;
  return (cancel != nullptr && cancel->load()) ? 1 : 0;
}

std::optional<Failure> build_multipart(CURL* handle, const std::vector<MultipartPart>& parts,
                                       curl_mime*& mime) {
  // Handed out before anything can fail, so the caller owns and frees the structure even when a
  // later part cannot be added.
  mime = curl_mime_init(handle);
  if (mime == nullptr) {
    return Failure{FailureKind::not_built, false, std::nullopt, "multipart body not built"};
  }
  for (const auto& part : parts) {
    curl_mimepart* field = curl_mime_addpart(mime);
    // Names, file names and types go in as C strings, while the data carries its length and may
    // hold NUL bytes.
    if (field == nullptr || curl_mime_name(field, part.name.c_str()) != CURLE_OK ||
        curl_mime_data(field, part.data.data(), part.data.size()) != CURLE_OK ||
        (part.filename && curl_mime_filename(field, part.filename->c_str()) != CURLE_OK) ||
        (part.content_type && curl_mime_type(field, part.content_type->c_str()) != CURLE_OK)) {
      return Failure{FailureKind::not_built, false, std::nullopt, "multipart body not built"};
    }
  }
  return std::nullopt;
}

}  // namespace

Request Request::get(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

Request Request::post_json(std::string url, const json& body) {
  Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = dump_json(body);
  return request;
}

// The view points into this Response, so it must not outlive it or a change to its headers.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (text::equals_ascii_nocase(h.name, name)) {
      return h.value;
    }
  }
  return std::nullopt;
}

// The steps run in order: options, text checks, headers, body, method, transfer. Redirects are not
// followed, as that is libcurl's default, so a 3xx status comes back as an ordinary Response.
std::expected<Response, Failure> send(const Request& request) {
  init_curl_once();
  if (request.cancel != nullptr && request.cancel->load()) {
    return std::unexpected(Failure{FailureKind::cancelled, false, std::nullopt, "cancelled"});
  }
  std::unique_ptr<CURL, EasyDeleter> handle{curl_easy_init()};
  if (!handle) {
    return std::unexpected(
        Failure{FailureKind::not_built, false, std::nullopt, "transfer not created"});
  }
  CURL* h = handle.get();
  Exchange exchange;
  exchange.cancel = request.cancel;
  if (request.body_sink)
    exchange.body_sink = &request.body_sink;
  char error_text[CURL_ERROR_SIZE] = {};

  // libcurl reads a time-out of 0 as no limit, so zero or negative values become 1 ms. The connect
  // limit is capped by the total: with a total of 2000 ms, a setting of 10000 ms becomes 2000.
  const auto total_ms = std::max<long long>(request.timeout.count(), 1);
  const auto connect_ms = std::min<long long>(settings().http.connect_timeout.count(), total_ms);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its time-outs, which would not suit a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total_ms));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_ms));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
  // Progress reporting is off by default; without this on_progress would not run and a cancel
  // during the transfer would go unnoticed.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &exchange);

  // libcurl takes these as C strings, and a header line as it is: a NUL would cut the text and
  // a line break would add a header of the text's choosing.
  const bool has_control = text::has_control_character(request.url) ||
                           std::ranges::any_of(request.headers,
                                               [](const Header& header) {
                                                 return text::has_control_character(header.name) ||
                                                        text::has_control_character(header.value);
                                               }) ||
                           (request.bearer && text::has_control_character(*request.bearer)) ||
                           std::ranges::any_of(request.multipart, [](const MultipartPart& part) {
                             return text::has_control_character(part.name) ||
                                    text::has_control_character(part.filename.value_or("")) ||
                                    text::has_control_character(part.content_type.value_or(""));
                           });
  if (has_control) {
    return std::unexpected(Failure{FailureKind::not_built, false, std::nullopt,
                                   "control character in the address or a header"});
  }

  curl_slist* raw_headers = nullptr;
  const auto add_header = [&raw_headers](const std::string& line) {
    // On failure curl_slist_append returns null and leaves the old list intact, so raw_headers
    // keeps its value and can still be freed.
    if (curl_slist* grown = curl_slist_append(raw_headers, line.c_str())) {
      raw_headers = grown;
      return true;
    }
    return false;
  };
  bool headers_built = true;
  for (const auto& header : request.headers) {
    headers_built = headers_built && add_header(header.name + ": " + header.value);
  }
  if (request.bearer) {
    headers_built = headers_built && add_header("Authorization: Bearer " + *request.bearer);
  }
  // Without this libcurl waits for "100 Continue" before sending larger bodies.
  headers_built = headers_built && add_header("Expect:");
  // Takes ownership before the check below, so a partly built list is freed on the error path too.
  std::unique_ptr<curl_slist, SlistDeleter> header_list{raw_headers};
  if (!headers_built) {
    return std::unexpected(
        Failure{FailureKind::not_built, false, std::nullopt, "request headers not built"});
  }
  // libcurl keeps only the pointer, so header_list has to live until the transfer is over.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

  curl_mime* raw_mime = nullptr;
  std::unique_ptr<curl_mime, MimeDeleter> mime;
  if (!request.multipart.empty()) {
    auto failure = build_multipart(h, request.multipart, raw_mime);
    // Adopted before the failure is looked at, which frees a half-built body on return.
    mime.reset(raw_mime);
    if (failure) {
      return std::unexpected(*failure);
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
  } else if (!request.body.empty() || request.method == "POST") {
    // The explicit size lets the body contain NUL bytes and makes an empty POST send a length of
    // 0. libcurl does not copy the data, so request.body must stay unchanged during the transfer.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  }
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" && request.method != "POST") {
    // Setting POSTFIELDS switches libcurl to POST, so a PUT with a body needs its name put back;
    // the same holds for a GET with a body below.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET" && !request.body.empty()) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
  }

  const CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OK) {
    if (!exchange.status_received) {
      long status = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
      exchange.response.status = status;
    }
    // Moved explicitly because a member is not moved implicitly on return; a large body would
    // otherwise be copied.
    return std::move(exchange.response);
  }

  Failure failure;
  failure.timed_out = code == CURLE_OPERATION_TIMEDOUT;
  // The buffer stays empty when libcurl has no specific text, and its general message for the code
  // is used instead.
  failure.detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
  // Tested before status_received, so a cancel halfway through the body is reported as cancelled
  // and not as body_failed.
  if (code == CURLE_ABORTED_BY_CALLBACK && request.cancel != nullptr && request.cancel->load()) {
    failure.kind = FailureKind::cancelled;
  } else if (exchange.status_received) {
    failure.kind = FailureKind::body_failed;
    failure.status = exchange.response.status;
  } else {
    failure.kind = FailureKind::no_response;
  }
  return std::unexpected(std::move(failure));
}

std::optional<long> received_status(const std::expected<Response, Failure>& outcome) {
  if (outcome)
    return outcome->status;
  // Other failure kinds give no status, even if the Failure were to carry one.
  return outcome.error().kind == FailureKind::body_failed ? outcome.error().status : std::nullopt;
}

// The view points into `outcome`, which must outlive it. It is also empty after a successful
// exchange whose body went to a sink.
std::string_view received_body(const std::expected<Response, Failure>& outcome) {
  return outcome ? std::string_view(outcome->body) : std::string_view();
}

}  // namespace kivo::http
