// The payroll month on SQLite and (with KH_TEST_MARIADB) MariaDB.
// - Berechnen of March 2026 for 200 employees of one business with 40,000
//   project time rows (with clock times, some at night and on Sundays),
//   absences and the month's findings; anchor: one grouped query of the
//   same rows per employee and day. Goal: a third of the anchor's rate.
// KH_BENCH_TEILER divides the employees and rows for a quick run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "common/uhr.h"
#include "fuellsql.h"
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

struct Bank {
  std::filesystem::path dir;
  db::DB db;
  int64_t betrieb = 0;
  ~Bank() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

void fuellen(Bank& k) {
  db::DB& db = k.db;
  pruefung::Install(db);
  k.betrieb = db.exec("INSERT INTO `betriebe` (`slug`, `name`, `is_active`, `holiday_state`) VALUES ('lohn', "
                      "'Lohn GmbH', 1, 'NW')")
                  .lastInsertId;
  const int64_t projekt =
      db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`) VALUES ('P1', 'Bau', ?)", {k.betrieb})
          .lastInsertId;
  auto tx = db.begin();
  tx.exec("INSERT INTO `employees` (`betrieb_id`, `name`, `weekly_hours`, `payroll_number`, `hourly_wage`, "
          "`is_active`) SELECT ?, " + verbunden(db, {"'Person '", "s.i"}) + ", 40, s.i, 16, 1 FROM " +
              zaehler(db, 1, kMitarbeiter),
          {k.betrieb});
  const int64_t erster = tx.queryRow("SELECT MIN(`id`) FROM `employees`").get<int64_t>(0);
  // Rows spread over the 31 days of March; every 7th from 22:00 to 06:00.
  tx.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `quantity`, "
          "`employee_id`, `start_time`, `end_time`, `approved_at`) SELECT ?, 'time', " +
              verbunden(db, {"'2026-03-'", zweistellig(db, "1 + s.i % 31")}) +
              ", 'Arbeit', CASE WHEN s.i % 7 = 0 THEN 7.5 ELSE 2 END, ? + s.i % ?, "
              "CASE WHEN s.i % 7 = 0 THEN '22:00' ELSE '08:00' END, CASE WHEN s.i % 7 = 0 THEN '06:00' ELSE '10:00' END, "
              "'2026-04-02 08:00:00' FROM " +
              zaehler(db, 1, kZeilen),
          {projekt, erster, kMitarbeiter});
  tx.exec("INSERT INTO `employee_absences` (`employee_id`, `date_from`, `date_to`, `kind`, `half_day`) SELECT "
          "`id`, '2026-03-16', '2026-03-20', 'urlaub', 0 FROM `employees` WHERE `id` % 5 = 0");
  tx.commit();
  db.optimize({"employees", "erp_project_entries", "employee_absences", "time_clock_entries"});
}

Bank* bank(int engine) {
  static std::unique_ptr<Bank> sq, ma;
  static bool maVersucht = false;
  if (engine == 0) {
    if (!sq) {
      sq = std::make_unique<Bank>();
      sq->dir = std::filesystem::temp_directory_path() / ("kh_lohn_bench_" + std::to_string(::getpid()));
      std::filesystem::create_directories(sq->dir);
      sq->db = db::OpenSQLiteScratch((sq->dir / "b.db").string());
      fuellen(*sq);
    }
    return sq.get();
  }
  if (!maVersucht) {
    maVersucht = true;
    if (auto srv = testutil::mariadbServer()) {
      ma = std::make_unique<Bank>();
      ma->db = mariaBank(*srv, "kh_lohn_bench");
      fuellen(*ma);
    }
  }
  return ma.get();
}

void BM_Berechnen(benchmark::State& st) {
  Bank* k = bank(int(st.range(0)));
  if (!k) return st.SkipWithError("kein MariaDB-Testserver (KH_TEST_MARIADB)");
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
  Bank* k = bank(int(st.range(0)));
  if (!k) return st.SkipWithError("kein MariaDB-Testserver (KH_TEST_MARIADB)");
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
