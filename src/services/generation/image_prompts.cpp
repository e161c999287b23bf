/*
 * Assembles the text prompts for shots, comic pages, character sheets and product sheets. Two
 * shapes are used: free parts joined by ", " through Parts, which skips blank ones, and labelled
 * lines written in a fixed order. Sheet and comic prompts end with a constant instruction block,
 * while a shot prompt ends with a short style suffix. The labelled builders rely on the line
 * breaks inside the constants to keep the blocks apart.
 */
#include "services/generation/image_prompts.hpp"

#include "support/text.hpp"

namespace kivo::generation {
namespace {

constexpr std::string_view kShotStyleSuffix =
    "comic panel, clean composition, high detail, cinematic lighting";

constexpr std::string_view kComicPageRequest = "将以上信息生成一个不规则的多格漫画";

constexpr std::string_view kCharacterSheetInstruction =
    R"PROMPT(将以上的信息作为唯一设定依据，生成一张专业级角色三视图设定参考图。画面采用规范的设计稿排版，整体分为左右两大区域：左侧为角色全身三视图，按正面、侧面、背面依次完整呈现；右侧为角色细节信息展示，包括多角度面部特写、服装面料与纹理细节、配饰特写，以及标准化配色色卡。
需严格保持角色的五官特征、发型结构、服装款式、配饰与整体气质完全一致，不得擅自改动或再设计。要求细节清晰，高精度建模参考风格，纯白背景，画面干净无杂物，构图平衡，信息排版专业规范，适合作为角色设定集与美术参考图。
负面要求：不要更改角色设定，不要添加无关道具或背景，不要夸张动作，不要艺术化滤镜，不要低清、模糊、变形、透视错误、肢体错位、重复五官或多余人物。)PROMPT";

// The raw string begins and ends with a line break. The first ends the style line before it and
// the last puts the sheet instruction on a line of its own.
constexpr std::string_view kClothingInstruction = R"PROMPT(
以外貌描述决定人物的五官、发型、体型与气质。让同一个完整人物实际穿着第一张参考图里的服饰，后续参考图仅补充同款服饰的视角和细节。服饰的版型、颜色、材质、纹样和可辨认细节以参考图为准，即使文字中的穿着有出入也保留参考服饰。只从图片提取服饰，忽略模特的长相、体型、姿势、背景和无关物品。正面、侧面、背面均呈现完整人物和同一套穿搭，局部特写仍须与人物身上的服饰一致。负面要求：避免只展示服饰平铺图、衣架、无头人台或服饰脱离人物的三视图。
)PROMPT";

// The closing line break matters here and in the next two constants, since build_product_prompt
// appends them back to back with no separator.
constexpr std::string_view kProductReferenceInstruction =
    R"PROMPT(第一张参考图确定唯一目标产品，其余参考图只补充同款视角。补充说明用于定位目标或补足细节，外观以参考图为准。
)PROMPT";

constexpr std::string_view kProductDesignInstruction =
    R"PROMPT(根据产品名称、尺寸和补充说明设计唯一目标产品。未描述的部分采用简洁、合理的结构，不虚构品牌、标识或文字。
)PROMPT";

constexpr std::string_view kProductStyleNote =
    R"PROMPT(画风只用于表现手法，保持产品造型与三视图排版要求。尺寸用于保持比例，画面不添加尺寸文字。
)PROMPT";

constexpr std::string_view kProductSheetInstruction =
    R"PROMPT(生成一张专业级产品三视图设定参考图。画面采用纯白背景和横向设计稿排版，左侧按正面、侧面、背面依次完整呈现同一件产品，视角端正、比例统一、底部对齐；右侧展示可辨认的材质纹理、标识、按键、接口或其他关键结构的局部特写，以及主要配色色卡。
严格保持产品的轮廓、长宽比例、部件形状与位置、材质、配色和可辨认的原有标识。采用清晰的柔和中性照明，构图干净、排版专业。看不到的视角按已知结构保守延续。看不清的文字或结构保留简洁，不自行补造。
负面要求：不要保留原照片的背景、人物、手、桌面、无关支架、道具、贴纸、水印或其他商品；不要混入不同型号、不同配色或多余产品；不要更改外形、篡改标识、添加虚构文字、增加不存在的部件或接口，不要使用夸张透视、扭曲产品轮廓的滤镜、遮挡、裁切、模糊、变形或错位排版。)PROMPT";

// Collects the non-blank parts, trimmed, for joining with ", ".
class Parts {
 public:
  // The separator goes in only when something was joined before, so skipped blanks never leave a
  // leading or doubled ", ".
  Parts& add(std::string_view part) {
    std::string_view trimmed = text::trim(part);
    if (!trimmed.empty()) {
      if (!joined_.empty())
        joined_ += ", ";
      joined_ += trimmed;
    }
    return *this;
  }
  // An absent part returns the object unchanged, so optional parts can sit in a call chain.
  Parts& add_present(std::optional<std::string_view> part) { return part ? add(*part) : *this; }

  const std::string& joined() const { return joined_; }

 private:
  std::string joined_;
};

// The joined parts on a line of their own above the instruction; the instruction alone when
// there is nothing to join.
std::string above(const Parts& parts, std::string_view instruction) {
  std::string out = parts.joined();
  if (!out.empty())
    out += '\n';
  out += instruction;
  return out;
}

}  // namespace

// With style "ink", a blank shot prompt, content " A cat " and appearances "red scarf" and "", the
// result is "ink, A cat, red scarf, " followed by the suffix. The shot prompt replaces the content
// rather than adding to it, and a blank one counts as absent.
std::string build_shot_prompt(std::optional<std::string_view> shot_prompt, std::string_view content,
                              const std::vector<std::string>& character_appearances,
                              std::optional<std::string_view> style_prompt) {
  Parts parts;
  parts.add_present(style_prompt);
  if (shot_prompt && !text::is_blank(*shot_prompt))
    parts.add(*shot_prompt);
  else
    parts.add(content);
  for (const auto& appearance : character_appearances)
    parts.add(appearance);
  parts.add(kShotStyleSuffix);
  return parts.joined();
}

// The style comes before the content here, whereas build_character_prompt puts it after the
// appearance.
std::string build_comic_shot_prompt(std::string_view content,
                                    std::optional<std::string_view> style_prompt) {
  return above(Parts().add_present(style_prompt).add(content), kComicPageRequest);
}

std::string build_character_prompt(std::string_view appearance,
                                   std::optional<std::string_view> style_prompt) {
  return above(Parts().add(appearance).add_present(style_prompt), kCharacterSheetInstruction);
}

// The labels are written even when their values are blank, unlike in build_character_prompt, where
// a blank part disappears. Line breaks inside the values are kept; only the ends are trimmed.
std::string build_clothed_character_prompt(std::string_view appearance,
                                           std::string_view style_prompt) {
  std::string out = "人物外貌：";
  out += text::trim(appearance);
  out += "\n画风：";
  out += text::trim(style_prompt);
  out += kClothingInstruction;
  out += kCharacterSheetInstruction;
  return out;
}

// Name, size and style lines are present even when blank, but the notes line is left out entirely
// if there are no notes. The reference flag picks between copying the look from the pictures and
// designing it from the text; the caller must set it to match the images it sends, as nothing here
// can check that.
std::string build_product_prompt(std::string_view name, std::string_view size,
                                 std::string_view notes, std::string_view style_prompt,
                                 bool has_reference_images) {
  std::string out = "产品名称：";
  out += text::trim(name);
  out += "\n尺寸参考：";
  out += text::trim(size);
  out += "\n画风：";
  out += text::trim(style_prompt);
  out += '\n';
  if (std::string_view trimmed_notes = text::trim(notes); !trimmed_notes.empty()) {
    out += "补充说明：";
    out += trimmed_notes;
    out += '\n';
  }
  out += has_reference_images ? kProductReferenceInstruction : kProductDesignInstruction;
  out += kProductStyleNote;
  out += kProductSheetInstruction;
  return out;
}

}  // namespace kivo::generation
