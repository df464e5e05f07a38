// A process that closes a payroll month of 200 employees, hands a change
// over as a correction and revokes the close, again and again, killed with
// SIGKILL at random moments: afterwards every archived file has all its
// lines and its hash matches its content, and a month has at most one
// active close.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <random>

#include "common/strings.h"
#include "lohn/lohn.h"
#include "pruefung/vorlage.h"
#include "testutil/datenbank.h"
#include "testutil/kind.h"
#include "testutil/testutil.h"

namespace kh::lohn {
namespace {


// Each round starts one child and kills it; half of the rounds is also the minimum demanded of
// mitten() at the end.
constexpr int kRunden = 100;
constexpr int kMitarbeiter = 200;

// Body of the child process. It does not have to finish: the next round starts on whatever state
// the kill left behind, so the loop copes with a month that is already closed.
void kindSchliesst(const std::string& datei, int64_t betrieb, int64_t projekt, int64_t erster,
                   const std::string& marke) {
  db::DB db = db::openSQLite(datei);
  Repository repo(db);
  // Far enough ahead of the clock that March 2026 has ended and can be closed.
  const auto spaeter = uhr::jetzt() + std::chrono::hours(24 * 400);
  // Written once the database is open, so the parent can tell from the file that the work is about
  // to start.
  if (std::FILE* f = std::fopen(marke.c_str(), "w")) std::fclose(f);
  for (int i = 0; i < 50; ++i) {
    Monat m = repo.Berechnen(betrieb, "2026-03", spaeter);
    // A killed predecessor may have left an active close, which is then reused. After a new close
    // the month is computed again, because the value from before the close has no Abschluss, and
    // the steps below need it.
    if (!m.Abschluss) m = (repo.Abschliessen(m, 0), repo.Berechnen(betrieb, "2026-03", spaeter));
    // Half an hour more for one employee makes a difference to the close; without one, Korrektur
    // would refuse. The employee is found by adding to the first ID, which relies on IDs without
    // gaps.
    db.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `quantity`, "
            "`employee_id`, `approved_at`) VALUES (?, 'time', '2026-03-03', 'Nachtrag', 0.5, ?, '2026-04-01 08:00:00')",
            {projekt, erster + i % kMitarbeiter});
    m = repo.Berechnen(betrieb, "2026-03", spaeter);
    repo.Korrektur(m, 0);
    // Reopens the month, so that the next pass closes it again with all lines.
    repo.Aufheben(m.Abschluss->ID, "Lohnbüro lehnt ab", 0);
  }
}

TEST(LohnAbsturz, JedeUebergabeGanzOderGarNicht) {
  testutil::TempDir dir;
  const std::string datei = dir.file("lohn.db");
  db::DB::backupSQLite(pruefung::installierteVorlage().string(), datei);
  db::DB db = db::openSQLite(datei);
  const int64_t betrieb =
      db.exec("INSERT INTO `betriebe` (`slug`, `name`, `is_active`) VALUES ('lohn', 'Lohn GmbH', 1)").lastInsertId;
  db.exec("UPDATE `betriebe` SET `is_active` = 0 WHERE `id` <> ?", {betrieb});
  lohn::Einstellungen e;
  e.BetriebID = betrieb;
  e.Format = "csv";
  Repository(db).EinstellungenSpeichern(e);
  const int64_t projekt =
      db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`) VALUES ('P1', 'Dach', ?)", {betrieb})
          .lastInsertId;
  int64_t erster = 0;
  for (int i = 1; i <= kMitarbeiter; ++i) {
    const int64_t id = db.exec("INSERT INTO `employees` (`betrieb_id`, `name`, `weekly_hours`, `payroll_number`) "
                               "VALUES (?, ?, 0, ?)",
                               {betrieb, "Person " + std::to_string(i), std::to_string(i)})
                           .lastInsertId;
    if (!erster) erster = id;
    // Approved hours for each of the 200 employees make the close write many lines in one
    // transaction, which gives a kill time to hit it.
    db.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `quantity`, "
            "`employee_id`, `approved_at`) VALUES (?, 'time', '2026-03-02', 'Arbeit', 4, ?, '2026-04-01 08:00:00')",
            {projekt, id});
  }
  testutil::Abschussreihe reihe(std::chrono::milliseconds(600), 7811, kRunden, kRunden / 2);
  while (reihe.weiter()) {
    const int runde = reihe.runde();
    // One marker per round, as a file left from an earlier round would report the new child as
    // ready too soon.
    const std::string marke = dir.file("marke-" + std::to_string(runde));
    reihe.abschiessen([&] { kindSchliesst(datei, betrieb, projekt, erster, marke); }, [&] { return std::filesystem::exists(marke); });
    EXPECT_LE(testutil::zahl(db, "SELECT COUNT(*) FROM `payroll_exports` WHERE `kind` = 'final' AND `status` = 'active'"), 1)
        << "Runde " << runde;
    // The header and its lines are written in one transaction, so a kill between two line inserts
    // must leave neither of them.
    EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `payroll_exports` p WHERE `line_count` <> (SELECT COUNT(*) FROM "
                       "`payroll_export_lines` l WHERE l.`export_id` = p.`id`)"),
              0)
        << "Runde " << runde;
    // A revocation of a close takes its corrections along.
    EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `payroll_exports` WHERE `kind` = 'correction' AND `status` = 'active' "
                       "AND NOT EXISTS (SELECT 1 FROM `payroll_exports` f WHERE f.`kind` = 'final' AND f.`status` = "
                       "'active')"),
              0)
        << "Runde " << runde;
  }
  EXPECT_GE(reihe.mitten(), kRunden / 2) << "in " << reihe.runde() << " Runden";
  int64_t dateien = 0;
  for (const auto& r : db.query("SELECT `format`, `file_content`, `file_hash` FROM `payroll_exports`")) {
    // The hash is formed from format and content together, as it was when the file was stored.
    EXPECT_EQ(sha256Hex(Bytes(r.get<std::string>(0), r.get<std::string>(1))), r.get<std::string>(2));
    ++dateien;
  }
  // Without this, an empty table would pass the hash loop unnoticed.
  EXPECT_GT(dateien, 0);
  EXPECT_EQ(db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
}

}  // namespace
}  // namespace kh::lohn
