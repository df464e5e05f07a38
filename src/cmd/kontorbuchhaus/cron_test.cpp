// The "cron" sub-command, run as the task planner would run it.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "backup/profil.h"
#include "finance/pop3_accounts.h"
#include "shop/connection.h"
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
  EXPECT_NE(r.err.find("[FEHLER] Datenbank: SQLite-Datenbank \"k.db\" fehlt (gesucht: "), std::string::npos) << r.err;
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

// A run the command cannot start or end (the database takes no writes, as
// on a full disk) ends with the command; each door of the command with a
// history (the local backup under both its names, a profile, the mailbox
// fetch of every account and of the due ones, the shop sync alone and
// within the business tasks) stands in its history all the same, once, as
// soon as the database takes writes again: written by the next process that
// opens the database, never before. A backup needs no write of the database
// to be made: it is made, and its row follows.
TEST(Cron, AbgewiesenerLaufStehtImVerlauf) {
  Installation inst;
  const std::string schluessel(64, 'a');
  const auto oeffnen = [&] { return db::OpenSQLiteScratch((inst.dir.path() / "k.db").string()); };
  int64_t postfach = 0, shop = 0;
  {
    // the hosts are never asked: the runs end before they would be
    db::DB db = oeffnen();
    backup::ProfileInput in;
    in.Enabled = true;
    in.Name = "Lokal";
    in.Type = "lokal";
    in.Content = "database";
    in.LokalOrdner = "profil";
    backup::SaveProfile(db, schluessel, 1, in);
    const int64_t betrieb = db.exec("INSERT INTO `betriebe` (`slug`, `name`) VALUES ('laden', 'Laden')").lastInsertId;
    finance::Pop3AccountInput p;
    p.BetriebID = betrieb;
    p.Name = "Eingang";
    p.Host = "pop.example.org";
    p.Port = 995;
    p.Encryption = "ssl";
    p.Username = "rechnungen";
    p.IsActive = true;
    p.Password = "geheim-123";
    p.FetchIntervalMinutes = 15;
    postfach = finance::SavePop3Account(db, schluessel, 0, p);
    shop::ConnectionInput c;
    c.BetriebID = betrieb;
    c.Name = "Laden";
    c.Platform = "woocommerce";
    c.BaseURL = "https://laden.example.org";
    c.StockOwner = "kh";
    c.SyncOrders = true;
    c.SyncMode = "auto";
    c.SyncIntervalMinutes = 60;
    c.IsActive = true;
    shop = shop::Repository(db, schluessel).Save(0, c);
    db.close();
  }
  const std::vector<std::string> gesperrt{"backup_log", "job_leases", "audit_log", "pop3_accounts", "shop_connections"};
  const auto sperren = [&](bool an) {
    db::DB db = oeffnen();
    for (const auto& t : gesperrt)
      for (const char* art : {"INSERT", "UPDATE", "DELETE"}) {
        const std::string name = "test_voll_" + t + "_" + art;
        if (an)
          db.exec("CREATE TRIGGER `" + name + "` BEFORE " + art + " ON `" + t +
                  "` BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
        else
          db.exec("DROP TRIGGER IF EXISTS `" + name + "`");
      }
    db.close();
  };
  // what the history of the door says: a backup by its rows at its target
  // (made: it needs no write of the database, and its row follows), a
  // mailbox and a shop by their last run
  const auto backupZeilen = [&](const std::string& ziel) {
    return [&, ziel](const db::DB& db) {
      return std::to_string(testutil::zahl(db, "SELECT COUNT(*) FROM `backup_log` WHERE `status` = 'success' AND "
                                               "`destination` = '" + ziel + "'"));
    };
  };
  const auto postfachStand = [&](const db::DB& db) {
    return db.queryRow("SELECT COALESCE(`last_status`, '') || ' ' || COALESCE(`last_message`, '') FROM "
                       "`pop3_accounts` WHERE `id` = ?",
                       {postfach})
        .get<std::string>(0);
  };
  const auto shopStand = [&](const db::DB& db) {
    return db.queryRow("SELECT COALESCE(`last_sync_status`, '') || ' ' || COALESCE(`last_sync_message`, '') FROM "
                       "`shop_connections` WHERE `id` = ?",
                       {shop})
        .get<std::string>(0);
  };
  struct Tuer {
    std::vector<std::string> args;
    std::function<std::string(const db::DB&)> verlauf;
    // the history afterwards, given the one before
    std::function<std::string(const std::string&)> erwartet;
    int code = 1;  // the command's exit code
  };
  const auto einMehr = [](const std::string& vorher) { return std::to_string(std::stoll(vorher) + 1); };
  const auto postfachAbgewiesen = [](const std::string&) {
    return std::string("error Abruf konnte nicht beginnen: ");
  };
  const auto shopAbgewiesen = [](const std::string&) { return std::string("error Cron: "); };
  const std::vector<Tuer> tueren{
      {{"cron", "backup", "-config", "c.toml"}, backupZeilen("local"), einMehr, 0},
      {{"cron", "backup_local", "-config", "c.toml"}, backupZeilen("local"), einMehr, 0},
      {{"cron", "backup_profile", "-profile", "1", "-config", "c.toml"}, backupZeilen("profile1:lokal"), einMehr, 0},
      {{"cron", "pop3_fetch", "-config", "c.toml"}, postfachStand, postfachAbgewiesen},
      {{"cron", "pop3_auto", "-config", "c.toml"}, postfachStand, postfachAbgewiesen},
      {{"cron", "shop_sync", "-config", "c.toml"}, shopStand, shopAbgewiesen},
      {{"cron", "betrieb_tasks", "-config", "c.toml"}, shopStand, shopAbgewiesen},
  };
  for (const auto& t : tueren) {
    const std::string tuer = t.args[1];
    std::string vorher;
    {
      // each door from a history of an earlier run that went well, long ago
      db::DB db = oeffnen();
      db.exec("UPDATE `pop3_accounts` SET `last_status` = 'ok', `last_message` = 'früher', `last_run_at` = "
              "'2020-01-01 00:00:00'");
      db.exec("UPDATE `shop_connections` SET `last_sync_status` = 'ok', `last_sync_message` = 'früher', "
              "`last_sync_at` = '2020-01-01 00:00:00'");
      vorher = t.verlauf(db);
      db.close();
    }
    sperren(true);
    auto r = lauf(t.args, inst.dir.path());
    EXPECT_EQ(r.code, t.code) << tuer << r.out << r.err;
    sperren(false);
    {
      db::DB db = oeffnen();
      EXPECT_EQ(t.verlauf(db), vorher) << tuer << ": vor dem nächsten Prozess";
      db.close();
    }
    // the next command writes what waits; the one after it finds nothing
    for (int i = 0; i < 2; ++i) {
      r = lauf({"cron", "subscription_refresh", "-config", "c.toml"}, inst.dir.path());
      EXPECT_EQ(r.code, 0) << tuer << r.out << r.err;
      db::DB db = oeffnen();
      const std::string nachher = t.verlauf(db);
      EXPECT_EQ(nachher.rfind(t.erwartet(vorher), 0), 0u) << tuer << ": " << nachher;
      db.close();
    }
  }
  // the runs that went well once the database takes writes again
  auto r = lauf({"cron", "backup_profile", "-profile", "1", "-config", "c.toml"}, inst.dir.path());
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  db::DB db = oeffnen();
  // (the profile keeps its newest backup; the local ones both)
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `backup_log` WHERE `status` = 'success' AND `destination` = "
                               "'local'"),
            2);
  EXPECT_GE(testutil::zahl(db, "SELECT COUNT(*) FROM `backup_log` WHERE `status` = 'success' AND `destination` = "
                               "'profile1:lokal'"),
            1);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `backup_log` WHERE `status` = 'failed'"), 0);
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
    } catch (const LaeuftBereits& f) {
      // (named where it runs; ended a moment ago, it has no row left to name)
      EXPECT_TRUE(std::string(f.what()).starts_with("für dieses Profil läuft bereits eine Belegübergabe auf diesem "
                                                    "Rechner (Prozess ") ||
                  std::string(f.what()) == "für dieses Profil läuft bereits eine Belegübergabe anderswo (ohne Eintrag)")
          << f.what();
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
