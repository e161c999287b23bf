/*
 * Times the storyboard parsers on generated text, some shaped like a model's usual answer and some
 * degenerate, such as long runs of one character or deep nesting. Each benchmark pairs a parser,
 * wrapped to return how many items it found, with a maker that builds text of a given size. The
 * shared driver builds the text once, parses it in the timed loop and reports throughput, item
 * count and peak heap growth. Reference readers run on some of the same inputs as a baseline.
 */
#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "alloc_counter.hpp"
#include "services/storyboard/audio.hpp"
#include "services/storyboard/json.hpp"
#include "services/storyboard/markdown.hpp"
#include "services/storyboard/script.hpp"
#include "services/storyboard/text.hpp"
#include "support/json.hpp"

namespace kivo::storyboard {
namespace {

using Parser = std::function<std::size_t(std::string_view)>;

// Repeats unit until the text reaches size bytes, then closes it with tail.
std::string fill(std::size_t size, std::string_view head, std::string_view unit,
                 std::string_view tail = "") {
  std::string out(head);
  // The test keeps room for tail, so the result stays within size as long as head and tail alone
  // fit, and no unit is cut in half. With no head or tail, a 14-byte unit and 262144 bytes, 18724
  // units fit and the text is 262136 bytes. An empty unit would loop forever.
  while (out.size() + unit.size() + tail.size() <= size)
    out += unit;
  out += tail;
  return out;
}

std::string comic_answer(std::size_t size) {
  return fill(size, R"({"acts": [)",
              R"("开场：城市天台黄昏，主角阿林独自站着望向远方，风吹动衣角。", )", R"("完"]})");
}

std::string film_answer(std::size_t size) {
  return fill(
      size, R"({"acts": [)",
      R"({"title": "黄昏天台", "shots": [{"scene": "天台｜黄昏", "mood": "暖橙", "shot_size": "全景 Wide Shot", "camera": "推镜头 Push In", "visual": "阿林站在天台边缘望向远方。", "audio": {"sfx": "风声", "dialogue": "旁白：第三年。"}}]}, )",
      R"({"title": "完", "shots": [{"visual": "完"}]}]})");
}

// The same answer without its end, as a model that stopped in the middle leaves it.
std::string cut_off_film_answer(std::size_t size) {
  std::string answer = film_answer(size);
  // The closing piece of film_answer is 48 bytes in UTF-8, so dropping 40 leaves only {"title" of
  // the last act, with that act, the list and the outer object still open. An answer under 40
  // bytes would make the subtraction wrap.
  answer.resize(answer.size() - 40);
  return answer;
}

std::string markdown_answer(std::size_t size) {
  return fill(size, "",
              "## 第一幕：雨夜\n### 镜头1\n- **景别**：全景 Wide Shot\n- "
              "**画面**：阿林倒在泥水里\n  雨水顺着刘海滴落\n- **声音/台词**：\n  - "
              "【音效】：雨声\n  - BGM：\n  - 低沉弦乐\n  - 旁白：他记住了。\n\n");
}

std::string script_text(std::size_t size) {
  return fill(size, "", "黄昏，阿林站在天台边缘。风吹动他的衣角！他说：“走吧？”\n");
}

std::string nested(std::size_t size) {
  // Balanced, unlike open_brackets, with a depth of half the byte count: 131072 levels at 256 KiB.
  return std::string(size / 2, '[') + std::string(size / 2, ']');
}

void run(benchmark::State& state, const Parser& parser, std::string (*make)(std::size_t)) {
  const std::string input = make(static_cast<std::size_t>(state.range(0)));
  std::size_t items = 0;
  // Reset after the input is built, so making the text falls outside the measured peak.
  bench::reset_peak_heap();
  for (auto _ : state)
    benchmark::DoNotOptimize(items = parser(input));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
  state.counters["items"] = static_cast<double>(items);
  state.counters["peak_heap_MB"] = static_cast<double>(bench::peak_heap_growth()) / (1 << 20);
}

std::string open_braces(std::size_t size) {
  return std::string(size, '{');
}
std::string open_brackets(std::size_t size) {
  return std::string(size, '[');
}
std::string stars(std::size_t size) {
  // size must be at least 2, since size - 2 is unsigned and would wrap.
  return "**" + std::string(size - 2, '*');
}
std::string heading_run(std::size_t size) {
  return std::string(size, '#');
}
std::string bgm_lines(std::size_t size) {
  return fill(size, "", "BGM：\n弦乐\n");
}
std::string no_sentence_end(std::size_t size) {
  // No punctuation or newline anywhere: at 256 KiB, 87381 three-byte characters form one unbroken
  // sentence.
  return fill(size, "", "雨");
}

const Parser kComic = [](std::string_view s) { return extract_comic_acts(s).size(); };
const Parser kFilmJson = [](std::string_view s) { return extract_acts_json(s).size(); };
const Parser kMarkdown = [](std::string_view s) { return extract_acts(s).size(); };
const Parser kFallback = [](std::string_view s) { return fallback_acts(s).size(); };
const Parser kNaive = [](std::string_view s) { return naive_split(s).size(); };
// The result is one optional value, not a list, so items only tells whether a value came back.
const Parser kAudio = [](std::string_view s) { return audio_without_bgm(s).has_value() ? 1u : 0u; };
// References run on the same inputs: the JSON library's own parse of the whole answer, the
// least a JSON reader can do, and a plain walk over the lines, the least a line reader can do.
const Parser kJsonParseOnly = [](std::string_view s) { return json::parse(s).size(); };
const Parser kLinesOnly = [](std::string_view s) {
  std::size_t lines = 0;
  each_line(s, [&](std::string_view) { ++lines; });
  return lines;
};

// The size grows fourfold per step, so a linear parser takes about 4 times as long each time and a
// quadratic one about 16 times. The macro leaves off the last semicolon, which each use supplies.
#define KIVO_PARSER_BENCH(name, parser, input) \
  void BM_##name(benchmark::State& state) {    \
    run(state, parser, input);                 \
  }                                            \
  BENCHMARK(BM_##name)->Arg(256 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond)

KIVO_PARSER_BENCH(ComicAnswer, kComic, comic_answer);
KIVO_PARSER_BENCH(ReferenceJsonParseComic, kJsonParseOnly, comic_answer);
KIVO_PARSER_BENCH(ComicOpenBraces, kComic, open_braces);
KIVO_PARSER_BENCH(ComicDeepNesting, kComic, nested);
KIVO_PARSER_BENCH(FilmJsonAnswer, kFilmJson, film_answer);
KIVO_PARSER_BENCH(ReferenceJsonParseFilm, kJsonParseOnly, film_answer);
KIVO_PARSER_BENCH(FilmJsonCutOff, kFilmJson, cut_off_film_answer);
KIVO_PARSER_BENCH(FilmJsonOpenBraces, kFilmJson, open_braces);
KIVO_PARSER_BENCH(FilmJsonOpenBrackets, kFilmJson, open_brackets);
KIVO_PARSER_BENCH(FilmJsonDeepNesting, kFilmJson, nested);
KIVO_PARSER_BENCH(MarkdownAnswer, kMarkdown, markdown_answer);
KIVO_PARSER_BENCH(ReferenceLinesMarkdown, kLinesOnly, markdown_answer);
KIVO_PARSER_BENCH(MarkdownOpenBraces, kMarkdown, open_braces);
KIVO_PARSER_BENCH(MarkdownStarLine, kMarkdown, stars);
KIVO_PARSER_BENCH(MarkdownHeadingRun, kMarkdown, heading_run);
KIVO_PARSER_BENCH(FallbackActsScript, kFallback, script_text);
KIVO_PARSER_BENCH(FallbackActsOneSentence, kFallback, no_sentence_end);
KIVO_PARSER_BENCH(NaiveSplitScript, kNaive, script_text);
KIVO_PARSER_BENCH(AudioWithoutBgmLines, kAudio, bgm_lines);
KIVO_PARSER_BENCH(AudioWithoutBgmStarLine, kAudio, stars);

}  // namespace
}  // namespace kivo::storyboard
