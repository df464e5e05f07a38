// The anchor of bench/lohnseiten.sh: the bare statements of one view of the
// week page, the payroll month or the hours export, without the
// repositories, HTTP, session, template or file, in a loop on one thread.
//   lohnseiten_anker sqlite FILE | mariadb HOST:PORT:USER:PASSWORD:NAME
//                    SECONDS woche | lohn | export
// Prints "<views per second> <rows of the view>". With KH_ANKER_RUNDEN=N it
// runs one round to warm up and then exactly N rounds between callgrind's
// marks (bench/lohnseiten_callgrind.sh).
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "anker_db.h"

using namespace kh;

// Replays the raw SQL behind one page view in a loop, so a page's cost can be set against that of
// its statements. The arguments pick the database, the duration and the view; the ids, placeholder
// lists and SQL texts are prepared once, outside the measured rounds. The lambda runde then runs
// one view and returns the number of rows read. It goes either to ankerMessen for a timed run or,
// with KH_ANKER_RUNDEN set, through a fixed number of rounds counted by callgrind.
int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s sqlite FILE|mariadb SPEC SECONDS woche|lohn|export\n", argv[0]);
    return 2;
  }
  db::DB db = ankerDatenbank(argv[1], argv[2]);
  const double sekunden = std::atof(argv[3]);
  const std::string seite = argv[4];
  // The two minima are taken independently, so the smallest employee id and the smallest business
  // id need not come from the same row.
  const auto erster = db.queryRow("SELECT MIN(`id`), MIN(`betrieb_id`) FROM `employees`");
  const int64_t mitarbeiter = erster.get<int64_t>(0), betrieb = erster.get<int64_t>(1);
  // The payroll month reads the rows of every employee of the business by
  // their ids, as the page lists them (by name).
  std::string ids;
  // Grows in step with ids: three employees give "?, ?, ?" and three values. Both follow the same
  // loop, so placeholders and parameters keep the same count.
  db::Params idParams;
  for (const auto& r : db.query("SELECT `id` FROM `employees` ORDER BY `is_active` DESC, `name`")) {
    ids += ids.empty() ? "?" : ", ?";
    idParams.push_back(r.get<int64_t>(0));
  }
  // Takes p by value, so idParams stays unchanged from round to round. The ids come first and the
  // dates after them, matching the statements, where the IN list stands before the date bounds.
  auto mit = [&](db::Params p, const db::Params& danach) {
    p.insert(p.end(), danach.begin(), danach.end());
    return p;
  };
  // The statements of one view as the page runs them, in its read
  // transaction; a statement the page gains or loses must change here too.
  const std::string personJoin =
      "SELECT e.`id`, e.`betrieb_id`, e.`name`, e.`is_active`, e.`personnel_number`, e.`position_title`, "
      "e.`cost_rate`, e.`color`, e.`user_id`, u.`display_name`, u.`username`, e.`weekly_hours`, e.`notes`, "
      "e.`employment_type`, e.`entry_date`, e.`exit_date`, e.`work_weekdays`, e.`vacation_days`, e.`payroll_number`, "
      "e.`pay_type`, e.`hourly_wage`, e.`monthly_salary`, e.`cost_center` FROM `employees` e LEFT JOIN `users` u ON "
      "u.`id` = e.`user_id`";
  // Ends at the open parenthesis of the IN list; the caller adds the placeholders, and zeilenRest
  // closes it.
  const std::string zeilenSql =
      "SELECT `id`, `project_id`, `entry_date`, `title`, `start_time`, `end_time`, `break_minutes`, `quantity`, "
      "`approved_at`, `billed`, `employee_id` FROM `erp_project_entries` WHERE `employee_id` IN (";
  // The NULL test is needed because `is_travel` = 0 is not true for NULL, and such rows would drop
  // out. Both date bounds are inclusive.
  const std::string zeilenRest =
      ") AND `entry_type` = 'time' AND (`is_travel` = 0 OR `is_travel` IS NULL) AND `entry_date` >= ? AND "
      "`entry_date` <= ? ORDER BY `employee_id`, `entry_date`, `id`";
  const std::string stempelSql =
      "SELECT t.`id`, t.`project_id`, p.`project_number`, p.`name`, t.`started_at`, t.`ended_at`, t.`break_minutes`, "
      "t.`note`, t.`approved_at`, p.`holiday_state`, t.`employee_id` FROM `time_clock_entries` t LEFT JOIN "
      "`erp_projects` p ON p.`id` = t.`project_id` WHERE t.`employee_id` IN (";
  // Selects finished stamps that have no project entry linked. The upper bound is exclusive
  // because started_at carries a time: a bound of 2026-04-01 00:00:00 takes in the whole of 31
  // March.
  const std::string stempelRest =
      ") AND t.`ended_at` IS NOT NULL AND t.`project_entry_id` IS NULL AND t.`started_at` >= ? AND t.`started_at` < ? "
      "ORDER BY t.`employee_id`, t.`started_at`, t.`id`";
  const std::string projekteSql = "SELECT `id`, `project_number`, `name`, `holiday_state` FROM `erp_projects` WHERE `id` IN (?)";
  const std::string regionSql = "SELECT `holiday_state`, `holiday_extras` FROM `betriebe` WHERE `id` = ?";
  // Picks one business that has a state set, active ones first, then the lowest id. The rounds run
  // it regardless of what regionSql returned.
  const std::string regionErsatzSql =
      "SELECT `holiday_state`, `holiday_extras` FROM `betriebe` WHERE `holiday_state` IS NOT NULL AND "
      "`holiday_state` <> '' ORDER BY `is_active` DESC, `id` LIMIT 1";
  // Tests for overlap, so the first parameter is the start of the period and the second its end.
  // An absence from 28 March to 3 April counts for March: 3 April is not before 1 March, and 28
  // March is not after 31 March.
  const std::string abwSql =
      "SELECT a.`id`, a.`employee_id`, a.`date_from`, a.`date_to`, a.`kind`, a.`note`, a.`half_day`, e.`name`, "
      "e.`color` FROM `employee_absences` a JOIN `employees` e ON e.`id` = a.`employee_id` WHERE a.`date_to` >= ? "
      "AND a.`date_from` <= ?";
  // The week reads its employee's absences without the join.
  const std::string abwEinerSql =
      "SELECT a.`id`, a.`employee_id`, a.`date_from`, a.`date_to`, a.`kind`, a.`note`, a.`half_day` FROM "
      "`employee_absences` a WHERE a.`date_to` >= ? AND a.`date_from` <= ? AND a.`employee_id` = ? ORDER BY "
      "a.`date_from`, a.`id`";
  // Stops after the WHERE condition so that callers can append a further AND or go straight to
  // ORDER BY.
  const std::string exporteSql =
      "SELECT p.`id`, p.`betrieb_id`, p.`period`, p.`kind`, p.`format`, p.`file_name`, p.`file_hash`, "
      "p.`employee_count`, p.`line_count`, p.`total_hours`, p.`status`, p.`revoked_at`, p.`revoke_reason`, "
      "p.`created_at`, u.`display_name`, u.`username` FROM `payroll_exports` p LEFT JOIN `users` u ON u.`id` = "
      "p.`created_by` WHERE p.`betrieb_id` = ?";
  const int64_t projekt = db.queryRow("SELECT MIN(`id`) FROM `erp_projects`").get<int64_t>(0);
  auto runde = [&]() -> size_t {
    if (seite == "woche") {
      // Begin and commit lie inside the round, so their cost is part of the measured view.
      auto tx = db.beginRead();
      size_t n = tx.query("SELECT e.`id`, e.`betrieb_id`, e.`name`, e.`is_active` FROM `employees` e WHERE "
                          "e.`is_active` = 1 ORDER BY e.`is_active` DESC, e.`name`")
                     .size();
      n += tx.query(personJoin + " WHERE e.`id` = ?", {mitarbeiter}).size();
      n += tx.query(regionSql, {betrieb}).size();
      n += tx.query(regionErsatzSql).size();
      n += tx.query(abwEinerSql, {"2026-03-09", "2026-03-15", mitarbeiter}).size();
      // Project rows and stamps start on Sunday 8 March, a day before the week from the 9th to the
      // 15th that the absences use.
      n += tx.query(zeilenSql + "?" + zeilenRest, {mitarbeiter, "2026-03-08", "2026-03-15"}).size();
      n += tx.query(projekteSql, {projekt}).size();
      n += tx.query(stempelSql + "?" + stempelRest, {mitarbeiter, "2026-03-08 00:00:00", "2026-03-16 00:00:00"}).size();
      tx.commit();
      return n;
    }
    if (seite == "lohn") {
      auto tx = db.beginRead();
      size_t n = tx.query("SELECT `consultant_number`, `client_number`, `format`, `require_approval`, "
                          "`transfer_cost_center`, `salaried_hours`, `overtime_mode` FROM `payroll_settings` WHERE "
                          "`betrieb_id` = ?",
                          {betrieb})
                     .size();
      n += tx.query("SELECT `category`, `wage_type`, `absence_code`, `unit` FROM `payroll_wage_types` WHERE "
                    "`betrieb_id` = ?",
                    {betrieb})
               .size();
      n += tx.query("SELECT `name` FROM `betriebe` WHERE `id` = ?", {betrieb}).size();
      // Adds exactly 1 to n whatever the count is, since an aggregate without GROUP BY returns one
      // row.
      n += tx.query("SELECT COUNT(*) FROM `betriebe` WHERE `is_active` = 1").size();
      n += tx.query(personJoin + " ORDER BY e.`is_active` DESC, e.`name`").size();
      n += tx.query(zeilenSql + ids + zeilenRest, mit(idParams, {"2026-03-01", "2026-03-31"})).size();
      n += tx.query(projekteSql, {projekt}).size();
      n += tx.query(stempelSql + ids + stempelRest, mit(idParams, {"2026-03-01 00:00:00", "2026-04-01 00:00:00"})).size();
      n += tx.query(abwSql + " ORDER BY a.`date_from`, e.`name`, a.`id`", {"2026-03-01", "2026-03-31"}).size();
      // DISTINCT limits this to one row per employee, however many stamps were left open by the
      // end of March.
      n += tx.query("SELECT DISTINCT `employee_id` FROM `time_clock_entries` WHERE `employee_id` IN (" + ids +
                        ") AND `ended_at` IS NULL AND `started_at` <= ?",
                    mit(idParams, {"2026-03-31 23:59:59"}))
               .size();
      n += tx.query(regionSql, {betrieb}).size();
      n += tx.query(regionErsatzSql).size();
      n += tx.query(exporteSql + " AND p.`period` = ? ORDER BY p.`period` DESC, p.`id` DESC", {betrieb, "2026-03"}).size();
      // A March export among the newest 24 is counted here and in the statement before, so n is
      // rows read, not distinct records.
      n += tx.query(exporteSql + " ORDER BY p.`period` DESC, p.`id` DESC LIMIT 24", {betrieb}).size();
      tx.commit();
      return n;
    }
    // every row of the month with its employee, as the file lists them
    return db
        .query("SELECT m.`payroll_number`, m.`name`, e.`entry_date`, e.`start_time`, e.`end_time`, e.`break_minutes`, "
               "e.`quantity`, e.`title`, e.`approved_at` FROM `erp_project_entries` e JOIN `employees` m ON m.`id` = "
               "e.`employee_id` WHERE m.`betrieb_id` = ? AND e.`entry_type` = 'time' AND e.`entry_date` BETWEEN "
               "'2026-03-01' AND '2026-03-31' ORDER BY m.`name`, e.`entry_date`, e.`id`",
               {betrieb})
        .size();
  };
  // Being set is enough to choose this branch, and SECONDS then has no effect. With 0 the loop is
  // skipped and the warm-up's row count is printed.
  if (const char* n = std::getenv("KH_ANKER_RUNDEN")) {
    const long runden = std::atol(n);
    size_t zeilen = runde();
    // Discards the costs collected so far, including opening the database and the warm-up round.
    // Outside Valgrind these macros do nothing.
    CALLGRIND_ZERO_STATS;
    for (long i = 0; i < runden; ++i) zeilen = runde();
    // Must directly follow the loop so that the dump labelled "runden" holds the rounds alone,
    // without the printing below.
    CALLGRIND_DUMP_STATS_AT("runden");
    std::printf("%ld Runden, %zu Zeilen\n", runden, zeilen);
    return 0;
  }
  ankerMessen(sekunden, runde);
  return 0;
}
