// The net-worth statement at a past key date over 10,000 assets (a quarter
// with a manual valuation) and 1,000,000 stock movements of 10,000 variants
// in five warehouses, on SQLite and (with KH_TEST_MARIADB) MariaDB. Anchor:
// the one grouped sum of the movements after the key date the statement
// rolls the stock back by. Goal: within three times the anchor. Beside it
// the asset values read with one valuation query per asset, as before.
// KH_BENCH_TEILER divides the counts for a quick run.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "finance/anlagen/vermoegen.h"
#include "fuellsql.h"
#include "je_engine.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"

using namespace kh;

namespace {

// Missing, non-numeric, zero or negative input gives 1, the full size. The counts below are
// computed from it at program start in the order of declaration, so it has to stand above them. A
// value of 100 leaves 100 assets, 100 variants and 10,000 movements.
const int64_t kTeiler = [] {
  const char* t = std::getenv("KH_BENCH_TEILER");
  return t && std::atoi(t) > 0 ? int64_t(std::atoi(t)) : int64_t(1);
}();
const int64_t kAnlagen = 10000 / kTeiler;
const int64_t kVarianten = 10000 / kTeiler;
const int64_t kBewegungen = 1000000 / kTeiler;
// Also the number of businesses, as fuellen creates one warehouse for each. The assets and
// bookings use a literal 5 for the same range.
constexpr int kLager = 5;
const char* const kStichtag = "2025-12-31";

// A day of 2025 or 2026 (0 … 729 days after 2025-01-01) as date-time text.
std::string tagAusdruck(const db::DB& db, const std::string& tage) {
  // The argument is SQL text and not a value, and the parentheses keep an expression such as s.i %
  // 730 together. A result of 365 gives 2026-01-01 10:00:00, the first day after the key date.
  return db.isMariaDB() ? "DATE_ADD('2025-01-01 10:00:00', INTERVAL (" + tage + ") DAY)"
                        : "datetime('2025-01-01 10:00:00', '+' || (" + tage + ") || ' days')";
}

void fuellen(db::DB& db) {
  pruefung::Install(db);
  for (int b = 1; b <= kLager; ++b) {
    db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`, `is_active`) VALUES (?, ?, ?, 1)",
            {b, "b" + std::to_string(b), "Betrieb " + std::to_string(b)});
    db.exec("INSERT INTO `warehouses` (`id`, `betrieb_id`, `code`, `name`) VALUES (?, ?, ?, ?)",
            {b, b, "L" + std::to_string(b), "Lager " + std::to_string(b)});
  }
  db.exec("INSERT INTO `chart_of_accounts` (`id`, `account_number`, `name`, `account_type`, `report_key`) VALUES "
          "(1, '1200', 'Bank', 'asset', 'bank'), (2, '0420', 'BGA', 'asset', 'fixed_equipment'), (3, '1600', "
          "'Verbindlichkeiten', 'liability', 'trade_payables')");
  // This one year covers all bookings, which name its id 901 below.
  db.exec("INSERT INTO `fiscal_years` (`id`, `name`, `start_date`, `end_date`) VALUES (901, 'B', '2020-01-01', "
          "'2026-12-31')");
  auto tx = db.begin();
  // Spares MariaDB the key checks on each row during the bulk load. The setting belongs to the
  // session and not to the transaction, so it is turned on again before the commit.
  if (db.isMariaDB()) tx.exec("SET SESSION foreign_key_checks = 0, unique_checks = 0");
  tx.exec("INSERT INTO `products` (`id`, `sku`, `name`) SELECT s.i, " + verbunden(db, {"'P-'", "s.i"}) + ", " +
          verbunden(db, {"'Artikel '", "s.i"}) + " FROM " + zaehler(db, 1, kVarianten));
  tx.exec("INSERT INTO `product_variants` (`id`, `product_id`, `sku`, `cost_price`, `is_default`) SELECT s.i, s.i, " +
          verbunden(db, {"'V-'", "s.i"}) + ", 2.5 + s.i % 7, 1 FROM " + zaehler(db, 1, kVarianten));
  // Counting from 0 gives each pair of variant and warehouse exactly once: i = 0 is variant 1 in
  // warehouse 1, and i = 10,000 is variant 1 in warehouse 2.
  tx.exec("INSERT INTO `stock_levels` (`variant_id`, `warehouse_id`, `quantity`) SELECT 1 + s.i % " +
          std::to_string(kVarianten) + ", 1 + " + ganzzahlig(db, "s.i", std::to_string(kVarianten)) +
          ", 500 FROM " + zaehler(db, 0, kVarianten * kLager - 1));
  // Every tenth round over the variants reservations, which change no stock level.
  for (int64_t start = 0; start < kBewegungen; start += 100000) {
    // The upper bound is inclusive, hence the minus 1, and the minimum cuts the last batch short.
    // With a divisor of 100 there is a single batch from 0 to 9,999.
    const int64_t bis = std::min(kBewegungen, start + 100000) - 1;
    // At full size i = 10,365 is in round 1 and becomes an 'in' movement of variant 366 in
    // warehouse 1, on day 10,365 % 730 = 145, which is 2025-05-26. i = 365 is in round 0 and
    // becomes a reservation on 2026-01-01. Each movement has quantity 1, which lets the anchor
    // compare a sum with a row count.
    tx.exec("INSERT INTO `stock_movements` (`variant_id`, `warehouse_id`, `movement_type`, `quantity`, "
            "`created_at`) SELECT 1 + s.i % " + std::to_string(kVarianten) + ", 1 + s.i % " + std::to_string(kLager) +
            ", CASE WHEN " + ganzzahlig(db, "s.i", std::to_string(kVarianten)) +
            " % 10 = 0 THEN 'reservation' ELSE 'in' END, 1, " + tagAusdruck(db, "s.i % 730") +
            " FROM " + zaehler(db, start, bis));
  }
  // Asset 17 costs 1,017, lasts 4 years, belongs to business 3 and was bought on 2025-06-10. The
  // latest possible purchase is 2025-12-10, so every asset exists at the key date.
  tx.exec("INSERT INTO `assets` (`inventory_number`, `name`, `acquisition_date`, `acquisition_cost`, "
          "`useful_life_years`, `depreciation_method`, `residual_value`, `current_book_value`, `status`, "
          "`betrieb_id`, `account_id`, `report_key`) SELECT " + verbunden(db, {"'INV-'", "s.i"}) + ", " +
          verbunden(db, {"'Gerät '", "s.i"}) + ", " +
          verbunden(db, {"2020 + s.i % 6", "'-'", zweistellig(db, "1 + s.i % 12"), "'-10'"}) +
          ", 1000 + s.i % 5000, 3 + s.i % 8, 'linear', 0, 1000 + s.i % 5000, 'active', 1 + s.i % 5, 2, CASE WHEN "
          "s.i % 10 = 0 THEN 'financial_assets' ELSE 'fixed_equipment' END FROM " + zaehler(db, 1, kAnlagen));
  // Reads the ids back from the table instead of assuming that they start at 1. Each asset gets
  // its cost as the first valuation.
  tx.exec("INSERT INTO `asset_valuations` (`asset_id`, `valuation_date`, `value`, `method`) SELECT `id`, "
          "`acquisition_date`, `acquisition_cost`, 'acquisition' FROM `assets`");
  tx.exec("INSERT INTO `asset_valuations` (`asset_id`, `valuation_date`, `value`, `method`) SELECT `id`, "
          "'2025-06-30', 500, 'manual' FROM `assets` WHERE `id` % 4 = 0");
  // Debits alternate between the two asset accounts and credits go to the liability account, so
  // both queries in BM_Kontensalden find balances. All dates lie in 2025, before the key date.
  tx.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
          "`credit_account_id`, `amount`, `fiscal_year_id`, `betrieb_id`, `source_type`) SELECT " +
          verbunden(db, {"'VB-'", "s.i"}) + ", " +
          verbunden(db, {"'2025-'", zweistellig(db, "1 + s.i % 12"), "'-15'"}) +
          ", 'Fuellung', CASE WHEN s.i % 2 = 0 THEN 1 ELSE 2 END, 3, 10 + s.i % 90, 901, 1 + s.i % 5, 'manual' FROM " +
          zaehler(db, 1, kAnlagen));
  if (db.isMariaDB()) tx.exec("SET SESSION foreign_key_checks = 1, unique_checks = 1");
  tx.commit();
  db.optimize({"stock_movements", "stock_levels", "product_variants", "assets", "asset_valuations", "bookings"});
}

// The static object is shared by all benchmarks here, so the data is not filled anew for each one.
// The engine argument, 0 or 1, reaches it only through the state. Callers must return at once on
// null.
const db::DB* datenbank(benchmark::State& st) {
  static JeEngine<BenchBank> bestand =
      jeEngine<BenchBank>("kh_vermoegen_bench", "v.db", [](BenchBank& b) { fuellen(b.db); });
  BenchBank* b = bestand(st);
  return b ? &b->db : nullptr;
}

// The movements after the key date summed per variant, as the statement
// reads them; checked once for the expected count and total.
void BM_AnkerBewegungenGruppiert(benchmark::State& st) {
  const db::DB* db = datenbank(st);
  if (!db) return;
  // The same lambda serves the check and the timed loop, so the query that is measured is the one
  // that was checked. Its bound is the day after kStichtag and has to move with it.
  auto messen = [&] {
    return db->query("SELECT `variant_id`, SUM(`quantity`) FROM `stock_movements` WHERE `created_at` >= ? AND "
                     "`movement_type` NOT IN ('reservation', 'release') GROUP BY `variant_id`",
                     {std::string("2026-01-01 00:00:00")});
  };
  const auto probe = messen();
  const auto erwartet = db->queryRow("SELECT COUNT(*) FROM `stock_movements` WHERE `created_at` >= '2026-01-01' AND "
                                     "`movement_type` = 'in'")
                            .get<int64_t>(0);
  double summe = 0;
  for (const auto& r : probe) summe += r.get<double>(1);
  // Every variant needs a movement after the key date, and the sum must equal the number of 'in'
  // rows. Half the days lie in 2026 and nine in ten rounds are 'in', so about 450,000 of 1,000,000
  // are expected, well above the required third.
  if (probe.size() != size_t(kVarianten) || int64_t(summe) != erwartet || erwartet < kBewegungen / 3) {
    st.SkipWithError("Anker liefert nicht die erwarteten Bewegungen");
    return;
  }
  for (auto _ : st) benchmark::DoNotOptimize(messen());
  st.counters["zeilen"] = double(probe.size());
}
// Wall-clock time is used because a MariaDB server works in its own process, which the CPU time of
// this one would miss.
BENCHMARK(BM_AnkerBewegungenGruppiert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Vermoegensbilanz(benchmark::State& st) {
  const db::DB* db = datenbank(st);
  if (!db) return;
  for (auto _ : st) {
    auto v = finance::VermoegensbilanzData(*db, kStichtag, true);
    // Guards against timing an incomplete statement: one stock position for each variant, the
    // stock marked as historical, and at least half of the assets listed.
    if (v.Stock.Positions.size() != size_t(kVarianten) || !v.Stock.Historical ||
        v.Inventory.Items.size() < size_t(kAnlagen / 2)) {
      st.SkipWithError("Vermögensübersicht unvollständig");
      return;
    }
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_Vermoegensbilanz)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The asset values with one valuation query per asset (the earlier way).
void BM_AnlagenwerteJeAnlageEineAbfrage(benchmark::State& st) {
  const db::DB* db = datenbank(st);
  if (!db) return;
  // The list is read before the timed loop, so only the valuation lookups count, 10,000 calls per
  // pass at full size.
  const auto anlagen = finance::AssetRepository(*db).List();
  for (auto _ : st) {
    double summe = 0;
    for (const auto& a : anlagen) summe += finance::valuationAt(*db, kStichtag, a);
    benchmark::DoNotOptimize(summe);
  }
}
BENCHMARK(BM_AnlagenwerteJeAnlageEineAbfrage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Counterpart to the benchmark above: the totals for the same key date from a single call.
void BM_AnlagenwerteZusammen(benchmark::State& st) {
  const db::DB* db = datenbank(st);
  if (!db) return;
  for (auto _ : st) benchmark::DoNotOptimize(finance::InventoryTotalsAt(*db, kStichtag));
}
BENCHMARK(BM_AnlagenwerteZusammen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts of the statement one by one: stock value, ledger balances.
void BM_Lagerwert(benchmark::State& st) {
  const db::DB* db = datenbank(st);
  if (!db) return;
  for (auto _ : st) benchmark::DoNotOptimize(finance::BetriebeStockValue(*db, kStichtag));
}
BENCHMARK(BM_Lagerwert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One pass reads both sides of the balance, so the reported time is the sum of two calls.
void BM_Kontensalden(benchmark::State& st) {
  const db::DB* db = datenbank(st);
  if (!db) return;
  for (auto _ : st) {
    benchmark::DoNotOptimize(finance::glBalancesByReportKey(*db, "asset", kStichtag));
    benchmark::DoNotOptimize(finance::glBalancesByReportKey(*db, "liability", kStichtag));
  }
}
BENCHMARK(BM_Kontensalden)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
