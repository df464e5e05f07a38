#include "config/config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/error.h"
#include "common/strings.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::config;

namespace {
std::string loadError(const std::string& path) {
  try {
    Load(path);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}
}  // namespace

TEST(Load, OnlyKeyGivesDefaults) {
  testutil::TempDir dir;
  std::string p = dir.file("c.toml");
  testutil::writeFile(p, "[app]\nencryption_key = \"abc\"\n");
  Config c = Load(p);
  EXPECT_EQ(c.App.EncryptionKey, "abc");
  EXPECT_EQ(c.DB.Driver, "sqlite");
  // the default paths count from the file's folder
  EXPECT_EQ(c.DB.SQLite.Path, dir.file("data/kontorbuchhaus.db"));
  EXPECT_EQ(c.App.Bind, "127.0.0.1:8080");
  EXPECT_EQ(c.TLS.Bind, "127.0.0.1:8081");
  EXPECT_EQ(c.TLS.CertDir, dir.file("certs"));
  EXPECT_TRUE(c.TLS.HTTP3);
  EXPECT_TRUE(c.App.OpenBrowser);
  EXPECT_EQ(c.Security.SessionMaxLifetime, 43200);
  EXPECT_TRUE(c.DB.AutoMigrateAn());
  EXPECT_EQ(c.Kartendienst.Adresse, "https://nominatim.openstreetmap.org");
  EXPECT_EQ(c.Kartendienst.CAFile, "");
}

TEST(Load, KeysMatchIgnoringCaseAndUnknownKeysAreIgnored) {
  testutil::TempDir dir;
  std::string p = dir.file("c.toml");
  testutil::writeFile(p,
                      "[DB]\nDriver = \"mariadb\"\nauto_migrate = false\n[DB.MariaDB]\nPORT = 3307\n"
                      "[tls]\ncert_dir = \"\"\nhostnames = [\"a\", \"b\"]\n[fremd]\nx = 1\n[app]\nunbekannt = 2\n"
                      "[kartendienst]\nadresse = \"https://127.0.0.1:4443\"\nca_file = \"/tmp/ca.pem\"\n");
  Config c = Load(p);
  EXPECT_EQ(c.DB.Driver, "mariadb");
  EXPECT_EQ(c.DB.MariaDB.Port, 3307);
  EXPECT_FALSE(c.DB.AutoMigrateAn());
  EXPECT_EQ(c.TLS.CertDir, dir.file("certs"));
  EXPECT_EQ(c.TLS.Hostnames, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(c.Kartendienst.Adresse, "https://127.0.0.1:4443");
  EXPECT_EQ(c.Kartendienst.CAFile, "/tmp/ca.pem");
}

TEST(Load, Failures) {
  testutil::TempDir dir;
  std::string missing = dir.file("fehlt.toml");
  EXPECT_EQ(loadError(missing), "Konfigurationsdatei \"" + missing +
                                    "\" nicht gefunden. Kopieren Sie config.example.toml nach \"" + missing +
                                    "\" und passen Sie die Werte an");
  struct Case {
    std::string toml, prefix;
  } cases[] = {
      {"[db\n", "Konfigurationsdatei \"P\" konnte nicht gelesen werden: "},
      {"[security]\nmax_login_attempts = \"fünf\"\n", "Konfigurationsdatei \"P\" konnte nicht gelesen werden: "},
      {"[db]\ndriver = \"SQLite\"\n", "db.driver muss \"sqlite\" oder \"mariadb\" sein, nicht \"SQLite\""},
      {"[app]\nbind = \"127.0.0.1:8080\"\n[tls]\nbind = \"127.0.0.1:8080\"\n",
       "tls.bind und app.bind dürfen nicht gleich sein (beide \"127.0.0.1:8080\")"},
      {"[app]\nbind = \"localhost:65535\"\n",
       "tls.bind konnte nicht aus app.bind abgeleitet werden: Port 65535 lässt sich nicht um eins erhöhen"},
      {"[tls]\nbind = \"kein-port\"\n", "tls.bind \"kein-port\" ist keine gültige Adresse (erwartet \"host:port\"): "},
  };
  std::string p = dir.file("c.toml");
  for (const auto& c : cases) {
    testutil::writeFile(p, c.toml);
    std::string want = c.prefix;
    if (auto pos = want.find("\"P\""); pos != std::string::npos) want.replace(pos, 3, "\"" + p + "\"");
    EXPECT_EQ(loadError(p).rfind(want, 0), 0u) << c.toml << " -> " << loadError(p);
  }
  EXPECT_EQ(loadError(dir.path().string()).rfind("Konfigurationsdatei", 0), 0u);
}

TEST(PortPlusEins, Cases) {
  EXPECT_EQ(PortPlusEins(":8080"), ":8081");
  EXPECT_EQ(PortPlusEins("[::1]:8080"), "[::1]:8081");
  EXPECT_EQ(PortPlusEins("host:1"), "host:2");
  auto err = [](const std::string& a) {
    try {
      PortPlusEins(a);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(err("h:65535"), "Port 65535 lässt sich nicht um eins erhöhen");
  EXPECT_EQ(err("h:0"), "Port 0 lässt sich nicht um eins erhöhen");
  EXPECT_EQ(err("h:x"), "Port \"x\" ist keine Zahl");
  EXPECT_NE(err("h"), "");
}

// Relative paths count from the file's folder, whatever the working folder;
// absolute ones and those of a file in the working folder stay as written.
TEST(Load, RelativePathsCountFromTheFilesFolder) {
  testutil::TempDir dir;
  const std::string ordner = dir.path().string();
  std::filesystem::create_directories(dir.path() / "opt" / "kb");
  const std::string text =
      "[db.sqlite]\npath = \"./data/k.db\"\n[paths]\nuploads = \"../geteilt/up\"\nbackups = \"/srv/sicherung\"\n"
      "[zahlungsdienste]\nca_file = \"ca.pem\"\n";
  testutil::writeFile(dir.path() / "opt" / "kb" / "c.toml", text);
  testutil::writeFile(dir.path() / "c.toml", text);
  struct Fall {
    std::string datei, db, uploads, temp, certs, ca;
  } faelle[] = {
      {ordner + "/opt/kb/c.toml", ordner + "/opt/kb/data/k.db", ordner + "/opt/geteilt/up",
       ordner + "/opt/kb/storage/uploads/temp", ordner + "/opt/kb/certs", ordner + "/opt/kb/ca.pem"},
      {ordner + "/opt/kb/../kb/c.toml", ordner + "/opt/kb/data/k.db", ordner + "/opt/geteilt/up",
       ordner + "/opt/kb/storage/uploads/temp", ordner + "/opt/kb/certs", ordner + "/opt/kb/ca.pem"},
  };
  for (const auto& f : faelle) {
    Config c = Load(f.datei);
    EXPECT_EQ(c.DB.SQLite.Path, f.db) << f.datei;
    EXPECT_EQ(c.Paths.Uploads, f.uploads) << f.datei;
    EXPECT_EQ(c.Paths.Backups, "/srv/sicherung") << f.datei;
    EXPECT_EQ(c.Paths.Temp, f.temp) << f.datei;
    EXPECT_EQ(c.TLS.CertDir, f.certs) << f.datei;
    EXPECT_EQ(c.Zahlungsdienste.CAFile, f.ca) << f.datei;
    EXPECT_EQ(c.Kartendienst.CAFile, "") << f.datei;
  }
  // A relative name of the file: its folder relative to the working folder.
  const auto vorher = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  Config rel = Load("opt/kb/c.toml");
  Config hier = Load("c.toml");
  std::filesystem::current_path(vorher);
  EXPECT_EQ(rel.DB.SQLite.Path, "opt/kb/data/k.db");
  EXPECT_EQ(rel.Paths.Uploads, "opt/geteilt/up");
  EXPECT_EQ(hier.DB.SQLite.Path, "./data/k.db");
  EXPECT_EQ(hier.Paths.Uploads, "../geteilt/up");
}

// An archive of a make-run installation restored into a new folder: its
// configuration names the old folder's paths absolute. The program opens
// the data beside its configuration or refuses naming both databases and
// the paths to rewrite; after the rewrite (the README's restore) it opens
// the restored one. Layouts without a second database stay as they were.
TEST(Load, EineWiederhergestellteInstallationArbeitetMitIhrenDaten) {
  namespace fs = std::filesystem;
  testutil::TempDir dir;
  const fs::path wurzel = fs::canonical(dir.path());
  struct Fall {
    std::string name;
    bool altDa;             // the old installation's folder still there
    std::string config;     // relative to the new folder
    std::string pfade;      // the [db.sqlite] path as written, {alt}/{neu} replaced
    std::string daneben;    // the database put beside, relative to the new folder ("": none)
    std::string oeffnet;    // the database opened, relative to the world; "": refused
  };
  const std::vector<Fall> faelle = {
      {"make run, in einen neuen Ordner", true, "data/config.toml", "{alt}/data/kontorbuchhaus.db",
       "data/kontorbuchhaus.db", ""},
      {"make run, auf einem neuen Rechner", false, "data/config.toml", "{alt}/data/kontorbuchhaus.db",
       "data/kontorbuchhaus.db", ""},
      {"make run, neben der Konfiguration unter data/", true, "config.toml", "{alt}/data/kontorbuchhaus.db",
       "data/kontorbuchhaus.db", ""},
      {"make run, Pfade umgeschrieben", true, "data/config.toml", "{neu}/data/kontorbuchhaus.db",
       "data/kontorbuchhaus.db", "neu/data/kontorbuchhaus.db"},
      {"Dienst, relative Pfade", true, "config.toml", "./data/kontorbuchhaus.db", "data/kontorbuchhaus.db",
       "neu/data/kontorbuchhaus.db"},
      {"/etc mit absolutem Pfad, nichts daneben", true, "config.toml", "{alt}/data/kontorbuchhaus.db", "",
       "alt/data/kontorbuchhaus.db"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const fs::path welt = wurzel / std::to_string(&f - faelle.data()), alt = welt / "alt", neu = welt / "neu";
    fs::create_directories(neu / "data");
    if (f.altDa) {
      fs::create_directories(alt / "data");
      testutil::writeFile(alt / "data" / "kontorbuchhaus.db", "alt");
    }
    if (!f.daneben.empty()) testutil::writeFile(neu / f.daneben, "neu");
    auto ersetzen = [&](std::string t) {
      for (auto [von, nach] : {std::pair<std::string, std::string>{"{alt}", alt.string()}, {"{neu}", neu.string()}})
        for (size_t p; (p = t.find(von)) != std::string::npos;) t.replace(p, von.size(), nach);
      return t;
    };
    const std::string basis = f.pfade.starts_with("{") ? ersetzen(f.pfade.substr(0, 5)) + "/data" : "";
    testutil::writeFile(neu / f.config,
                        "[db.sqlite]\npath = \"" + ersetzen(f.pfade) + "\"\n[paths]\nuploads = \"" +
                            (basis.empty() ? "./data/uploads" : basis + "/uploads") + "\"\nbackups = \"" +
                            (basis.empty() ? "./data/backups" : basis + "/backups") + "\"\n[tls]\ncert_dir = \"" +
                            (basis.empty() ? "./data/certs" : basis + "/certs") + "\"\n");
    const std::string fehler = loadError((neu / f.config).string());
    if (!f.oeffnet.empty()) {
      EXPECT_EQ(fehler, "");
      EXPECT_EQ(fs::path(Load((neu / f.config).string()).DB.SQLite.Path).lexically_normal(),
                (welt / f.oeffnet).lexically_normal());
      continue;
    }
    EXPECT_EQ(fehler, "[db.sqlite] path nennt die Datenbank " + (alt / "data/kontorbuchhaus.db").string() +
                          (f.altDa ? "" : " (nicht vorhanden)") +
                          " in einem anderen Ordner, neben der Konfigurationsdatei liegt aber " +
                          (neu / f.daneben).string() +
                          ". Es wurde keine geöffnet: eine Installation arbeitet mit den Daten neben ihrer "
                          "Konfiguration. Ist dies eine wiederhergestellte oder verschobene Installation, bitte in \"" +
                          (neu / f.config).string() + "\" die Pfade, die auf " + (alt / "data").string() +
                          " zeigen ([db.sqlite] path, [paths] uploads, [paths] backups, [tls] cert_dir), auf den "
                          "Ordner " + (neu / f.config).parent_path().string() + " umschreiben; ist " +
                          (alt / "data/kontorbuchhaus.db").string() + " die gemeinte Datenbank, bitte " +
                          (neu / f.daneben).string() + " beiseitelegen.");
  }
}

// Installations of the earlier versions, which counted relative paths from
// the working folder, started as they were and as the new rule reads them:
// each finds its database, uploads and backups. A path found only in the
// folder an earlier version ran in (-workdir, else the program's folder:
// frueher) is taken from there with a hint to write it absolute; the mere
// working folder is not looked at; one found nowhere counts from the file's
// folder.
TEST(Load, InstallationenDerFruherenVersionFindenIhreDaten) {
  testutil::TempDir dir;
  namespace fs = std::filesystem;
  const fs::path wurzel = fs::canonical(dir.path());
  const fs::path opt = wurzel / "opt" / "kb", etc = wurzel / "etc" / "kb", leer = wurzel / "leer";
  for (const auto& d : {opt / "data", opt / "storage" / "uploads", opt / "storage" / "backups", etc, leer})
    fs::create_directories(d);
  testutil::writeFile(opt / "data" / "k.db", "");
  const std::string relativ =
      "[db.sqlite]\npath = \"./data/k.db\"\n[paths]\nuploads = \"./storage/uploads\"\nbackups = \"./storage/backups\"\n";
  const std::string absolut = "[db.sqlite]\npath = \"" + (opt / "data/k.db").string() + "\"\n[paths]\nuploads = \"" +
                              (opt / "storage/uploads").string() + "\"\nbackups = \"" +
                              (opt / "storage/backups").string() + "\"\n";
  const std::string maria = "[db]\ndriver = \"mariadb\"\n[db.mariadb]\nname = \"kb\"\n[paths]\nuploads = "
                            "\"./storage/uploads\"\nbackups = \"./storage/backups\"\n";
  testutil::writeFile(opt / "config.toml", relativ);
  testutil::writeFile(etc / "config.toml", relativ);
  testutil::writeFile(etc / "absolut.toml", absolut);
  testutil::writeFile(etc / "maria.toml", maria);
  struct Fall {
    const char* was;
    fs::path arbeitsordner;  // the working folder of the start (-workdir changes to it first)
    std::string datei;
    bool hinweis;            // found only in the folder an earlier version ran in
  } faelle[] = {
      {"alles im Programmordner, dort gestartet", opt, "config.toml", false},
      {"alles im Programmordner, von anderswo gestartet", leer, (opt / "config.toml").string(), false},
      {"/etc und /opt, Dienst im Programmordner", opt, (etc / "config.toml").string(), true},
      {"/etc und /opt, -workdir mit relativem -config", opt, "../../etc/kb/config.toml", true},
      {"/etc und /opt, Pfade absolut, von / gestartet", leer, (etc / "absolut.toml").string(), false},
      {"MariaDB, /etc und /opt, im Programmordner", opt, (etc / "maria.toml").string(), true},
      {"/etc und /opt, im Programmordner, Programm anderswo", opt, (etc / "config.toml").string(), false},
  };
  const fs::path vorher = fs::current_path();
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.was);
    fs::current_path(f.arbeitsordner);
    Config c;
    // This test's program lies in the build folder: the last case is an
    // earlier version's layout started in its folder by another program,
    // which finds nothing there.
    const bool fremd = std::string(f.was).ends_with("Programm anderswo");
    ASSERT_NO_THROW(c = Load(f.datei, fremd ? "" : f.arbeitsordner.string()));
    fs::current_path(vorher);
    auto gleich = [&](const std::string& pfad, const fs::path& soll) {
      const fs::path p = fs::path(pfad).is_absolute() ? fs::path(pfad) : f.arbeitsordner / pfad;
      EXPECT_EQ(fs::weakly_canonical(p), soll) << pfad;
    };
    const fs::path basis = fremd ? etc : opt;
    if (c.DB.Driver == "sqlite") gleich(c.DB.SQLite.Path, basis / "data/k.db");
    gleich(c.Paths.Uploads, basis / "storage/uploads");
    gleich(c.Paths.Backups, basis / "storage/backups");
    EXPECT_EQ(!c.Hinweise.empty(), f.hinweis);
    if (fremd) EXPECT_EQ(c.DB.SQLite.Gesucht, (std::vector<std::string>{(etc / "data/k.db").string(),
                                                                          (fs::read_symlink("/proc/self/exe").parent_path() /
                                                                           "data/k.db").string()}));
    for (const auto& h : c.Hinweise) EXPECT_NE(h.find("bitte den Pfad absolut eintragen"), std::string::npos) << h;
  }
  // Found nowhere: beside the file, as the new rule says (the start creates
  // the folders there; a missing database is named there).
  fs::current_path(leer);
  const Config c = Load((etc / "config.toml").string());
  fs::current_path(vorher);
  EXPECT_EQ(c.DB.SQLite.Path, (etc / "data/k.db").string());
  EXPECT_EQ(c.Paths.Uploads, (etc / "storage/uploads").string());
  EXPECT_TRUE(c.Hinweise.empty());
}

// What the version before left where it left it: it took each path by
// itself from beside the file, else from the earlier folder, else beside
// the file, so that a backup folder made after its update lies beside the
// file while the database and uploads stay in /opt. Each path is read
// where it lies; one in both folders, and one found nowhere, goes with the
// installation (its database, else its uploads); every path not simply
// beside the file is named in a hint.
TEST(Load, JederPfadWoDieVorigeVersionIhnLiess) {
  namespace fs = std::filesystem;
  enum Wo { Nirgends, Neben, Alt, Beide };
  struct Fall {
    const char* was;
    bool maria;
    Wo db, uploads, backups;
    char dbSoll, uploadsSoll, backupsSoll, certsSoll;  // 'e' beside the file, 'o' the earlier folder
    std::vector<std::string> hinweise;                   // one text of each hint, in the order of the paths
  } faelle[] = {
      {"Sicherungen neben der Datei, Datenbank und Dokumente beim Programm", false, Alt, Alt, Neben, 'o', 'o', 'e', 'o',
       {"path \"./data/k.db\" liegt nicht neben", "uploads \"./storage/uploads\" liegt nicht neben",
        "backups \"./storage/backups\" liegt neben der Konfigurationsdatei", "temp \"./storage/uploads/temp\" liegt nicht neben",
        "cert_dir \"./certs\" liegt nicht neben"}},
      {"Datenbank neben der Datei, Dokumente nur beim Programm", false, Neben, Alt, Nirgends, 'e', 'o', 'e', 'e',
       {"uploads \"./storage/uploads\" liegt nicht neben"}},
      {"Dokumente an beiden Orten, die Datenbank beim Programm", false, Alt, Beide, Alt, 'o', 'o', 'o', 'o',
       {"path \"./data/k.db\" liegt nicht neben", "uploads \"./storage/uploads\" gibt es neben der Konfigurationsdatei",
        "backups \"./storage/backups\" liegt nicht neben", "temp \"./storage/uploads/temp\" liegt nicht neben",
        "cert_dir \"./certs\" liegt nicht neben"}},
      {"Dokumente an beiden Orten, die Datenbank neben der Datei", false, Neben, Beide, Nirgends, 'e', 'e', 'e', 'e',
       {"uploads \"./storage/uploads\" gibt es neben der Konfigurationsdatei"}},
      {"MariaDB: Dokumente beim Programm, Sicherungen neben der Datei", true, Nirgends, Alt, Neben, 'o', 'o', 'e', 'o',
       {"path \"./data/k.db\" liegt nicht neben", "uploads \"./storage/uploads\" liegt nicht neben",
        "die Dokumente der Installation aber im Ordner von -workdir",
        "temp \"./storage/uploads/temp\" liegt nicht neben", "cert_dir \"./certs\" liegt nicht neben"}},
      {"alles neben der Datei", false, Neben, Neben, Neben, 'e', 'e', 'e', 'e', {}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.was);
    testutil::TempDir dir;
    const fs::path wurzel = fs::canonical(dir.path());
    const fs::path opt = wurzel / "opt", etc = wurzel / "etc";
    fs::create_directories(opt);
    fs::create_directories(etc);
    auto legen = [](Wo wo, const fs::path& e, const fs::path& o, const std::string& rel, bool datei) {
      for (const auto& [hin, basis] : {std::pair{Neben, e}, std::pair{Alt, o}}) {
        if (wo != hin && wo != Beide) continue;
        const fs::path p = basis / rel;
        fs::create_directories(datei ? p.parent_path() : p);
        if (datei) testutil::writeFile(p, "");
      }
    };
    legen(f.db, etc, opt, "data/k.db", true);
    legen(f.uploads, etc, opt, "storage/uploads", false);
    legen(f.backups, etc, opt, "storage/backups", false);
    testutil::writeFile(etc / "c.toml", std::string(f.maria ? "[db]\ndriver = \"mariadb\"\n" : "") +
                                            "[db.sqlite]\npath = \"./data/k.db\"\n[paths]\nuploads = \"./storage/uploads\"\n"
                                            "backups = \"./storage/backups\"\n");
    Config c;
    ASSERT_NO_THROW(c = Load((etc / "c.toml").string(), opt.string()));
    auto soll = [&](char wo, const std::string& rel) { return ((wo == 'e' ? etc : opt) / rel).string(); };
    EXPECT_EQ(c.DB.SQLite.Path, soll(f.dbSoll, "data/k.db"));
    EXPECT_EQ(c.Paths.Uploads, soll(f.uploadsSoll, "storage/uploads"));
    EXPECT_EQ(c.Paths.Backups, soll(f.backupsSoll, "storage/backups"));
    EXPECT_EQ(c.TLS.CertDir, soll(f.certsSoll, "certs"));
    ASSERT_EQ(c.Hinweise.size(), f.hinweise.size()) << join(c.Hinweise, "\n");
    for (size_t i = 0; i < f.hinweise.size(); ++i) {
      EXPECT_NE(c.Hinweise[i].find(f.hinweise[i]), std::string::npos) << c.Hinweise[i];
      EXPECT_NE(c.Hinweise[i].find("bitte den Pfad absolut eintragen"), std::string::npos) << c.Hinweise[i];
    }
  }
}
