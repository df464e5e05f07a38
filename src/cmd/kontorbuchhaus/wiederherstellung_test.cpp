// A make-run installation's archives of every door (the backup page, a
// profile's run, the daily database copy of "cron backup") restored into a
// fresh folder by the README's steps, with the archive's configuration (its
// paths absolute in the old folder, as make run writes them) and with the
// new machine's own one: the program works on the restored data beside its
// configuration, or refuses naming both databases and the paths to
// rewrite, or the key the stored secrets were sealed with; the old
// installation's database is never touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "backup/lauf.h"
#include "backup/profil.h"
#include "backup/ziele.h"
#include "cmd/kontorbuchhaus/testlauf.h"
#include "common/strings.h"
#include "db/db.h"
#include "geheim/geheim.h"
#include "pruefung/pruefung.h"
#include "pruefung/vorlage.h"
#include "testutil/testutil.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace testlauf;

const std::string kAlterSchluessel(64, 'a');
const std::string kNeuerSchluessel(64, 'b');
const char* const kArchivPasswort = "TuerArchiv-Passwort-7";

std::string shell(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen((cmd + " 2>&1").c_str(), "r")) {
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    if (::pclose(p) != 0) ADD_FAILURE() << cmd << ": " << out;
  }
  return out;
}

// config.example.toml as make run writes it into `data`: the paths
// absolute there.
std::string makeRunToml(const fs::path& data, const std::string& schluessel) {
  std::string t = testutil::readFile(testutil::sourceDir() / "config.example.toml");
  const std::pair<std::string, std::string> ersetzen[] = {
      {"encryption_key = \"\"", "encryption_key = \"" + schluessel + "\""},
      {"bind = \"127.0.0.1:8080\"", "bind = \"127.0.0.1:0\""},
      {"path = \"./data/kontorbuchhaus.db\"", "path = \"" + (data / "kontorbuchhaus.db").string() + "\""},
      {"uploads = \"./storage/uploads\"", "uploads = \"" + (data / "uploads").string() + "\""},
      {"backups = \"./storage/backups\"", "backups = \"" + (data / "backups").string() + "\""},
      {"temp = \"./storage/uploads/temp\"", "temp = \"" + (data / "uploads/temp").string() + "\""},
      {"cert_dir = \"./certs\"", "cert_dir = \"" + (data / "certs").string() + "\""},
      {"# bind = \"127.0.0.1:8081\"", "bind = \"127.0.0.1:1\""}};
  for (const auto& [von, nach] : ersetzen) {
    const size_t p = t.find(von);
    if (p == std::string::npos) ADD_FAILURE() << "config.example.toml ohne " << von;
    else t.replace(p, von.size(), nach);
  }
  return t;
}

// What each door left in the old installation's backup folder, and what
// a restore takes from it.
struct TuerArchiv {
  std::string tuer;
  fs::path datei;
  bool mitKonfiguration;  // an encrypted archive: config.toml and the key file inside
};

// The old installation as make run left it, with stored access data sealed
// with its key file, and one archive of each door.
struct MakeRunInstallation {
  testutil::TempDir welt;
  fs::path data = welt.path() / "alt" / "data";
  fs::path config = data / "config.toml";
  std::string schluesseldatei;  // its key file's text
  std::vector<TuerArchiv> archive;

  MakeRunInstallation() {
    fs::create_directories(data / "uploads" / "belege");
    fs::copy_file(pruefung::installierteVorlage(), data / "kontorbuchhaus.db");
    testutil::writeFile(data / "uploads" / "belege" / "rechnung.pdf", "%PDF-1.4 alte Installation");
    testutil::writeFile(config, makeRunToml(data, kAlterSchluessel));
    // its first command makes the key file beside the configuration
    const auto r = lauf({"cron", "subscription_refresh", "-config", config.string()}, welt.path());
    EXPECT_EQ(r.code, 0) << r.err;
    schluesseldatei = testutil::readFile(data / "backup-zugang.key");
    db::DB db = db::openSQLite((data / "kontorbuchhaus.db").string());
    geheim::SetzeZusatzschluessel(geheim::schluesselAusText(schluesseldatei), "Test");
    backup::SaveProfile(db, kAlterSchluessel, 1, lokalesProfil(kArchivPasswort));
    // the page's archive, as the page makes it
    backup::SetzeLokaleBasis((data / "backups").string());
    const auto seite = backup::LokaleSicherung(db, "sqlite", (data / "backups").string(), (data / "uploads").string(),
                                               config.string(), "full", kArchivPasswort, 1);
    archive.push_back({"Sicherungsseite", seite.Archiv.Path, true});
    geheim::SetzeZusatzschluessel("", "");
    db.close();
    // a profile's run and the daily copy, by the program's cron command
    auto profil = lauf({"cron", "backup_profile", "-profile", "1", "-config", config.string()}, welt.path());
    EXPECT_EQ(profil.code, 0) << profil.out << profil.err;
    auto kopie = lauf({"cron", "backup", "-config", config.string()}, welt.path());
    EXPECT_EQ(kopie.code, 0) << kopie.out << kopie.err;
    for (const auto& e : fs::recursive_directory_iterator(data / "backups")) {
      const std::string n = e.path().filename().string();
      if (n.starts_with("backup_full_p1_") && n.ends_with(".zip")) archive.push_back({"Profil", e.path(), true});
      if (n.starts_with("kontorbuchhaus-backup-") && n.ends_with(".db"))
        archive.push_back({"cron backup", e.path(), false});
    }
    EXPECT_EQ(archive.size(), 3u);
  }
  std::string hash() const { return shell("sha256sum '" + (data / "kontorbuchhaus.db").string() + "'"); }
};

// The layouts of a restore: where the configuration goes, which one it is,
// and what the program is to say.
struct Wiederherstellungsweg {
  std::string name;
  std::string config;  // relative to the new folder
  bool archivKonfiguration;  // the archive's own, else the new machine's
  bool umschreiben;          // the archive's paths rewritten to the new folder (README)
  bool alterSchluessel;      // the new machine's configuration given the archive's key
  std::string meldung;       // what a refusal says; empty: it works on the restored data
  bool neuerRechner = false;  // the old installation's folder is not there
};

TEST(Wiederherstellung, JedesArchivInEinenNeuenOrdner) {
  if (!fs::exists("/usr/bin/7zz")) GTEST_SKIP() << "7zz fehlt (Paket 7zip, scripts/setup.sh)";
  MakeRunInstallation alt;
  ASSERT_FALSE(HasFailure());
  const std::string altHash = alt.hash();
  const std::vector<Wiederherstellungsweg> layouts = {
      {"Konfiguration des Archivs, wie sie ist", "data/config.toml", true, false, false,
       "[db.sqlite] path nennt die Datenbank " + (alt.data / "kontorbuchhaus.db").string() +
           " in einem anderen Ordner, neben der Konfigurationsdatei liegt aber {neu}/data/kontorbuchhaus.db. Es wurde "
           "keine geöffnet"},
      {"Konfiguration des Archivs auf einem neuen Rechner", "data/config.toml", true, false, false,
       "[db.sqlite] path nennt die Datenbank " + (alt.data / "kontorbuchhaus.db").string() +
           " (nicht vorhanden) in einem anderen Ordner, neben der Konfigurationsdatei liegt aber "
           "{neu}/data/kontorbuchhaus.db. Es wurde keine geöffnet",
       true},
      {"Konfiguration des Archivs, Pfade umgeschrieben", "data/config.toml", true, true, false, ""},
      {"Konfiguration des neuen Rechners, relative Pfade", "config.toml", false, false, false,
       "sind mit einem anderen app.encryption_key verschlüsselt als dem aus {neu}/config.toml"},
      {"Konfiguration des neuen Rechners mit dem Schlüssel der Installation", "config.toml", false, false, true, ""},
  };
  int nr = 0;
  for (const TuerArchiv& a : alt.archive)
    for (const Wiederherstellungsweg& l : layouts) {
      if (l.archivKonfiguration && !a.mitKonfiguration) continue;
      SCOPED_TRACE(a.tuer + " | " + l.name);
      const fs::path neu = alt.welt.path() / ("neu" + std::to_string(++nr));
      const fs::path cfg = neu / l.config, ordner = cfg.parent_path();
      const fs::path daten = l.config == "config.toml" ? neu / "data" : ordner;
      fs::create_directories(daten);
      // 3. unpacked with 7-Zip and the archive password (a copy of the
      // database is the database itself)
      const fs::path entpackt = neu / "entpackt";
      if (a.datei.extension() == ".zip") {
        shell("/usr/bin/7zz x -p'" + std::string(kArchivPasswort) + "' -o'" + entpackt.string() + "' '" +
               a.datei.string() + "'");
      } else {
        fs::create_directories(entpackt);
        fs::copy_file(a.datei, entpackt / "database.db");
      }
      // 4. the configuration and the key file from the archive, or the new
      // machine's configuration with the key file kept apart
      if (l.archivKonfiguration) {
        ASSERT_TRUE(fs::exists(entpackt / "config.toml"));
        std::string t = testutil::readFile(entpackt / "config.toml");
        if (l.umschreiben)
          for (size_t p; (p = t.find("\"" + alt.data.string() + "/")) != std::string::npos;)
            t.replace(p + 1, alt.data.string().size(), daten.string());
        testutil::writeFile(cfg, t);
        fs::copy_file(entpackt / "backup-zugang.key", ordner / "backup-zugang.key");
      } else {
        testutil::writeFile(cfg, "[app]\nencryption_key = \"" + (l.alterSchluessel ? kAlterSchluessel : kNeuerSchluessel) +
                                     "\"\nopen_browser = false\nbind = \"127.0.0.1:0\"\n[tls]\nbind = \"127.0.0.1:1\"\n"
                                     "[db.sqlite]\npath = \"./data/kontorbuchhaus.db\"\n[paths]\nuploads = "
                                     "\"./data/uploads\"\nbackups = \"./data/backups\"\n");
        testutil::writeFile(ordner / "backup-zugang.key", alt.schluesseldatei);
      }
      fs::permissions(ordner / "backup-zugang.key", fs::perms::owner_read | fs::perms::owner_write);
      fs::copy_file(entpackt / "database.db", daten / "kontorbuchhaus.db");
      if (fs::exists(entpackt / "uploads")) fs::copy(entpackt / "uploads", daten / "uploads", fs::copy_options::recursive);
      const auto ersetzen = [&](std::string t) {
        for (size_t p; (p = t.find("{neu}")) != std::string::npos;) t.replace(p, 5, neu.string());
        return t;
      };
      // a new machine: the old installation's folder is not there
      const fs::path weg = alt.data.parent_path().string() + ".weg";
      if (l.neuerRechner) fs::rename(alt.data.parent_path(), weg);
      for (const auto& args : std::vector<std::vector<std::string>>{
               {"-config", cfg.string(), "-check"}, {"cron", "backup", "-config", cfg.string()}}) {
        SCOPED_TRACE(join(args, " "));
        const auto r = lauf(args, neu);
        if (!l.meldung.empty()) {
          EXPECT_EQ(r.code, 1) << r.out << r.err;
          EXPECT_NE(r.err.find(ersetzen(l.meldung)), std::string::npos) << r.err;
        } else {
          EXPECT_EQ(r.code, 0) << r.out << r.err;
          // the first line names the restored database
          EXPECT_NE(r.err.substr(0, r.err.find('\n')).find("[INFO] Datenbank: SQLite " +
                                                            (daten / "kontorbuchhaus.db").string() + " "),
                    std::string::npos)
              << r.err;
        }
      }
      if (l.neuerRechner) fs::rename(weg, alt.data.parent_path());
      if (l.meldung.empty() && fs::exists(daten / "uploads"))
        EXPECT_EQ(testutil::readFile(daten / "uploads" / "belege" / "rechnung.pdf"), "%PDF-1.4 alte Installation");
      EXPECT_EQ(alt.hash(), altHash) << "the old installation's database changed";
    }
  EXPECT_GE(nr, 12);
}

}  // namespace
}  // namespace kh
