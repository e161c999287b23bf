#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/ids.hpp"
#include "support/json.hpp"

namespace kivo::providers {

// What the picture is for; it picks the request mode and one extra body key.
namespace image_kind {
struct Generate {};
struct Project {
  Uuid project_id;
};
struct Product {};
struct Character {};
}  // namespace image_kind

using ImageKind = std::variant<image_kind::Generate, image_kind::Project, image_kind::Product,
                               image_kind::Character>;

struct ImageGenParams {
  // Data URLs, in the caller's order, sent as they are.
  std::vector<std::string> reference_images;
  // Width, colon, height; absent means "1:1". Passed on unchecked.
  std::optional<std::string> aspect_ratio;
  ImageKind kind = image_kind::Generate{};
};

inline constexpr std::string_view kDefaultAspectRatio = "1:1";

struct GeneratedImage {
  std::string bytes;
  std::string mime_type;  // "image/png", "image/jpeg", "image/webp" or "image/svg+xml"
  std::string extension;  // without the dot; JPEG is "jpeg"
  json parameters;        // how the picture was made, recorded with it by the caller
};

class ImageProvider {
 public:
  virtual ~ImageProvider() = default;
  // Throws AppError.
  virtual GeneratedImage generate(std::string_view prompt, const ImageGenParams& params) = 0;
};

}  // namespace kivo::providers
