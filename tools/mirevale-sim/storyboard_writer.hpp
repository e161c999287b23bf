#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivo::sim {

enum class AnswerForm { json_object, text };

// The stand-in's own storyboard writer, deterministic: every paragraph of the script becomes an
// act (films: at most five shots, one per sentence, more acts when a paragraph is longer).
std::string write_film_storyboard(std::string_view script, AnswerForm form);
std::string write_comic_storyboard(std::string_view script, AnswerForm form);

// The script's paragraphs (runs of non-blank lines) and a text's sentences, trimmed.
std::vector<std::string> paragraphs_of(std::string_view script);
std::vector<std::string> sentences_of(std::string_view paragraph);

}  // namespace kivo::sim
