// Fixed assets on SQLite and (with KH_TEST_MARIADB) MariaDB.
// - Depreciation run: PostYearByUser for 10,000 assets of one business on
//   1,000,000 stored bookings; anchor: the same rows for 10,000 like assets
//   of a second business as bare statements, one transaction per asset
//   (lock the asset, test the year, draw the number, the booking, the
//   depreciation row, the highest year, the asset, the valuation). Goal: a
//   third of the anchor's rate.
// - Open private-use months of ten logbook vehicles over 60 months;
//   anchor: one grouped query of their cost bookings per month. Goal: a
//   quarter of the anchor's rate.
// KH_BENCH_TEILER divides the bookings and assets for a quick run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>

#include "betriebe/vertraege/fahrzeuge.h"
#include "betriebe/vertraege/kfz_privatnutzung.h"
#include "finance/anlagen/anlagen.h"
#include "finance/kontenrahmen.h"
#include "fahrtenbuch_fuellung.h"
#include "fuellsql.h"
#include "je_engine.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"

using namespace kh;
using namespace kh::finance;

namespace {

// Measures two library calls, the depreciation run and the search for open private-use months,
// each beside a benchmark of bare SQL. All four get their database from bank(), which is filled by
// fuellen() and holds the ids they need in Bank. The two depreciation benchmarks write, so each
// has a business of its own with like assets and runs for one iteration. The other two work on the
// vehicles' cost bookings and repeat as often as the benchmark library wants. The divisor defined
// here falls back to 1 when the variable is unset, not a number or not positive.
const int64_t kTeiler = [] {
  const char* t = std::getenv("KH_BENCH_TEILER");
  return t && std::atoi(t) > 0 ? int64_t(std::atoi(t)) : int64_t(1);
}();
// These constants are set at start-up in the order of their declaration, so kTeiler has to stand
// above them. A divisor of 100 leaves 10000 bookings and 100 assets.
const int64_t kBuchungen = 1000000 / kTeiler;
const int64_t kAnlagen = 10000 / kTeiler;
constexpr int kFahrzeuge = 10;

// a is the business PostYearByUser books for and b the one of the bare statements; fy is the
// fiscal year 2026. anlagekonto and aufwand are ids of accounts, not account numbers.
struct Bank : BenchBank {
  int64_t a = 0, b = 0, fy = 0, anlagekonto = 0, aufwand = 0;
  std::vector<int64_t> fahrzeuge;
};

int64_t eins(const db::DB& db, const std::string& sql, const db::Params& p = {}) {
  return db.queryRow(sql, p).get<int64_t>(0);
}

void fuellen(Bank& k) {
  db::DB& db = k.db;
  pruefung::Install(db);
  ImportChartOfAccounts(db, db.dialect(), "skr03");
  // The SELECT reads from settings only to have a row to hang the constants on, and LIMIT 1 keeps
  // it to one insert however many settings there are. If account 1200 already exists, nothing is
  // added.
  db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) SELECT '1200', "
          "'Bank', 'asset', 'bank' FROM `settings` WHERE NOT EXISTS (SELECT 1 FROM `chart_of_accounts` WHERE "
          "`account_number` = '1200') LIMIT 1");
  // The installed years give way to two that cover all dates used here without a gap or an
  // overlap.
  db.exec("DELETE FROM `fiscal_years`");
  db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('2021-2025', '2021-01-01', "
          "'2025-12-31'), ('2026', '2026-01-01', '2026-12-31')");
  k.fy = eins(db, "SELECT `id` FROM `fiscal_years` WHERE `name` = '2026'");
  k.a = db.exec("INSERT INTO `betriebe` (`slug`, `name`, `is_active`) VALUES ('a', 'Anlagen A', 1)").lastInsertId;
  k.b = db.exec("INSERT INTO `betriebe` (`slug`, `name`, `is_active`) VALUES ('b', 'Anlagen B', 1)").lastInsertId;
  k.anlagekonto = eins(db, "SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '0420'");
  k.aufwand = eins(db, "SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '4830'");
  // The bookings below address accounts by id from lo to lo + 39, so they count on forty ids in a
  // row from the smallest one.
  const int64_t lo = eins(db, "SELECT MIN(`id`) FROM `chart_of_accounts`"), hi = lo + 39;
  // Batches of 50000 rows keep each transaction bounded; the first covers 1 to 50000, and min()
  // cuts the last one off at kBuchungen.
  for (int64_t start = 0; start < kBuchungen; start += 50000) {
    const int64_t bis = std::min(kBuchungen, start + 50000);
    auto tx = db.begin();
    // Row 35 debits lo + 35 and credits lo + 2, since 42 % 40 is 2, with the amount 36 in December
    // 2026. The two accounts are always seven places apart in the ring of forty, so the WHERE
    // clause drops no row and the count stays exact.
    tx.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
            "`credit_account_id`, `amount`, `gross_amount`, `net_amount`, `fiscal_year_id`, `source_type`, "
            "`betrieb_id`) SELECT " + verbunden(db, {"'F-'", "s.i"}) + ", " +
                verbunden(db, {"'2026-'", zweistellig(db, "1 + s.i % 12"), "'-15'"}) +
                ", 'Fuellung', ? + s.i % 40, ? + (s.i + 7) % 40, 1 + s.i % 997, 1 + s.i % 997, 1 + s.i % 997, ?, "
                "'manual', ? FROM " +
                zaehler(db, start + 1, bis) + " WHERE s.i % 40 <> (s.i + 7) % 40",
            {lo, lo, k.fy, k.a});
    tx.commit();
  }
  (void)hi;
  // Two like sets of assets, one per business, bought in 2024 and 2025.
  for (int64_t betrieb : {k.a, k.b}) {
    auto tx = db.begin();
    // Asset 1 costs 1001, is bought in February 2025 and lasts 4 years. The shortest life is 3
    // years and the earliest purchase January 2024, so 2026 still lies within the life of every
    // asset. The check on the number posted relies on that: an asset already written off would be
    // missing from it.
    tx.exec("INSERT INTO `assets` (`inventory_number`, `name`, `acquisition_date`, `acquisition_cost`, "
            "`useful_life_years`, `depreciation_method`, `residual_value`, `current_book_value`, `status`, "
            "`betrieb_id`, `account_id`, `expense_account_id`, `report_key`) SELECT " + verbunden(db, {"?", "s.i"}) +
                ", " + verbunden(db, {"'Gerät '", "s.i"}) + ", " +
                verbunden(db, {"2024 + s.i % 2", "'-'", zweistellig(db, "1 + s.i % 12"), "'-10'"}) +
                ", 1000 + s.i % 5000, 3 + s.i % 8, 'linear', 0, 1000 + s.i % 5000, 'active', ?, ?, ?, "
                "'fixed_equipment' FROM " +
                zaehler(db, 1, kAnlagen),
            {betrieb == k.a ? "A-" : "B-", betrieb, k.anlagekonto, k.aufwand});
    tx.commit();
  }
  // Ten logbook vehicles with their own cost account, costs in each of 60 months.
  k.fahrzeuge = fahrtenbuchWagen(db, k.a, k.fy, kFahrzeuge);
  // fahrtenbuchWagen was given only the year 2026, so the vehicles' older costs are moved to the
  // fiscal year their date belongs to. The bulk bookings are all dated 2026 and stay untouched.
  testutil::ohneKorrekturschutz(db, [&] {
    db.exec("UPDATE `bookings` SET `fiscal_year_id` = (SELECT `id` FROM `fiscal_years` WHERE `name` = '2021-2025') "
            "WHERE `booking_date` < '2026-01-01'");
  });
  db.optimize({"bookings", "assets", "asset_depreciations", "asset_valuations"});
}

// The static is built on the first call and shared by all benchmarks of the process. They return
// at once when it yields a null pointer, so nothing is measured then.
Bank* bank(benchmark::State& st) {
  static JeEngine<Bank> banken = jeEngine<Bank>("kh_anlagen_bench", "b.db", fuellen);
  return banken(st);
}

void BM_PostYearByUser(benchmark::State& st) {
  Bank* k = bank(st);
  if (!k) return;
  AssetRepository repo(k->db);
  PostYearResult r;
  for (auto _ : st) r = repo.PostYearByUser(2026, k->a, 0, std::nullopt);
  // The rate is computed from kAnlagen, not from what was posted, so a run that skipped assets has
  // to fail instead of showing too high a rate.
  if (r.Posted != kAnlagen) st.SkipWithError(("gebucht: " + std::to_string(r.Posted)).c_str());
  st.SetItemsProcessed(st.iterations() * kAnlagen);
}
// One iteration, because a second pass would find 2026 already booked. Real time is used since the
// CPU time of this process leaves out the work of a database server.
BENCHMARK(BM_PostYearByUser)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AfaRoh(benchmark::State& st) {
  Bank* k = bank(st);
  if (!k) return;
  const bool maria = k->db.isMariaDB();
  // The list is read before the timed loop, so the anchor's rate covers only the statements per
  // asset.
  auto anlagen = k->db.query("SELECT `id`, `inventory_number`, `acquisition_cost`, `useful_life_years` FROM `assets` "
                             "WHERE `betrieb_id` = ? ORDER BY `acquisition_date`, `inventory_number`",
                             {k->b});
  int64_t n = 0;
  for (auto _ : st) {
    for (const auto& a : anlagen) {
      const int64_t id = a.get<int64_t>(0);
      // Always a full year's share: 1001 over 4 years gives 250.25 and leaves a book value of
      // 750.75.
      const double betrag = a.get<double>(2) / a.get<int64_t>(3);
      auto tx = k->db.begin();
      // SQLite has no FOR UPDATE clause, so only MariaDB gets it; there the row stays locked until
      // the commit.
      tx.queryRow(std::string("SELECT `id`, `current_book_value` FROM `assets` WHERE `id` = ?") +
                      (maria ? " FOR UPDATE" : ""),
                  {id});
      // The continue leaves the transaction without a commit and does not count the asset, so the
      // check after the loop reports it.
      if (tx.queryOpt("SELECT 1 FROM `asset_depreciations` WHERE `asset_id` = ? AND `year` = 2026", {id})) continue;
      // Only the cost of drawing a number is wanted here; the booking itself is numbered by the
      // asset's id. The value is stored as text, hence the casts there and back.
      tx.exec("UPDATE `settings` SET `value` = CAST(CAST(`value` AS DECIMAL(20,0)) + 1 AS CHAR) WHERE `key` = "
              "'booking_number_next'");
      // The booking comes before the depreciation row, which stores its id in booking_id.
      const int64_t buchung =
          tx.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `value_date`, `description`, "
                  "`debit_account_id`, `credit_account_id`, `amount`, `gross_amount`, `net_amount`, `fiscal_year_id`, "
                  "`source_type`, `source_id`, `reference`, `betrieb_id`) VALUES (?, '2026-12-31', '2026-12-31', ?, ?, "
                  "?, ?, ?, ?, ?, 'asset_depreciation', ?, ?, ?)",
                  {"R-" + std::to_string(id), "AfA 2026 – Gerät", k->aufwand, k->anlagekonto, betrag, betrag, betrag,
                   k->fy, id, "AfA-2026-" + a.get<std::string>(1), k->b})
              .lastInsertId;
      tx.exec("INSERT INTO `asset_depreciations` (`asset_id`, `betrieb_id`, `year`, `amount`, `book_value_after`, "
              "`months`, `method`, `booking_id`) VALUES (?, ?, 2026, ?, ?, 12, 'linear', ?)",
              {id, k->b, betrag, a.get<double>(2) - betrag, buchung});
      tx.queryRow("SELECT MAX(`year`) FROM `asset_depreciations` WHERE `asset_id` = ?", {id});
      tx.exec("UPDATE `assets` SET `current_book_value` = ?, `status` = 'active' WHERE `id` = ?",
              {a.get<double>(2) - betrag, id});
      tx.exec("INSERT INTO `asset_valuations` (`asset_id`, `valuation_date`, `value`, `method`, `note`) VALUES (?, "
              "'2026-12-31', ?, 'depreciation', 'AfA 2026 gebucht')",
              {id, a.get<double>(2) - betrag});
      tx.commit();
      ++n;
    }
  }
  if (n != kAnlagen) st.SkipWithError(("gebucht: " + std::to_string(n)).c_str());
  st.SetItemsProcessed(st.iterations() * kAnlagen);
}
BENCHMARK(BM_AfaRoh)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OffeneMonateFahrtenbuch(benchmark::State& st) {
  Bank* k = bank(st);
  if (!k) return;
  betriebe::VehicleRepository repo(k->db);
  std::vector<betriebe::Vehicle> wagen;
  for (int64_t id : k->fahrzeuge) wagen.push_back(repo.Get(id));
  // One rate function per vehicle, in the order of wagen; each answers 19.0 whatever month it is
  // asked for.
  const std::vector<betriebe::MonatsSatz> saetze(wagen.size(), [](const std::string&) { return 19.0; });
  size_t monate = 0;
  for (auto _ : st) {
    // Set back in every iteration, so that the check and the counter see the months of one pass
    // and not a running sum.
    monate = 0;
    for (const auto& offen : betriebe::VehiclesOpenPrivateUseMonths(k->db, wagen, "2026-06-30", saetze))
      monate += offen.size();
  }
  // Ten vehicles over 60 months make 600; the check passes from 590, which allows one month less
  // per vehicle.
  if (monate < size_t(kFahrzeuge) * 59) st.SkipWithError(("offene Monate: " + std::to_string(monate)).c_str());
  st.counters["Monate"] = double(monate);
  st.SetItemsProcessed(st.iterations() * kFahrzeuge);
}
BENCHMARK(BM_OffeneMonateFahrtenbuch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FahrtenbuchGruppiert(benchmark::State& st) {
  Bank* k = bank(st);
  if (!k) return;
  // Joins the account ids into a list such as 5,6,7 for the IN clause, before the timing starts.
  // They are read as integers, so they can go into the SQL text directly.
  std::string konten;
  for (const auto& r : k->db.query("SELECT `expense_account_id` FROM `betrieb_vehicles`"))
    konten += (konten.empty() ? "" : ",") + std::to_string(r.get<int64_t>(0));
  size_t zeilen = 0;
  // July 2021 to June 2026 are 60 months, ending on the same day that the benchmark above passes,
  // so a full result has 600 groups.
  for (auto _ : st)
    zeilen = k->db
                 .query("SELECT `debit_account_id`, SUBSTR(`booking_date`, 1, 7), SUM(`amount`) FROM `bookings` WHERE "
                        "`debit_account_id` IN (" + konten +
                        ") AND `booking_date` BETWEEN '2021-07-01' AND '2026-06-30' GROUP BY `debit_account_id`, "
                        "SUBSTR(`booking_date`, 1, 7)")
                 .size();
  if (zeilen < size_t(kFahrzeuge) * 59) st.SkipWithError(("Zeilen: " + std::to_string(zeilen)).c_str());
  st.SetItemsProcessed(st.iterations() * kFahrzeuge);
}
BENCHMARK(BM_FahrtenbuchGruppiert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
