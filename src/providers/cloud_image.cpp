/*
 * Sends one prompt to the cloud image service and turns the reply into a labelled picture.
 * generate() builds the request once from the prompt and the kind of image, then loops over the
 * sending, since a rate-limited request is sent again unchanged. Any other failure leaves as an
 * AppError, and a successful body passes through picture_of(), which decodes it before naming its
 * format.
 */
#include "providers/cloud_image.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "providers/cloud_errors.hpp"
#include "support/cloud_base.hpp"
#include "support/error.hpp"
#include "support/http_client.hpp"
#include "support/image_codec.hpp"
#include "support/settings.hpp"

namespace kivo::cloud {
namespace {

using namespace std::chrono_literals;
using providers::GeneratedImage;
using providers::ImageGenParams;

constexpr std::string_view kProviderCode = error_code::image_provider_error;
constexpr std::string_view kNetworkMessage = "生图服务网络异常";
constexpr std::string_view kUnavailableMessage = "生图服务暂时不可用，请稍后重试";
constexpr std::string_view kNoPictureMessage = "生图服务未返回有效图片";
constexpr std::array<std::chrono::milliseconds, 3> kRateLimitWaits = {5s, 15s, 30s};

AppError provider_error(std::string_view message) {
  return {std::string(message), std::string(kProviderCode)};
}

// map_cloud_error takes 16 bits; clamping keeps an odd value from wrapping, so 70000 becomes 65535
// and not 4464.
std::uint16_t status_code(long status) {
  return static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535));
}

json request_body(std::string_view prompt, const ImageGenParams& params) {
  json body = {
      {"prompt", prompt},
      {"aspect_ratio", params.aspect_ratio.value_or(std::string(providers::kDefaultAspectRatio))},
      {"reference_images", params.reference_images},
  };
  if (const auto* project = std::get_if<providers::image_kind::Project>(&params.kind))
    body["project_id"] = project->project_id.hyphenated();
  // Only product images carry this flag; it is true when no reference images go along.
  if (std::holds_alternative<providers::image_kind::Product>(params.kind))
    body["text_only"] = params.reference_images.empty();
  return body;
}

// The answer must be a whole picture, whatever the service's headers claim; its signature
// names it. Other raster formats keep the "png" label the callers store them under, except
// for image projects, which accept only the three named formats.
GeneratedImage picture_of(std::string bytes, const providers::ImageKind& kind) {
  // Decoding the whole body catches an error page or a cut-off file that arrived with a success
  // status.
  if (!image_codec::decode(bytes))
    throw provider_error(kNoPictureMessage);
  std::string mime_type = "image/png";
  std::string extension = "png";
  // Bytes that decode but have no recognised signature are treated as PNG, for image projects too.
  switch (image_codec::sniff(bytes).value_or(image_codec::Format::png)) {
    case image_codec::Format::png:
      break;
    case image_codec::Format::jpeg:
      mime_type = "image/jpeg";
      extension = "jpeg";
      break;
    case image_codec::Format::webp:
      mime_type = "image/webp";
      extension = "webp";
      break;
    case image_codec::Format::gif:
    case image_codec::Format::tiff:
    case image_codec::Format::bmp:
    case image_codec::Format::ico:
      // For the other kinds a GIF, TIFF, BMP or ICO passes with its bytes unchanged under the PNG
      // label.
      if (std::holds_alternative<providers::image_kind::Project>(kind))
        throw provider_error(kNoPictureMessage);
      break;
  }
  return {std::move(bytes), std::move(mime_type), std::move(extension), {{"provider", "cloud"}}};
}

}  // namespace

std::string_view image_mode(const providers::ImageKind& kind) {
  struct Mode {
    std::string_view operator()(const providers::image_kind::Generate&) const { return "generate"; }
    std::string_view operator()(const providers::image_kind::Project&) const {
      return "generate-project";
    }
    std::string_view operator()(const providers::image_kind::Product&) const {
      return "generate-product";
    }
    std::string_view operator()(const providers::image_kind::Character&) const {
      return "generate-character";
    }
  };
  // Mode has no catch-all overload, so a new kind of image fails to compile until it is given a
  // path.
  return std::visit(Mode{}, kind);
}

GeneratedImage CloudImageProvider::generate(std::string_view prompt, const ImageGenParams& params) {
  auto request = http::Request::post_json(
      config::cloud_api_base() + "/images/" + std::string(image_mode(params.kind)),
      request_body(prompt, params));
  request.bearer = token_;
  request.timeout = settings().image.request_timeout;

  // Runs at most four times: the first request and one after each wait, 50 seconds of waiting in
  // all.
  for (std::size_t waits_used = 0;; ++waits_used) {
    auto reply = http::send(request);
    // A status whose body broke off still counts as that status; only its text is lost.
    const std::optional<long> status = http::received_status(reply);
    if (!status)
      throw provider_error(kNetworkMessage);
    // Once the waits are used up, a further 429 falls through to the status check below and is
    // reported like any other failure.
    if (*status == 429 && waits_used < kRateLimitWaits.size()) {
      settings().sleeper->sleep_for(kRateLimitWaits[waits_used]);
      continue;
    }
    // Tested before the broken-body check, so that a failed status is reported with its own code
    // even if its text was lost.
    if (*status < 200 || *status > 299)
      throw map_cloud_error(status_code(*status), http::received_body(reply), kUnavailableMessage,
                            kProviderCode);
    // A success status is not enough: the reply can still be an error when the body broke off, and
    // reply->body must not be touched then.
    if (!reply)
      throw provider_error(kNetworkMessage);
    return picture_of(std::move(reply->body), params.kind);
  }
}

}  // namespace kivo::cloud
