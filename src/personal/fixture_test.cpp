/*
 * Prepares a database and a Repository for each test of DialektTest, on SQLite or MariaDB, and
 * offers helpers that insert rows and return their ids. The suite runs once per engine, and
 * maria() selects the branch in set-up and tear-down.
 */
#include "personal/fixture_test.h"

#include "personal/intern.h"
#include "pruefung/vorlage.h"
#include "testutil/datenbank.h"

namespace kh::personal::testing {
namespace {

// Used only for MariaDB, where the database comes from a server; SQLite starts from a fresh copy
// of the template.
const char* const kTabellen[] = {"payroll_export_lines", "payroll_exports", "time_clock_entries", "employee_absences",
                                 "appointment_employees", "employees", "erp_project_entries", "erp_projects",
                                 "users", "betriebe"};

void platzhalter(const db::DB& db) {
  for (const char* t : {"cost_centers", "shipping_carriers", "shop_orders", "shop_connections"})
    db.exec(std::string("CREATE TABLE IF NOT EXISTS `") + t + "` (`id` INTEGER PRIMARY KEY)");
}

}  // namespace

void DialektTest::SetUp() {
  if (maria()) {
    KH_REQUIRE_MARIADB(srv);
    db = pruefung::geleerteMariaDB(srv, "kh_personal", {std::begin(kTabellen), std::end(kTabellen)}, true);
  } else {
    dir_ = std::make_unique<testutil::TempDir>();
    const auto vorlage = pruefung::vorlageMit("personal", platzhalter);
    db::DB::backupSQLite(vorlage.string(), dir_->file("personal.db"));
    db = db::openSQLite(dir_->file("personal.db"));
    // SQLite then no longer waits for the disk. A power failure could damage the file, which does
    // not matter for a throwaway copy.
    db.exec("PRAGMA synchronous = OFF");
  }
  repo = std::make_unique<Repository>(db);
}

void DialektTest::TearDown() {
  // The repository was built on db, so it goes before the connection is closed.
  repo.reset();
  if (!maria()) db.close();
}

std::string fehlerVon(const std::function<void()>& fn) { return testutil::fehlerText(fn); }

int64_t betrieb(const db::DB& db, const std::string& name, const std::string& land) {
  return db
      .exec("INSERT INTO `betriebe` (`slug`, `name`, `holiday_state`) VALUES (?, ?, ?)",
            {name, name, land.empty() ? db::Value() : db::Value(land)})
      .lastInsertId;
}

// Goes through Repository::Save, with id 0 for a new employee, while the other helpers insert
// their rows directly.
int64_t mitarbeiter(const Repository& repo, const std::string& name, int64_t betriebID, double wochenstunden) {
  EmployeeInput in;
  in.Name = name;
  in.BetriebID = betriebID;
  in.WeeklyHours = wochenstunden;
  in.WorkWeekdays = {1, 2, 3, 4, 5};
  return repo.Save(0, in);
}

int64_t projekt(const db::DB& db, const std::string& name, int64_t betriebID, const std::string& land) {
  // Counts on across all tests of the process, so project numbers (P1, P2, ...) do not repeat
  // within a run.
  static int n = 0;
  return db
      .exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`, `holiday_state`) VALUES (?, ?, ?, ?)",
            {"P" + std::to_string(++n), name, nzi(betriebID), nzs(land)})
      .lastInsertId;
}

int64_t zeit(const db::DB& db, int64_t projektID, int64_t employeeID, const std::string& datum,
             const std::string& beginn, const std::string& ende, double stunden, int pause) {
  // The hours are stored as passed, not worked out from start, end and break: for 08:00 to 16:30
  // with a 30 minute break the caller must pass 8.0.
  return db
      .exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `quantity`, "
            "`employee_id`, `start_time`, `end_time`, `break_minutes`) VALUES (?, 'time', ?, 'Arbeit', ?, ?, ?, ?, ?)",
            {projektID, datum, stunden, employeeID, nzs(beginn), nzs(ende), pause})
      .lastInsertId;
}

void abschluss(const db::DB& db, int64_t betriebID, const std::string& monat, const std::string& status) {
  // The hash is a filler of 64 zeros and is not computed from the empty content.
  db.exec("INSERT INTO `payroll_exports` (`betrieb_id`, `period`, `kind`, `format`, `file_name`, `file_content`, "
          "`file_hash`, `status`) VALUES (?, ?, 'final', 'csv', 'x.csv', '', ?, ?)",
          {betriebID, monat, std::string(64, '0'), status});
}

// The result is dereferenced unchecked, so the text must be a valid time such as "2026-03-02
// 07:00:00".
uhr::Zeitpunkt lokal(const std::string& text) { return *lokalAus(text); }

}  // namespace kh::personal::testing

namespace kh::personal::testing {
INSTANTIATE_TEST_SUITE_P(Engines, DialektTest, ::testing::Values("sqlite", "mariadb"));
}
