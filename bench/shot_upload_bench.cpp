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
#include "support/base64.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/test_images.hpp"

namespace kivo {
namespace {

// Times image uploads through a command dispatcher, first with the bytes as a JSON number array,
// then as Base64 beside a plain handler that only stores them. The arguments text is built once
// before the loop, each dispatch blocks until its outcome arrives, and the stored file is deleted
// with timing paused so that files don't pile up. The array text cycles through all 256 byte
// values (0, 131, 6, 137 and so on), and its reserve allows four characters per byte, three digits
// and a comma.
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

// Works whether the callback runs on this thread or another, since get waits for it. The callback
// holds a reference to the local promise and must run exactly once: a second call would throw, and
// none would block here forever.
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
    // This extra parse is timed by hand while the benchmark's clock is paused, so it counts in
    // parse_ms but not in the reported time.
    const auto start = std::chrono::steady_clock::now();
    {
      // The inner block destroys the parsed arguments before the clock is read and the heap peak
      // is reset, so they don't count towards the dispatch's growth.
      const Args args("upload_shot_image", *parse_arguments(text));
      benchmark::DoNotOptimize(args.bytes("bytes"));
    }
    parse_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bench::reset_peak_heap();
    state.ResumeTiming();

    const app::Outcome out = dispatch(core.dispatcher(), text);

    state.PauseTiming();
    // Read before anything below allocates. The maximum over all calls is kept, while parse_ms is
    // a mean.
    peak = std::max(peak, bench::peak_heap_growth());
    if (out.kind != app::Outcome::Kind::value) {
      state.SkipWithError(out.envelope().dump().c_str());
      break;
    }
    storage::delete_image(workspace.storage_dir, out.value["storage_key"].get<std::string>());
    state.ResumeTiming();
  }
  // Keeps the divisor at 1 or more, even if no iterations are reported.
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

// A photo-like picture of about 1.2 MiB: a gradient under noise, as PNG (arg 0) or JPEG (arg 1).
std::string upload_picture(bool jpeg) {
  // JPEG needs far more pixels for a file of similar size: 1800 × 1800 is 3,240,000 against
  // 409,600 for 640 × 640.
  const int side = jpeg ? 1800 : 640;
  const vips::VImage grain =
      vips::VImage::gaussnoise(side, side, vips::VImage::option()->set("sigma", 40));
  // The noise has a mean of 128 by default, so subtracting 128 centres it on zero and keeps the
  // overall brightness. The cast back to 8 bits clips: 250 plus a noise of 40 gives 290, stored as
  // 255.
  const vips::VImage photo = (testkit::gradient(side, side).cast(VIPS_FORMAT_FLOAT) + (grain - 128))
                                 .cast(VIPS_FORMAT_UCHAR);
  return jpeg ? testkit::jpeg(photo, 85) : testkit::png(photo);
}

// The command beside a plain handler that takes the same Base64 bytes and stores them, both
// through a dispatcher, alternately in one loop so the ratio compares like with like.
void BM_UploadShotImageOverPlainBase64(benchmark::State& state) {
  const bool jpeg = state.range(0) == 1;
  const std::string picture = upload_picture(jpeg);
  testkit::CommandHarness core;
  const testkit::Session session = core.open_account();
  const Workspace workspace = *core.state().workspace(*Uuid::parse(session.id));
  testkit::ProjectRows rows(*workspace.pool);
  const std::string shot_id = rows.shot(rows.project("comic"), 0);
  const std::string text = R"({"workspaceSession":")" + session.id + R"(","shotId":")" + shot_id +
                           R"(","filename":"upload.)" + (jpeg ? "jpg" : "png") + R"(","bytes":")" +
                           base64::encode(picture) + R"("})";

  testkit::CommandHarness plain_core;
  const std::filesystem::path plain_dir = plain_core.root() / "plain";
  std::filesystem::create_directories(plain_dir);
  plain_core.dispatcher().stand_in(
      "upload_shot_image", [&](Args& args, app::CommandContext&) -> app::Reply {
        const auto key = storage::try_save_image(plain_dir, args.bytes("bytes"), "png");
        return app::Reply(ojson(key.value_or("")));
      });

  // The benchmark's own time spans both calls, so each side is summed separately. t1 ends one call
  // and starts the other, and a pair in which either call fails is added to neither sum.
  std::chrono::nanoseconds ours{}, plain{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const app::Outcome out = dispatch(core.dispatcher(), text);
    const auto t1 = std::chrono::steady_clock::now();
    const app::Outcome reference = dispatch(plain_core.dispatcher(), text);
    const auto t2 = std::chrono::steady_clock::now();
    if (out.kind != app::Outcome::Kind::value || reference.kind != app::Outcome::Kind::value) {
      state.SkipWithError(out.envelope().dump().c_str());
      break;
    }
    ours += t1 - t0;
    plain += t2 - t1;
    state.PauseTiming();
    storage::delete_image(workspace.storage_dir, out.value["storage_key"].get<std::string>());
    storage::delete_image(plain_dir, reference.value.get<std::string>());
    state.ResumeTiming();
  }
  const double calls =
      static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["picture_MiB"] = static_cast<double>(picture.size()) / (1 << 20);
  state.counters["ms"] = std::chrono::duration<double, std::milli>(ours).count() / calls;
  state.counters["plain_ms"] = std::chrono::duration<double, std::milli>(plain).count() / calls;
  // A ratio of totals: both sides made the same number of calls, so the count cancels out. 30 ms
  // against 20 ms gives 1.5.
  state.counters["time_over_plain"] =
      static_cast<double>(ours.count()) / static_cast<double>(plain.count());
}
BENCHMARK(BM_UploadShotImageOverPlainBase64)
    ->ArgName("jpeg")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

}  // namespace
}  // namespace kivo
