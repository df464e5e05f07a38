// Runs the real executable as a user would and checks its output and exit
// codes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>

#include "common/error.h"
#include "common/strings.h"
#include "db/db.h"
#include "geheim/geheim.h"
#include "pruefung/pruefung.h"
#include "cmd/kontorbuchhaus/testlauf.h"
#include "testutil/datenbank.h"
#include "testutil/kleineplatte.h"
#include "testutil/kleinmaria.h"
#include "testutil/testutil.h"
#include "testutil/vollplatte.h"

using namespace kh;
using namespace kh::testlauf;
namespace fs = std::filesystem;

TEST(Programm, NewEncryptionKeyNeedsNothingElse) {
  testutil::TempDir dir;
  auto r = lauf({"-new-encryption-key", "-config", "fehlt.toml"}, dir.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(std::regex_match(r.out, std::regex("[0-9a-f]{64}\n"))) << r.out;
  EXPECT_NE(lauf({"--new-encryption-key"}, dir.path()).out, r.out);
}

TEST(Programm, CommandLineErrorsAndHelp) {
  testutil::TempDir dir;
  auto r = lauf({"-gibtsnicht"}, dir.path());
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("unbekannte Option: -gibtsnicht"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Pfad zur Konfigurationsdatei"), std::string::npos);
  EXPECT_EQ(lauf({"-config"}, dir.path()).err.find("die Option -config braucht einen Wert\n"), 0u);
  EXPECT_EQ(lauf({"-check=vielleicht"}, dir.path()).err.find("ungültiger Wert \"vielleicht\" für -check"), 0u);
  r = lauf({"-h"}, dir.path());
  EXPECT_EQ(r.code, 0);
  // The help speaks the pages' language: German words, "Passwort" as the
  // pages write it.
  EXPECT_EQ(r.err.find("Aufruf: kontorbuchhaus [Optionen]\n"), 0u) << r.err;
  EXPECT_NE(r.err.find("-config Text\n    \tPfad zur Konfigurationsdatei (Vorgabe \"config.toml\")"), std::string::npos)
      << r.err;
  for (const char* englisch : {"Usage", "default", "string", "Kennwort", "flag"})
    EXPECT_EQ(r.err.find(englisch), std::string::npos) << englisch << "\n" << r.err;
  // The service layer is systemd's: the help names no other.
  EXPECT_NE(r.err.find("systemd-Dienst „kontorbuchhaus“ einrichten"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Windows"), std::string::npos) << r.err;
  // It says from where relative paths of the configuration count, and what
  // becomes of one that only the working folder holds.
  EXPECT_NE(r.err.find("zählen vom Ordner der Konfigurationsdatei, nicht vom Arbeitsverzeichnis"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("bittet, sie absolut einzutragen"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Kommen zwei Datenbanken in Frage oder liegen die Daten halb hier, halb dort, bricht jeder "
                       "Befehl ab und nennt beide Orte"),
            std::string::npos)
      << r.err;
  r = lauf({"-service-install=true"}, dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("[FEHLER] Die Dienstbefehle (-service-install/-remove/-start/-stop) nehmen keinen Wert an"),
            std::string::npos);
}

TEST(Programm, BrokenConfigurationEndsAndChangesNothing) {
  struct Fall {
    std::string toml, meldung;
  } faelle[] = {
      {"", "[FEHLER] Konfigurationsdatei \"c.toml\" nicht gefunden."},
      {"[db\n", "[FEHLER] Konfigurationsdatei \"c.toml\" konnte nicht gelesen werden: "},
      {"[app]\nbind = 5\n", "[FEHLER] Konfigurationsdatei \"c.toml\" konnte nicht gelesen werden: "},
      {"[db]\ndriver = \"postgres\"\n", "[FEHLER] db.driver muss \"sqlite\" oder \"mariadb\" sein, nicht \"postgres\""},
      {"[app]\nbind = \"127.0.0.1:9000\"\n[tls]\nbind = \"127.0.0.1:9000\"\n", "[FEHLER] tls.bind und app.bind dürfen"},
      {"[app]\nbind = \"127.0.0.1:65535\"\n", "[FEHLER] tls.bind konnte nicht aus app.bind abgeleitet werden"},
      {"[db.sqlite]\npath = \"fehlt.db\"\n", "[FEHLER] Datenbank: SQLite-Datenbank \"fehlt.db\" fehlt (gesucht: "},
      {"[db.sqlite]\npath = \".\"\n", "[FEHLER] Datenbank: SQLite-Pfad \".\" ist ein Verzeichnis"},
  };
  for (const auto& f : faelle) {
    testutil::TempDir dir;
    if (!f.toml.empty()) testutil::writeFile(dir.path() / "c.toml", f.toml);
    auto r = lauf({"-config", "c.toml"}, dir.path());
    EXPECT_EQ(r.code, 1) << f.toml;
    EXPECT_NE(r.err.find(f.meldung), std::string::npos) << f.toml << "\n" << r.err;
    size_t n = 0;
    for (auto& e : fs::directory_iterator(dir.path())) n += e.path().filename() != "c.toml";
    EXPECT_EQ(n, 0u) << "angelegt bei: " << f.toml;
  }
}

TEST(Programm, MaintenanceModesOnAFreshDatabase) {
  Installation inst;
  auto r = lauf({"-config", "c.toml", "-check"}, inst.dir.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "OK: Konfiguration c.toml, Datenbank sqlite (1 Benutzer)\n");
  // -migrate-status wins over -migrate and changes nothing.
  r = lauf({"-config", "c.toml", "-migrate-status", "-migrate"}, inst.dir.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("Keine offenen Schema-Aktualisierungen.\n")) << r.out;
  r = lauf({"-config", "c.toml", "-migrate"}, inst.dir.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Datenbank ist aktuell - keine Schema-Aktualisierung nötig.\nSchema geprüft - die Datenbank ist vollständig.\n");
  r = lauf({"-config", "c.toml", "-schema-pruefen"}, inst.dir.path());
  EXPECT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_EQ(r.out, "Schemaprüfung: keine Abweichungen - die Struktur entspricht einer Neuinstallation.\n");
}

// The check compares the asset register with the asset accounts: an asset
// recorded on its account without the acquisition in the ledger is named.
TEST(Programm, CheckComparesTheAssetRegister) {
  Installation inst;
  int64_t konto = 0;
  {
    db::DB db = db::openSQLite((inst.dir.path() / "k.db").string());
    konto = db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES "
                    "('0420', 'Büroeinrichtung', 'asset', 'fixed_equipment')")
                .lastInsertId;
    const int64_t betrieb = db.exec("INSERT INTO `betriebe` (`slug`, `name`) VALUES ('a', 'A')").lastInsertId;
    db.exec("INSERT INTO `assets` (`inventory_number`, `name`, `acquisition_date`, `acquisition_cost`, "
            "`current_book_value`, `betrieb_id`, `account_id`) VALUES ('INV-1', 'Regal', '2026-01-10', 800, 800, ?, ?)",
            {betrieb, konto});
    db.close();
  }
  auto r = lauf({"-config", "c.toml", "-check"}, inst.dir.path());
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.out.find("1 Abweichung(en) des Anlagenverzeichnisses von den Anlagenkonten:\n  Anlagenkonto 0420 "
                       "Büroeinrichtung (ID " + std::to_string(konto) +
                       "): Anlagenverzeichnis 800,00 € (1 Anlage(n)), Saldo laut Buchungen 0,00 €\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Prüfung nicht bestanden"), std::string::npos) << r.out;
}

// The check compares the return's input tax and DATEV's incoming batch with
// the journal month by month: a transfer out of the input-VAT account that
// is no tax of a document is named with its month and booking.
TEST(Programm, CheckComparesTheInputTaxWithTheJournal) {
  Installation inst;
  {
    db::DB db = db::openSQLite((inst.dir.path() / "k.db").string());
    const int64_t vst = db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, "
                                "`report_key`) VALUES ('1576', 'Abziehbare Vorsteuer 19 %', 'asset', 'input_vat')")
                            .lastInsertId;
    const int64_t bank = db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, "
                                 "`report_key`) VALUES ('1200', 'Bank', 'asset', 'bank')")
                             .lastInsertId;
    const int64_t betrieb = db.exec("INSERT INTO `betriebe` (`slug`, `name`) VALUES ('a', 'A')").lastInsertId;
    const int64_t jahr = db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('2026', "
                                 "'2026-01-01', '2026-12-31')")
                             .lastInsertId;
    db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
            "`credit_account_id`, `amount`, `fiscal_year_id`, `source_type`, `betrieb_id`) VALUES ('B-7', "
            "'2026-04-30', 'Umbuchung', ?, ?, 25, ?, 'manual', ?)",
            {bank, vst, jahr, betrieb});
    db.close();
  }
  // The accounts written by hand get their rates from the update first.
  auto r = lauf({"-config", "c.toml", "-migrate"}, inst.dir.path());
  EXPECT_EQ(r.code, 0) << r.err;
  r = lauf({"-config", "c.toml", "-check"}, inst.dir.path());
  EXPECT_EQ(r.code, 1) << r.err << r.out;
  EXPECT_NE(r.out.find("1 Abweichung(en) der Umsatzsteuer-Voranmeldung vom Journal:\n  Betrieb 1, 2026-04: KZ "
                       "66/61/67 (Vorsteuer) in der Voranmeldung 0,00 €, im Journal -25,00 € (Buchung B-7: "
                       "Voranmeldung 0,00 €, Journal -25,00 €)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Prüfung nicht bestanden"), std::string::npos) << r.out;
}

// A kept count that went astray (a business's total of open invoices by
// due date, the supplier invoices still to pay) fails -check with its
// remedy, and -migrate sets the kept counts anew from the documents.
TEST(Programm, CheckFindsKeptCountsAstrayAndMigrateSetsThem) {
  Installation inst;
  {
    db::DB db = db::openSQLite((inst.dir.path() / "k.db").string());
    db.exec("INSERT INTO `open_due_sums` (`betrieb_id`, `slot`, `invoices`) VALUES (7, 0, 3)");
    db.exec("INSERT INTO `incoming_open_totals` (`betrieb_id`, `slot`, `invoices`, `open_cents`) VALUES (7, 0, 1, 500)");
    db.close();
  }
  auto r = lauf({"-config", "c.toml", "-check"}, inst.dir.path());
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.out.find("2 Abweichung(en) der gehaltenen Belegzahlen"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Abhilfe: kontorbuchhaus -config <datei> -migrate setzt sie aus den Belegen neu."),
            std::string::npos)
      << r.out;
  r = lauf({"-config", "c.toml", "-migrate"}, inst.dir.path());
  EXPECT_EQ(r.code, 0) << r.err;
  r = lauf({"-config", "c.toml", "-check"}, inst.dir.path());
  EXPECT_EQ(r.code, 0) << r.out << r.err;
}

TEST(Programm, SchemaCheckListsDeviationsAndExtraTables) {
  Installation inst;
  {
    db::DB db = db::openSQLite((inst.dir.path() / "k.db").string());
    db.exec("CREATE TABLE `notizen` (`id` INTEGER)");
    db.exec("ALTER TABLE `settings` DROP COLUMN `category`");
    db.close();
  }
  auto r = lauf({"-config", "c.toml", "-schema-pruefen"}, inst.dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("Hinweis: Tabelle notizen kennt eine Neuinstallation nicht (bleibt unberührt).\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("Schemaprüfung: 1 Abweichung(en) gegenüber einer Neuinstallation:\n  column   settings.category"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Abhilfe: kontorbuchhaus -migrate;"), std::string::npos);
}

TEST(Programm, CheckFailsOnIncompleteSchemaWithoutUpdating) {
  Installation inst("", false);
  testutil::writeFile(inst.dir.path() / "k.db", "");
  auto r = lauf({"-config", "c.toml", "-check"}, inst.dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("[FEHLER] Datenbankschema: inkompatible oder nicht initialisierte Datenbank: erforderliche "
                       "Tabelle \"users\" fehlt"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("(offene Aktualisierungen zeigt: kontorbuchhaus -config <datei> -migrate-status)"),
            std::string::npos);
}

// A check before the first start of a new program: the database lacks the
// structure of an update still to come (the kept posting of the supplier
// invoices, the open invoices' sums per business), which the checks of the
// kept figures read. It says so in one line, names the update and changes
// nothing, never a missing table; once updated, it checks them.
TEST(Programm, CheckVorDerAktualisierungNenntSie) {
  struct Fall {
    std::string update;
    std::vector<std::string> sql;
  };
  const std::vector<Fall> faelle = {
      {"2027-01-13_eingang_offen_seit",
       {"DROP INDEX `idx_in_offen_seit`", "ALTER TABLE `incoming_invoices` DROP COLUMN `payable_booking_id`",
        "ALTER TABLE `incoming_invoices` DROP COLUMN `payable_date`"}},
      {"2027-01-20_offene_summen_je_betrieb",
       {"DROP TRIGGER `kh_belegzahlen_summe_ins`", "DROP TRIGGER `kh_belegzahlen_summe_upd`",
        "DROP TRIGGER `kh_belegzahlen_summe_del`", "DROP TABLE `open_due_sums`"}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.update);
    Installation inst;
    {
      db::DB db = db::openSQLite((inst.dir.path() / "k.db").string());
      for (const auto& sql : f.sql) db.exec(sql);
      db.exec("DELETE FROM `schema_migrations` WHERE `version` = ?", {f.update});
      db.close();
    }
    auto r = lauf({"-config", "c.toml", "-check"}, inst.dir.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Offene Beträge, Anlagenverzeichnis, gehaltene Belegzahlen, Summen der Bankkonten, Teile der "
                     "Belegnummern und der Texte der Eingangsrechnungen und Vorsteuer gegen das Journal nicht geprüft: 1 Schema-Aktualisierung(en) stehen aus (" + f.update +
                         "); der nächste Programmstart spielt sie ein (oder kontorbuchhaus -config <datei> -migrate), "
                         "danach prüft -check auch diese.\nOK: Konfiguration c.toml, Datenbank sqlite (1 Benutzer)\n");
    EXPECT_EQ(r.err.find("[FEHLER]"), std::string::npos) << r.err;
    ASSERT_EQ(lauf({"-config", "c.toml", "-migrate"}, inst.dir.path()).code, 0);
    r = lauf({"-config", "c.toml", "-check"}, inst.dir.path());
    EXPECT_EQ(r.out, "OK: Konfiguration c.toml, Datenbank sqlite (1 Benutzer)\n") << r.err;
  }
}

TEST(Programm, CronArgumentsAreSplitAsDocumented) {
  testutil::TempDir dir;
  const std::string verwendung = "Verwendung: kontorbuchhaus cron <aktion> [-config pfad.toml] [-profile 1..5]\n";
  // "backup" behind "cron" is the job; x is left over for the cron flags.
  auto r = lauf({"x", "cron", "backup"}, dir.path());
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err.starts_with(verwendung)) << r.err;
  // Without the stray argument the same job gets as far as the configuration.
  r = lauf({"cron", "backup"}, dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("[FEHLER] Konfigurationsdatei \"config.toml\" nicht gefunden."), std::string::npos) << r.err;
  // A job name behind a flag is no job name.
  r = lauf({"cron", "-config", "a.toml", "backup"}, dir.path());
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err.starts_with(verwendung)) << r.err;
}

TEST(Programm, MaintenanceModesOnMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_cmd", testutil::kUtf8mb4Unicode);
  const std::string& name = scratch.name();
  pruefung::Install(scratch.db);
  scratch.db.close();
  testutil::TempDir dir;
  testutil::writeFile(dir.path() / "c.toml", "[db]\ndriver = \"mariadb\"\n[db.mariadb]\nhost = \"" + srv.host +
                                                 "\"\nport = " + std::to_string(srv.port) + "\nname = \"" + name +
                                                 "\"\nuser = \"" + srv.user + "\"\npassword = \"" + srv.password +
                                                 "\"\n");
  auto r = lauf({"-config", "c.toml", "-check"}, dir.path());
  EXPECT_EQ(r.out, "OK: Konfiguration c.toml, Datenbank mariadb (1 Benutzer)\n") << r.err;
  r = lauf({"-config", "c.toml", "-migrate-status"}, dir.path());
  EXPECT_TRUE(r.out.ends_with("Keine offenen Schema-Aktualisierungen.\n")) << r.out << r.err;
  r = lauf({"-config", "c.toml", "-schema-pruefen"}, dir.path());
  EXPECT_EQ(r.code, 0) << r.out << r.err;
}

// A kept part of a document's number that disagrees with it (MariaDB keeps
// them for the search by part of a number) fails -check, named by number,
// and -migrate sets the parts right.
TEST(Programm, CheckNamesNumberPartsAstrayAndMigrateSetsThemOnMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_cmd", testutil::kUtf8mb4Unicode);
  pruefung::Install(scratch.db);
  const int64_t betrieb = scratch.db.exec("INSERT INTO `betriebe` (`slug`, `name`) VALUES ('a', 'A')").lastInsertId;
  const int64_t beleg = scratch.db
                            .exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                                  "`status`, `document_date`) VALUES (?, 'offer', 'AN-2026-0042', 'draft', '2026-03-10')",
                                  {betrieb})
                            .lastInsertId;
  scratch.db.exec("DELETE FROM `document_number_parts` WHERE `document_id` = ? AND `pos` = 4", {beleg});
  scratch.db.close();
  testutil::TempDir dir;
  testutil::writeFile(dir.path() / "c.toml", "[db]\ndriver = \"mariadb\"\n[db.mariadb]\nhost = \"" + srv.host +
                                                 "\"\nport = " + std::to_string(srv.port) + "\nname = \"" +
                                                 scratch.name() + "\"\nuser = \"" + srv.user + "\"\npassword = \"" +
                                                 srv.password + "\"\n");
  auto r = lauf({"-config", "c.toml", "-check"}, dir.path());
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.out.find("1 Beleg(e), deren gehaltene Nummernteile (für die Suche nach einem Teil der Nummer) nicht zur "
                       "Nummer passen:\n  AN-2026-0042 (" + std::to_string(beleg) + ")\nAbhilfe: kontorbuchhaus -config "
                       "<datei> -migrate setzt sie aus den Belegnummern neu.\n"),
            std::string::npos)
      << r.out;
  r = lauf({"-config", "c.toml", "-migrate"}, dir.path());
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  r = lauf({"-config", "c.toml", "-check"}, dir.path());
  EXPECT_EQ(r.code, 0) << r.out << r.err;
}

TEST(Programm, InstallChartFrame) {
  Installation inst;
  auto r = lauf({"-config", "c.toml", "-install-chart-frame", "SKR04"}, inst.dir.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Kontenrahmen SKR04 eingespielt (146 Konten).\n");
  r = lauf({"-config", "c.toml", "-install-chart-frame", "skr03"}, inst.dir.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Datenbank enthält bereits 146 Konten - Kontenrahmen wird nicht erneut eingespielt.\n");
  r = lauf({"-config", "c.toml", "-install-chart-frame", "skr03 "}, inst.dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("[FEHLER] unbekannter Kontenrahmen \"skr03 \" (skr03 oder skr04)"), std::string::npos);
  db::DB db = db::openSQLite((inst.dir.path() / "k.db").string());
  EXPECT_EQ(db.queryRow("SELECT `value` FROM `settings` WHERE `key` = 'chart_frame'").get<std::string>(0), "skr04");
}

TEST(Programm, ServesAndStopsOnTermination) {
  int unused = -1;
  int port = freiePort(unused, false);
  Installation inst("[paths]\nuploads = \"up\"\n");
  portEintragen(inst.dir.path() / "c.toml", port);
  int o, e;
  pid_t pid = starte({"-config", "c.toml"}, inst.dir.path(), o, e);
  ASSERT_TRUE(lauscht(pid, port)) << drain(e);
  EXPECT_TRUE(fs::is_directory(inst.dir.path() / "up"));
  kill(pid, SIGTERM);
  int st = 0;
  waitpid(pid, &st, 0);
  std::string err = drain(e);
  close(o);
  close(e);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_NE(err.find("KontorBuchhaus läuft auf http://127.0.0.1:" + std::to_string(port) + " (Treiber: sqlite)"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Beende Server..."), std::string::npos);
}

// Ctrl+C while a request's body is still arriving: the body is received
// and the request answered before the program ends (the stop's limit of five
// seconds is the web server's; its end is tested there).
TEST(Programm, InterruptFinishesARequestWhoseBodyIsArriving) {
  int unused = -1;
  const int port = freiePort(unused, false);
  Installation inst("[paths]\nuploads = \"up\"\n");
  portEintragen(inst.dir.path() / "c.toml", port);
  int o, e;
  pid_t pid = starte({"-config", "c.toml"}, inst.dir.path(), o, e);
  ASSERT_TRUE(lauscht(pid, port)) << drain(e);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // 30 KB in pieces of 1 KB each 100 ms (three seconds); the head asks for
  // "100 Continue", so that the interrupt comes once the server reads it.
  const std::string body = "username=admin&password=" + std::string(30 * 1024 - 24, 'x');
  const std::string kopf = "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  ASSERT_EQ(send(fd, kopf.data(), kopf.size(), MSG_NOSIGNAL), ssize_t(kopf.size()));
  std::string antwort;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (antwort.find("\r\n\r\n") == std::string::npos && poll(&p, 1, 10000) == 1) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    antwort.append(buf, size_t(n));
  }
  ASSERT_EQ(antwort, "HTTP/1.1 100 Continue\r\n\r\n");
  kill(pid, SIGINT);
  antwort.clear();
  for (size_t off = 0; off < body.size(); off += 1024) {
    const size_t n = std::min<size_t>(1024, body.size() - off);
    if (send(fd, body.data() + off, n, MSG_NOSIGNAL) != ssize_t(n)) break;
    p.revents = 0;
    if (off + n < body.size() && poll(&p, 1, 100) == 1) break;  // answered early
  }
  while (poll(&p, 1, 10000) == 1) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    antwort.append(buf, size_t(n));
  }
  close(fd);
  int st = 0;
  waitpid(pid, &st, 0);
  const std::string err = drain(e);
  close(o);
  close(e);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << err;
  // the sign-in page's own answer (the form came without its token)
  EXPECT_EQ(antwort.rfind("HTTP/1.1 ", 0), 0u) << antwort;
  EXPECT_EQ(antwort.find("HTTP/1.1 503"), std::string::npos) << antwort;
  EXPECT_NE(antwort.find("Connection: close\r\n"), std::string::npos) << antwort;
  EXPECT_NE(err.find("Beende Server..."), std::string::npos) << err;
}

// A GET over plain HTTP: the status line and head of the answer.
std::string kopfVon(int port, const std::string& pfad) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return "";
  }
  const std::string anfrage = "GET " + pfad + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  send(fd, anfrage.data(), anfrage.size(), MSG_NOSIGNAL);
  std::string antwort;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (antwort.find("\r\n\r\n") == std::string::npos && poll(&p, 1, 10000) == 1) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    antwort.append(buf, size_t(n));
  }
  close(fd);
  return antwort.substr(0, antwort.find("\r\n\r\n"));
}


// The MariaDB server's disk full (every write of every table refused with
// its answer to a full disk): the program starts as on a full SQLite disk,
// says it runs only once it listens, and its pages that only read answer.
TEST(Programm, StartetAufVollerMariaDBPlatte) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_cmd_voll", testutil::kUtf8mb4Unicode);
  pruefung::Install(scratch.db);
  std::vector<std::string> tabellen;
  for (const auto& r : scratch.db.query("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                                        "DATABASE() AND TABLE_TYPE = 'BASE TABLE'"))
    tabellen.push_back(r.get<std::string>(0));
  // the marks of the kept data last: each trigger made raises them, so
  // that the statement making one of theirs reports the refusal it made
  std::erase(tabellen, std::string("datenstand"));
  testutil::vollplatte::mariadbSetzen(scratch.db, tabellen, true, "t_voll_", {"INSERT", "UPDATE", "DELETE"});
  for (const char* art : {"INSERT", "UPDATE", "DELETE"}) {
    try {
      testutil::vollplatte::mariadbSetzen(scratch.db, {"datenstand"}, true, "t_voll_", {art});
    } catch (const std::exception& e) {
      EXPECT_TRUE(speicherVoll(std::current_exception())) << e.what();
    }
  }
  const auto freigeben = [&] {
    // the refusal of the marks' change first: dropping it raises them
    testutil::vollplatte::mariadbSetzen(scratch.db, {"datenstand"}, false, "t_voll_", {"UPDATE", "INSERT", "DELETE"});
    testutil::vollplatte::mariadbSetzen(scratch.db, tabellen, false, "t_voll_", {"INSERT", "UPDATE", "DELETE"});
  };
  int unused = -1;
  const int port = freiePort(unused, false);
  testutil::TempDir dir;
  testutil::writeFile(dir.path() / "c.toml",
                      "[app]\nencryption_key = \"" + std::string(64, 'a') +
                          "\"\nopen_browser = false\nbind = \"127.0.0.1:" + std::to_string(port) +
                          "\"\n[tls]\nbind = \"127.0.0.1:1\"\n[db]\ndriver = \"mariadb\"\n[db.mariadb]\nhost = \"" +
                          srv.host + "\"\nport = " + std::to_string(srv.port) + "\nname = \"" + scratch.name() +
                          "\"\nuser = \"" + srv.user + "\"\npassword = \"" + srv.password + "\"\n");
  int o, e;
  pid_t pid = starte({"-config", "c.toml"}, dir.path(), o, e);
  const bool laeuft = lauscht(pid, port);
  const std::string seite = laeuft ? kopfVon(port, "/login") : "";
  const Ergebnis ende = beenden(pid, o, e);
  const std::string& err = ende.err;
  freigeben();
  ASSERT_TRUE(laeuft) << err;
  EXPECT_EQ(seite.rfind("HTTP/1.1 200", 0), 0u) << seite;
  EXPECT_EQ(ende.code, 0) << err;
  EXPECT_NE(err.find("läuft auf http://127.0.0.1:" + std::to_string(port) + " (Treiber: mariadb)"), std::string::npos)
      << err;
  EXPECT_EQ(err.find("[FEHLER] Datenbankschema"), std::string::npos) << err;
}

// A real full disk of the MariaDB server: a second private server whose
// data lie on a small file system of their own, filled with ballast once the
// schema is installed, so that the server answers each write as it does on a
// full disk (1114 "table is full" for rows, error 3 with errcode 28 for the
// DDL log, even for the queries of the schema check that need a temporary
// table). The program starts, says it runs only once it listens, and its
// pages that only read answer.
TEST(Programm, StartetAufEchtVollerMariaDBPlatte) {
  testutil::TempDir dir;
  testutil::KleineMariaDB klein(dir.path() / "srv", int64_t(400) << 20);
  KH_KLEINE_MARIADB(klein);
  testutil::KleinePlatte& platte = klein.platte();
  const testutil::MariaDBServer& srv = klein.server();
  const int mport = srv.port;
  testutil::MariaScratch scratch(srv, "kh_cmd_echtvoll", testutil::kUtf8mb4Unicode);
  pruefung::Install(scratch.db);
  scratch.db.close();
  int unused = -1;
  const int port = freiePort(unused, false);
  testutil::writeFile(dir.path() / "c.toml",
                      "[app]\nencryption_key = \"" + std::string(64, 'a') +
                          "\"\nopen_browser = false\nbind = \"127.0.0.1:" + std::to_string(port) +
                          "\"\n[tls]\nbind = \"127.0.0.1:1\"\n[db]\ndriver = \"mariadb\"\n[db.mariadb]\nhost = "
                          "\"127.0.0.1\"\nport = " +
                          std::to_string(mport) + "\nname = \"" + scratch.name() + "\"\nuser = \"kh\"\npassword = \"kh\"\n");
  struct Lauf {
    bool laeuft = false;
    int status = 0;
    std::string err, seite;
  };
  const auto starten = [&] {
    Lauf l;
    int o, e;
    pid_t pid = starte({"-config", "c.toml"}, dir.path(), o, e);
    l.laeuft = lauscht(pid, port);
    if (l.laeuft) l.seite = kopfVon(port, "/login");
    kill(pid, SIGTERM);
    waitpid(pid, &l.status, 0);
    l.err = drain(e);
    close(o);
    close(e);
    return l;
  };
  // a start on the disk with room
  const Lauf erst = starten();
  ASSERT_TRUE(erst.laeuft) << erst.err;
  platte.fuellenBis(0);
  const Lauf voll = starten();
  platte.ballastWeg();
  ASSERT_TRUE(voll.laeuft) << voll.err;
  EXPECT_TRUE(WIFEXITED(voll.status) && WEXITSTATUS(voll.status) == 0) << voll.err;
  EXPECT_EQ(voll.seite.rfind("HTTP/1.1 200", 0), 0u) << voll.seite;
  EXPECT_NE(voll.err.find("läuft auf http://127.0.0.1:" + std::to_string(port) + " (Treiber: mariadb)"),
            std::string::npos)
      << voll.err;
  EXPECT_EQ(voll.err.find("[FEHLER] Datenbankschema"), std::string::npos) << voll.err;
  // the server did refuse for want of room: the check it could not answer says so
  EXPECT_NE(voll.err.find("der Speicherplatz des Datenbankservers ist voll"), std::string::npos) << voll.err;
}

TEST(Programm, OccupiedPortEndsTheProcess) {
  int held = -1;
  int port = freiePort(held, true);
  Installation inst("[paths]\nuploads = \"up\"\n");
  portEintragen(inst.dir.path() / "c.toml", port);
  auto r = lauf({"-config", "c.toml"}, inst.dir.path());
  close(held);
  EXPECT_EQ(r.code, 1);
  // It says how to choose another port, and never that it runs.
  EXPECT_NE(r.err.find("[FEHLER] Server: die Adresse 127.0.0.1:" + std::to_string(port) + " ist schon belegt"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("make run PORT=…"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("läuft auf"), std::string::npos) << r.err;
}

TEST(Programm, SetAdminPassword) {
  Installation inst;
  auto hash = [&] {
    db::DB db = db::openSQLite((inst.dir.path() / "k.db").string());
    return db.queryRow("SELECT `password_hash` FROM `users` WHERE `username` = 'admin'").get<std::string>(0);
  };
  std::string vorher = hash();
  auto r = lauf({"-config", "c.toml", "-set-admin-password", "-admin-password", "neun12345"}, inst.dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("[FEHLER] Passwort muss mindestens 10 Zeichen lang sein"), std::string::npos);
  EXPECT_EQ(hash(), vorher);
  ::setenv("KH_ADMIN_PASSWORD", "ÄÖÜäöüßéèê", 1);  // ten non-ASCII characters
  r = lauf({"-config", "c.toml", "-set-admin-password", "-admin-email", " chef@example.org "}, inst.dir.path());
  ::unsetenv("KH_ADMIN_PASSWORD");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Passwort für \"admin\" gesetzt.\n");
  EXPECT_EQ(hash().rfind("$argon2id$", 0), 0u);
  r = lauf({"-config", "c.toml", "-set-admin-password", "-admin-user", "niemand"}, inst.dir.path(),
           "kennwort-123\nkennwort-123\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("[FEHLER] Benutzer \"niemand\" nicht gefunden"), std::string::npos) << r.err;
  r = lauf({"-config", "c.toml", "-set-admin-password"}, inst.dir.path(), "kennwort-123\nkennwort-123");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("[FEHLER] Passwort konnte nicht gelesen werden: "), std::string::npos) << r.err;
  r = lauf({"-config", "c.toml", "-set-admin-password"}, inst.dir.path(), "kennwort-123\nkennwort-124\n");
  EXPECT_NE(r.err.find("[FEHLER] Die Passwörter stimmen nicht überein"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "Neues Passwort: Passwort (Wiederholung): ");
  db::DB db = db::openSQLite((inst.dir.path() / "k.db").string());
  EXPECT_EQ(db.queryRow("SELECT `email` FROM `users` WHERE `username` = 'admin'").get<std::string>(0), "chef@example.org");
}

// A configuration in a folder of its own, the program started from
// another: every relative path of the file counts from the file's folder,
// so that the password is set, the start checked and the files written in
// that installation only, and nothing lands in the working folder.
TEST(Programm, RelativePathsCountFromTheConfigurationsFolder) {
  testutil::TempDir wurzel;
  const fs::path anderswo = wurzel.path() / "anderswo";
  fs::create_directories(anderswo);
  Installation inst("[paths]\nuploads = \"up\"\nbackups = \"sicherung\"\n");
  const fs::path c = inst.dir.path() / "c.toml";
  // the same name in the working folder: a fresh database that must stay untouched
  {
    db::DB db = db::OpenSQLiteScratch((anderswo / "k.db").string());
    pruefung::Install(db);
    db.close();
  }
  auto hash = [](const fs::path& datei) {
    db::DB db = db::openSQLite(datei.string());
    return db.queryRow("SELECT `password_hash` FROM `users` WHERE `username` = 'admin'").get<std::string>(0);
  };
  const std::string fremd = hash(anderswo / "k.db");
  const std::string relativ = fs::relative(c, anderswo).string();
  for (const std::string& pfad : {c.string(), relativ}) {
    const std::string vorher = hash(inst.dir.path() / "k.db");
    ::setenv("KH_ADMIN_PASSWORD", "anderswo-gesetzt", 1);
    auto r = lauf({"-config", pfad, "-set-admin-password"}, anderswo);
    ::unsetenv("KH_ADMIN_PASSWORD");
    EXPECT_EQ(r.code, 0) << pfad << "\n" << r.err;
    EXPECT_EQ(r.out, "Passwort für \"admin\" gesetzt.\n") << pfad;
    EXPECT_NE(hash(inst.dir.path() / "k.db"), vorher) << pfad;
    r = lauf({"-config", pfad, "-check"}, anderswo);
    EXPECT_EQ(r.out, "OK: Konfiguration " + pfad + ", Datenbank sqlite (1 Benutzer)\n") << r.err;
  }
  EXPECT_EQ(hash(anderswo / "k.db"), fremd);
  // The start makes the uploads folder and the seal copy of the correction
  // log in the installation too.
  int unused = -1;
  const int port = freiePort(unused, false);
  portEintragen(c, port);
  int o, e;
  pid_t pid = starte({"-config", relativ}, anderswo, o, e);
  ASSERT_TRUE(lauscht(pid, port)) << drain(e);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(o);
  close(e);
  EXPECT_TRUE(fs::is_directory(inst.dir.path() / "up"));
  std::vector<std::string> neu;
  for (const auto& eintrag : fs::directory_iterator(anderswo))
    if (!eintrag.path().filename().string().starts_with("k.db")) neu.push_back(eintrag.path().filename().string());
  EXPECT_TRUE(neu.empty()) << "im Arbeitsordner angelegt: " << join(neu, ", ");
}

TEST(Programm, UnusableKeyEndsTheStart) {
  Installation inst;
  std::string toml = testutil::readFile(inst.dir.path() / "c.toml");
  toml.replace(toml.find(std::string(64, 'a')), 64, "xyz");
  testutil::writeFile(inst.dir.path() / "c.toml", toml);
  auto r = lauf({"-config", "c.toml"}, inst.dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("[WARNUNG] app.encryption_key ist erratbar"), std::string::npos);
  EXPECT_NE(r.err.find("(siehe app.encryption_key in c.toml)"), std::string::npos) << r.err;
}

// A restore without the key file: access data sealed with a key exist, so
// the start is refused with the file named, and no new key is made that
// would open none of them.
TEST(Programm, FehlendeSchluesseldateiVerhindertDenStart) {
  Installation inst;
  {
    db::DB db = db::openSQLite((inst.dir.path() / "k.db").string());
    geheim::SetzeZusatzschluessel(std::string(32, 'k'), "Test");
    geheim::Schreiben(db, std::string(64, 'a'), "backup_profile_1", geheim::Set{{"ftp_password", "geheim"}});
    geheim::SetzeZusatzschluessel("", "");
    db.close();
  }
  auto r = lauf({"-config", "c.toml"}, inst.dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Die Schlüsseldatei ./backup-zugang.key fehlt"), std::string::npos) << r.err;
  // one server restored or moved without its file is told where to take it from
  EXPECT_NE(r.err.find("Wurde die Installation verschoben oder wiederhergestellt, bitte die Datei von ihrem bisherigen "
                       "Ort (neben der bisherigen config.toml) oder aus dem verschlüsselten Sicherungsarchiv"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(inst.dir.path() / "backup-zugang.key"));
  // the cron command refuses the same way
  r = lauf({"cron", "backup", "-config", "c.toml"}, inst.dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("backup-zugang.key fehlt"), std::string::npos) << r.err;
}

// A second server of the same database: the first one has sealed a secret
// (here only the cron token, outside the credential store) with its key
// file. Without that file the second one does not make a key of its own;
// with a key file of its own it does not start either, and names the file
// and both keys. With the first one's file it starts.
TEST(Programm, ZweiterServerBrauchtDieSchluesseldateiDesErsten) {
  Installation inst;
  const std::string erster(64, 'e'), eigener(64, 'f');
  {
    db::DB db = db::openSQLite((inst.dir.path() / "k.db").string());
    geheim::SetzeZusatzschluessel(geheim::schluesselAusText(erster), "Test");
    db.exec("INSERT INTO `settings` (`key`, `value`, `category`) VALUES ('backup_cron_token', ?, 'backup')",
            {geheim::Versiegeln(std::string(64, 'a'), "backup_cron_token", "token-des-ersten")});
    geheim::SetzeZusatzschluessel("", "");
    db.close();
  }
  auto r = lauf({"cron", "subscription_refresh", "-config", "c.toml"}, inst.dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Die Schlüsseldatei ./backup-zugang.key fehlt"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Alle Server einer Datenbank brauchen dieselbe Schlüsseldatei"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(inst.dir.path() / "backup-zugang.key"));
  testutil::writeFile(inst.dir.path() / "backup-zugang.key", eigener + "\n");
  r = lauf({"cron", "subscription_refresh", "-config", "c.toml"}, inst.dir.path());
  EXPECT_EQ(r.code, 1);
  const std::string kennung = geheim::Kennung(geheim::schluesselAusText(erster)),
                    eigene = geheim::Kennung(geheim::schluesselAusText(eigener));
  EXPECT_NE(r.err.find("Die gespeicherten Zugangsdaten (Cron-Token) sind mit dem Zusatzschlüssel " + kennung +
                       " verschlüsselt, geladen ist aber Datei ./backup-zugang.key mit der Kennung " + eigene + "."),
            std::string::npos)
      << r.err;
  testutil::writeFile(inst.dir.path() / "backup-zugang.key", erster + "\n");
  r = lauf({"cron", "subscription_refresh", "-config", "c.toml"}, inst.dir.path());
  EXPECT_EQ(r.code, 0) << r.err;
}
