/*
 * Answers the four image generation requests with a picture drawn on the spot from the prompt's
 * hash. A request passes the login check, the body check and then a charge in the shared
 * BillingBook, in that order, so a refused body costs nothing. After that the hash settles
 * colours, pattern, stripe width and file format, while the aspect text alone sets the size. Apart
 * from the book, nothing is remembered between requests.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mirevale-sim/entitlement.hpp"
#include "mirevale-sim/route_installers.hpp"
#include "support/hashing.hpp"
#include "support/ids.hpp"
#include "support/image_codec.hpp"

namespace kivo::sim {
namespace {

constexpr int kLongSide = 1024;

struct Canvas {
  int width;
  int height;
};

// Accepts 1 to 100 and nothing else. Parsing stops at the first character that is not a digit, so
// "16x" fails the end check, an empty text fails with an error code, and "0" parses but falls out
// of range.
std::optional<int> whole_number(std::string_view digits) {
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size() || value <= 0 || value > 100)
    return std::nullopt;
  return value;
}

// The long side is fixed; the other follows the aspect text "W:H". Anything unreadable is square.
Canvas canvas_for(std::string_view aspect) {
  const auto colon = aspect.find(':');
  const auto w =
      colon == std::string_view::npos ? std::nullopt : whole_number(aspect.substr(0, colon));
  const auto h =
      colon == std::string_view::npos ? std::nullopt : whole_number(aspect.substr(colon + 1));
  if (!w || !h)
    return {kLongSide, kLongSide};
  // Scales the shorter side: "16:9" gives 1024 × 9 / 16 = 576, so 1024 by 576, and "9:16" the
  // reverse. The most extreme ratio that whole_number lets through, "100:1", still leaves 10
  // pixels.
  const auto other = [](int part, int whole) {
    return std::max(1,
                    static_cast<int>(std::lround(static_cast<double>(kLongSide) * part / whole)));
  };
  return *w >= *h ? Canvas{kLongSide, other(*h, *w)} : Canvas{other(*w, *h), kLongSide};
}

// Reads the lowest three bytes as red, green and blue, each 0 to 255, and ignores the higher bits,
// so a caller picks another colour by shifting.
std::vector<double> colour_from(std::uint64_t bits) {
  return {static_cast<double>(bits & 0xff), static_cast<double>((bits >> 8) & 0xff),
          static_cast<double>((bits >> 16) & 0xff)};
}

// Two colours and one of four patterns, all chosen by the prompt's hash: the same request always
// gives the same picture, and different prompts visibly differ.
vips::VImage drawing(std::uint64_t hash, Canvas canvas) {
  image_codec::ensure_initialised();
  // Band 0 of this image holds each pixel's column and band 1 its row, so the patterns below are
  // arithmetic on whole images, without a pixel loop.
  const vips::VImage xyz = vips::VImage::xyz(canvas.width, canvas.height);
  const vips::VImage x = xyz[0];
  const vips::VImage y = xyz[1];
  // Six bits give a period of 32 to 95 pixels. Colours use bits 0 to 47 and the pattern bits 48
  // and 49, so these choices do not overlap.
  const double period = 32 + static_cast<double>((hash >> 56) & 0x3f);
  vips::VImage mask;
  switch ((hash >> 48) & 0x3) {
    case 0:
      // Vertical stripes: with a period of 32, columns 0 to 31 give 0, columns 32 to 63 give 1,
      // and column 64 starts again at 0.
      mask = (x / period).floor().remainder_const({2});
      break;
    case 1:
      // A checkerboard: the mask is 1 where the stripe numbers across and down add up to an odd
      // number.
      mask = ((x / period).floor() + (y / period).floor()).remainder_const({2});
      break;
    case 2: {
      // Rings, from each pixel's distance to the centre of the canvas.
      const vips::VImage dx = x - canvas.width / 2.0;
      const vips::VImage dy = y - canvas.height / 2.0;
      mask = ((dx * dx + dy * dy).pow(0.5) / period).floor().remainder_const({2});
      break;
    }
    default:
      // The one mask that is not just 0 or 1: it rises from 0 at the top left to just under 1 at
      // the bottom right, so the colours blend.
      mask = (x + y) / static_cast<double>(canvas.width + canvas.height);
  }
  const vips::VImage from = mask.new_from_image(colour_from(hash));
  const vips::VImage to = mask.new_from_image(colour_from(hash >> 24));
  // The mask has one band and is applied to all three colour bands: 0 shows the first colour, 1
  // the second.
  const vips::VImage picture = from * (1 - mask) + to * mask;
  // The arithmetic leaves floating point pixels, so they are brought back to bytes and labelled
  // sRGB before saving.
  return picture.cast(VIPS_FORMAT_UCHAR)
      .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Takes over the caller's reference to the blob. The bytes must be copied before it is released,
// and the blob must not be used afterwards.
std::string blob_bytes(VipsBlob* blob) {
  std::size_t size = 0;
  const void* data = vips_blob_get(blob, &size);
  std::string bytes(static_cast<const char*>(data), size);
  vips_area_unref(VIPS_AREA(blob));
  return bytes;
}

bool is_string_list(const json& value) {
  return value.is_array() &&
         std::ranges::all_of(value, [](const json& item) { return item.is_string(); });
}

// Has to pass before generated_image reads any field, since that code fetches them without
// checking again. An empty list of reference images is valid.
bool is_valid_body(const json& body, std::string_view mode) {
  if (!body.is_object() || !body.contains("prompt") || !body["prompt"].is_string() ||
      !body.contains("aspect_ratio") || !body["aspect_ratio"].is_string() ||
      !body.contains("reference_images") || !is_string_list(body["reference_images"]))
    return false;
  if (mode == "generate-project")
    return body.contains("project_id") && body["project_id"].is_string() &&
           Uuid::parse(body["project_id"].get<std::string>()).has_value();
  if (mode == "generate-product")
    return body.contains("text_only") && body["text_only"].is_boolean();
  return true;
}

// The credit history's kind of an image of this request mode.
std::string charge_kind(std::string_view mode) {
  if (mode == "generate-product")
    return "product_image_charge";
  if (mode == "generate-character")
    return "character_image_charge";
  return "image_charge";
}

SimReply generated_image(BillingBook& book, const SimRequest& request) {
  if (!request.user_id)
    return SimReply::error(401, "unauthorized", "登录已失效，请重新登录");
  const auto body = request.json_body();
  const std::string_view mode = request.params.at(0);
  if (!body || !is_valid_body(*body, mode))
    return SimReply::error(422, "invalid_request", "生图请求参数无效");
  switch (book.charge(*request.user_id, charge_kind(mode),
                      pricing()["image_per_image_fen"].get<long long>())) {
    case BillingBook::Charge::charged:
      break;
    case BillingBook::Charge::short_of_credits:
      return SimReply::error(402, "insufficient_balance", "积分余额不足，请充值后使用");
    case BillingBook::Charge::no_account:
      return SimReply::error(401, "unauthorized", "登录已失效，请重新登录");
  }

  // Only the prompt and the aspect ratio shape the picture; the reference images and the fields of
  // single modes are checked and then play no part.
  const std::string prompt = (*body)["prompt"].get<std::string>();
  const std::uint64_t hash = hashing::fnv1a64(prompt);
  const vips::VImage picture =
      drawing(hash, canvas_for((*body)["aspect_ratio"].get<std::string>()));
  SimReply reply;
  // The hash's lowest bit picks the format, so a prompt keeps its format too, and callers meet
  // both JPEG and PNG.
  if (hash & 1) {
    reply.body = blob_bytes(picture.jpegsave_buffer(vips::VImage::option()->set("Q", 90)));
    reply.content_type = "image/jpeg";
  } else {
    reply.body = blob_bytes(picture.pngsave_buffer());
    reply.content_type = "image/png";
  }
  return reply;
}

}  // namespace

// The handler's copy of the pointer keeps the book alive as long as the route. The group in the
// pattern becomes the mode that generated_image reads as its first parameter.
void install_image_routes(SimServer& server, std::shared_ptr<BillingBook> book) {
  server.route("POST", "/images/(generate|generate-project|generate-product|generate-character)",
               [book](const SimRequest& request) { return generated_image(*book, request); });
}

}  // namespace kivo::sim
