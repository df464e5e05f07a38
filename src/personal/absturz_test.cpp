// A process that clocks in and out on a project, the clock-out making the
// project entry in its transaction, and approves weeks, killed with SIGKILL
// at random moments: afterwards no employee has two running stretches,
// every finished project stretch has its entry and every entry its stretch,
// and a week is approved wholly or not at all.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <random>

#include "personal/intern.h"
#include "personal/personal.h"
#include "pruefung/vorlage.h"
#include "testutil/datenbank.h"
#include "testutil/kind.h"
#include "testutil/testutil.h"

namespace kh::personal {
namespace {

using testutil::zahl;

constexpr int kRunden = 100;

// Clock-outs with their entry and week approvals, until killed.
void kindStempelt(const std::string& datei, int64_t ma, int64_t projekt, const std::string& marke) {
  db::DB db = db::openSQLite(datei);
  Repository repo(db);
  auto t = *lokalAus("2026-03-02 07:00:00");
  bool markiert = false;
  auto position = [&](db::Session& tx, const Stempelung& s) -> int64_t {
    if (!s.ProjectID) return 0;
    return tx
        .exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `quantity`, "
              "`employee_id`) VALUES (?, 'time', ?, 'Stempel', 0.5, ?)",
              {*s.ProjectID, s.StartedAt.substr(0, 10), ma})
        .lastInsertId;
  };
  // A stretch left running by the killed process before is closed first.
  if (auto l = repo.Laufend(ma)) t = *lokalAus(l->StartedAt) + std::chrono::minutes(30);
  if (repo.Laufend(ma)) repo.Gehen(ma, t, position);
  for (int i = 0; i < 400; ++i) {
    repo.Kommen(ma, projekt, "", 0, t);
    t += std::chrono::minutes(30);
    repo.Gehen(ma, t, position);
    // A clock stretch without a project for the approval of its week.
    repo.Kommen(ma, 0, "", 0, t);
    t += std::chrono::minutes(30);
    repo.Gehen(ma, t);
    repo.Freigeben(ma, t, i + 1, false);
    if (!markiert) {
      if (std::FILE* f = std::fopen(marke.c_str(), "w")) std::fclose(f);
      markiert = true;
    }
  }
}

TEST(StempelAbsturz, JedeStempelungGanzOderGarNicht) {
  testutil::TempDir dir;
  const std::string datei = dir.file("stempel.db");
  db::DB::backupSQLite(pruefung::installierteVorlage().string(), datei);
  db::DB db = db::openSQLite(datei);
  const int64_t ma = db.exec("INSERT INTO `employees` (`name`) VALUES ('Anna')").lastInsertId;
  const int64_t projekt =
      db.exec("INSERT INTO `erp_projects` (`project_number`, `name`) VALUES ('P1', 'Dach')").lastInsertId;
  testutil::Abschussreihe reihe(std::chrono::milliseconds(40), 3771, kRunden, kRunden / 2);
  while (reihe.weiter()) {
    const int runde = reihe.runde();
    const std::string marke = dir.file("marke-" + std::to_string(runde));
    reihe.abschiessen([&] { kindStempelt(datei, ma, projekt, marke); }, [&] { return std::filesystem::exists(marke); });
    EXPECT_LE(zahl(db, "SELECT COUNT(*) FROM `time_clock_entries` WHERE `ended_at` IS NULL"), 1) << "Runde " << runde;
    EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `time_clock_entries` WHERE `project_id` IS NOT NULL AND `ended_at` IS NOT "
                       "NULL AND `project_entry_id` IS NULL"),
              0)
        << "Runde " << runde;
    EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `erp_project_entries` e LEFT JOIN `time_clock_entries` t ON "
                       "t.`project_entry_id` = e.`id` WHERE t.`id` IS NULL"),
              0)
        << "Runde " << runde;
    // One approval stamps the week's entries and stretches with one user.
    EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM (SELECT `approved_by` FROM `erp_project_entries` WHERE `approved_by` IS NOT "
                       "NULL GROUP BY `approved_by`) e WHERE NOT EXISTS (SELECT 1 FROM `time_clock_entries` t WHERE "
                       "t.`approved_by` = e.`approved_by`)"),
              0)
        << "Runde " << runde;
  }
  EXPECT_GE(reihe.mitten(), kRunden / 2) << "in " << reihe.runde() << " Runden";
  EXPECT_EQ(db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
}

}  // namespace
}  // namespace kh::personal
