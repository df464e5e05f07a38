// A backup made through the page, restored by the steps of the README's
// section "Backup and restore" onto a fresh machine's folder: join the
// parts, unpack with 7-Zip and the archive password, put the configuration
// and the key file from the archive, the database (or load the dump with
// the mariadb client) and the documents back, check the structure. Every
// table row by row and every document byte by byte equal the state at the
// time of the backup, and the stored passwords open.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "backup/teile.h"
#include "config/config.h"
#include "geheim/geheim.h"
#include "pruefung/pruefung.h"
#include "schema/startup_update.h"
#include "testutil/datenbank.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

namespace fs = std::filesystem;
using testbasis::Browser;
using testbasis::Umgebung;

std::string befehl(const std::string& cmd, int* rc) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int st = ::pclose(p);
  *rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

using Stand = std::map<std::string, std::vector<std::string>>;

// Every base table with its rows as text, sorted.
Stand stand(const db::DB& db) {
  Stand s;
  const char* tabellen = db.isSQLite()
                             ? "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"
                             : "SHOW FULL TABLES WHERE Table_type = 'BASE TABLE'";
  for (const auto& t : db.query(tabellen)) {
    const std::string name = t.get<std::string>(0);
    auto& zeilen = s[name];
    for (const auto& r : db.query("SELECT * FROM `" + name + "`")) {
      std::string z;
      for (size_t i = 0; i < r.size(); ++i) z += (r.at(i).isNull() ? std::string("NULL") : r.at(i).asString()) + "\x1f";
      zeilen.push_back(z);
    }
    std::sort(zeilen.begin(), zeilen.end());
  }
  return s;
}

std::map<std::string, std::string> dokumente(const fs::path& ordner) {
  std::map<std::string, std::string> v;
  for (const auto& e : fs::recursive_directory_iterator(ordner))
    if (e.is_regular_file()) v[fs::relative(e.path(), ordner).generic_string()] = testutil::readFile(e.path());
  return v;
}

struct Gesichert {
  Stand vorher;              // every table at the time of the backup
  fs::path entpackt;         // the unpacked archive
  fs::path uploads;          // the documents put back
  fs::path config;           // the configuration put back, its key file beside it
  std::map<std::string, std::string> dokumente;  // as they were
};

const char* const kPostfachPasswort = "Postfach-Geheim-7";

// Fills the installation, backs it up through the page (encrypted and split
// into parts), and follows the README's steps 2 to 4 up to the database.
Gesichert sichern(Umgebung& u) {
  Gesichert g;
  u.benutzer("sicherer", R"({"backup":true,"betriebe":true})");
  Browser b(u);
  b.anmelden("sicherer");
  u.db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K-1', 'Müller & Söhne GmbH'), "
            "('K-2', 'O''Brien \\ Partner')");
  std::mt19937 zufall(105);
  const fs::path uploads = u.dir.file("uploads");
  for (int i = 0; i < 12; ++i) {
    std::string bytes(30000 + i * 7000, '\0');
    for (auto& c : bytes) c = char(zufall());
    fs::create_directories(uploads / "belege" / std::to_string(i % 3));
    testutil::writeFile(uploads / "belege" / std::to_string(i % 3) / ("beleg " + std::to_string(i) + ".pdf"), bytes);
  }
  g.dokumente = dokumente(uploads);
  // The installation's configuration and a password stored as the mail
  // settings store it, sealed with the installation's key file.
  u.srv->ConfigPath = u.dir.file("config.toml");
  testutil::writeFile(u.srv->ConfigPath, "[app]\nencryption_key = \"" + testbasis::kSchluessel + "\"\n");
  geheim::SchluesselEinrichten("", u.srv->ConfigPath);
  EXPECT_TRUE(geheim::SchluesselStatusAbfragen().Aktiv);
  geheim::Schreiben(u.db, testbasis::kSchluessel, "mail_smtp", geheim::Set{{"password", kPostfachPasswort}});
  backup::SetzeTeilGroesseFuerTests(96 * 1024);
  g.vorher = stand(u.db);
  auto a = b.postForm("/backup/create-archive", "backup_type=full&encrypt=1&password=Archiv-Geheim-7");
  backup::SetzeTeilGroesseFuerTests(0);
  EXPECT_EQ(a.status, 303);
  EXPECT_NE(a.ziel().find("success="), std::string::npos) << a.ziel();
  const std::string name = u.db.queryRow("SELECT file_name FROM backup_log").get<std::string>(0);
  const int64_t teile = u.db.queryRow("SELECT part_count FROM backup_log").get<int64_t>(0);
  EXPECT_GT(teile, 1);

  // 2. the manifest lists every part with its size; the parts joined in order
  const fs::path sicherung = u.dir.file("backups");
  const std::string manifest = testutil::readFile(sicherung / backup::ManifestName(name));
  std::string teilliste;
  for (const auto& t : backup::TeilNamen(name, teile)) {
    EXPECT_NE(manifest.find("\n" + t + " " + std::to_string(fs::file_size(sicherung / t)) + "\n"), std::string::npos)
        << manifest;
    teilliste += " '" + (sicherung / t).string() + "'";
  }
  const fs::path w = u.dir.file("wiederherstellung");
  fs::create_directories(w);
  int rc = 0;
  std::string aus = befehl("cat" + teilliste + " > '" + (w / name).string() + "'", &rc);
  EXPECT_EQ(rc, 0) << aus;
  // 3. unpacked with 7-Zip and the archive password
  g.entpackt = w / "entpackt";
  aus = befehl("/usr/bin/7zz x -p'Archiv-Geheim-7' -o'" + g.entpackt.string() + "' '" + (w / name).string() + "'", &rc);
  EXPECT_EQ(rc, 0) << aus;
  // The key of the installation is not at the restored place: only what
  // the archive holds.
  geheim::SetzeZusatzschluessel("", "");
  // 4. config.toml and the key file from the archive, the key file beside
  // the configuration
  g.config = w / "config.toml";
  EXPECT_TRUE(fs::exists(g.entpackt / "config.toml"));
  EXPECT_TRUE(fs::exists(g.entpackt / "backup-zugang.key"));
  std::error_code ec;
  fs::copy_file(g.entpackt / "config.toml", g.config, ec);
  fs::copy_file(g.entpackt / "backup-zugang.key", w / "backup-zugang.key", ec);
  fs::permissions(w / "backup-zugang.key", fs::perms::owner_read | fs::perms::owner_write);
  // the documents into the uploads folder of the restored installation
  g.uploads = w / "storage/uploads";
  fs::create_directories(g.uploads);
  fs::copy(g.entpackt / "uploads", g.uploads, fs::copy_options::recursive);
  return g;
}

// The stored password opens with the configuration and the key file put
// back from the archive (no new key is made).
void zugangsdatenLesbar(const db::DB& db, const fs::path& config) {
  const config::Config c = config::Load(config.string());
  const auto st = geheim::SchluesselEinrichten(c.Backup.KeyFile, config.string(), false);
  EXPECT_TRUE(st.Fehlt.empty()) << st.Fehlt;
  const auto [set, warnung] = geheim::Lesen(db, c.App.EncryptionKey, "mail_smtp");
  geheim::SetzeZusatzschluessel("", "");
  EXPECT_EQ(warnung, "");
  EXPECT_EQ(geheim::Text(set, "password"), kPostfachPasswort);
}

// The restored tables against the state at the time of the backup: equal,
// but for the run's own bookkeeping named in `eigene` (compared by the caller).
void vergleichen(const Stand& vorher, const Stand& nachher, const std::set<std::string>& eigene = {}) {
  ASSERT_EQ(vorher.size(), nachher.size());
  size_t zeilen = 0;
  for (const auto& [tabelle, v] : vorher) {
    auto it = nachher.find(tabelle);
    ASSERT_NE(it, nachher.end()) << tabelle;
    if (!eigene.count(tabelle)) EXPECT_EQ(it->second, v) << tabelle;
    zeilen += v.size();
  }
  EXPECT_GT(zeilen, 100u);
}

TEST(Wiederherstellung, SQLiteNachDerAnleitung) {
  if (!fs::exists("/usr/bin/7zz")) GTEST_SKIP() << "7zz fehlt (Paket 7zip, scripts/setup.sh)";
  Umgebung u;
  Gesichert g = sichern(u);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(dokumente(g.uploads), g.dokumente);
  // 4. database.db as the file of [db.sqlite] path
  const fs::path daten = g.entpackt.parent_path() / "data";
  fs::create_directories(daten);
  fs::copy_file(g.entpackt / "database.db", daten / "kontorbuchhaus.db");
  db::DB neu = db::openSQLite((daten / "kontorbuchhaus.db").string());
  // 6. the structure is that of a new installation
  EXPECT_TRUE(pruefung::Pruefen(neu).abweichungen.empty());
  vergleichen(g.vorher, stand(neu));
  zugangsdatenLesbar(neu, g.config);
  neu.close();
}

TEST(Wiederherstellung, MariaDBNachDerAnleitung) {
  KH_REQUIRE_MARIADB(srv);
  if (!fs::exists("/usr/bin/7zz")) GTEST_SKIP() << "7zz fehlt (Paket 7zip, scripts/setup.sh)";
  Umgebung u;
  u.aufMariaDB(srv, "wieder_q");
  Gesichert g = sichern(u);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(dokumente(g.uploads), g.dokumente);
  // 5. the dump loaded with the mariadb client into an empty database
  testutil::MariaScratch ziel(srv, "wieder_z", testutil::kUtf8mb4Unicode);
  int rc = 0;
  const std::string aus = befehl("mariadb -h " + srv.host + " -P " + std::to_string(srv.port) + " -u " + srv.user +
                                     " -p" + srv.password + " " + ziel.name() + " < '" +
                                     (g.entpackt / "database.sql").string() + "'",
                                 &rc);
  ASSERT_EQ(rc, 0) << aus;
  // Every trigger of the install script is there, and the structure passes.
  EXPECT_EQ(schema::FehlendeTrigger(ziel.db), std::vector<std::string>{});
  EXPECT_TRUE(pruefung::Pruefen(ziel.db).abweichungen.empty());
  zugangsdatenLesbar(ziel.db, g.config);
  // The one possible difference: the marks of kept data, which the run's own
  // writes before its snapshot may raise (its lease and history raise none
  // today); a mark never goes back and moves by a few at most.
  const Stand nachher = stand(ziel.db);
  vergleichen(g.vorher, nachher, {"datenstand"});
  const auto& marken = nachher.at("datenstand");
  ASSERT_EQ(marken.size(), g.vorher.at("datenstand").size());
  for (size_t i = 0; i < marken.size(); ++i) {
    const auto zaehler = [](const std::string& zeile) { return std::stoll(zeile.substr(zeile.find('\x1f') + 1)); };
    SCOPED_TRACE(marken[i]);
    EXPECT_GE(zaehler(marken[i]), zaehler(g.vorher.at("datenstand")[i]));
    EXPECT_LE(zaehler(marken[i]), zaehler(g.vorher.at("datenstand")[i]) + 3);
  }
}

}  // namespace
}  // namespace kh::web
