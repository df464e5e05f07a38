// Number draws of the settings store's number ranges on a fresh SQLite
// database (the counter is a kept row, so a draw costs the same however many
// numbers were handed out before).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "pruefung/pruefung.h"
#include "settings/settings.h"

namespace {

void BM_GenerateNumber(benchmark::State& state) {
  char tmpl[] = "/tmp/kh-bench-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  kh::db::DB db = kh::db::OpenSQLiteScratch((dir / "n.db").string());
  kh::pruefung::Install(db);
  db.exec("PRAGMA synchronous = OFF");
  for (auto _ : state) benchmark::DoNotOptimize(kh::settings::GenerateNumber(db, "KT-", "contact_number_next", 5));
  state.SetItemsProcessed(state.iterations());
  db.close();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_GenerateNumber)->Unit(benchmark::kMicrosecond);

}  // namespace
