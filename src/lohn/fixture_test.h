/*
 * Gives payroll tests a database, a repository on it, and one business and project whose ids the
 * helpers insert with. The test parameter picks the database: "mariadb" uses the server, any other
 * value a SQLite file copied from a template. SetUp must have run before the helpers are used,
 * because they need the connection and both ids.
 */
#pragma once
// A fresh database with one business and one project for the payroll
// tests, on SQLite or the MariaDB test server.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lohn/lohn.h"
#include "pruefung/vorlage.h"
#include "testutil/datenbank.h"

namespace kh::lohn {
namespace {

// Each SQLite test works on its own copy in its own directory.
class MonatDB : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "mariadb") {
      KH_REQUIRE_MARIADB(srv);
      db = pruefung::geleerteMariaDB(srv, "kh_lohnmonat",
                                     {"payroll_export_lines", "payroll_exports", "payroll_wage_types", "payroll_settings", "employee_absences", "time_clock_entries",
                                      "employees", "erp_project_entries", "erp_projects", "betriebe"},
                                     true);
    } else {
      dir_ = std::make_unique<testutil::TempDir>();
      const auto v = pruefung::vorlageMit("lohnmonat", [](const db::DB& d) {
        // Bare tables with nothing but an id, created in the template if they do not exist there.
        for (const char* t : {"cost_centers", "shipping_carriers", "shop_orders", "shop_connections"})
          d.exec(std::string("CREATE TABLE IF NOT EXISTS `") + t + "` (`id` INTEGER PRIMARY KEY)");
      });
      db::DB::backupSQLite(v.string(), dir_->file("lohn.db"));
      db = db::openSQLite(dir_->file("lohn.db"));
    }
    repo = std::make_unique<Repository>(db);
    betrieb = db.exec("INSERT INTO `betriebe` (`slug`, `name`, `holiday_state`) VALUES ('nord', 'Nord GmbH', 'NW')")
                  .lastInsertId;
    projekt = db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`) VALUES ('P1', 'Dach', ?)",
                      {betrieb})
                  .lastInsertId;
  }
  void TearDown() override {
    // The repository holds its own DB object and goes first. The SQLite file is closed here,
    // before the directory it lies in is destroyed with the fixture.
    repo.reset();
    if (GetParam() != "mariadb") db.close();
  }
  // Payroll data is stored only when a number is given; otherwise the employee keeps what Save()
  // sets.
  int64_t mitarbeiter(const std::string& name, double wochenstunden = 40, const std::string& nr = "") {
    personal::Repository p(db);
    personal::EmployeeInput in;
    in.Name = name;
    in.BetriebID = betrieb;
    in.WeeklyHours = wochenstunden;
    const int64_t id = p.Save(0, in);
    if (!nr.empty()) p.LohnSpeichern(id, nr, "", 15, 0, "");
    return id;
  }
  // An empty start or end is passed as an empty db::Value, not as empty text.
  void zeit(int64_t ma, const std::string& datum, const std::string& von, const std::string& bis, double h) {
    db.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `quantity`, "
            "`employee_id`, `start_time`, `end_time`) VALUES (?, 'time', ?, 'Arbeit', ?, ?, ?, ?)",
            {projekt, datum, h, ma, von.empty() ? db::Value() : db::Value(von), bis.empty() ? db::Value() : db::Value(bis)});
  }
  // Returns a reference into `m`, which must outlive it.
  const MitarbeiterMonat& von(const Monat& m, const std::string& name) {
    for (const auto& x : m.Mitarbeiter)
      if (x.Mitarbeiter.Name == name) return x;
    ADD_FAILURE() << name << " fehlt im Monat";
    return m.Mitarbeiter.front();
  }
  db::DB db;
  std::unique_ptr<Repository> repo;
  int64_t betrieb = 0, projekt = 0;

 private:
  std::unique_ptr<testutil::TempDir> dir_;
};

}  // namespace
}  // namespace kh::lohn
