// The update of every layout the README describes, from installations as
// the version before left them once used: a make run installation, the
// service in /opt, the configuration in /etc with the data in /opt (its
// backup folder made beside the configuration, where that version counted
// a path found nowhere), the same with -workdir, and two servers over one
// MariaDB database with a shared uploads and backups folder. Each holds an
// update to make, the administrator's password, a document in its uploads,
// a backup of the page and one of a profile in its history, and stored
// access data sealed with its key file. The new program starts on each,
// signs in with the old password, serves the same document and backups,
// lists the backups, reads the stored access data, and puts the safety copy
// of its update where the version before kept its backups.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include <boost/json.hpp>

#include "auth/password.h"
#include "backup/profil.h"
#include "cmd/kontorbuchhaus/testlauf.h"
#include "common/strings.h"
#include "config/config.h"
#include "db/db.h"
#include "geheim/geheim.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace testlauf;

const std::string kAppSchluessel(64, 'c');
const std::string kZusatz(64, 'd');  // the key file's text
const char* const kPasswort = "Altes-Passwort-2026";

// An installed database with one update to make up (an index of it
// dropped), as the version before left it.
void datenbankAnlegen(const db::DB& db) {
  pruefung::Install(db);
  db.exec("DROP INDEX `idx_documents_project`" + std::string(db.isSQLite() ? "" : " ON `documents`"));
}

// What the version before left in use: the password, a document, the
// history of a page archive and of a profile's run, stored access data
// sealed with the key file; the files in the folders it kept them in.
struct Gebraucht {
  int64_t dokument = 0, seitenSicherung = 0;
  std::string dokumentBytes, archivBytes, archiv, profilArchiv;
};

Gebraucht benutzen(const db::DB& db, const fs::path& uploads, const fs::path& sicherungen,
                   const std::vector<fs::path>& schluesseldateien) {
  Gebraucht g;
  db.exec("UPDATE `users` SET `password_hash` = ?, `is_active` = 1 WHERE `username` = 'admin'",
          {auth::HashPassword(kPasswort)});
  g.dokumentBytes = "%PDF-1.4 Vertrag " + uploads.string();
  fs::create_directories(uploads / "documents" / "2026" / "12");
  testutil::writeFile(uploads / "documents/2026/12/vertrag.pdf", g.dokumentBytes);
  g.dokument = db.exec("INSERT INTO `dms_documents` (`title`, `file_name`, `file_path`, `file_type`, `file_size`) VALUES "
                       "('Vertrag', 'vertrag.pdf', 'uploads/documents/2026/12/vertrag.pdf', 'pdf', ?)",
                       {int64_t(g.dokumentBytes.size())})
                   .lastInsertId;
  db.exec("INSERT INTO `dms_document_versions` (`document_id`, `version`, `file_path`, `file_size`) VALUES (?, 1, "
          "'uploads/documents/2026/12/vertrag.pdf', ?)",
          {g.dokument, int64_t(g.dokumentBytes.size())});
  g.archiv = "backup_full_2027-01-02_101600.zip";
  g.profilArchiv = "backup_full_p1_2027-01-02_101700.zip";
  g.archivBytes = "PK-Archiv der Seite";
  fs::create_directories(sicherungen / "profil-1");
  testutil::writeFile(sicherungen / g.archiv, g.archivBytes);
  testutil::writeFile(sicherungen / "profil-1" / g.profilArchiv, "PK-Archiv des Profils");
  testutil::writeFile(sicherungen / "k_vor-update_2027-01-02_101500.db", "Sicherungskopie");
  const char* zeile = "INSERT INTO `backup_log` (`backup_type`, `file_name`, `file_size`, `destination`, `encrypted`, "
                      "`status`, `part_count`, `created_at`) VALUES ('full', ?, ?, ?, 1, 'success', 1, '2027-01-02 10:16:00')";
  g.seitenSicherung = db.exec(zeile, {g.archiv, int64_t(g.archivBytes.size()), "local"}).lastInsertId;
  db.exec(zeile, {g.profilArchiv, int64_t(21), "profile1:lokal"});
  for (const auto& d : schluesseldateien) {
    fs::create_directories(d.parent_path());
    testutil::writeFile(d, kZusatz + "\n");
    fs::permissions(d, fs::perms::owner_read | fs::perms::owner_write);
  }
  geheim::SetzeZusatzschluessel(geheim::schluesselAusText(kZusatz), "Test");
  geheim::Schreiben(db, kAppSchluessel, "mail_smtp", geheim::Set{{"password", "Postfach-Geheim-7"}});
  backup::SaveProfile(db, kAppSchluessel, 1, lokalesProfil("Profil-Passwort-7"));
  geheim::SetzeZusatzschluessel("", "");
  return g;
}

// One server of a layout: how it is started, and where the version before
// kept what the new program must find.
struct Server {
  fs::path programm, arbeitsordner, config;
  std::vector<std::string> vorn;  // -workdir
  std::string configArg;          // as given, else the configuration's path
};
struct Layout {
  std::vector<Server> server;
  fs::path uploads, sicherungen;
  bool sqlite = true;
  fs::path datenbank;
};


std::string grundTeil(int port) {
  return "[app]\nencryption_key = \"" + kAppSchluessel + "\"\nopen_browser = false\nbind = \"127.0.0.1:" +
         std::to_string(port) + "\"\n[tls]\nbind = \"127.0.0.1:1\"\n";
}
const std::string kRelativ = "[db.sqlite]\npath = \"./data/kontorbuchhaus.db\"\n[paths]\nuploads = "
                             "\"./storage/uploads\"\nbackups = \"./storage/backups\"\n";

// Starts the server, signs in, checks what it serves, and stops it.
void pruefeServer(const Server& s, int port, const Layout& l, const Gebraucht& g, const fs::path& kekse) {
  std::vector<std::string> args = s.vorn;
  args.insert(args.end(), {"-config", s.configArg.empty() ? s.config.string() : s.configArg});
  int o, e;
  const pid_t pid = starte(args, s.arbeitsordner, o, e, "", s.programm);
  const bool an = lauscht(pid, port);
  std::string fehler;
  if (an) {
    CurlSitzung c(kekse, port);
    const auto a = c.anmelden("admin", kPasswort);
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.ziel, c.basis() + "/dashboard");
    const auto dok = c.anfrage("/documents/" + std::to_string(g.dokument) + "/download");
    EXPECT_EQ(dok.status, 200);
    EXPECT_EQ(dok.text, g.dokumentBytes);
    const auto seite = c.anfrage("/backup");
    EXPECT_EQ(seite.status, 200);
    EXPECT_NE(seite.text.find(g.archiv), std::string::npos);
    EXPECT_NE(seite.text.find(g.profilArchiv), std::string::npos);
    const auto lokal = c.anfrage("/backup/history/" + std::to_string(g.seitenSicherung) + "/download");
    EXPECT_EQ(lokal.status, 200) << lokal.ziel;
    EXPECT_EQ(lokal.text, g.archivBytes);
    const auto profile = c.anfrage("/backup/settings");
    EXPECT_EQ(profile.status, 200);
    EXPECT_EQ(profile.text.find("nicht lesbar"), std::string::npos);
    EXPECT_NE(profile.text.find("value=\"Lokal\""), std::string::npos);
  }
  const std::string err = beenden(pid, o, e).err;
  ASSERT_TRUE(an) << err;
  EXPECT_EQ(err.find("[FEHLER]"), std::string::npos) << err;
  // The stored access data open with the key file beside the configuration.
  const config::Config cfg = config::Load(s.config.string(), s.vorn.empty() ? "" : s.vorn.back());
  EXPECT_TRUE(geheim::SchluesselEinrichten(cfg.Backup.KeyFile, s.config.string(), false).Fehlt.empty());
  std::optional<db::DB> db;
  if (l.sqlite) db.emplace(db::openSQLite(l.datenbank.string()));
  else if (auto srv = testutil::mariadbServer())
    db.emplace(db::openMariaDB(srv->host, srv->port, cfg.DB.MariaDB.Name, srv->user, srv->password, ""));
  if (db) {
    const auto [set, warnung] = geheim::Lesen(*db, cfg.App.EncryptionKey, "mail_smtp");
    EXPECT_EQ(warnung, "");
    EXPECT_EQ(geheim::Text(set, "password"), "Postfach-Geheim-7");
    db->close();
  }
  geheim::SetzeZusatzschluessel("", "");
}

TEST(Aktualisierung, JedesLayoutDerVorigenVersionLaeuftWeiter) {
  const auto maria = testutil::mariadbServer();
  struct Fall {
    std::string name;
    std::function<Layout(const fs::path& w, const std::vector<int>& ports)> bauen;
    bool zweiServer = false;
  };
  const std::vector<Fall> faelle = {
      {"make run: die Konfiguration in data/ mit absoluten Pfaden",
       [](const fs::path& w, const std::vector<int>& ports) {
         const fs::path daten = w / "kontorbuchhaus" / "data";
         fs::create_directories(daten);
         testutil::writeFile(daten / "config.toml", grundTeil(ports[0]) + "[db.sqlite]\npath = \"" +
                                                        (daten / "kontorbuchhaus.db").string() + "\"\n[paths]\nuploads = \"" +
                                                        (daten / "uploads").string() + "\"\nbackups = \"" +
                                                        (daten / "backups").string() + "\"\n");
         return Layout{{{{}, w / "kontorbuchhaus", daten / "config.toml"}}, daten / "uploads", daten / "backups", true,
                       daten / "kontorbuchhaus.db"};
       }},
      {"der Dienst in /opt mit relativen Pfaden",
       [](const fs::path& w, const std::vector<int>& ports) {
         const fs::path opt = w / "opt";
         fs::create_directories(opt);
         testutil::writeFile(opt / "config.toml", grundTeil(ports[0]) + kRelativ);
         return Layout{{{programmIn(opt), opt, opt / "config.toml"}}, opt / "storage/uploads", opt / "storage/backups",
                       true, opt / "data/kontorbuchhaus.db"};
       }},
      {"/etc und /opt, die Sicherungen neben der Konfiguration",
       [](const fs::path& w, const std::vector<int>& ports) {
         const fs::path opt = w / "opt", etc = w / "etc";
         fs::create_directories(etc);
         testutil::writeFile(etc / "config.toml", grundTeil(ports[0]) + kRelativ);
         return Layout{{{programmIn(opt), opt, etc / "config.toml"}}, opt / "storage/uploads", etc / "storage/backups",
                       true, opt / "data/kontorbuchhaus.db"};
       }},
      {"/etc und /opt mit -workdir, von / gestartet",
       [](const fs::path& w, const std::vector<int>& ports) {
         const fs::path opt = w / "opt", etc = w / "etc";
         fs::create_directories(opt);
         fs::create_directories(etc);
         testutil::writeFile(etc / "config.toml", grundTeil(ports[0]) + kRelativ);
         return Layout{{{{}, "/", etc / "config.toml", {"-workdir", opt.string()}, "../etc/config.toml"}},
                       opt / "storage/uploads", etc / "storage/backups", true, opt / "data/kontorbuchhaus.db"};
       }},
      {"zwei Server über einer MariaDB-Datenbank",
       [](const fs::path& w, const std::vector<int>& ports) {
         Layout l{{}, w / "geteilt/uploads", w / "geteilt/backups", false, {}};
         for (size_t i = 0; i < 2; ++i) {
           const fs::path opt = w / ("server-" + std::to_string(i + 1));
           fs::create_directories(opt);
           testutil::writeFile(opt / "config.toml", grundTeil(ports[i]) + "[paths]\nuploads = \"" + l.uploads.string() +
                                                        "\"\nbackups = \"" + l.sicherungen.string() + "\"\n");
           l.server.push_back({programmIn(opt), opt, opt / "config.toml"});
         }
         return l;
       },
       true},
  };
  for (const auto& f : faelle) {
    if (f.zweiServer && !maria) continue;
    SCOPED_TRACE(f.name);
    testutil::TempDir welt;
    std::vector<int> ports;
    for (int i = 0; i < 2; ++i) {
      int unbenutzt = -1;
      ports.push_back(freiePort(unbenutzt, false));
    }
    Layout l = f.bauen(welt.path(), ports);
    std::optional<testutil::MariaScratch> m;
    std::optional<db::DB> db;
    if (l.sqlite) {
      fs::create_directories(l.datenbank.parent_path());
      db.emplace(db::OpenSQLiteScratch(l.datenbank.string()));
    } else {
      m.emplace(*maria, "aktualisierung", testutil::kUtf8mb4Unicode);
      for (const auto& s : l.server)
        testutil::writeFile(s.config, testutil::readFile(s.config) + "[db]\ndriver = \"mariadb\"\n[db.mariadb]\nhost = \"" +
                                          maria->host + "\"\nport = " + std::to_string(maria->port) + "\nname = \"" +
                                          m->name() + "\"\nuser = \"" + maria->user + "\"\npassword = \"" +
                                          maria->password + "\"\n");
    }
    const db::DB& handle = l.sqlite ? *db : m->db;
    datenbankAnlegen(handle);
    std::vector<fs::path> schluessel;
    for (const auto& s : l.server) schluessel.push_back(s.config.parent_path() / "backup-zugang.key");
    const Gebraucht g = benutzen(handle, l.uploads, l.sicherungen, schluessel);
    if (db) db->close();
    for (size_t i = 0; i < l.server.size(); ++i) {
      SCOPED_TRACE("Server " + std::to_string(i + 1));
      pruefeServer(l.server[i], ports[i], l, g, welt.path() / ("sitzung-" + std::to_string(i)));
    }
    // The update's safety copy (SQLite) lies with the backups the version
    // before kept, beside the one it made itself.
    if (l.sqlite) {
      int kopien = 0;
      for (const auto& e : fs::directory_iterator(l.sicherungen))
        kopien += e.path().filename().string().starts_with("kontorbuchhaus_vor-update_");
      EXPECT_EQ(kopien, 1) << l.sicherungen;
    }
  }
}

}  // namespace
}  // namespace kh
