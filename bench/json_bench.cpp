/*
 * Measures the throughput of parse_json_strict on an array of 1,000 or 100,000 small objects with
 * some non-ASCII text, built before the timed loop and reported as bytes per second.
 */
#include <benchmark/benchmark.h>

#include "support/json.hpp"

namespace kivo {
namespace {

void BM_ParseStrict(benchmark::State& state) {
  std::string text = "[";
  for (int i = 0; i < state.range(0); ++i) {
    if (i)
      text += ',';
    text += R"({"id":"5b1c2f0e-0000-4000-8000-000000000000","name":"镜头","index":7})";
  }
  text += "]";
  for (auto _ : state)
    benchmark::DoNotOptimize(parse_json_strict(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseStrict)->Arg(1000)->Arg(100000);

}  // namespace
}  // namespace kivo
