/*
 * Turns people's photos into addresses on the image host and keeps those addresses in a JSON
 * record, so that a repeated call under one request id can answer without uploading.
 * person_image_urls drives the rest: it tries the record first, then reads the photos into memory,
 * uploads them with the FILES lock released, and takes the lock again to check the photos and
 * write the record. Recorded and freshly uploaded addresses go through the same check against the
 * configured host. The readers of records and replies answer none for unusable input, and their
 * callers decide whether that is an error.
 */
#include "services/replacement/cloud/uploads.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "services/replacement/draft/json.hpp"
#include "services/replacement/files/folders.hpp"
#include "services/replacement/files/locks.hpp"
#include "services/replacement/files/temporary_file.hpp"
#include "services/replacement/people/person_image.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/image_host.hpp"
#include "support/settings.hpp"

namespace kivo::replacement {
namespace {

namespace fs = std::filesystem;

// The HTTP status and the code inside the JSON body are judged separately: status 399 gets past
// this bound and 400 does not, and the body's own code must then equal 200 as well.
constexpr long kFirstFailedStatus = 400;
constexpr std::uint64_t kUploadedCode = 200;

AppError upload_failed() {
  return AppError::video_provider_error("人物参考图上传 MXAPI 失败，请检查网络后重试");
}

AppError photo_lost(const ReplacementPerson& person) {
  return AppError::invalid_image(person.name + "：参考图丢失或损坏，请重新添加");
}

// What identifies the file read: photos are never rewritten in place, so another identity means
// the photo was removed or replaced meanwhile.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;

  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const fs::path& file) {
  struct stat info {};
  // Failure of any kind, a missing file included, gives none, which compares unequal to every
  // stored identity.
  if (::stat(file.c_str(), &info) != 0)
    return std::nullopt;
  // Seconds and nanoseconds are folded into one count: 2 s and 5 ns become 2,000,000,005.
  return FileIdentity{info.st_dev, info.st_ino, info.st_size,
                      std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec};
}

struct Photo {
  // Borrowed from the caller's list of people, which must outlive the Photo; it names the person
  // if the photo turns out to be lost later.
  const ReplacementPerson* person = nullptr;
  fs::path file;
  FileIdentity identity;
  std::string bytes;
};

Photo read_photo(const fs::path& folder, const ReplacementPerson& person) {
  Photo photo{&person, folder / person_photo_name(person), {}, {}};
  // The identity is taken before the bytes are read, so a file swapped between the two steps, or
  // afterwards, shows up in the comparison that follows the uploads.
  const auto identity = identity_of(photo.file);
  // Sizes from 1 up to and including the limit pass. The test for less than 1 comes first, so the
  // cast to unsigned never sees a negative size.
  if (!identity || identity->size < 1 ||
      static_cast<std::uint64_t>(identity->size) > kMaxPersonPhotoBytes)
    throw photo_lost(person);
  photo.identity = *identity;
  auto bytes = files::read_file(photo.file);
  if (!bytes)
    throw io_error(bytes.error());
  photo.bytes = std::move(*bytes);
  return photo;
}

std::optional<std::vector<std::string>> reusable_addresses(
    const fs::path& record_path, const Uuid& request_id, std::size_t people,
    const std::optional<urls::WebUrl>& host) {
  // An unreadable record or a host that did not parse is no error at this point; none sends the
  // caller on to the photos.
  const auto text = files::read_file(record_path);
  if (!text || !host)
    return std::nullopt;
  const auto record = read_person_upload(*text);
  // Addresses belong to people by position, so the counts have to agree: a record of two addresses
  // cannot serve three people.
  if (!record || record->request_id != request_id || record->urls.size() != people)
    return std::nullopt;
  std::vector<std::string> addresses;
  for (const std::string& url : record->urls) {
    // One address that fails the check discards the whole record, as there is no partial reuse.
    auto checked = checked_upload_address(url, *host);
    if (!checked)
      return std::nullopt;
    addresses.push_back(std::move(*checked));
  }
  return addresses;
}

std::string upload(const std::string& endpoint, const Photo& photo, const urls::WebUrl& host) {
  http::Request request;
  request.method = "POST";
  request.url = endpoint;
  request.timeout = settings().replacement.person_upload_timeout;
  request.multipart.push_back({"image", photo.bytes, "reference.jpeg", "image/jpeg"});
  const auto reply = http::send(request);
  if (!reply)
    throw upload_failed();
  auto address = uploaded_address(*reply, host);
  if (!address)
    throw upload_failed();
  return std::move(*address);
}

void write_record(const fs::path& record_path, const PersonUpload& upload) {
  // The record's path is touched only after the whole text is in the temporary file, so a failed
  // write leaves an earlier record in place.
  auto temporary = TemporaryFile::create(record_path.parent_path());
  if (!temporary)
    throw io_error(temporary.error());
  if (!temporary->write_all(person_upload_text(upload)))
    throw AppError::error("无法保存人物参考图上传记录，请重试");
  if (auto placed = temporary->replace(record_path); !placed)
    throw io_error(placed.error());
}

}  // namespace

std::optional<PersonUpload> read_person_upload(std::string_view text) {
  const std::optional<json> document = parse_json_strict(text);
  if (!document || !document->is_object())
    return std::nullopt;
  try {
    const ObjectReader reader(*document, "person upload");
    PersonUpload upload{reader.uuid("request_id"), {}};
    const json* urls = reader.find("urls");
    // A "urls" that is absent, not an array or holds a non-string falls through to "url". An empty
    // array counts as a list and gives a record without addresses.
    if (urls != nullptr && urls->is_array() &&
        std::ranges::all_of(*urls, [](const json& url) { return url.is_string(); })) {
      for (const json& url : *urls)
        upload.urls.push_back(url.get<std::string>());
      return upload;
    }
    const json* url = reader.find("url");
    if (url == nullptr || !url->is_string())
      return std::nullopt;
    upload.urls.push_back(url->get<std::string>());
    return upload;
  } catch (const UnreadableRecord&) {
    return std::nullopt;
  }
}

std::string person_upload_text(const PersonUpload& upload) {
  return dump_json(ojson{{"request_id", upload.request_id.hyphenated()}, {"urls", upload.urls}});
}

std::optional<std::string> checked_upload_address(std::string_view address,
                                                  const urls::WebUrl& host) {
  const auto url = urls::parse_web_url(address);
  if (!url || !url->same_origin(host) || !url->path.starts_with(kImageHostUploadsPrefix))
    return std::nullopt;
  // The parser's own form is returned rather than the text passed in, so the address used is the
  // one that was checked.
  return url->serialized;
}

std::optional<std::string> uploaded_address(const http::Response& reply, const urls::WebUrl& host) {
  if (reply.status >= kFirstFailedStatus)
    return std::nullopt;
  const std::optional<json> body = parse_json_strict(reply.body);
  if (!body || !body->is_object())
    return std::nullopt;
  const auto code = body->find("code");
  // Only an unsigned integer up to 65535 is accepted as a code, so "200" as a string, 200.0 and -1
  // all fail before the comparison with 200.
  if (code == body->end() || !code->is_number_unsigned() ||
      code->get<std::uint64_t>() > std::numeric_limits<std::uint16_t>::max())
    return std::nullopt;
  const auto data = body->find("data");
  if (data == body->end() || !data->is_object())
    return std::nullopt;
  const auto url = data->find("url");
  if (url == data->end() || !url->is_string() || code->get<std::uint64_t>() != kUploadedCode)
    return std::nullopt;
  return checked_upload_address(url->get<std::string>(), host);
}

std::vector<std::string> person_image_urls(const fs::path& folder,
                                           const std::vector<ReplacementPerson>& people,
                                           const Uuid& request_id, const fs::path& record_path,
                                           std::optional<runtime::FifoMutex::Guard>& files) {
  const std::string origin = config::image_host_origin();
  const std::optional<urls::WebUrl> host = urls::parse_web_url(origin);
  if (auto reused = reusable_addresses(record_path, request_id, people.size(), host)) {
    files.reset();
    return std::move(*reused);
  }
  // Every photo is read before the lock is released, so the uploads work from memory alone and a
  // lost photo is reported before anything has been sent.
  std::vector<Photo> photos;
  for (const ReplacementPerson& person : people)
    photos.push_back(read_photo(folder, person));
  files.reset();

  if (!host)
    throw upload_failed();
  const std::string endpoint = origin + std::string(kImageHostUploadPath);
  PersonUpload record{request_id, {}};
  // A failed upload throws before the record is written, so the next call starts again with the
  // first photo.
  for (const Photo& photo : photos)
    record.urls.push_back(upload(endpoint, photo, *host));

  // Photos may have changed while the lock was free. Without this comparison, addresses of
  // outdated pictures would be recorded and reused for this request.
  files.emplace(FILES().acquire());
  for (const Photo& photo : photos) {
    if (identity_of(photo.file) != photo.identity)
      throw photo_lost(*photo.person);
  }
  write_record(record_path, record);
  files.reset();
  return record.urls;
}

}  // namespace kivo::replacement
