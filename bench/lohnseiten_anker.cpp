// The anchor of bench/lohnseiten.sh: the bare statements of one view of the
// week page, the payroll month or the hours export, without the
// repositories, HTTP, session, template or file, in a loop on one thread.
//   lohnseiten_anker sqlite FILE | mariadb HOST:PORT:USER:PASSWORD:NAME
//                    SECONDS woche | lohn | export
// Prints "<views per second> <rows of the view>".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "anker_db.h"

using namespace kh;

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s sqlite FILE|mariadb SPEC SECONDS woche|lohn|export\n", argv[0]);
    return 2;
  }
  db::DB db = ankerDatenbank(argv[1], argv[2]);
  const double sekunden = std::atof(argv[3]);
  const std::string seite = argv[4];
  const auto erster = db.queryRow("SELECT MIN(`id`), MIN(`betrieb_id`) FROM `employees`");
  const int64_t mitarbeiter = erster.get<int64_t>(0), betrieb = erster.get<int64_t>(1);
  ankerMessen(sekunden, [&]() -> size_t {
    if (seite == "woche") {
      // the active employees to choose from (as the page reads them), the employee, the week's rows, clock
      // stretches and absences
      size_t n = db.query("SELECT e.`id`, e.`betrieb_id`, e.`name`, e.`is_active` FROM `employees` e WHERE "
                          "e.`is_active` = 1 ORDER BY e.`is_active` DESC, e.`name`")
                     .size();
      n += db.query("SELECT * FROM `employees` WHERE `id` = ?", {mitarbeiter}).size();
      n += db.query("SELECT `id`, `project_id`, `entry_date`, `title`, `start_time`, `end_time`, `break_minutes`, "
                    "`quantity`, `approved_at` FROM `erp_project_entries` WHERE `employee_id` = ? AND `entry_type` = "
                    "'time' AND `entry_date` BETWEEN '2026-03-08' AND '2026-03-15' ORDER BY `entry_date`, `id`",
                    {mitarbeiter})
               .size();
      n += db.query("SELECT `id`, `started_at`, `ended_at`, `break_minutes` FROM `time_clock_entries` WHERE "
                    "`employee_id` = ? AND `started_at` >= '2026-03-08 00:00:00' AND `started_at` < '2026-03-16 "
                    "00:00:00' ORDER BY `started_at`",
                    {mitarbeiter})
               .size();
      n += db.query("SELECT `id`, `date_from`, `date_to`, `kind` FROM `employee_absences` WHERE `employee_id` = ? AND "
                    "`date_to` >= '2026-03-09' AND `date_from` <= '2026-03-15'",
                    {mitarbeiter})
               .size();
      return n;
    }
    if (seite == "lohn")
      // one grouped query of the month's rows by employee and day
      return db
          .query("SELECT e.`employee_id`, e.`entry_date`, SUM(e.`quantity`) FROM `erp_project_entries` e "
                 "JOIN `employees` m ON m.`id` = e.`employee_id` WHERE m.`betrieb_id` = ? AND e.`entry_type` = "
                 "'time' AND e.`entry_date` BETWEEN '2026-03-01' AND '2026-03-31' GROUP BY e.`employee_id`, "
                 "e.`entry_date`",
                 {betrieb})
          .size();
    // every row of the month with its employee, as the file lists them
    return db
        .query("SELECT m.`payroll_number`, m.`name`, e.`entry_date`, e.`start_time`, e.`end_time`, e.`break_minutes`, "
               "e.`quantity`, e.`title`, e.`approved_at` FROM `erp_project_entries` e JOIN `employees` m ON m.`id` = "
               "e.`employee_id` WHERE m.`betrieb_id` = ? AND e.`entry_type` = 'time' AND e.`entry_date` BETWEEN "
               "'2026-03-01' AND '2026-03-31' ORDER BY m.`name`, e.`entry_date`, e.`id`",
               {betrieb})
        .size();
  });
  return 0;
}
