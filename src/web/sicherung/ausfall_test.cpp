// A local backup that fails in its middle (the disk under the database
// full, the connection to the database server cut, once the database is in
// the archive): once there is space or the server again, without a
// restart, the history says how the run ended and the next backup starts
// at once instead of waiting for the lease of the broken one.
#include <gtest/gtest.h>

#include <functional>

#include "backup/profil.h"
#include "cronjobs/cronjobs.h"
#include "settings/settings.h"
#include "web/ausfall_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::Ausfall;
using testbasis::Ausfallschalter;
using testbasis::Browser;

struct SicherungsWelt : testbasis::Umgebung {
  Browser b{*this};
  explicit SicherungsWelt(const std::optional<testutil::MariaDBServer>& server) {
    if (server) aufMariaDB(*server, "kh_sicherungausfall");
    benutzer("sicherer", R"({"backup":true,"betriebe":true})");
    EXPECT_EQ(b.anmelden("sicherer").status, 303);
  }
};

class SicherungAusfall : public ::testing::TestWithParam<Ausfall> {};

TEST_P(SicherungAusfall, VerlaufSagtEsUndDieNaechsteLaeuft) {
  KH_AUSFALL(schalter, ziel);
  SicherungsWelt u(ziel);
  schalter.fuer(u.db, {"backup_log", "job_leases", "audit_log"});

  schalter.bei("sicherung_datenbank_im_archiv");
  Antwort erst = u.b.postForm("/backup/create-archive", "backup_type=full");
  haltepunktAusloesen("", nullptr);
  ASSERT_TRUE(schalter.aktiv()) << erst.status << " " << erst.location();
  schalter.aus();

  // The history holds the run, with its archive or with the failure.
  Antwort seite = u.b.get("/backup");
  ASSERT_EQ(seite.status, 200) << seite.body.substr(0, 1000);
  EXPECT_TRUE(enthaelt(seite.body, "(1 Eintrag)")) << seite.body;
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `backup_log`"), 1);

  Antwort zweit = u.b.postForm("/backup/create-archive", "backup_type=full");
  ASSERT_EQ(zweit.status, 303);
  EXPECT_TRUE(enthaelt(zweit.ziel(), "success=Backup+erstellt%3A+backup_full_")) << zweit.ziel();
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `backup_log` WHERE `status` = 'success'"),
            enthaelt(erst.ziel(), "success=") ? 2 : 1);
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `job_leases`"), 0);
}

// The database lost or full once the set is whole and logged: the backup
// is the success it is (not "nichts wurde gespeichert"), the history holds
// it once the database takes it, the retention waits for the next run.
TEST_P(SicherungAusfall, GanzerSatzIstErfolg) {
  KH_AUSFALL(schalter, ziel);
  SicherungsWelt u(ziel);
  schalter.fuer(u.db, {"backup_log", "job_leases", "audit_log", "settings"});
  schalter.bei("sicherung_archiv_protokolliert");
  Antwort a = u.b.postForm("/backup/create-archive", "backup_type=full");
  haltepunktAusloesen("", nullptr);
  ASSERT_TRUE(schalter.aktiv());
  schalter.aus();
  ASSERT_EQ(a.status, 303) << a.body.substr(0, 1000);
  EXPECT_TRUE(enthaelt(a.ziel(), "success=Backup+erstellt%3A+backup_full_")) << a.ziel();
  Antwort seite = u.b.get("/backup");
  ASSERT_EQ(seite.status, 200) << seite.body.substr(0, 1000);
  EXPECT_TRUE(enthaelt(seite.body, "(1 Eintrag)")) << seite.body;
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `backup_log` WHERE `status` = 'success'"), 1);
}

// The disk under the database full at the start of a backup (its lease
// and its history cannot be written), by the backup page, the cron address
// of the local backup and of a profile, and the cron sub-command. A backup
// only reads the database and writes to its target: on MariaDB each door
// makes its backup all the same (the lock of its name keeps a second run
// out), and its history row is written once the database takes writes.
// On SQLite this layer refuses every write of SQLite's files, the copy of
// the database too: each door fails, and stands in the history as failed
// with the reason. (A real full disk under the SQLite file alone is
// web/belege/volle_platte_test.cpp.)
TEST_P(SicherungAusfall, NurDieDatenbankVollAmStart) {
  // Without the database server no door reaches the run (its session, its
  // token and its profile are read there first).
  if (GetParam().art != testbasis::Ausfallart::PlatteVoll) GTEST_SKIP() << "nur bei voller Platte";
  KH_AUSFALL(schalter, ziel);
  SicherungsWelt u(ziel);
  const std::string token(48, 'b');
  settings::Set(u.db, "backup_cron_token", token);
  backup::ProfileInput in;
  in.Enabled = true;
  in.Name = "Lokal";
  in.Type = "lokal";
  in.Content = "database";
  backup::SaveProfile(u.db, testbasis::kSchluessel, 1, in);
  schalter.fuer(u.db, {"backup_log", "job_leases", "audit_log"});
  const bool gesichert = GetParam().mariadb;
  struct Tuer {
    const char* was;
    // whether the door said that the backup was made
    std::function<bool()> sichern;
    const char* ziel;
  };
  const std::vector<Tuer> tueren{
      {"Jetzt sichern",
       [&] {
         Antwort a = u.b.postForm("/backup/create-archive", "backup_type=database");
         return a.status == 303 && enthaelt(a.ziel(), "success=");
       },
       "local"},
      {"/cron/backup", [&] { return u.b.get("/cron/backup?token=" + token).status == 200; }, "local"},
      {"/cron/backup_profile", [&] { return u.b.get("/cron/backup_profile?profile=1&token=" + token).status == 200; },
       "profile1:lokal"},
      {"cron backup_profile",
       [&] {
         return cronjobs::Dispatch(u.db, u.db.dialect(), u.srv->BackupDir, "", testbasis::kSchluessel,
                                   u.srv->UploadsDir, "backup_profile", 1)
             .OK;
       },
       "profile1:lokal"},
  };
  for (const auto& t : tueren) {
    SCOPED_TRACE(t.was);
    schalter.an();
    const bool ok = t.sichern();
    schalter.aus();
    EXPECT_EQ(ok, gesichert);
  }
  Antwort seite = u.b.get("/backup");
  ASSERT_EQ(seite.status, 200) << seite.body.substr(0, 1000);
  EXPECT_TRUE(enthaelt(seite.body, "(4 Einträge)")) << seite.body;
  const std::string stand = gesichert ? "success" : "failed";
  for (const auto& t : tueren)
    EXPECT_GE(testutil::zahl(u.db, "SELECT COUNT(*) FROM `backup_log` WHERE `status` = ? AND `destination` = ? AND " +
                                       std::string(gesichert ? "1 = 1" : "`error_message` IS NOT NULL"),
                             {stand, std::string(t.ziel)}),
              1)
        << t.was;
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `backup_log` WHERE `status` = ?", {stand}), 4);
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `job_leases`"), 0);
  // and the next run goes
  EXPECT_EQ(u.b.get("/cron/backup_profile?profile=1&token=" + token).status, 200);
}

INSTANTIATE_TEST_SUITE_P(Ausfaelle, SicherungAusfall, ::testing::ValuesIn(testbasis::ausfaelle()),
                         testbasis::ausfallName);

}  // namespace
}  // namespace kh::web
