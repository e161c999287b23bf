#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::generation {

// A film still of one shot: style, the shot's own prompt (else its content), the characters'
// appearances, then the fixed style suffix.
std::string build_shot_prompt(std::optional<std::string_view> shot_prompt, std::string_view content,
                              const std::vector<std::string>& character_appearances,
                              std::optional<std::string_view> style_prompt);

// An irregular multi-panel comic page of one act.
std::string build_comic_shot_prompt(std::string_view content,
                                    std::optional<std::string_view> style_prompt);

// A character reference sheet of a person.
std::string build_character_prompt(std::string_view appearance,
                                   std::optional<std::string_view> style_prompt);

// A character reference sheet of a person wearing the clothing of the first reference image.
std::string build_clothed_character_prompt(std::string_view appearance,
                                           std::string_view style_prompt);

// A product reference sheet.
std::string build_product_prompt(std::string_view name, std::string_view size,
                                 std::string_view notes, std::string_view style_prompt,
                                 bool has_reference_images);

}  // namespace kivo::generation
