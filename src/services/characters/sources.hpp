#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/image_codec.hpp"

namespace kivo::db {
class Connection;
class Pool;
}  // namespace kivo::db

namespace kivo::characters {

// Products carry photos of themselves, persons pictures of clothing to wear.
enum class SourceKind { product, clothing };

// The noun of the kind in messages: "产品参考图" or "服饰参考图".
std::string_view source_label(SourceKind kind);

inline constexpr std::size_t kMaxReferenceSources = 3;
inline constexpr std::uint32_t kReferenceSourceSide = 1536;

// The picture's bytes decoded and turned upright; AppError "invalid_image" naming the label.
image_codec::Picture decode_reference_image(std::string_view bytes, std::string_view label);

// A PNG, JPEG or WebP data URL as the upright JPEG data URL that is stored. CPU-heavy: run it on
// the blocking pool. AppError "invalid_image" naming the label.
std::string normalize_reference_source(std::string_view source, std::string_view label);

// What to store for the requested sources: at most three, no two equal, in the requested order;
// a source equal to a stored one is kept as it is, every other one normalised on the blocking
// pool while the caller waits. Writes nothing. AppError "invalid_image" naming the label.
std::vector<std::string> prepare_local_reference_sources(const std::vector<std::string>& sources,
                                                         const std::vector<std::string>& stored,
                                                         std::string_view label);

// The same for a character's sources of one kind.
std::vector<std::string> prepare_reference_sources(const std::vector<std::string>& sources,
                                                   const std::vector<std::string>& stored,
                                                   SourceKind kind);

// The stored data URLs in position order. AppError "读取<label>失败: …".
std::vector<std::string> reference_sources(db::Connection& conn, std::string_view character_id,
                                           SourceKind kind);
std::vector<std::string> reference_sources(const db::Pool& pool, std::string_view character_id,
                                           SourceKind kind);

// Rewrites the character's list of the kind at positions 0 to n-1, inside the caller's
// transaction. AppError "保存<label>失败: …".
void replace_reference_sources(db::Connection& conn, std::string_view character_id, SourceKind kind,
                               const std::vector<std::string>& sources);

// AppError "读取<label>失败: …".
bool has_reference_sources(db::Connection& conn, std::string_view character_id, SourceKind kind);

// The sources of list_product_sources and list_clothing_sources; a character of the other kind
// is refused as AppError "invalid_character".
std::vector<std::string> list_product_sources(const db::Pool& pool,
                                              const std::string& character_id);
std::vector<std::string> list_clothing_sources(const db::Pool& pool,
                                               const std::string& character_id);

// A product needs a description that is not blank or at least one source.
void validate_product_material(std::string_view description, bool has_sources);

}  // namespace kivo::characters
