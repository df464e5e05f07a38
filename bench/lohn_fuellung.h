#pragma once
// The payroll month of bench/lohn and bench/lohnseiten.sh, filled in SQL:
// N employees of one business (40 h, payroll numbers 1…N) with M project
// time rows spread over the 31 days of March 2026 (every 7th from 22:00 to
// 06:00, the rest 08:00–10:00, all approved) on one project, and a week of
// vacation from 16 March for every fifth employee.
#include <cstdint>

#include "db/db.h"
#include "fuellsql.h"

struct LohnFuellung {
  int64_t projekt = 0, ersterMitarbeiter = 0;
};

inline LohnFuellung lohnFuellen(const kh::db::DB& db, int64_t betrieb, int64_t mitarbeiter, int64_t zeilen) {
  LohnFuellung out;
  out.projekt =
      db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`) VALUES ('L1', 'Bau', ?)", {betrieb})
          .lastInsertId;
  auto tx = db.begin();
  const int64_t vorher = tx.queryRow("SELECT COALESCE(MAX(`id`), 0) FROM `employees`").get<int64_t>(0);
  tx.exec("INSERT INTO `employees` (`betrieb_id`, `name`, `weekly_hours`, `payroll_number`, `hourly_wage`, "
          "`is_active`) SELECT ?, " + verbunden(db, {"'Person '", "s.i"}) + ", 40, s.i, 16, 1 FROM " +
              zaehler(db, 1, mitarbeiter),
          {betrieb});
  out.ersterMitarbeiter =
      tx.queryRow("SELECT MIN(`id`) FROM `employees` WHERE `id` > ?", {vorher}).get<int64_t>(0);
  tx.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `quantity`, "
          "`employee_id`, `start_time`, `end_time`, `approved_at`) SELECT ?, 'time', " +
              verbunden(db, {"'2026-03-'", zweistellig(db, "1 + s.i % 31")}) +
              ", 'Arbeit', CASE WHEN s.i % 7 = 0 THEN 7.5 ELSE 2 END, ? + s.i % ?, "
              "CASE WHEN s.i % 7 = 0 THEN '22:00' ELSE '08:00' END, CASE WHEN s.i % 7 = 0 THEN '06:00' ELSE '10:00' END, "
              "'2026-04-02 08:00:00' FROM " +
              zaehler(db, 1, zeilen),
          {out.projekt, out.ersterMitarbeiter, mitarbeiter});
  tx.exec("INSERT INTO `employee_absences` (`employee_id`, `date_from`, `date_to`, `kind`, `half_day`) SELECT "
          "`id`, '2026-03-16', '2026-03-20', 'urlaub', 0 FROM `employees` WHERE `id` > ? AND `id` % 5 = 0",
          {vorher});
  tx.commit();
  db.optimize({"employees", "erp_project_entries", "employee_absences", "time_clock_entries"});
  return out;
}
