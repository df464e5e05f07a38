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

#include <filesystem>
#include <regex>

#include "db/db.h"
#include "geheim/geheim.h"
#include "pruefung/pruefung.h"
#include "cmd/kontorbuchhaus/testlauf.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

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
  EXPECT_NE(r.err.find("flag provided but not defined: -gibtsnicht"), std::string::npos);
  EXPECT_NE(r.err.find("Pfad zur Konfigurationsdatei"), std::string::npos);
  r = lauf({"-h"}, dir.path());
  EXPECT_EQ(r.code, 0);
  // The service layer is systemd's: the help names no other.
  EXPECT_NE(r.err.find("systemd-Dienst „kontorbuchhaus“ einrichten"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Windows"), std::string::npos) << r.err;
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
      {"[db.sqlite]\npath = \"fehlt.db\"\n", "[FEHLER] Datenbank: SQLite-Datenbank \"fehlt.db\" fehlt;"},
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

TEST(Programm, InstallChartFrame) {
  Installation inst;
  auto r = lauf({"-config", "c.toml", "-install-chart-frame", "SKR04"}, inst.dir.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Kontenrahmen SKR04 eingespielt (144 Konten).\n");
  r = lauf({"-config", "c.toml", "-install-chart-frame", "skr03"}, inst.dir.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Datenbank enthält bereits 144 Konten - Kontenrahmen wird nicht erneut eingespielt.\n");
  r = lauf({"-config", "c.toml", "-install-chart-frame", "skr03 "}, inst.dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("[FEHLER] unbekannter Kontenrahmen \"skr03 \" (skr03 oder skr04)"), std::string::npos);
  db::DB db = db::openSQLite((inst.dir.path() / "k.db").string());
  EXPECT_EQ(db.queryRow("SELECT `value` FROM `settings` WHERE `key` = 'chart_frame'").get<std::string>(0), "skr04");
}

namespace {
int freiePort(int& holdFd, bool hold) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  if (hold) {
    listen(s, 1);
    holdFd = s;
  } else {
    close(s);
  }
  return ntohs(a.sin_port);
}

bool verbindet(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}
}  // namespace

TEST(Programm, ServesAndStopsOnTermination) {
  int unused = -1;
  int port = freiePort(unused, false);
  Installation inst("[paths]\nuploads = \"up\"\n");
  std::string toml = testutil::readFile(inst.dir.path() / "c.toml");
  toml.replace(toml.find("127.0.0.1:0"), 11, "127.0.0.1:" + std::to_string(port));
  testutil::writeFile(inst.dir.path() / "c.toml", toml);
  int o, e;
  pid_t pid = starte({"-config", "c.toml"}, inst.dir.path(), o, e);
  // Opening the database and preparing the static files takes seconds on a
  // loaded machine: wait up to a minute, unless the process has ended.
  bool up = false;
  bool ended = false;
  for (int i = 0; i < 2400 && !up && !ended; ++i) {
    up = verbindet(port);
    if (!up) {
      int st = 0;
      ended = waitpid(pid, &st, WNOHANG) == pid;
      usleep(25000);
    }
  }
  ASSERT_FALSE(ended) << drain(e);
  EXPECT_TRUE(up);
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

TEST(Programm, OccupiedPortEndsTheProcess) {
  int held = -1;
  int port = freiePort(held, true);
  Installation inst("[paths]\nuploads = \"up\"\n");
  std::string toml = testutil::readFile(inst.dir.path() / "c.toml");
  toml.replace(toml.find("127.0.0.1:0"), 11, "127.0.0.1:" + std::to_string(port));
  testutil::writeFile(inst.dir.path() / "c.toml", toml);
  auto r = lauf({"-config", "c.toml"}, inst.dir.path());
  close(held);
  EXPECT_EQ(r.code, 1);
  // It says where the port is chosen, and never that it runs.
  EXPECT_NE(r.err.find("[FEHLER] Server: listen tcp 127.0.0.1:" + std::to_string(port)), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ist schon belegt"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[app] bind"), std::string::npos) << r.err;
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
  EXPECT_NE(r.err.find("[FEHLER] Kennwort konnte nicht gelesen werden: "), std::string::npos) << r.err;
  r = lauf({"-config", "c.toml", "-set-admin-password"}, inst.dir.path(), "kennwort-123\nkennwort-124\n");
  EXPECT_NE(r.err.find("[FEHLER] Kennwörter stimmen nicht überein"), std::string::npos) << r.err;
  db::DB db = db::openSQLite((inst.dir.path() / "k.db").string());
  EXPECT_EQ(db.queryRow("SELECT `email` FROM `users` WHERE `username` = 'admin'").get<std::string>(0), "chef@example.org");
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
  EXPECT_FALSE(fs::exists(inst.dir.path() / "backup-zugang.key"));
  // the cron command refuses the same way
  r = lauf({"cron", "backup", "-config", "c.toml"}, inst.dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("backup-zugang.key fehlt"), std::string::npos) << r.err;
}
