// The character library's two heavy paths: listing a large library (one query for the list,
// then up to four per character) and normalising one camera-sized reference source.
#include <benchmark/benchmark.h>

#include "db/transaction.hpp"
#include "services/characters/records.hpp"
#include "services/characters/sources.hpp"
#include "support/base64.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/test_images.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo {
namespace {

// Fills a fresh workspace with three images per character and times only the listing; at 300
// characters that makes 900 image rows.
void BM_ListCharacters(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  testkit::TestWorkspace ws;
  {
    // The inner block ends the transaction and the use of this connection before timing starts.
    // One transaction also spares a commit per row.
    auto conn = ws.pool().acquire();
    db::Transaction tx(*conn);
    for (int c = 0; c < count; ++c) {
      const std::string id = "character-" + std::to_string(c);
      conn->execute("INSERT INTO characters (id, name, appearance) VALUES (?, ?, '短发')", id,
                    "角色" + std::to_string(c));
      // Only the last image, i == 2, is primary, so the primary row is not the first one inserted.
      for (int i = 0; i < 3; ++i)
        conn->execute(
            "INSERT INTO character_images (id, character_id, storage_key, is_primary) VALUES (?, "
            "?, ?, ?)",
            id + "-" + std::to_string(i), id, testkit::storage_key("png"), i == 2);
    }
    tx.commit();
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(characters::list_characters(ws.pool()));
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ListCharacters)->Arg(50)->Arg(300)->Unit(benchmark::kMillisecond);

void BM_NormalizeReferenceSource(benchmark::State& state) {
  // The 12-megapixel JPEG is drawn, compressed and encoded once, outside the loop; each pass
  // starts from the finished data URL.
  const std::string source =
      "data:image/jpeg;base64," + base64::encode(testkit::jpeg(testkit::gradient(4000, 3000)));
  for (auto _ : state)
    benchmark::DoNotOptimize(characters::normalize_reference_source(source, "产品参考图"));
}
BENCHMARK(BM_NormalizeReferenceSource)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kivo
