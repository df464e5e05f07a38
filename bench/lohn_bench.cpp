// The payroll month on SQLite and (with KH_TEST_MARIADB) MariaDB.
// - Berechnen of March 2026 for 200 employees of one business with 40,000
//   project time rows (with clock times, some at night and on Sundays),
//   absences and the month's findings; anchor: one grouped query of the
//   same rows per employee and day. Goal: a third of the anchor's rate.
// KH_BENCH_TEILER divides the employees and rows for a quick run.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "common/uhr.h"
#include "fuellsql.h"
#include "je_engine.h"
#include "lohn_fuellung.h"
#include "lohn/lohn.h"
#include "pruefung/pruefung.h"

using namespace kh;

namespace {

const int64_t kTeiler = [] {
  const char* t = std::getenv("KH_BENCH_TEILER");
  return t && std::atoi(t) > 0 ? int64_t(std::atoi(t)) : int64_t(1);
}();
const int64_t kMitarbeiter = 200 / kTeiler;
const int64_t kZeilen = 40000 / kTeiler;

struct Bank : BenchBank {
  int64_t betrieb = 0;
};

void fuellen(Bank& k) {
  pruefung::Install(k.db);
  k.betrieb = k.db.exec("INSERT INTO `betriebe` (`slug`, `name`, `is_active`, `holiday_state`) VALUES ('lohn', "
                        "'Lohn GmbH', 1, 'NW')")
                  .lastInsertId;
  lohnFuellen(k.db, k.betrieb, kMitarbeiter, kZeilen);
}

Bank* bank(benchmark::State& st) {
  static JeEngine<Bank> banken = jeEngine<Bank>("kh_lohn_bench", "b.db", fuellen);
  return banken(st);
}

void BM_Berechnen(benchmark::State& st) {
  Bank* k = bank(st);
  if (!k) return;
  lohn::Repository repo(k->db);
  size_t leute = 0;
  double stunden = 0;
  for (auto _ : st) {
    const auto m = repo.Berechnen(k->betrieb, "2026-03", uhr::jetzt());
    leute = m.Mitarbeiter.size();
    stunden = m.Summe("arbeit").Stunden;
  }
  if (leute != size_t(kMitarbeiter)) st.SkipWithError(("Mitarbeiter: " + std::to_string(leute)).c_str());
  st.counters["Stunden"] = stunden;
  st.SetItemsProcessed(st.iterations() * kMitarbeiter);
}
BENCHMARK(BM_Berechnen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZeilenGruppiert(benchmark::State& st) {
  Bank* k = bank(st);
  if (!k) return;
  size_t zeilen = 0;
  for (auto _ : st)
    zeilen = k->db
                 .query("SELECT e.`employee_id`, e.`entry_date`, SUM(e.`quantity`) FROM `erp_project_entries` e "
                        "JOIN `employees` m ON m.`id` = e.`employee_id` WHERE m.`betrieb_id` = ? AND e.`entry_type` = "
                        "'time' AND e.`entry_date` BETWEEN '2026-03-01' AND '2026-03-31' GROUP BY e.`employee_id`, "
                        "e.`entry_date`",
                        {k->betrieb})
                 .size();
  if (zeilen == 0) st.SkipWithError("keine Zeilen");
  st.counters["Gruppen"] = double(zeilen);
  st.SetItemsProcessed(st.iterations() * kMitarbeiter);
}
BENCHMARK(BM_ZeilenGruppiert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
