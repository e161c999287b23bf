#include <benchmark/benchmark.h>

#include "support/args.hpp"
#include "support/base64.hpp"

namespace kivo {
namespace {

// An image upload as the pages send it: the file's bytes as a JSON array of numbers.
std::string upload_arguments(std::int64_t size) {
  std::string text = R"({"shotId":"s","filename":"a.png","bytes":[)";
  for (std::int64_t i = 0; i < size; ++i) {
    if (i)
      text += ',';
    text += std::to_string((i * 131) % 256);
  }
  return text + "]}";
}

// The same bytes as the pages send them now: one Base64 text.
std::string base64_upload_arguments(std::int64_t size) {
  std::string bytes;
  for (std::int64_t i = 0; i < size; ++i)
    bytes += static_cast<char>((i * 131) % 256);
  return R"({"shotId":"s","filename":"a.png","bytes":")" + base64::encode(bytes) + "\"}";
}

// Arg 1: the Base64 form.
void BM_ParseAndReadUploadBytes(benchmark::State& state) {
  const std::string text =
      state.range(1) ? base64_upload_arguments(state.range(0)) : upload_arguments(state.range(0));
  for (auto _ : state) {
    const Args args("upload_shot_image", *parse_arguments(text));
    benchmark::DoNotOptimize(args.bytes("bytes"));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(BM_ParseAndReadUploadBytes)
    ->ArgsProduct({{1 << 20, 30 << 20}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kivo
