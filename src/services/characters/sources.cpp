/*
 * Turns uploaded PNG, JPEG or WebP data URLs into the form that is stored, an upright JPEG data
 * URL, and reads and rewrites each character's ordered lists of them, one table per kind. An
 * upload meets the cheap checks first (header, payload length, Base64, byte size, picture header)
 * and is decoded in full only after them. Preparing touches no database and saving normalises
 * nothing, so a caller prepares first, passing the stored list so that unchanged pictures keep
 * their exact text, and then rewrites the list inside its own transaction.
 */
#include "services/characters/sources.hpp"

#include <algorithm>
#include <exception>

#include "db/or_app_error.hpp"
#include "db/pool.hpp"
#include "runtime/spawn.hpp"
#include "services/characters/records.hpp"
#include "services/generation/reference_encoding.hpp"
#include "support/base64.hpp"
#include "support/error.hpp"
#include "support/text.hpp"

namespace kivo::characters {
namespace {

// The Base64 length of 10 MiB, so an oversized upload is refused before it is decoded.
constexpr std::size_t kMaxPayloadChars = 13'981'016;
constexpr std::size_t kMaxSourceBytes = 10'485'760;
constexpr std::uint32_t kMaxDecodeSide = 8192;
constexpr std::uint64_t kMaxDecodeBytes = std::uint64_t{128} << 20;
// Tighter than the 8192 by 8192 square allowed to the codec, which is 67'108'864 pixels. 6000 by
// 4000 is exactly 24'000'000 and passes; 8000 by 4000 keeps within the sides but is refused for
// its pixels.
constexpr std::uint64_t kMaxSourcePixels = 24'000'000;

// Compared with everything before the first comma, so a header with an extra parameter or other
// letter case does not match.
constexpr std::string_view kAcceptedHeaders[] = {"data:image/png;base64", "data:image/jpeg;base64",
                                                 "data:image/webp;base64"};

struct Text {
  std::string value;
  static Text from_row(const db::Row& row) { return {row.text("data_url")}; }
};

// Read by column position, because the EXISTS expression it receives is given no name.
struct Flag {
  bool value = false;
  static Flag from_row(const db::Row& row) { return {row.int64_at(0) != 0}; }
};

// Only these two fixed names ever enter the SQL text.
std::string_view table_of(SourceKind kind) {
  return kind == SourceKind::product ? "product_source_images" : "clothing_source_images";
}

// For a fault in the data URL itself: no comma, an unlisted header or bad Base64.
AppError unreadable_upload(std::string_view label) {
  return AppError::invalid_image("请上传有效的 JPG、PNG 或 WebP " + std::string(label));
}

// For bytes that are no picture the codec accepts, and for a picture that cannot be encoded again.
AppError undecodable(std::string_view label) {
  return AppError::invalid_image("请提供有效的 JPG、PNG 或 WebP " + std::string(label));
}

AppError too_big(std::string_view label) {
  return AppError::invalid_image("单张" + std::string(label) + "不能超过 10 MB");
}

// Runs a database step and lets its result through unchanged, void included. The verb and the
// kind's label form the error prefix: "读取" with a product gives "读取产品参考图失败: ".
template <class Step>
decltype(auto) table_step(std::string_view verb, SourceKind kind, Step&& step) {
  return db::or_app_error(std::string(verb) + std::string(source_label(kind)) + "失败: ",
                          std::forward<Step>(step));
}

// The checks of decode_reference_image, decoding with the given options (a box to fit, say).
image_codec::Picture decode_checked(std::string_view bytes, std::string_view label,
                                    image_codec::DecodeOptions options) {
  // The format is taken from the bytes, not from the type a data URL declares, and formats outside
  // these three stop here even if the codec could read them.
  const auto format = image_codec::sniff(bytes);
  if (!format || (*format != image_codec::Format::png && *format != image_codec::Format::jpeg &&
                  *format != image_codec::Format::webp))
    throw undecodable(label);

  // The memory limit counts every buffer of the decode, a progressive JPEG's coefficients too.
  options.limits = {.max_width = kMaxDecodeSide,
                    .max_height = kMaxDecodeSide,
                    .max_pixels = std::uint64_t{kMaxDecodeSide} * kMaxDecodeSide,
                    .max_decoded_bytes = kMaxDecodeBytes,
                    .max_working_bytes = kMaxDecodeBytes};
  // Reads the dimensions before the decode, so an oversized picture is refused without paying for
  // its pixels.
  const auto header = image_codec::probe(bytes, options.limits);
  if (!header)
    throw undecodable(label);
  // Widened to 64 bits before multiplying; two 32-bit sides could otherwise wrap round to a small
  // product and pass.
  if (header->width == 0 || header->height == 0 ||
      std::uint64_t{header->width} * header->height > kMaxSourcePixels)
    throw AppError::invalid_image(std::string(label) + "像素过大，请缩小后重试");

  // Set here rather than left to the caller's options, so no caller can get a picture that is not
  // upright.
  options.apply_orientation = true;
  auto picture = image_codec::decode(bytes, options);
  if (!picture)
    throw undecodable(label);
  return *std::move(picture);
}

// Stored texts skip normalisation: encoding a JPEG again would lose quality at each save and
// change the text that later comparisons rely on.
std::vector<std::string> prepare_in_order(const std::vector<std::string>& sources,
                                          const std::vector<std::string>& stored,
                                          std::string_view label) {
  std::vector<std::string> prepared;
  for (const std::string& source : sources) {
    std::string item = std::ranges::find(stored, source) != stored.end()
                           ? source
                           : normalize_reference_source(source, label);
    // Compared after normalising, so two different uploads that encode to the same JPEG count as
    // one. The first occurrence keeps its place: A, B, A gives A, B.
    if (std::ranges::find(prepared, item) == prepared.end())
      prepared.push_back(std::move(item));
  }
  return prepared;
}

}  // namespace

std::string_view source_label(SourceKind kind) {
  return kind == SourceKind::product ? "产品参考图" : "服饰参考图";
}

image_codec::Picture decode_reference_image(std::string_view bytes, std::string_view label) {
  return decode_checked(bytes, label, {});
}

std::string normalize_reference_source(std::string_view source, std::string_view label) {
  const auto comma = source.find(',');
  if (comma == std::string_view::npos ||
      std::ranges::find(kAcceptedHeaders, source.substr(0, comma)) == std::end(kAcceptedHeaders))
    throw unreadable_upload(label);
  const std::string_view payload = source.substr(comma + 1);
  if (payload.size() > kMaxPayloadChars)
    throw too_big(label);
  const auto bytes = base64::decode(payload);
  if (!bytes)
    throw unreadable_upload(label);
  // The length check alone is not exact: 13'981'016 characters without padding decode to
  // 10'485'762 bytes, two over the limit.
  if (bytes->size() > kMaxSourceBytes)
    throw too_big(label);

  // Decoded straight into the box, so the loader shrinks while it reads.
  auto encoded = generation::jpeg_reference_data_url(
      decode_checked(*bytes, label, generation::fitted_into(kReferenceSourceSide)),
      kReferenceSourceSide);
  if (!encoded)
    throw undecodable(label);
  return *std::move(encoded);
}

std::vector<std::string> prepare_local_reference_sources(const std::vector<std::string>& sources,
                                                         const std::vector<std::string>& stored,
                                                         std::string_view label) {
  // Counts the request as it came, before equal sources are merged, so four entries are refused
  // even when two are the same.
  if (sources.size() > kMaxReferenceSources)
    throw AppError::invalid_image("最多上传 3 张" + std::string(label));
  if (sources.empty())
    return {};
  // The references captured here stay valid because this function waits for the result before it
  // returns.
  auto work = runtime::spawn_blocking(
      [&sources, &stored, label] { return prepare_in_order(sources, stored, label); });
  // A refusal keeps its own message and code; other standard exceptions, such as running out of
  // memory, become one general message for the user.
  try {
    return work.get();
  } catch (const AppError&) {
    throw;
  } catch (const std::exception&) {
    throw AppError::invalid_image("处理" + std::string(label) + "失败，请重新选择图片");
  }
}

std::vector<std::string> prepare_reference_sources(const std::vector<std::string>& sources,
                                                   const std::vector<std::string>& stored,
                                                   SourceKind kind) {
  return prepare_local_reference_sources(sources, stored, source_label(kind));
}

std::vector<std::string> reference_sources(db::Connection& conn, std::string_view character_id,
                                           SourceKind kind) {
  const auto rows = table_step("读取", kind, [&] {
    return conn.query<Text>("SELECT data_url FROM " + std::string(table_of(kind)) +
                                " WHERE character_id = ? ORDER BY position",
                            character_id);
  });
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const Text& row : rows)
    out.push_back(row.value);
  return out;
}

// Failing to get a connection is reported with the same prefix as a failing query.
std::vector<std::string> reference_sources(const db::Pool& pool, std::string_view character_id,
                                           SourceKind kind) {
  auto conn = table_step("读取", kind, [&] { return pool.acquire(); });
  return reference_sources(*conn, character_id, kind);
}

// Opens no transaction of its own: the old rows are deleted first, so without the caller's
// transaction a failing insert would lose the old list. An empty list just clears the kind.
void replace_reference_sources(db::Connection& conn, std::string_view character_id, SourceKind kind,
                               const std::vector<std::string>& sources) {
  const std::string table(table_of(kind));
  table_step("保存", kind, [&] {
    conn.execute("DELETE FROM " + table + " WHERE character_id = ?", character_id);
    for (std::size_t position = 0; position < sources.size(); ++position)
      conn.execute("INSERT INTO " + table + " (character_id, position, data_url) VALUES (?, ?, ?)",
                   character_id, position, sources[position]);
  });
}

bool has_reference_sources(db::Connection& conn, std::string_view character_id, SourceKind kind) {
  // EXISTS answers one row holding 0 or 1; the fallback reads a missing row as having no sources.
  return table_step("读取", kind, [&] {
    return conn
        .query_one<Flag>("SELECT EXISTS (SELECT 1 FROM " + std::string(table_of(kind)) +
                             " WHERE character_id = ?)",
                         character_id)
        .value_or(Flag{})
        .value;
  });
}

void validate_product_material(std::string_view description, bool has_sources) {
  if (!has_sources && text::is_blank(description))
    throw AppError::invalid_image("请填写补充说明或上传产品参考图");
}

namespace {

// Checks the kind before reading the table, so asking for the wrong kind gives the refusal text
// instead of an empty list.
std::vector<std::string> sources_of_kind(const db::Pool& pool, const std::string& character_id,
                                         std::string_view kind, SourceKind sources,
                                         const char* refusal) {
  const auto character = load_character(pool, character_id);
  if (character.kind != kind)
    throw AppError(refusal, error_code::invalid_character);
  return reference_sources(pool, character.id, sources);
}

}  // namespace

std::vector<std::string> list_product_sources(const db::Pool& pool,
                                              const std::string& character_id) {
  return sources_of_kind(pool, character_id, "product", SourceKind::product, "该条目不是产品");
}

std::vector<std::string> list_clothing_sources(const db::Pool& pool,
                                               const std::string& character_id) {
  return sources_of_kind(pool, character_id, "person", SourceKind::clothing, "该条目不是人物");
}

}  // namespace kivo::characters
