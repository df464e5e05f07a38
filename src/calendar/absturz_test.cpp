// A process that saves done project appointments with three employees and
// a journey, killed with SIGKILL at random moments: afterwards every
// appointment has its three assignments, its main entry, its travel entry
// and its two employee entries, and no entry belongs to an appointment that
// was not saved.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <random>

#include "calendar/calendar.h"
#include "pruefung/pruefung.h"
#include "testutil/kind.h"
#include "testutil/testutil.h"

using namespace kh;

// The child: saves appointments one after the other; skipped in an
// ordinary run.
TEST(TerminAbsturz, KindProzess) {
  const char* datei = std::getenv("KH_TERMIN_KIND_DB");
  if (!datei) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  db::DB db = db::openSQLite(datei);
  const calendar::Repository repo(db);
  try {
    for (int i = 0; i < 400; ++i) {
      calendar::AppointmentInput in;
      in.Title = "Montage " + std::to_string(i);
      in.Date = "2026-03-09";
      in.TimeFrom = "08:00";
      in.TimeTo = "10:30";
      in.ProjectID = 1;
      in.Status = "done";
      in.HasTravel = true;
      in.Location = "Baustelle " + std::to_string(i);
      repo.Speichern(0, in, std::vector<int64_t>{3, 1, 2}, std::vector<int64_t>{}, 1);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Kind: %s\n", e.what());
    std::_Exit(3);
  }
  std::_Exit(0);
}

TEST(TerminAbsturz, SigkillWaehrendDesSpeicherns) {
  testutil::TempDir dir;
  const std::string datei = dir.file("t.db");
  {
    db::DB db = db::OpenSQLiteScratch(datei);
    pruefung::Install(db);
    if (!db.tableExists("employees"))
      db.exec("CREATE TABLE `employees` (`id` INTEGER PRIMARY KEY AUTOINCREMENT, `betrieb_id` INT NULL, `name` "
              "VARCHAR(150) NOT NULL, `cost_rate` DECIMAL(10,2) NOT NULL DEFAULT 0, `color` VARCHAR(7) NULL, "
              "`is_active` INTEGER NOT NULL DEFAULT 1)");
    db.exec("INSERT INTO `employees` (`id`, `name`, `cost_rate`) VALUES (1, 'A', 30), (2, 'B', 28), (3, 'C', 25)");
    db.exec("INSERT INTO `erp_projects` (`id`, `project_number`, `name`, `travel_cost`) VALUES (1, 'P1', 'Dach', 25)");
    db.exec("INSERT INTO `erp_project_rates` (`id`, `project_id`, `name`, `hourly_rate`) VALUES (1, 1, 'Meister', 60)");
    db.exec("UPDATE `erp_projects` SET `default_rate_id` = 1 WHERE `id` = 1");
    db.close();
  }
  db::DB db = db::openSQLite(datei);
  auto stand = [&] { return db.queryRow("SELECT COUNT(*) FROM `erp_appointments`").get<int64_t>(0); };
  std::mt19937 rng(3801);
  for (int runde = 0; runde < 50; ++runde) {
    const int64_t vorher = stand();
    const int status = testutil::kindAbschiessen("TerminAbsturz.KindProzess", {"KH_TERMIN_KIND_DB=" + datei},
                                                 [&] { return stand() != vorher; },
                                                 std::chrono::microseconds(30000), rng, std::chrono::milliseconds(2));
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "Runde " << runde;
  }
  EXPECT_EQ(db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
  const int64_t termine = stand();
  EXPECT_GT(termine, 0);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `appointment_employees`").get<int64_t>(0), 3 * termine);
  // one entry per assigned employee, each linked to its appointment
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `erp_project_entries` WHERE `appointment_id` IS NOT NULL AND "
                        "`is_travel` = 0")
                .get<int64_t>(0),
            3 * termine);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `erp_project_entries` WHERE `is_travel` = 1").get<int64_t>(0), termine);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `erp_project_entries` WHERE `parent_entry_id` IS NOT NULL AND "
                        "`is_travel` = 0")
                .get<int64_t>(0),
            2 * termine);
  // no entry of an appointment that is not there, no child without its main entry
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `erp_project_entries` e WHERE e.`appointment_id` IS NOT NULL AND NOT "
                        "EXISTS (SELECT 1 FROM `erp_appointments` a WHERE a.`id` = e.`appointment_id`)")
                .get<int64_t>(0),
            0);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `erp_project_entries` e WHERE e.`parent_entry_id` IS NOT NULL AND NOT "
                        "EXISTS (SELECT 1 FROM `erp_project_entries` h WHERE h.`id` = e.`parent_entry_id`)")
                .get<int64_t>(0),
            0);
}
