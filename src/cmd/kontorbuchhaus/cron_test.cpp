// The "cron" sub-command, run as the task planner would run it.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "backup/profil.h"
#include "belegexport/automatik.h"
#include "belegexport/belege_testbasis.h"
#include "belegexport/smtp_testbasis.h"
#include "cmd/kontorbuchhaus/testlauf.h"
#include "mail/mail.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::testlauf;

namespace {

const std::string kVerwendung =
    "Verwendung: kontorbuchhaus cron <aktion> [-config pfad.toml] [-profile 1..5]\n"
    "Aktionen: pop3_fetch, pop3_auto, backup, backup_local, backup_profile, betrieb_tasks, shop_sync, "
    "subscription_refresh, subscription_auto, beleg_uebergabe, rental_auto\n";

}  // namespace

TEST(Cron, WrongCallsPrintTheUsageAndEndWithTwo) {
  testutil::TempDir dir;
  const std::vector<std::vector<std::string>> faelle{
      {"cron"},
      {"cron", "foo"},
      {"cron", "Backup"},
      {"cron", "backup", "extra"},
      {"cron", "-config", "x.toml", "backup"},
      {"x", "cron", "backup"},
      {"cron", "", "-config", "x.toml"},
  };
  for (const auto& args : faelle) {
    auto r = lauf(args, dir.path());
    std::string fall;
    for (const auto& a : args) fall += "[" + a + "]";
    EXPECT_EQ(r.code, 2) << fall;
    EXPECT_EQ(r.err, kVerwendung) << fall;
    EXPECT_EQ(r.out, "") << fall;
  }
}

TEST(Cron, TheFlagParserHandlesWrongFlagsAndHelp) {
  testutil::TempDir dir;
  auto r = lauf({"cron", "backup", "-gibtsnicht"}, dir.path());
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("unbekannte Option: -gibtsnicht"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Backup-Profil 1..5 (nur für die Aktion backup_profile)"), std::string::npos) << r.err;
  r = lauf({"cron", "backup", "-profile", "zwei"}, dir.path());
  EXPECT_EQ(r.code, 2);
  r = lauf({"cron", "backup", "-h"}, dir.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err.find("Aufruf: kontorbuchhaus cron <aktion> [Optionen]\n"), 0u) << r.err;
  EXPECT_NE(r.err.find("Pfad zur Konfigurationsdatei (Vorgabe \"config.toml\")"), std::string::npos) << r.err;
  // The program's own flags do not apply here.
  r = lauf({"cron", "backup", "-check"}, dir.path());
  EXPECT_EQ(r.code, 2);
}

TEST(Cron, ConfigurationAndDatabaseFailuresEndWithOne) {
  testutil::TempDir dir;
  auto r = lauf({"cron", "backup", "-config", "fehlt.toml"}, dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("[FEHLER] Konfigurationsdatei \"fehlt.toml\" nicht gefunden."), std::string::npos) << r.err;
  Installation ohneDB("", false);
  r = lauf({"cron", "backup", "-config", "c.toml"}, ohneDB.dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("[FEHLER] Datenbank: SQLite-Datenbank \"k.db\" fehlt;"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(Cron, InvalidProfileIsReportedOnStandardOutput) {
  Installation inst;
  auto r = lauf({"cron", "backup_profile", "-profile", "7", "-config", "c.toml"}, inst.dir.path());
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(std::regex_match(r.out, std::regex("=== Backup-Profil 7 ===\nDatum: [0-9: -]{19}\n\n"
                                                 "ERROR: Ungültiges Profil \\(erlaubt: 1-5\\)\n")))
      << r.out;
}

// A backup the command cannot start (the database takes no writes, as on a
// full disk) ends with the command; each door of the command (the local
// backup under both its names, a profile) stands in the history all the
// same, once, as soon as the database takes writes again: written by the
// next process that opens the database.
TEST(Cron, AbgewiesenesBackupStehtImVerlauf) {
  Installation inst;
  {
    db::DB db = db::OpenSQLiteScratch((inst.dir.path() / "k.db").string());
    backup::ProfileInput in;
    in.Enabled = true;
    in.Name = "Lokal";
    in.Type = "lokal";
    in.Content = "database";
    in.LokalOrdner = "profil";
    backup::SaveProfile(db, std::string(64, 'a'), 1, in);
    db.close();
  }
  const auto sperren = [&](bool an) {
    db::DB db = db::OpenSQLiteScratch((inst.dir.path() / "k.db").string());
    for (const char* t : {"backup_log", "job_leases", "audit_log"})
      for (const char* art : {"INSERT", "UPDATE", "DELETE"}) {
        const std::string name = std::string("test_voll_") + t + "_" + art;
        if (an)
          db.exec("CREATE TRIGGER `" + name + "` BEFORE " + art + " ON `" + t +
                  "` BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
        else
          db.exec("DROP TRIGGER IF EXISTS `" + name + "`");
      }
    db.close();
  };
  const std::vector<std::pair<std::vector<std::string>, std::string>> tueren{
      {{"cron", "backup", "-config", "c.toml"}, "local"},
      {{"cron", "backup_local", "-config", "c.toml"}, "local"},
      {{"cron", "backup_profile", "-profile", "1", "-config", "c.toml"}, "profile1:lokal"},
  };
  sperren(true);
  for (const auto& [args, ziel] : tueren) {
    auto r = lauf(args, inst.dir.path());
    EXPECT_EQ(r.code, 1) << args[1] << r.out << r.err;
  }
  sperren(false);
  // the next command writes what waits, then runs itself; the one after it
  // finds nothing waiting
  auto r = lauf({"cron", "backup_profile", "-profile", "1", "-config", "c.toml"}, inst.dir.path());
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  r = lauf({"cron", "backup_profile", "-profile", "1", "-config", "c.toml"}, inst.dir.path());
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  db::DB db = db::OpenSQLiteScratch((inst.dir.path() / "k.db").string());
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `backup_log` WHERE `status` = 'failed' AND `destination` = "
                               "'local' AND `error_message` IS NOT NULL"),
            2);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `backup_log` WHERE `status` = 'failed' AND `destination` = "
                               "'profile1:lokal' AND `error_message` IS NOT NULL"),
            1);
  EXPECT_GE(testutil::zahl(db, "SELECT COUNT(*) FROM `backup_log` WHERE `status` = 'success'"), 1);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `backup_log` WHERE `status` = 'failed'"), 3);
}

// The hook jobs are installed by the running server only; the cron command
// points to it. Flags before "cron" count as well.
TEST(Cron, HookJobsPointToTheRunningService) {
  Installation inst;
  for (const char* job : {"subscription_auto", "rental_auto"}) {
    auto r = lauf({"-config", "c.toml", "cron", job}, inst.dir.path());
    EXPECT_EQ(r.code, 1) << job << r.err;
    EXPECT_TRUE(
        r.out.ends_with("===\nNicht verfügbar: Der Programmdienst läuft nicht in diesem Prozess. Bitte über den "
                        "laufenden Dienst anstoßen (eingebauter Zeitplaner oder Cron-URL).\n"))
        << r.out;
  }
}

// The receipt transfer makes missing invoice files through the running
// server's document output: the command points there instead.
TEST(Cron, BelegUebergabeNurImLaufendenDienst) {
  Installation inst;
  auto r = lauf({"cron", "beleg_uebergabe", "-config", "c.toml"}, inst.dir.path());
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.out,
            "=== Belegübergabe an den Steuerberater ===\nNicht verfügbar: Der Programmdienst läuft nicht in diesem "
            "Prozess. Bitte über den laufenden Dienst anstoßen (eingebauter Zeitplaner oder Cron-URL).\n");
}

// A page run and the scheduler of one server process, the scheduler of a
// second process on the same installation and the cron command meet on the
// receipts of one profile: each receipt reaches the mail server once and is
// logged once, and the command sends nothing.
TEST(Cron, BelegUebergabeGleichzeitigMitSeiteUndPlaner) {
  belegexport::testbasis::Smtp smtpTest;
  const auto& smtp = smtpTest.server;
  belegexport::testbasis::Belege t;
  const std::string key(64, 'a');
  mail::Einrichten(key);
  smtpTest.konto(t.db, mail::test::kKennwort);

  belegexport::Profil p = t.profil("email");
  p.Automatik = true;
  p.Tag = 1;
  p.Uhrzeit = "00:00";
  belegexport::ProfilSpeichern(t.db, key, p, std::nullopt, false);
  const auto jetzt = std::chrono::system_clock::now();
  belegexport::Auswahl a = belegexport::AutoAuswahl(jetzt, p);
  const int kBelege = 80;
  for (int i = 1; i <= kBelege; ++i) t.rechnung("RE-" + std::to_string(i), a.Bis + "-02");

  testutil::TempDir inst;
  testutil::writeFile(inst.path() / "c.toml", "[app]\nencryption_key = \"" + key +
                                                  "\"\nopen_browser = false\n[db.sqlite]\npath = \"" +
                                                  t.f->dir.file("b.db") + "\"\n[paths]\nuploads = \"" +
                                                  t.uploads.path().string() + "\"\n");
  auto umgebung = [&](const db::DB& d) {
    return belegexport::Umgebung{d, key, t.uploads.path().string(), nullptr, nullptr, belegexport::MailPerKonto(d)};
  };
  // The second process is forked before this one starts threads.
  pid_t zweiter = ::fork();
  if (zweiter == 0) {
    try {
      db::DB d = db::openSQLite(t.f->dir.file("b.db"));
      belegexport::BelegUebergabeAutomatik(umgebung(d), jetzt);
    } catch (const std::exception&) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int o = -1, e = -1;
  pid_t cron = starte({"cron", "beleg_uebergabe", "-config", "c.toml"}, inst.path(), o, e);
  std::thread planer([&] {
    db::DB d = db::openSQLite(t.f->dir.file("b.db"));  // as the server opens it
    belegexport::BelegUebergabeAutomatik(umgebung(d), jetzt);
  });
  std::thread seite([&] {
    db::DB d = db::openSQLite(t.f->dir.file("b.db"));  // as the server opens it
    try {
      belegexport::ProfilLauf(umgebung(d), belegexport::ProfilLaden(d, p.ID), belegexport::Ermitteln(d, a));
    } catch (const belegexport::LaufFehler& f) {
      EXPECT_EQ(std::string(f.what()), "für dieses Profil läuft bereits eine Belegübergabe");
    }
  });
  planer.join();
  seite.join();
  std::string aus = drain(o), fehler = drain(e);
  close(o);
  close(e);
  int st = 0;
  waitpid(cron, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << aus << fehler;
  EXPECT_NE(aus.find("Nicht verfügbar: Der Programmdienst läuft nicht in diesem Prozess."), std::string::npos) << aus;
  waitpid(zweiter, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  // Whatever a refused run left, a later page run sends it.
  belegexport::Bericht b =
      belegexport::ProfilLauf(umgebung(t.db), belegexport::ProfilLaden(t.db, p.ID), belegexport::Ermitteln(t.db, a));
  EXPECT_EQ(b.Belege + b.Uebersprungen, kBelege) << b.Text();

  ASSERT_EQ(smtp.anzahl(), kBelege) << aus << fehler;
  // The subjects of all received messages, read by Python's mail parser.
  std::string betreffe = mail::test::ausgabe(
      "/usr/bin/python3 -c 'import sys, os, email\n"
      "for f in sorted(os.listdir(sys.argv[1])):\n"
      "  if f.endswith(\".eml\"): print(email.message_from_binary_file(open(os.path.join(sys.argv[1], f), "
      "\"rb\"))[\"Subject\"])\n' '" +
      smtp.ordner().string() + "'");
  std::set<std::string> einmal;
  std::istringstream zeilen(betreffe);
  for (std::string z; std::getline(zeilen, z);) EXPECT_TRUE(einmal.insert(z).second) << "doppelt: " << z;
  EXPECT_EQ(einmal.size(), size_t(kBelege)) << betreffe;
  auto r = t.db.query("SELECT COUNT(*), COUNT(DISTINCT `document_id`) FROM `tax_advisor_transfer_log`");
  EXPECT_EQ(r[0].get<int64_t>(0), kBelege);
  EXPECT_EQ(r[0].get<int64_t>(1), kBelege);
}
