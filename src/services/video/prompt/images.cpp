/*
 * Turns a group's references into data URLs, or stops with an error meant for the user.
 * encode_reference_images checks the whole list without touching the disk, then encode_one reads
 * and re-encodes one picture after another. The first failure throws, so a partial list is not
 * returned.
 */
#include "services/video/prompt/images.hpp"

#include <optional>

#include "services/generation/reference_encoding.hpp"
#include "services/storage/media_store.hpp"
#include "support/error.hpp"
#include "support/image_codec.hpp"
#include "support/text.hpp"

namespace kivo::video {

namespace {

// With the encoder's share of a 1280 px picture, a product reference stays under 256 MiB.
constexpr image_codec::Limits kProductReferenceLimits{.max_working_bytes = 224 << 20};

AppError missing_image(const CharacterReference& ref) {
  return AppError::video_provider_error("「" + ref.name +
                                        "」尚未设置参考图，请到角色库提供图片后重试");
}

AppError unreadable_file(const CharacterReference& ref) {
  return AppError::video_provider_error("「" + ref.name +
                                        "」的参考图文件不存在，请到角色库重新提供图片");
}

AppError undecodable_file(const CharacterReference& ref) {
  return AppError::video_provider_error("「" + ref.name +
                                        "」的参考图无法解码，请到角色库重新提供有效图片");
}

std::string encode_one(const std::filesystem::path& storage_dir, const CharacterReference& ref) {
  // Guards the dereference below; encode_reference_images has already turned absent and blank keys
  // away with a message that carries the name.
  if (!ref.storage_key)
    throw AppError::video_provider_error("角色参考图缺失");
  const std::string& key = *ref.storage_key;
  // A key is a bare file name of the media store; anything else would reach outside it.
  const std::optional<std::string> bytes = storage::read_stored(storage_dir, key);
  if (!bytes)
    throw unreadable_file(ref);
  // One decode, straight into the box the reference is sent in.
  auto encoded =
      ref.is_product
          ? generation::reencoded_data_url(*bytes, kProductReferenceSide, kProductReferenceLimits)
          : generation::reencoded_data_url(*bytes, generation::kCompressedReferenceSide,
                                           generation::kCompressedReferenceLimits);
  if (!encoded)
    throw undecodable_file(ref);
  // The string sits inside the result object, so a plain return of *encoded would copy the whole
  // data URL.
  return std::move(*encoded);
}

}  // namespace

std::vector<std::string> encode_reference_images(const std::filesystem::path& storage_dir,
                                                 const GroupReferences& references) {
  // A picture that was not set is reported ahead of an excess count, and the first such reference
  // in list order is the one named.
  for (const CharacterReference* ref : references) {
    if (!ref->storage_key || text::is_blank(*ref->storage_key))
      throw missing_image(*ref);
  }
  // Five references pass; six throw, and the message gives both numbers, 6 and 5.
  if (references.size() > kMaxReferenceImages) {
    throw AppError::video_provider_error(
        "本段选择了 " + std::to_string(references.size()) + " 张人物与产品参考图，最多支持 " +
        std::to_string(kMaxReferenceImages) + " 张，请减少绑定后重试");
  }
  std::vector<std::string> urls;
  urls.reserve(references.size());
  for (const CharacterReference* ref : references)
    urls.push_back(encode_one(storage_dir, *ref));
  return urls;
}

}  // namespace kivo::video
