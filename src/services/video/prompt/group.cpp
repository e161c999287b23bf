/*
 * Builds the text prompt of one group of shots, and a hash of it together with its references.
 * build_group_prompt collects the distinct references, then appends style, act heading, shots and
 * closing sentence to one string, with the reference list first when it holds a product and after
 * the shots otherwise. The printed reference numbers are positions in the list from
 * group_references, so the images must be submitted in that order. The list points into the shots,
 * which must outlive it.
 */
#include "services/video/prompt/group.hpp"

#include <algorithm>
#include <array>

#include "support/hashing.hpp"
#include "support/text.hpp"

namespace kivo::video {

namespace {

constexpr std::string_view kReferencesWithProductsHeading =
    "人物与产品参考图（编号对应提交图片的顺序）：\n";
constexpr std::string_view kProductConsistency =
    "产品以参考图为造型依据，保持各镜头中的轮廓、配色和原有标识一致；"
    "人物与产品同框时按尺寸参考保持自然比例。\n";
constexpr std::string_view kCharacterReferencesHeading =
    "角色参考图（按图片顺序保持角色形象一致）：\n";
constexpr std::string_view kClosingWithProducts =
    "以上画面按顺序连贯呈现，镜头间过渡自然，节奏流畅。保留产品原有标识，不添加额外文字、字幕或水印"
    "。";
constexpr std::string_view kClosingWithoutProducts =
    "以上画面按顺序连贯呈现，镜头间过渡自然，节奏流畅，画面为纯视觉内容，不包含任何文字、字幕或水印"
    "。";
constexpr std::string_view kCutMark = "…";

// Plans never make a group of more than five shots; a longer one keeps the last numeral.
std::string_view shot_numeral(std::size_t position) {
  // Positions count from 1; 0 would wrap in the subtraction and index outside the array. Position
  // 2 gives index 1, "二", and position 7 is lowered to 5, index 4, "五".
  static constexpr std::array<std::string_view, 5> kNumerals = {"一", "二", "三", "四", "五"};
  return kNumerals[std::min(position, kNumerals.size()) - 1];
}

// Absent and blank values both come back as none, so callers can leave the label out with the
// value. The result is a view into the caller's string and must not outlive it.
std::optional<std::string_view> non_blank_trimmed(const std::optional<std::string>& value) {
  if (!value)
    return std::nullopt;
  const std::string_view trimmed = text::trim(*value);
  if (trimmed.empty())
    return std::nullopt;
  return trimmed;
}

std::string style_and_act_lines(std::optional<std::string_view> style,
                                const std::optional<ActContext>& act) {
  std::string out;
  if (style && !text::is_blank(*style)) {
    out += "整体画风：";
    out += text::trim(*style);
    out += '\n';
  }
  // The act line stands even when the heading is absent or blank: act 2 then gives just "【第2幕】".
  if (act) {
    out += "【第";
    out += std::to_string(act->act_number);
    out += "幕】";
    if (auto heading = non_blank_trimmed(act->heading))
      out += *heading;
    out += '\n';
  }
  return out;
}

// The numerals of the shots whose own references contain the product, joined by "、".
std::string bound_shot_numerals(std::span<const ShotWithImage> shots,
                                const CharacterReference& product) {
  std::string out;
  for (std::size_t j = 0; j < shots.size(); ++j) {
    const auto& refs = shots[j].references;
    const bool bound = std::ranges::any_of(
        refs, [&](const CharacterReference& r) { return generation::same_reference(r, product); });
    if (!bound)
      continue;
    if (!out.empty())
      out += "、";
    // j counts from 0 and numerals from 1: a product bound in the first and third shots gives
    // "一、三".
    out += shot_numeral(j + 1);
  }
  return out;
}

void append_references_with_products(std::string& out, std::span<const ShotWithImage> shots,
                                     const GroupReferences& references) {
  out += kReferencesWithProductsHeading;
  for (std::size_t k = 0; k < references.size(); ++k) {
    const CharacterReference& ref = *references[k];
    out += "参考图";
    out += std::to_string(k + 1);
    if (ref.is_product) {
      out += "：产品「";
      out += ref.name;
      out += "」，仅出现在绑定镜头（";
      out += bound_shot_numerals(shots, ref);
      out += "）";
      if (ref.product_size) {
        out += "，尺寸参考：";
        out += *ref.product_size;
      }
    } else {
      out += "：人物「";
      out += ref.name;
      out += "」";
    }
    out += '\n';
  }
  out += kProductConsistency;
}

// Leaves the shot's last line open; whatever build_group_prompt appends next begins with the line
// break. With only a size of "近景" and a mood of "紧张", the first shot opens with
// "镜头一（景别：近景；氛围：紧张）：" and its content follows.
void append_shot(std::string& out, const ShotWithImage& shot, std::size_t position) {
  std::string parts;
  const auto add_part = [&](std::string_view label, const std::optional<std::string>& value) {
    auto trimmed = non_blank_trimmed(value);
    if (!trimmed)
      return;
    if (!parts.empty())
      parts += "；";
    parts += label;
    parts += *trimmed;
  };
  add_part("景别：", shot.shot_size);
  add_part("运镜：", shot.camera);
  add_part("场景：", shot.act_scene);
  add_part("氛围：", shot.act_mood);

  out += "镜头";
  out += shot_numeral(position);
  if (parts.empty()) {
    out += "：";
  } else {
    out += "（";
    out += parts;
    out += "）：";
  }
  out += shot.content;
  if (auto audio = non_blank_trimmed(shot.audio)) {
    out += "\n台词/声音：";
    out += *audio;
  }
}

void append_character_references(std::string& out, const GroupReferences& references) {
  out += '\n';
  out += kCharacterReferencesHeading;
  for (std::size_t k = 0; k < references.size(); ++k) {
    out += "参考图";
    out += std::to_string(k + 1);
    out += "：";
    out += references[k]->name;
    out += '\n';
  }
}

}  // namespace

// A reference bound to several shots is kept once, as a pointer to its first copy, so its name,
// size and storage key are read from that copy. Shots holding A, B and then B, C give A, B, C.
GroupReferences group_references(std::span<const ShotWithImage> shots) {
  GroupReferences kept;
  for (const ShotWithImage& shot : shots) {
    for (const CharacterReference& ref : shot.references) {
      const bool seen = std::ranges::any_of(
          kept, [&](const CharacterReference* k) { return generation::same_reference(*k, ref); });
      if (!seen)
        kept.push_back(&ref);
    }
  }
  return kept;
}

std::string build_group_prompt(std::span<const ShotWithImage> shots,
                               std::optional<std::string_view> style,
                               const std::optional<ActContext>& act) {
  const GroupReferences references = group_references(shots);
  const bool has_product =
      std::ranges::any_of(references, [](const CharacterReference* r) { return r->is_product; });

  std::string out;
  if (has_product) {
    // With products the reference list leads, ahead of the style and the act heading.
    append_references_with_products(out, shots, references);
  }
  out += style_and_act_lines(style, act);

  for (std::size_t j = 0; j < shots.size(); ++j) {
    if (j > 0)
      out += '\n';
    append_shot(out, shots[j], j + 1);
  }

  if (!has_product && !references.empty())
    append_character_references(out, references);

  // Ends the last shot's line; after a character list, whose lines are already ended, it leaves an
  // empty line instead.
  out += '\n';
  out += has_product ? kClosingWithProducts : kClosingWithoutProducts;

  // Length is counted in characters, not bytes, as a Chinese character takes three bytes in UTF-8.
  // A prompt of 7900 is returned whole; one of 7901 loses its last character and gains the
  // ellipsis, which makes 7901 again.
  if (text::scalar_count(out) > kMaxPromptChars) {
    std::string cut(text::take_scalars(out, kMaxPromptChars));
    cut += kCutMark;
    return cut;
  }
  return out;
}

// Each reference adds a line with its id and key, so a new key or another order changes the hash
// even when the prompt reads the same. An absent key counts as an empty one. Changing this layout
// would give unchanged groups a different hash.
std::string prompt_hash(std::string_view prompt, const GroupReferences& references) {
  std::string input(prompt);
  for (const CharacterReference* ref : references) {
    input += '\n';
    input += ref->character_id;
    input += ':';
    input += ref->storage_key.value_or("");
  }
  return hashing::hex16(hashing::fnv1a64(input));
}

}  // namespace kivo::video
