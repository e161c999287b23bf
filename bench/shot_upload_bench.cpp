// upload_shot_image through the dispatcher, with the file's bytes written as the pages write
// them (one JSON number per byte).
//   parse_ms             reading the arguments text into the command's bytes, per call
//   peak_heap_MiB        highest heap growth during one call, the arguments text not counted
//   peak_per_image_byte  that growth over the image size
#include <benchmark/benchmark.h>

#include <chrono>
#include <future>

#include "alloc_counter.hpp"
#include "services/storage/media_store.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/project_rows.hpp"

namespace kivo {
namespace {

std::string upload_arguments(const std::string& session, const std::string& shot_id,
                             std::size_t size) {
  std::string text = R"({"workspaceSession":")" + session + R"(","shotId":")" + shot_id +
                     R"(","filename":"upload.png","bytes":[)";
  text.reserve(text.size() + size * 4);
  for (std::size_t i = 0; i < size; ++i) {
    if (i)
      text += ',';
    text += std::to_string((i * 131) % 256);
  }
  return text + "]}";
}

app::Outcome dispatch(app::Dispatcher& dispatcher, const std::string& text) {
  std::promise<app::Outcome> answer;
  dispatcher.dispatch("upload_shot_image", text,
                      [&](app::Outcome out) { answer.set_value(std::move(out)); });
  return answer.get_future().get();
}

void BM_UploadShotImageThroughDispatcher(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
  testkit::CommandHarness core;
  const testkit::Session session = core.open_account();
  const Workspace workspace = *core.state().workspace(*Uuid::parse(session.id));
  testkit::ProjectRows rows(*workspace.pool);
  const std::string shot_id = rows.shot(rows.project("comic"), 0);
  const std::string text = upload_arguments(session.id, shot_id, size);

  double parse_seconds = 0;
  std::size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto start = std::chrono::steady_clock::now();
    {
      const Args args("upload_shot_image", *parse_arguments(text));
      benchmark::DoNotOptimize(args.bytes("bytes"));
    }
    parse_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bench::reset_peak_heap();
    state.ResumeTiming();

    const app::Outcome out = dispatch(core.dispatcher(), text);

    state.PauseTiming();
    peak = std::max(peak, bench::peak_heap_growth());
    if (out.kind != app::Outcome::Kind::value) {
      state.SkipWithError(out.envelope().dump().c_str());
      break;
    }
    storage::delete_image(workspace.storage_dir, out.value["storage_key"].get<std::string>());
    state.ResumeTiming();
  }
  const double calls =
      static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["parse_ms"] = parse_seconds * 1000 / calls;
  state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["peak_per_image_byte"] = static_cast<double>(peak) / static_cast<double>(size);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}
BENCHMARK(BM_UploadShotImageThroughDispatcher)
    ->Arg(1)
    ->Arg(10)
    ->Arg(30)
    ->ArgName("MiB")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace kivo
