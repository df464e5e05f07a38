// Installations as operators lay them out, every command started from every
// place an operator or a task planner starts it from: each acts on the
// database its configuration names, in that installation's folders, or
// refuses naming the places it looked at; no other installation's file
// changes. Earlier versions counted relative paths from the working folder,
// so that an installation of theirs (program and data in "/opt", the
// configuration in "/etc") is still found, from anywhere, with a hint to
// write the paths absolute, but only as a whole and never from a program
// folder that holds a configuration of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "cmd/kontorbuchhaus/testlauf.h"
#include "common/strings.h"
#include "db/db.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace testlauf;

const std::string kSchluesselTeil = "[app]\nencryption_key = \"" + std::string(64, 'a') +
                                    "\"\nopen_browser = false\nbind = \"127.0.0.1:0\"\n[tls]\nbind = \"127.0.0.1:1\"\n";
// The example's relative paths.
const std::string kRelativTeil = "[db.sqlite]\npath = \"./data/k.db\"\n[paths]\nuploads = \"./storage/uploads\"\n"
                                 "backups = \"./storage/backups\"\n";

// An installed SQLite database with one update to make up (an index of it
// dropped), so that the first command that updates writes its safety copy.
const fs::path& vorlage() {
  static const fs::path datei = [] {
    const fs::path p = testutil::prozessOrdner("installationen-vorlage") / "k.db";
    db::DB db = db::OpenSQLiteScratch(p.string());
    pruefung::Install(db);
    db.exec("DROP INDEX `idx_documents_project`");
    db.close();
    return p;
  }();
  return datei;
}

void datenbankNach(const fs::path& ziel) {
  fs::create_directories(ziel.parent_path());
  fs::copy_file(vorlage(), ziel);
  fs::permissions(ziel, fs::perms::owner_read | fs::perms::owner_write);
}


// An installation as the README lays it out: program, configuration and
// data in one folder.
void optInstallation(const fs::path& ordner) {
  programmIn(ordner);
  datenbankNach(ordner / "data" / "k.db");
  testutil::writeFile(ordner / "config.toml", kSchluesselTeil + kRelativTeil);
}

// What a folder holds: per path its size, time and mode (a write, a new
// file, a new folder or a changed mode shows). Not the change time: the
// installations' programs are links of one file.
struct Eintrag {
  uintmax_t groesse;
  int64_t mtime;
  unsigned modus;
  bool operator==(const Eintrag&) const = default;
};
using Stand = std::map<fs::path, Eintrag>;

Stand standVon(const fs::path& wurzel) {
  Stand s;
  for (auto it = fs::recursive_directory_iterator(wurzel); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const bool datei = S_ISREG(st.st_mode);
    s[it->path()] = {datei ? uintmax_t(st.st_size) : 0,
                     datei ? int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec : 0, unsigned(st.st_mode)};
  }
  return s;
}

bool unter(const fs::path& p, const fs::path& ordner) {
  const auto r = p.lexically_relative(ordner);
  return !r.empty() && *r.begin() != "..";
}

// The paths that differ between two states, leaving out what may change:
// everything below the installation's folders, and the files (not folders)
// directly in the configuration's folder (the key file, the file of a
// MariaDB database's held history).
std::vector<std::string> geaendert(const Stand& vorher, const Stand& nachher, const std::vector<fs::path>& eigene,
                                   const fs::path& configOrdner) {
  std::vector<std::string> v;
  auto erlaubt = [&](const fs::path& p, const Eintrag& e) {
    for (const auto& o : eigene)
      if (unter(p, o)) return true;
    return !configOrdner.empty() && p.parent_path() == configOrdner && S_ISREG(e.modus);
  };
  for (const auto& [p, e] : vorher) {
    auto it = nachher.find(p);
    if (it == nachher.end()) {
      if (!erlaubt(p, e)) v.push_back("weg: " + p.string());
    } else if (!(it->second == e) && !erlaubt(p, e)) {
      v.push_back("geändert: " + p.string());
    }
  }
  for (const auto& [p, e] : nachher)
    if (!vorher.count(p) && !erlaubt(p, e)) v.push_back("neu: " + p.string());
  return v;
}

// One layout of the table. A row acts on `datenbank` (SQLite) or `maria`
// (MariaDB), or refuses with `abgewiesen` in its message.
struct Zeile {
  std::string name;
  fs::path programm;              // empty: the built one
  std::vector<std::string> vorn;  // -workdir
  std::string configArg;          // with -workdir: -config as given, from that folder
  fs::path config;
  fs::path installation;          // its data's folder: where an operator works
  fs::path andere;                // another installation's folder, a place too
  fs::path datenbank;
  std::string maria;
  fs::path sicherungen;
  int alteKopien = 0;             // safety copies the version before made
  std::string abgewiesen;
  bool hinweis = false;
  int port = 0;
};

enum class Ort { OrdnerRelativ, OrdnerAbsolut, AndereInstallation, Wurzel, Cron };
const Ort kOrte[] = {Ort::OrdnerRelativ, Ort::OrdnerAbsolut, Ort::AndereInstallation, Ort::Wurzel, Ort::Cron};
const char* ortName(Ort o) {
  switch (o) {
    case Ort::OrdnerRelativ: return "im Ordner der Installation, -config relativ";
    case Ort::OrdnerAbsolut: return "im Ordner der Installation, -config absolut";
    case Ort::AndereInstallation: return "im Ordner der anderen Installation, -config relativ";
    case Ort::Wurzel: return "in /";
    case Ort::Cron: return "wie cron: in /, ohne HOME";
  }
  return "";
}

const std::vector<std::vector<std::string>> kBefehle = {
    {"-check"},
    {"-migrate-status"},
    {"-set-admin-password", "-admin-password", "in-der-tabelle-gesetzt"},
    {"-migrate"},
    {"-schema-pruefen"},
    {"-install-chart-frame", "skr03"},
    {"-demo-data"},
    {"cron", "backup"},
    {"server"},
};

int64_t zahlIn(const Zeile& z, const std::optional<testutil::MariaScratch>& m, const std::string& sql) {
  if (m) return testutil::zahl(m->db, sql);
  db::DB db = db::openSQLite(z.datenbank.string());
  const int64_t n = testutil::zahl(db, sql);
  db.close();
  return n;
}

std::string adminHash(const Zeile& z, const std::optional<testutil::MariaScratch>& m) {
  const char* sql = "SELECT `password_hash` FROM `users` WHERE `username` = 'admin'";
  if (m) return m->db.queryRow(sql).get<std::string>(0);
  db::DB db = db::openSQLite(z.datenbank.string());
  std::string h = db.queryRow(sql).get<std::string>(0);
  db.close();
  return h;
}

size_t dateienIn(const fs::path& ordner) {
  std::error_code ec;
  size_t n = 0;
  for (fs::directory_iterator it(ordner, ec), ende; !ec && it != ende; it.increment(ec)) ++n;
  return n;
}

// Runs every command from every place of the row and checks each run.
void zeilePruefen(const Zeile& z, const std::optional<testutil::MariaScratch>& m, const fs::path& welt) {
  const bool handelt = z.abgewiesen.empty();
  const fs::path configOrdner = handelt ? z.config.parent_path() : fs::path();
  // the installation's folders: its data's, and its backups' where the
  // version before made them beside the configuration
  const std::vector<fs::path> eigene =
      handelt ? std::vector<fs::path>{z.installation, z.sicherungen} : std::vector<fs::path>{};
  const std::vector<std::string> cronUmgebung = {"PATH=/usr/bin:/bin"};
  for (Ort ort : kOrte) {
    fs::path ordner = "/";
    std::string config = z.config.string();
    if (ort == Ort::OrdnerRelativ || ort == Ort::OrdnerAbsolut) ordner = z.installation;
    if (ort == Ort::AndereInstallation) ordner = z.andere;
    if (ort == Ort::OrdnerRelativ || ort == Ort::AndereInstallation) config = fs::relative(z.config, ordner).string();
    if (!z.configArg.empty()) config = z.configArg;
    for (const auto& befehl : kBefehle) {
      const bool cron = befehl.front() == "cron", server = befehl.front() == "server";
      if (cron && !z.vorn.empty()) continue;  // cron takes no -workdir
      SCOPED_TRACE(z.name + " | " + ortName(ort) + " | " + join(befehl, " "));
      std::vector<std::string> args;
      if (cron) {
        args = {"cron", "backup", "-config", config};
      } else {
        args = z.vorn;
        args.insert(args.end(), {"-config", config});
        if (!server) args.insert(args.end(), befehl.begin(), befehl.end());
      }
      const Stand vorher = standVon(welt);
      const std::string hashVorher = handelt ? adminHash(z, m) : "";
      const size_t kopienVorher = handelt ? dateienIn(z.sicherungen) : 0;
      Ergebnis r;
      bool an = false;
      const auto* umgebung = ort == Ort::Cron ? &cronUmgebung : nullptr;
      if (server) {
        int o, e;
        const pid_t pid = starte(args, ordner, o, e, "", z.programm, umgebung);
        an = lauscht(pid, z.port, &r.code);
        if (an) {
          kill(pid, SIGTERM);
          int st = 0;
          waitpid(pid, &st, 0);
          r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        }
        r.out = drain(o);
        r.err = drain(e);
        close(o);
        close(e);
      } else {
        r = lauf(args, ordner, "", z.programm, umgebung);
      }
      const std::string ersteZeile = r.err.substr(0, r.err.find('\n'));
      if (!handelt) {
        EXPECT_FALSE(an);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(z.abgewiesen), std::string::npos) << r.err;
      } else {
        EXPECT_TRUE(!server || an) << r.err;
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        const std::string db =
            m ? "MariaDB \"" + m->name() + "\" auf " : "SQLite " + z.datenbank.string() + " (Konfiguration " +
                                                           z.config.string() + ")";
        EXPECT_NE(ersteZeile.find("[INFO] Datenbank: " + db), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("liegt nicht neben der Konfigurationsdatei") != std::string::npos, z.hinweis) << r.err;
        const std::string& was = befehl.front();
        if (was == "-check") EXPECT_NE(r.out.find(" (1 Benutzer)"), std::string::npos) << r.out;
        if (was == "-set-admin-password") EXPECT_NE(adminHash(z, m), hashVorher);
        if (was == "-install-chart-frame") EXPECT_GT(zahlIn(z, m, "SELECT COUNT(*) FROM `chart_of_accounts`"), 0);
        if (was == "-demo-data") EXPECT_GT(zahlIn(z, m, "SELECT COUNT(*) FROM `customers`"), 0);
        if (cron) EXPECT_EQ(dateienIn(z.sicherungen), kopienVorher + 1) << r.out << r.err;
        if (server && !m) EXPECT_TRUE(fs::exists(z.datenbank.string() + ".anmeldesperren")) << r.err;
        EXPECT_EQ(r.err.find("kontorbuchhaus-empty.db"), std::string::npos) << r.err;
      }
      const auto anders = geaendert(vorher, standVon(welt), eigene, configOrdner);
      EXPECT_TRUE(anders.empty()) << join(anders, "\n") << "\n" << r.err;
    }
  }
  if (!handelt) return;
  // What holds the data is its owner's alone: the database and the files
  // beside it, the backups and the safety copy before the update, the key.
  std::vector<fs::path> ordner{z.sicherungen};
  if (!m) ordner.push_back(z.datenbank.parent_path());
  size_t gesehen = 0;
  for (const auto& o : ordner)
    for (const auto& e : fs::recursive_directory_iterator(o)) {
      if (!e.is_regular_file()) continue;
      ++gesehen;
      EXPECT_EQ(unsigned(e.status().permissions() & fs::perms::all), 0600u) << e.path();
    }
  // One update was open: one safety copy, made before it was applied,
  // and none after (nothing a command did left an update to make up).
  if (!m) {
    int kopien = 0;
    for (const auto& e : fs::directory_iterator(z.sicherungen))
      kopien += e.path().filename().string().starts_with("k_vor-update_");
    EXPECT_EQ(kopien, 1 + z.alteKopien) << z.sicherungen;
  }
  EXPECT_GE(gesehen, 3u);
  const fs::path schluessel = z.config.parent_path() / "backup-zugang.key";
  EXPECT_EQ(unsigned(fs::status(schluessel).permissions() & fs::perms::all), 0600u) << schluessel;
  // Nothing was laid beside a configuration whose data lies elsewhere
  // (but in its backups' folder when they lie there).
  if (z.hinweis) {
    EXPECT_FALSE(fs::exists(z.config.parent_path() / "data"));
    if (!unter(z.sicherungen, z.config.parent_path())) EXPECT_FALSE(fs::exists(z.config.parent_path() / "storage"));
  }
}

// The rows: each builds its world below its own folder, so that the rows
// run side by side and each checks that nothing beside its installation
// changed.
struct Aufbau {
  std::string name;
  std::function<Zeile(const fs::path& w)> bauen;
  bool maria = false;
};

TEST(Installationen, JederBefehlVonJedemOrtArbeitetMitDerDatenbankSeinerKonfiguration) {
  const auto mariaServer = testutil::mariadbServer();
  // An earlier version's layout: program and data in "opt", the
  // configuration in "etc".
  auto fruehereVersion = [](const fs::path& w, const std::string& toml) {
    programmIn(w / "opt");
    datenbankNach(w / "opt" / "data" / "k.db");
    fs::create_directories(w / "opt" / "storage" / "uploads");
    fs::create_directories(w / "opt" / "storage" / "backups");
    fs::create_directories(w / "etc");
    testutil::writeFile(w / "etc" / "c.toml", kSchluesselTeil + toml);
  };
  auto handelt = [](Zeile z, const fs::path& inst, bool hinweis) {
    z.installation = inst;
    z.datenbank = inst / "data" / "k.db";
    z.sicherungen = inst / "storage" / "backups";
    z.hinweis = hinweis;
    return z;
  };
  const std::vector<Aufbau> aufbauten = {
      {"Beispielpfade, das gebaute Programm anderswo",
       [&](const fs::path& w) {
         datenbankNach(w / "quelle" / "data" / "k.db");
         testutil::writeFile(w / "quelle" / "config.toml", kSchluesselTeil + kRelativTeil);
         return handelt({.config = w / "quelle" / "config.toml"}, w / "quelle", false);
       }},
      {"/opt wie im README",
       [&](const fs::path& w) {
         optInstallation(w / "dienst");
         return handelt({.programm = w / "dienst" / "kontorbuchhaus", .config = w / "dienst" / "config.toml"},
                        w / "dienst", false);
       }},
      {"/etc mit relativen Pfaden einer früheren Version",
       [&](const fs::path& w) {
         fruehereVersion(w, kRelativTeil);
         return handelt({.programm = w / "opt" / "kontorbuchhaus", .config = w / "etc" / "c.toml"}, w / "opt", true);
       }},
      {"/etc mit relativen Pfaden und -workdir",
       [&](const fs::path& w) {
         fruehereVersion(w, kRelativTeil);
         return handelt({.vorn = {"-workdir", (w / "opt").string()}, .configArg = "../etc/c.toml",
                         .config = w / "etc" / "c.toml"},
                        w / "opt", true);
       }},
      {"/etc mit absoluten Pfaden",
       [&](const fs::path& w) {
         const fs::path opt = w / "opt";
         fruehereVersion(w, "[db.sqlite]\npath = \"" + (opt / "data/k.db").string() + "\"\n[paths]\nuploads = \"" +
                                (opt / "storage/uploads").string() + "\"\nbackups = \"" +
                                (opt / "storage/backups").string() + "\"\n");
         return handelt({.programm = opt / "kontorbuchhaus", .config = w / "etc" / "c.toml"}, opt, false);
       }},
      {"/etc mit relativen Pfaden, ein Programm ohne die Daten",
       [&](const fs::path& w) {
         fruehereVersion(w, kRelativTeil);
         return Zeile{.config = w / "etc" / "c.toml", .installation = w / "opt", .abgewiesen = "fehlt (gesucht: "};
       }},
      {"die Konfiguration ohne Datenbank im Programm einer anderen Installation",
       [&](const fs::path& w) {
         fs::create_directories(w / "a" / "data");
         testutil::writeFile(w / "a" / "config.toml", kSchluesselTeil + kRelativTeil);
         return Zeile{.programm = w / "andere" / "kontorbuchhaus", .config = w / "a" / "config.toml",
                      .installation = w / "a",
                      .abgewiesen = "; der Ordner des Programms zählt nicht, er gehört mit " +
                                    (w / "andere" / "config.toml").string() + " zu einer eigenen Installation"};
       }},
      {"die Konfiguration ohne Datenbank im gebauten Programm",
       [&](const fs::path& w) {
         fs::create_directories(w / "a" / "data");
         testutil::writeFile(w / "a" / "config.toml", kSchluesselTeil + kRelativTeil);
         return Zeile{.config = w / "a" / "config.toml", .installation = w / "a", .abgewiesen = "fehlt (gesucht: "};
       }},
      {"/etc mit einer leeren Datenbank neben der Konfiguration",
       [&](const fs::path& w) {
         fruehereVersion(w, kRelativTeil);
         datenbankNach(w / "etc" / "data" / "k.db");
         return Zeile{.programm = w / "opt" / "kontorbuchhaus", .config = w / "etc" / "c.toml",
                      .installation = w / "opt",
                      .abgewiesen = "Zwei Datenbanken kommen für [db.sqlite] path \"./data/k.db\" in Frage: " +
                                    (w / "etc" / "data" / "k.db").string() + " neben der Konfigurationsdatei und " +
                                    (w / "opt" / "data" / "k.db").string() + " im Ordner des Programms"};
       }},
      {"/etc mit Sicherungen neben der Konfiguration, die Datenbank beim Programm",
       [&](const fs::path& w) {
         // as the version before left it: the database and the uploads in
         // "opt" from the version before it, the backups folder made by it
         // beside the configuration (its safety copy before an update, an
         // archive of the backup page, a profile's folder)
         programmIn(w / "opt");
         datenbankNach(w / "opt" / "data" / "k.db");
         fs::create_directories(w / "opt" / "storage" / "uploads");
         const fs::path b = w / "etc" / "storage" / "backups";
         fs::create_directories(b / "profil-1");
         for (const fs::path& d : {b / "k_vor-update_2027-01-02_101500.db", b / "backup_full_2027-01-02_101600.zip",
                                   b / "profil-1" / "backup_full_p1_2027-01-02_101700.zip"}) {
           testutil::writeFile(d, "alt");
           fs::permissions(d, fs::perms::owner_read | fs::perms::owner_write);
         }
         fs::permissions(b / "profil-1", fs::perms::owner_all);
         testutil::writeFile(w / "etc" / "c.toml", kSchluesselTeil + kRelativTeil);
         Zeile z = handelt({.programm = w / "opt" / "kontorbuchhaus", .config = w / "etc" / "c.toml"}, w / "opt", true);
         z.sicherungen = b;
         z.alteKopien = 1;
         return z;
       }},
      {"MariaDB, /etc mit relativen Pfaden einer früheren Version",
       [&](const fs::path& w) {
         fruehereVersion(w, "");
         Zeile z = handelt({.programm = w / "opt" / "kontorbuchhaus", .config = w / "etc" / "c.toml"}, w / "opt", true);
         z.datenbank.clear();
         return z;
       },
       true},
  };

  std::vector<std::thread> laeufe;
  for (const auto& a : aufbauten) {
    if (a.maria && !mariaServer) continue;
    laeufe.emplace_back([&a, &mariaServer] {
      SCOPED_TRACE(a.name);
      testutil::TempDir welt;
      const fs::path w = welt.path();
      optInstallation(w / "andere");
      Zeile z = a.bauen(w);
      if (z.andere.empty()) z.andere = w / "andere";
      std::optional<testutil::MariaScratch> m;
      if (a.maria) {
        m.emplace(*mariaServer, "installationen", testutil::kUtf8mb4Unicode);
        pruefung::Install(m->db);
        z.maria = m->name();
        testutil::writeFile(z.config, testutil::readFile(z.config) + "[db]\ndriver = \"mariadb\"\n[db.mariadb]\nhost = \"" +
                                          mariaServer->host + "\"\nport = " + std::to_string(mariaServer->port) +
                                          "\nname = \"" + m->name() + "\"\nuser = \"" + mariaServer->user +
                                          "\"\npassword = \"" + mariaServer->password + "\"\n");
      }
      int unbenutzt = -1;
      z.port = freiePort(unbenutzt, false);
      portEintragen(z.config, z.port);
      z.name = a.name;
      zeilePruefen(z, m, w);
    });
  }
  for (auto& t : laeufe) t.join();
}

}  // namespace
}  // namespace kh
