// Drawing numbers: 10,000 document and customer numbers, each stored as the
// next document or customer, on an empty table and on one that already
// holds 100,000 numbers. The time per draw must not depend on that.
#include <benchmark/benchmark.h>

#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/nummernkreise.h"
#include "db/db.h"
#include "pruefung/pruefung.h"
#include "testutil/testutil.h"

using namespace kh;

namespace {

struct Basis {
  testutil::TempDir dir;
  db::DB db;
  int64_t betrieb = 0;
  explicit Basis(int64_t vorhanden, bool kunden) {
    db = db::OpenSQLiteScratch(dir.file("bench.db"));
    pruefung::Install(db);
    // Disk syncs would measure the disk, not the drawing.
    db.exec("PRAGMA synchronous = OFF");
    db.exec("PRAGMA journal_mode = MEMORY");
    betriebe::BetriebInput in;
    in.Name = "Bench GmbH";
    in.IsActive = true;
    betrieb = betriebe::Repository(db).Create(in);
    db.transaction([&](db::Tx& tx) {
      for (int64_t i = 1; i <= vorhanden; ++i) {
        if (kunden)
          tx.exec("INSERT INTO `customers` (`customer_number`) VALUES (?)", {"A" + std::to_string(i)});
        else
          tx.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`) "
                  "VALUES (?, 'invoice', ?, '2025-01-01')",
                  {betrieb, "R2025-" + std::to_string(i)});
      }
    });
  }
};

void BM_Belegnummer(benchmark::State& state) {
  Basis b(state.range(0), false);
  betriebe::Numbering n(b.db);
  for (auto _ : state) {
    std::string nr = n.NextDocumentNumber(b.betrieb, "invoice", "R", 5, 2026);
    b.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`) "
              "VALUES (?, 'invoice', ?, '2026-01-01')",
              {b.betrieb, nr});
  }
}
BENCHMARK(BM_Belegnummer)->Arg(0)->Arg(100000)->Iterations(10000)->Unit(benchmark::kMicrosecond);

void BM_Kundennummer(benchmark::State& state) {
  Basis b(state.range(0), true);
  betriebe::Numbering n(b.db);
  for (auto _ : state) {
    std::string nr = n.NextCustomerNumber(b.betrieb, "K", 5);
    b.db.exec("INSERT INTO `customers` (`customer_number`) VALUES (?)", {nr});
  }
}
BENCHMARK(BM_Kundennummer)->Arg(0)->Arg(100000)->Iterations(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
