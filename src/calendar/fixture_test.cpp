/*
 * Prepares the database that each calendar test runs on and offers small inserts to fill it. SetUp
 * picks the backend by the test parameter, makes sure an employees table exists and then builds
 * the repository on the same handle. The insert helpers write straight to the tables, past the
 * repository, and return the new row's id for the next helper to take. TearDown lets go of the
 * repository first, then of the database.
 */
#include "calendar/fixture_test.h"

#include "pruefung/vorlage.h"
#include "testutil/datenbank.h"

namespace kh::calendar::testing {
namespace {

const char* const kTabellen[] = {"appointment_employees", "appointment_vehicles", "erp_appointments",
                                 "erp_project_entries",   "erp_project_rates",    "documents",
                                 "erp_projects",          "customer_travel_costs", "customer_addresses",
                                 "customers",             "betrieb_vehicles",     "betriebe"};

// The personnel tables arrive with their own package; the calendar reads
// only these columns of them.
void mitarbeiterTabelle(const db::DB& db) {
  // An existing table stays as it is, columns included.
  if (db.tableExists("employees")) return;
  // Both definitions must keep the same column names, or a test would pass on one backend only.
  if (db.isMariaDB())
    db.exec("CREATE TABLE `employees` (`id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY, `betrieb_id` INT UNSIGNED NULL, "
            "`name` VARCHAR(150) NOT NULL, `cost_rate` DECIMAL(10,2) NOT NULL DEFAULT 0, `color` VARCHAR(7) NULL, "
            "`is_active` TINYINT(1) NOT NULL DEFAULT 1) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
  else
    db.exec("CREATE TABLE `employees` (`id` INTEGER PRIMARY KEY AUTOINCREMENT, `betrieb_id` INT NULL, "
            "`name` VARCHAR(150) NOT NULL, `cost_rate` DECIMAL(10,2) NOT NULL DEFAULT 0, `color` VARCHAR(7) NULL, "
            "`is_active` INTEGER NOT NULL DEFAULT 1)");
}

// Adds four tables with nothing but an id, and only to the SQLite template; a table that is
// already there is left alone.
void platzhalter(const db::DB& db) {
  for (const char* t : {"cost_centers", "shipping_carriers", "shop_orders", "shop_connections"})
    db.exec(std::string("CREATE TABLE IF NOT EXISTS `") + t + "` (`id` INTEGER PRIMARY KEY)");
}

}  // namespace

void KalenderTest::SetUp() {
  if (maria()) {
    KH_REQUIRE_MARIADB(srv);
    db = pruefung::geleerteMariaDB(srv, "kh_kalender", {std::begin(kTabellen), std::end(kTabellen)}, true);
    mitarbeiterTabelle(db);
    // employees is not in kTabellen, so its rows would otherwise survive into the next test on the
    // shared database.
    db.exec("TRUNCATE TABLE `employees`");
  } else {
    dir_ = std::make_unique<testutil::TempDir>();
    // Both steps go into the template, so the copy has these tables from the start.
    const auto vorlage = pruefung::vorlageMit("kalender", [](const db::DB& v) {
      platzhalter(v);
      mitarbeiterTabelle(v);
    });
    db::DB::backupSQLite(vorlage.string(), dir_->file("kalender.db"));
    db = db::openSQLite(dir_->file("kalender.db"));
    // The file serves one test only, so waiting for the disk would gain nothing.
    db.exec("PRAGMA synchronous = OFF");
  }
  repo = std::make_unique<Repository>(db);
}

void KalenderTest::TearDown() {
  // The repository holds a handle of its own, so it goes before the database is closed.
  repo.reset();
  if (!maria()) db.close();
}

int64_t KalenderTest::projekt(const std::string& nr, double stundensatz, const std::string& modus, int64_t kunde) {
  const int64_t p = db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `billing_mode`, `customer_id`, "
                            "`default_tax_rate`) VALUES (?, ?, ?, ?, 19)",
                            {nr, "Projekt " + nr, modus, kunde > 0 ? db::Value(kunde) : db::Value()})
                        .lastInsertId;
  if (stundensatz > 0) {
    // Project and rate refer to each other, hence insert, insert, update. With 60 the project ends
    // up with one rate of 60 as its default; with 0 it gets no rate at all.
    const int64_t r = db.exec("INSERT INTO `erp_project_rates` (`project_id`, `name`, `hourly_rate`) VALUES (?, "
                              "'Geselle', ?)",
                              {p, stundensatz})
                          .lastInsertId;
    db.exec("UPDATE `erp_projects` SET `default_rate_id` = ? WHERE `id` = ?", {r, p});
  }
  return p;
}

int64_t KalenderTest::mitarbeiter(const std::string& name, double kostensatz) {
  return db.exec("INSERT INTO `employees` (`name`, `cost_rate`) VALUES (?, ?)", {name, kostensatz}).lastInsertId;
}

int64_t KalenderTest::kunde(const std::string& name) {
  // Runs on across the tests of the process, so numbers do not repeat, but a test cannot count on
  // a certain one.
  static int n = 0;
  return db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES (?, ?)",
                 {"KK" + std::to_string(++n), name})
      .lastInsertId;
}

AppointmentInput KalenderTest::termin(const std::string& datum, const std::string& von, const std::string& bis,
                                      int64_t projekt, const std::string& status) const {
  AppointmentInput in;
  in.Title = "Montage";
  in.Date = datum;
  in.TimeFrom = von;
  in.TimeTo = bis;
  in.ProjectID = projekt;
  in.Status = status;
  return in;
}

int64_t KalenderTest::zahl(const std::string& sql, const db::Params& p) const {
  // Takes the first column of the first row, as a COUNT(*) delivers it.
  return db.queryRow(sql, p).get<int64_t>(0);
}

}  // namespace kh::calendar::testing
