#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/fifo_mutex.hpp"
#include "services/replacement/draft/draft.hpp"
#include "support/http_client.hpp"
#include "support/ids.hpp"
#include "support/web_url.hpp"

// The people's photos as public addresses of the temporary image host, and the upload records
// that let a request sent again under the same id reuse them.
namespace kivo::replacement {

inline constexpr std::string_view kPersonUploadFile = "person-upload.json";
inline constexpr std::string_view kImageHostUploadPath = "/api/v2/upload/temp-image";
inline constexpr std::string_view kImageHostUploadsPrefix = "/tmp/uploads/";

// The addresses uploaded for one request id.
struct PersonUpload {
  Uuid request_id;
  std::vector<std::string> urls;

  bool operator==(const PersonUpload&) const = default;
};

// A record's text: the addresses under "urls", or the older single "url". None when the text is
// no such record.
std::optional<PersonUpload> read_person_upload(std::string_view text);
// Compact, "request_id" first and "urls" second, without a final line break.
std::string person_upload_text(const PersonUpload& upload);

// The address in its serialised form when it lies on the host's origin under "/tmp/uploads/".
std::optional<std::string> checked_upload_address(std::string_view address,
                                                  const urls::WebUrl& host);
// The checked address of an image host reply: a status below 400, the reply form with code 200
// and data present.
std::optional<std::string> uploaded_address(const http::Response& reply, const urls::WebUrl& host);

// One address per person, in order: the record's when it belongs to this request, holds one per
// person and every one still passes the address check; else the photos are read (under FILES,
// which the caller holds and which is released here before any upload), uploaded one after
// another and recorded (under FILES again). AppError on failure; FILES is released on return.
std::vector<std::string> person_image_urls(const std::filesystem::path& folder,
                                           const std::vector<ReplacementPerson>& people,
                                           const Uuid& request_id,
                                           const std::filesystem::path& record_path,
                                           std::optional<runtime::FifoMutex::Guard>& files);

}  // namespace kivo::replacement
