#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <random>
#include <thread>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <regex>

#include <unistd.h>

#include "backup/archiv.h"
#include "backup/aufbewahrung.h"
#include "backup/lauf.h"
#include "backup/profil.h"
#include "backup/protokoll.h"
#include "backup/speicher.h"
#include "backup/teile.h"
#include "backup/ziele.h"
#include "backup/ablage.h"
#include "common/haltepunkt.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "dbdump/dbdump.h"
#include "db/lauf.h"
#include "db/lease.h"
#include "db/nachtrag.h"
#include "geheim/geheim.h"
#include "pruefung/pruefung.h"
#include "pruefung/vorlage.h"
#include "schema/startup_update.h"
#include "settings/settings.h"
#include "testutil/datenbank.h"
#include "testutil/kind.h"
#include "testutil/netz.h"
#include "testutil/kleineplatte.h"
#include "testutil/kleinmaria.h"
#include "testutil/testutil.h"

namespace kh::backup {
namespace {

namespace fs = std::filesystem;
const std::string kKey(64, 'a');

std::string befehl(const std::string& cmd, int* rc = nullptr) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int st = ::pclose(p);
  if (rc) *rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

void schreiben(const std::string& p, const std::string& inhalt) {
  fs::create_directories(fs::path(p).parent_path());
  testutil::writeFile(p, inhalt);
}

std::vector<std::string> eintraege(const std::string& zip) {
  std::vector<std::string> v;
  std::string out = befehl("unzip -Z1 '" + zip + "'");
  for (const auto& l : split(out, '\n'))
    if (!l.empty()) v.push_back(l);
  return v;
}

std::vector<std::string> namenIn(const std::string& dir) {
  std::vector<std::string> v;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

// (AE version, CRC of the central directory) of every WinZip AES entry,
// read from the archive's bytes by the format itself.
std::vector<std::pair<int, uint32_t>> aesEintraege(const std::string& zip) {
  const std::string b = testutil::readFile(zip);
  auto u16 = [&](size_t o) { return uint32_t(uint8_t(b[o])) | uint32_t(uint8_t(b[o + 1])) << 8; };
  auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
  std::vector<std::pair<int, uint32_t>> v;
  const size_t eocd = b.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos) return v;
  size_t o = u32(eocd + 16);
  for (uint32_t i = 0, n = u16(eocd + 10); i < n && o + 46 <= b.size(); ++i) {
    const uint32_t nameLen = u16(o + 28), extraLen = u16(o + 30), kommentar = u16(o + 32);
    if (u16(o + 10) == 99)
      for (size_t e = o + 46 + nameLen; e + 4 <= o + 46 + nameLen + extraLen; e += 4 + u16(e + 2))
        if (u16(e) == 0x9901) v.push_back({int(u16(e + 4)), u32(o + 16)});
    o += 46 + nameLen + extraLen + kommentar;
  }
  return v;
}

struct Fixture : ::testing::Test {
  testutil::TempDir dir;
  db::DB db;
  std::string sicherung, uploads, config;
  void SetUp() override {
    db::DB::backupSQLite(pruefung::installierteVorlage().string(), dir.file("k.db"));
    db = db::openSQLite(dir.file("k.db"));
    sicherung = dir.file("sicherung");
    uploads = dir.file("uploads");
    config = dir.file("config.toml");
    testutil::writeFile(config, "[app]\nencryption_key = \"geheim\"\n");
    SetzeLokaleBasis(sicherung);
  }
  void TearDown() override {
    SetzeTeilGroesseFuerTests(0);
    db.close();
  }
  void profil(int64_t slot, ProfileInput in) { SaveProfile(db, kKey, slot, in); }
  ProfileInput lokal(const std::string& name = "Lokal") {
    ProfileInput in;
    in.Enabled = true;
    in.Name = name;
    in.Type = "lokal";
    in.Content = "database";
    in.KeepMode = "anzahl";
    in.KeepCount = 10;
    return in;
  }
};

// --- kinds, weekdays, folders ----------------------------------------------

TEST(Ziele, KindsWeekdaysAndAddresses) {
  EXPECT_EQ(NormalisiereZielart("  WebDAV "), "webdav");
  EXPECT_EQ(NormalisiereZielart("ftp"), "ftps");
  EXPECT_EQ(NormalisiereZielart(""), "ftps");
  EXPECT_EQ(TageAusText("7, 1 ,x,1,0,8"), (std::vector<int>{1, 7}));
  EXPECT_TRUE(TageAusText("").empty());
  EXPECT_EQ(TageAlsText({5, 1, 9, 1}), "1,5");
  auto samstag = uhr::ausLokal(std::tm{0, 0, 12, 14, 2, 126, 0, 0, -1});  // 14 March 2026
  EXPECT_TRUE(TagPasst({6, 7}, samstag));
  EXPECT_FALSE(TagPasst({1, 2}, samstag));
  EXPECT_TRUE(TagPasst({}, samstag));
  EXPECT_EQ(urlHostPort("http://h.example/dav"), (std::pair<std::string, int64_t>{"h.example", 80}));
  EXPECT_EQ(urlHostPort("https://h.example/dav"), (std::pair<std::string, int64_t>{"h.example", 443}));
  EXPECT_EQ(urlHostPort("sftp://[fd00::1]:2222"), (std::pair<std::string, int64_t>{"fd00::1", 2222}));
}

TEST(Ziele, LocalFolderNames) {
  struct Fall {
    std::string ein, aus, fehler;
  } faelle[] = {
      {"", "profil-3", ""},
      {" / ./ ", "profil-3", ""},
      {"\\Sicherungen\\Server\\ ", "Sicherungen/Server", ""},
      {"a//b/c/d", "a/b/c/d", ""},
      {"Büro/Ξένος", "Büro/Ξένος", ""},
      {"a/b/c/d/e", "", "Der lokale Ordner darf höchstens vier Ebenen tief sein."},
      {"a/../b", "", "Der lokale Ordner darf keine Teile wie „..“ oder versteckte Ordner enthalten."},
      {".versteckt", "", "Der lokale Ordner darf keine Teile wie „..“ oder versteckte Ordner enthalten."},
      {"C:/x", "", "Der lokale Ordner muss ein Unterordner des Sicherungsverzeichnisses sein (kein absoluter Pfad)."},
      {"/backup/profiles/1/save", "",
       "Der lokale Ordner muss ein Unterordner des Sicherungsverzeichnisses sein (kein absoluter Pfad)."},
      {" /x", "", "Der lokale Ordner muss ein Unterordner des Sicherungsverzeichnisses sein (kein absoluter Pfad)."},
      {"a&b", "", "Ungültiges Zeichen '&' im lokalen Ordner (erlaubt: Buchstaben, Ziffern, Leerzeichen, - _ .)."},
  };
  for (const auto& f : faelle) {
    if (f.fehler.empty()) EXPECT_EQ(LokalerOrdnerName(f.ein, 3), f.aus) << f.ein;
    else EXPECT_EQ(testutil::fehlerText([&] { LokalerOrdnerName(f.ein, 3); }), f.fehler) << f.ein;
  }
  SetzeLokaleBasis("/srv/sicherung");
  EXPECT_EQ(LokalerPfad("x/y", 1), "/srv/sicherung/x/y");
  EXPECT_EQ(ProfilSlotAusZiel("profile3:sftp"), 3);
  EXPECT_EQ(ProfilSlotAusZiel("profile5"), 5);
  EXPECT_EQ(ProfilSlotAusZiel("profile9:ftps"), 0);
  EXPECT_EQ(ProfilSlotAusZiel("local"), 0);
}

// --- parts and work folders --------------------------------------------------

TEST(Teile, SplitAtTheLimit) {
  testutil::TempDir d;
  SetzeTeilGroesseFuerTests(10);
  struct Fall {
    size_t groesse;
    std::vector<int64_t> teile;
  } faelle[] = {{10, {10}}, {11, {10, 1}}, {20, {10, 10}}, {25, {10, 10, 5}}};
  for (const auto& f : faelle) {
    std::string p = d.file("x" + std::to_string(f.groesse) + ".zip");
    testutil::writeFile(p, std::string(f.groesse, 'z'));
    auto teile = aufteilen(p);
    ASSERT_EQ(teile.size(), f.teile.size()) << f.groesse;
    for (size_t i = 0; i < teile.size(); ++i) EXPECT_EQ(int64_t(fs::file_size(teile[i])), f.teile[i]);
    if (teile.size() > 1) {
      EXPECT_FALSE(fs::exists(p));
      EXPECT_EQ(teile[1], p + ".002");
    }
  }
  SetzeTeilGroesseFuerTests(0);
  EXPECT_EQ(TeilNamen("x.zip", 1), (std::vector<std::string>{"x.zip"}));
  EXPECT_EQ(TeilNamen("x.zip", 3), (std::vector<std::string>{"x.zip.001", "x.zip.002", "x.zip.003"}));
}

TEST(Teile, UniqueNamesSkipTakenOnesAndOldWorkFoldersGo) {
  testutil::TempDir d;
  int64_t jetzt = uhr::jetztSekunden();
  // The next three seconds are taken in the folder (one as a split backup).
  testutil::writeFile(d.file("backup_full_" + zeitstempel(jetzt) + ".zip.001"), "x");
  testutil::writeFile(d.file("backup_full_" + zeitstempel(jetzt + 1) + ".zip"), "x");
  testutil::writeFile(d.file("backup_full_" + zeitstempel(jetzt + 2) + ".zip"), "x");
  std::string a = eindeutigerName("backup_full_", ".zip", imOrdnerBelegt(d.path().string()));
  std::string b = eindeutigerName("backup_full_", ".zip", imOrdnerBelegt(d.path().string()));
  EXPECT_NE(a, b);
  for (const auto& n : {a, b}) {
    EXPECT_FALSE(fs::exists(d.file(n)) || fs::exists(d.file(n + ".001"))) << n;
    EXPECT_TRUE(std::regex_match(n, std::regex(R"(backup_full_\d{4}-\d{2}-\d{2}_\d{6}\.zip)"))) << n;
  }
  std::string alt = Arbeitsordner(), jung = Arbeitsordner();
  fs::last_write_time(alt, fs::file_time_type::clock::now() - std::chrono::hours(25));
  fs::last_write_time(jung, fs::file_time_type::clock::now() - std::chrono::hours(23));
  std::string neu = Arbeitsordner();
  EXPECT_FALSE(fs::exists(alt));
  EXPECT_TRUE(fs::exists(jung));
  EXPECT_EQ(fs::status(neu).permissions() & fs::perms::all, fs::perms::owner_all);
  ArbeitsordnerEntfernen(jung);
  ArbeitsordnerEntfernen(neu);
}

// A run whose second was taken named its backup a second ahead; the next
// run in another process (nothing handed out there) comes after it, or the
// retention, keeping the newest by the time in the name, would take the
// newer backup for the older one.
TEST(Teile, NewNamesComeAfterTheNewestOfTheirKindNearby) {
  const std::string n = "backup_database_p1_2027-01-03_231825.zip";
  struct Fall {
    std::string datei;
    bool haeltZurueck;
  };
  const std::vector<Fall> faelle{
      {"backup_database_p1_2027-01-03_231825.zip", true},
      {"backup_database_p1_2027-01-03_231825.zip.002", true},
      {"backup_database_p1_2027-01-03_231826.zip", true},
      {"backup_database_p1_2027-01-03_231826.zip.manifest", true},
      {"backup_database_p1_2027-01-03_232825.zip", true},   // ten minutes ahead
      {"backup_database_p1_2027-01-03_232826.zip", false},  // beyond: a clock set back
      {"backup_database_p1_2027-01-04_000001.zip", false},
      {"backup_database_p1_2027-01-03_231824.zip", false},
      {"backup_database_p10_2027-01-03_231826.zip", false},
      {"backup_full_p1_2027-01-03_231826.zip", false},
      {"backup_database_p1_2027-01-03_23182x.zip", false},
      {"backup_database_p1_.zip", false},
  };
  for (const auto& f : faelle) EXPECT_EQ(nimmtNamenVorweg(f.datei, n), f.haeltZurueck) << f.datei;
  // across midnight and a month's end
  EXPECT_TRUE(nimmtNamenVorweg("backup_full_2027-02-01_000100.zip", "backup_full_2027-01-31_235900.zip"));
  EXPECT_FALSE(nimmtNamenVorweg("backup_full_2027-02-01_001000.zip", "backup_full_2027-01-31_235900.zip"));

  // The folder holds a name three seconds ahead: the one handed out follows it.
  testutil::TempDir d;
  const std::string voraus = "backup_database_p7_" + zeitstempel(uhr::jetztSekunden() + 3) + ".zip";
  testutil::writeFile(d.file(voraus + ".manifest"), "x");
  EXPECT_GT(eindeutigerName("backup_database_p7_", ".zip", imOrdnerBelegt(d.path().string())), voraus);
}

// --- profiles ------------------------------------------------------------------

TEST_F(Fixture, NewInstallationHasFiveDisabledProfiles) {
  auto v = LoadProfiles(db, kKey);
  ASSERT_EQ(v.size(), 5u);
  for (const auto& p : v) {
    EXPECT_FALSE(p.Enabled);
    EXPECT_EQ(p.Type, "ftps");
    EXPECT_EQ(p.Content, "full");
    EXPECT_EQ(p.FTPPort, 21);
    EXPECT_EQ(p.FTPPath, "/");
    EXPECT_TRUE(p.FTPSSL);
    EXPECT_EQ(p.KeepMode, "anzahl");
    EXPECT_EQ(p.KeepCount, 10);
    EXPECT_EQ(p.KeepDays, 30);
    EXPECT_EQ(ProfileCronURL("https://x", p), "");
  }
}

TEST_F(Fixture, SavingMergesPasswordsTokensAndRetention) {
  ProfileInput in;
  in.Name = "Server";
  in.Type = "ftps";
  in.FTPHost = "ftp.example";
  in.FTPUsername = "u";
  in.FTPPassword = "kennwort1";
  in.EncryptPassword = "archiv1";
  in.KeepMode = "anzahl";
  in.KeepCount = 0;
  in.KeepDays = 0;
  profil(1, in);
  Profile p = LoadProfile(db, kKey, 1);
  EXPECT_TRUE(std::regex_match(p.CronToken, std::regex("[0-9a-f]{48}")));
  EXPECT_TRUE(p.HasFTPPassword);
  EXPECT_TRUE(p.FTPPassword.empty());
  EXPECT_EQ(p.EncryptPassword, "archiv1");
  EXPECT_EQ(p.KeepCount, 1);
  EXPECT_EQ(p.KeepDays, 30);
  EXPECT_EQ(ProfileCronURL("https://k.example//", p),
            "https://k.example/cron/backup_profile?profile=1&token=" + p.CronToken);
  std::string token = p.CronToken;

  // Empty fields keep the passwords while the server stays the same.
  in.FTPPassword.clear();
  in.EncryptPassword.clear();
  in.KeepCount = 20000;
  in.KeepDays = 40000;
  in.FTPHost = "FTP.example";
  profil(1, in);
  p = LoadProfile(db, kKey, 1);
  EXPECT_TRUE(p.HasFTPPassword);
  EXPECT_EQ(p.EncryptPassword, "archiv1");
  EXPECT_EQ(p.CronToken, token);
  EXPECT_EQ(p.KeepCount, 9999);
  EXPECT_EQ(p.KeepDays, 36500);

  // A new server never receives the old server's password.
  in.FTPHost = "anderer.example";
  profil(1, in);
  EXPECT_FALSE(LoadProfile(db, kKey, 1).HasFTPPassword);

  in.FTPPassword = "neu";
  in.ClearPassword = true;
  in.ClearEncrypt = true;
  in.EncryptPassword = "archiv2";
  in.RegenerateToken = true;
  in.KeepMode = "alter";
  in.KeepCount = 0;
  profil(1, in);
  p = LoadProfile(db, kKey, 1);
  EXPECT_FALSE(p.HasFTPPassword);
  EXPECT_EQ(p.EncryptPassword, "");
  EXPECT_NE(p.CronToken, token);
  EXPECT_EQ(p.KeepCount, 10);
  in.KeepMode = "beide";
  in.Type = " WebDAV ";
  profil(1, in);
  p = LoadProfile(db, kKey, 1);
  EXPECT_EQ(p.KeepMode, "nie");
  EXPECT_EQ(p.Type, "webdav");
  EXPECT_EQ(testutil::fehlerText([&] { SaveProfile(db, kKey, 6, in); }), "ungültiger Profil-Platz");
  EXPECT_EQ(testutil::fehlerText([&] { ClearProfile(db, 0); }), "ungültiger Profil-Platz");
  ClearProfile(db, 1);
  EXPECT_FALSE(LoadProfile(db, kKey, 1).Angelegt());
}

TEST_F(Fixture, ANewHostForgetsThePinnedIdentity) {
  ProfileInput in;
  in.Name = "S";
  in.Type = "ftps";
  in.FTPHost = "a.example";
  in.FTPSSL = true;
  profil(2, in);
  Kennungen k{db};
  k.Pruefen("ftps", "a.example", 21, "SHA256:alt");
  in.FTPHost = "A.EXAMPLE";
  profil(2, in);
  EXPECT_EQ(k.GemerkteKennung("ftps", "a.example", 21), "SHA256:alt");
  EXPECT_EQ(LoadProfile(db, kKey, 2).GemerkteKennung, "SHA256:alt");
  in.FTPHost = "b.example";
  profil(2, in);
  EXPECT_EQ(k.GemerkteKennung("ftps", "a.example", 21), "");
}

// One remembered identity per scheme, host (any case, blanks around) and
// port; a changed one is refused with both fingerprints.
TEST_F(Fixture, PinnedIdentitiesPerSchemeHostAndPort) {
  Kennungen k{db};
  k.Pruefen("sftp", "fd00::1", 2222, "SHA256:eins");
  const std::string key = kennungSchluessel("sftp", "fd00::1", 2222);
  EXPECT_EQ(key.size(), 55u);
  EXPECT_EQ(settings::Get(db, key, ""), "SHA256:eins sftp://[fd00::1]:2222");
  EXPECT_EQ(kennungSchluessel("sftp", " FD00::1 ", 2222), key);
  EXPECT_NE(kennungSchluessel("sftp", "fd00::1", 22), key);
  EXPECT_NE(kennungSchluessel("https", "fd00::1", 2222), key);
  k.Pruefen("sftp", "FD00::1", 2222, "SHA256:eins");
  try {
    k.Pruefen("sftp", "fd00::1", 2222, "SHA256:zwei");
    ADD_FAILURE() << "eine geänderte Kennung wurde angenommen";
  } catch (const ErrKennungGeaendert& e) {
    EXPECT_EQ(e.Ziel, "sftp://[fd00::1]:2222");
    EXPECT_EQ(e.Gemerkt, "SHA256:eins");
    EXPECT_EQ(e.Aktuell, "SHA256:zwei");
    EXPECT_TRUE(startsWith(e.what(), "Die Kennung des Servers sftp://[fd00::1]:2222 hat sich geändert (gemerkt: "
                                     "SHA256:eins, jetzt: SHA256:zwei). Die Sicherung wurde NICHT übertragen"))
        << e.what();
  }
  EXPECT_EQ(settings::Get(db, key, ""), "SHA256:eins sftp://[fd00::1]:2222");
  EXPECT_EQ(k.GemerkteKennung("sftp", "  ", 2222), "");
}

TEST_F(Fixture, TransferRulesByKind) {
  Profile p;
  p.Type = "nextcloud";
  p.NextcloudAuth = "share";
  p.NextcloudShareLink = "HTTP://cloud.example/s/abc";
  p.NextcloudURL = "https://cloud.example";
  EXPECT_TRUE(p.Unverschluesselt());
  p.NextcloudAuth = "login";
  EXPECT_FALSE(p.Unverschluesselt());
  EXPECT_TRUE(p.NutztTLS());
  p.Type = "ftps";
  p.FTPSSL = false;
  EXPECT_TRUE(p.Unverschluesselt());
}

// --- archive -------------------------------------------------------------------

TEST_F(Fixture, DatabaseArchiveCarriesTheConfigurationOnlyWhenEncrypted) {
  std::string arbeit = Arbeitsordner();
  auto mit = archivErstellen(db, db.dialect(), arbeit, uploads, config, "database", "pw-123", "p2", nullptr);
  EXPECT_TRUE(std::regex_match(mit.Name, std::regex(R"(backup_database_p2_\d{4}-\d{2}-\d{2}_\d{6}\.zip)")));
  EXPECT_EQ(eintraege(mit.Path), (std::vector<std::string>{"database.db", "config.toml"}));
  EXPECT_FALSE(mit.KonfigAusgelassen);
  // WinZip AES, 256-bit: the entry is marked encrypted with method 99.
  std::string info = befehl("zipinfo -v '" + mit.Path + "'");
  EXPECT_NE(info.find("file security status:                           encrypted"), std::string::npos) << info;
  EXPECT_NE(info.find("unknown (99)"), std::string::npos) << info;
  // AE-2 without the plain CRC (it would be a checksum of every file), and
  // entry dates of the copy, not DOS zero.
  EXPECT_EQ(aesEintraege(mit.Path), (std::vector<std::pair<int, uint32_t>>{{2, 0}, {2, 0}}));
  EXPECT_EQ(info.find("1980"), std::string::npos) << info;
  int rc = 0;
  befehl("unzip -t -P falsch '" + mit.Path + "'", &rc);
  EXPECT_NE(rc, 0);
  // 7-Zip reads WinZip AES: the right password opens every entry, and each
  // entry is AES-256 over Deflate.
  if (fs::exists("/usr/bin/7zz")) {
    std::string t = befehl("/usr/bin/7zz t -ppw-123 '" + mit.Path + "'", &rc);
    EXPECT_EQ(rc, 0) << t;
    EXPECT_NE(t.find("Everything is Ok"), std::string::npos) << t;
    std::string l = befehl("/usr/bin/7zz l -slt '" + mit.Path + "'");
    size_t aes = 0;
    for (size_t p = l.find("Method = AES-256 Deflate"); p != std::string::npos; p = l.find("Method = AES-256 Deflate", p + 1))
      ++aes;
    EXPECT_EQ(aes, 2u) << l;
    befehl("/usr/bin/7zz t -pfalsch '" + mit.Path + "'", &rc);
    EXPECT_NE(rc, 0);
  } else {
    GTEST_SKIP() << "7zz fehlt (Paket 7zip, scripts/setup.sh)";
  }

  auto ohne = archivErstellen(db, db.dialect(), arbeit, uploads, config, "database", "", "", nullptr);
  EXPECT_EQ(eintraege(ohne.Path), (std::vector<std::string>{"database.db"}));
  EXPECT_TRUE(ohne.KonfigAusgelassen);
  std::string t = befehl("unzip -t '" + ohne.Path + "'", &rc);
  EXPECT_EQ(rc, 0) << t;
  befehl("cd '" + arbeit + "' && unzip -o -q '" + ohne.Path + "' database.db");
  db::DB kopie = db::OpenSQLiteScratch(arbeit + "/database.db");
  EXPECT_EQ(kopie.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
  EXPECT_EQ(testutil::zeilen(kopie, "users"), testutil::zeilen(db, "users"));
  kopie.close();
  // The database entry is dated by its copy (zero DOS fields would read as
  // 30 November 1980); a document entry by its file.
  std::string zeiten = befehl("zipinfo -v '" + ohne.Path + "'");
  const std::string jahr = std::to_string(uhr::lokal(std::time(nullptr)).tm_year + 1900);
  EXPECT_NE(zeiten.find("file last modified on (DOS date/time):          " + jahr + " "), std::string::npos) << zeiten;
  EXPECT_EQ(zeiten.find("1980"), std::string::npos) << zeiten;
  schreiben(uploads + "/belege/alt.pdf", "%PDF");
  std::tm tm{0, 30, 12, 4, 4, 121, 0, 0, -1};  // 4 May 2021 12:30 on the business's clock
  fs::last_write_time(uploads + "/belege/alt.pdf", std::chrono::file_clock::from_sys(uhr::ausLokal(tm)));
  auto dok = archivErstellen(db, db.dialect(), arbeit, uploads, config, "documents", "", "", nullptr);
  zeiten = befehl("zipinfo -v '" + dok.Path + "'");
  EXPECT_NE(zeiten.find("file last modified on (DOS date/time):          2021 May 4 12:30:00"), std::string::npos)
      << zeiten;
  ArbeitsordnerEntfernen(arbeit);
}

// Every door that makes an archive (the backup page, a profile's run)
// puts into an encrypted one what its restore takes besides the database
// and documents: the configuration with its application key and the key
// file of the stored access data, as they are; into an unencrypted one
// neither, and its history row says so.
TEST_F(Fixture, EinVerschluesseltesArchivTraegtWasDieWiederherstellungBraucht) {
  if (!fs::exists("/usr/bin/7zz")) GTEST_SKIP() << "7zz fehlt (Paket 7zip, scripts/setup.sh)";
  schreiben(uploads + "/belege/a.pdf", "%PDF-a");
  geheim::SetzeZusatzschluessel(std::string(32, 'z'), "Test");
  struct Fall {
    const char* tuer;
    std::string passwort;
  } faelle[] = {{"Sicherungsseite", "Archiv-7"}, {"Sicherungsseite", ""}, {"Profil", "Profil-7"}, {"Profil", ""}};
  int64_t slot = 0;
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.tuer) + (f.passwort.empty() ? ", unverschlüsselt" : ", verschlüsselt"));
    std::string pfad;
    if (std::string(f.tuer) == "Profil") {
      ProfileInput in = lokal();
      in.Content = "full";
      in.EncryptPassword = f.passwort;
      profil(++slot, in);
      const RunResult r = RunProfile(db, db.dialect(), sicherung, uploads, config, kKey, slot, 0);
      pfad = sicherung + "/profil-" + std::to_string(slot) + "/" + r.Filename;
    } else {
      pfad = LokaleSicherung(db, db.dialect(), sicherung, uploads, config, "full", f.passwort, 1).Archiv.Path;
    }
    const std::string notiz =
        db.queryRow("SELECT COALESCE(note, '') FROM backup_log ORDER BY id DESC LIMIT 1").get<std::string>(0);
    if (f.passwort.empty()) {
      EXPECT_EQ(eintraege(pfad), (std::vector<std::string>{"database.db", "uploads/belege/a.pdf"}));
      EXPECT_EQ(notiz, kKonfigHinweis);
      continue;
    }
    EXPECT_EQ(eintraege(pfad),
              (std::vector<std::string>{"database.db", "config.toml", "backup-zugang.key", "uploads/belege/a.pdf"}));
    EXPECT_EQ(notiz, "");
    // as a restore unpacks them, with the archive password
    EXPECT_EQ(befehl("/usr/bin/7zz e -so -p'" + f.passwort + "' '" + pfad + "' config.toml 2>/dev/null"),
              testutil::readFile(config));
    const std::string schluessel =
        befehl("/usr/bin/7zz e -so -p'" + f.passwort + "' '" + pfad + "' backup-zugang.key 2>/dev/null");
    std::string hex;
    for (int i = 0; i < 32; ++i) hex += "7a";
    EXPECT_EQ(schluessel, hex + "\n");
    EXPECT_EQ(geheim::schluesselAusText(schluessel), std::string(32, 'z'));
  }
  geheim::SetzeZusatzschluessel("", "");
}

TEST_F(Fixture, DocumentsLeaveOutTheTempFolderOnly) {
  schreiben(uploads + "/belege/2026/03/x.pdf", "pdf");
  schreiben(uploads + "/temp/halb.tmp", "t");
  schreiben(uploads + "/Temp/bleibt.txt", "T");
  std::string arbeit = Arbeitsordner();
  auto a = archivErstellen(db, db.dialect(), arbeit, uploads, config, "documents", "", "", nullptr);
  EXPECT_EQ(eintraege(a.Path), (std::vector<std::string>{"uploads/Temp/bleibt.txt", "uploads/belege/2026/03/x.pdf"}));
  EXPECT_FALSE(a.KonfigAusgelassen);
  fs::remove_all(uploads);
  EXPECT_EQ(testutil::fehlerText([&] {
              archivErstellen(db, db.dialect(), arbeit, uploads, config, "documents", "", "", nullptr);
            }),
            "es gab nichts zu sichern (leerer Sicherungsumfang)");
  // beside the archive only the note of the run's process
  EXPECT_EQ(namenIn(arbeit), (std::vector<std::string>{".inhaber", a.Name}));
  ArbeitsordnerEntfernen(arbeit);
}

// --- retention -------------------------------------------------------------------

std::vector<Datei> liste(const std::vector<std::string>& namen) {
  std::vector<Datei> v;
  for (const auto& n : namen) v.push_back({n, 1, {}});
  return v;
}

TEST(Aufbewahrung, GroupsAndSurplus) {
  auto jetzt = uhr::ausLokal(std::tm{0, 0, 12, 1, 5, 126, 0, 0, -1});  // 1 June 2026
  auto satz = saetzeBilden(liste({"readme.txt", "backup_full_2026-03-01_020000.zip.002", "backup_full_2026-03-01_020000.zip",
                                  "backup_full_2026-03-01_020000.zip.001", "backup_other_2026-03-01_020000.zip",
                                  "backup_full_2026-03-01.zip", "backup_full_p1_2026-03-02_020000.zip",
                                  "kontorbuchhaus-backup-2025-12-31_2359.sql", "backup_full_2026-13-01_020000.zip"}),
                           [](const std::string& l) { return l.empty() || l == "cron"; });
  ASSERT_EQ(satz.size(), 2u);
  EXPECT_EQ(satz[0].Dateien, (std::vector<std::string>{"backup_full_2026-03-01_020000.zip",
                                                       "backup_full_2026-03-01_020000.zip.001",
                                                       "backup_full_2026-03-01_020000.zip.002"}));
  EXPECT_EQ(satz[1].Label, "cron");
  // "alter" 30 days: the newest stays however old; the older goes.
  EXPECT_EQ(ueberzaehlig({"alter", 0, 30}, {satz[0]}, jetzt).size(), 0u);
  EXPECT_EQ(ueberzaehlig({"alter", 0, 30}, satz, jetzt).size(), 1u);
  EXPECT_EQ(ueberzaehlig({"ANZAHL", 1, 1}, satz, jetzt).size(), 0u);
  EXPECT_EQ(Aufbewahrung({"beide", -1, 0}).Beschreibung(), "alte Sicherungen nicht automatisch löschen");
  EXPECT_EQ(Aufbewahrung({"beides", 12000, 40000}).Beschreibung(),
            "höchstens 9999 Sicherungen, keine älter als 36500 Tage");
}

TEST_F(Fixture, RetentionKeepsTheNewestAndRemovesTheirLogRows) {
  fs::create_directories(sicherung);
  std::vector<std::string> namen;
  for (int tag = 1; tag <= 5; ++tag) {
    std::string n = "backup_full_2026-03-0" + std::to_string(tag) + "_020000.zip";
    testutil::writeFile(sicherung + "/" + n, "x");
    namen.push_back(n);
    ProtokollEintrag e{"full", n, "local", 1, 1};
    Protokollieren(db, e);
  }
  testutil::writeFile(sicherung + "/backup_full_p1_2026-01-01_020000.zip", "fremd");
  testutil::writeFile(sicherung + "/readme.txt", "bleibt");
  LokaleAufbewahrungSpeichern(db, "anzahl", 3, 30);
  auto [n, warnung] = LokalAufraeumen(db, sicherung);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(warnung, "");
  EXPECT_EQ(namenIn(sicherung),
            (std::vector<std::string>{"backup_full_2026-03-03_020000.zip", "backup_full_2026-03-04_020000.zip",
                                      "backup_full_2026-03-05_020000.zip", "backup_full_p1_2026-01-01_020000.zip",
                                      "readme.txt"}));
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM backup_log"), 3);
}

// A server of the machine itself or its link (loopback, the cloud's
// metadata service) is refused when the profile is saved, for every kind,
// unless the administrators allow such hosts. An IPv6 host typed with
// brackets then reaches its address: here a port where nothing listens,
// so the connection fails, and says so, instead of an address the client
// cannot read.
TEST_F(Fixture, ZielhostBeimSpeichernGeprueft) {
  struct Fall {
    const char* art;
    std::string host;
  } faelle[] = {{"sftp", "127.0.0.1"}, {"ftps", "[::1]"},  {"smb", "localhost"},
                {"sftp", "169.254.169.254"}, {"webdav", "https://[::1]:8443/dav"}, {"ftps", " [fe80::1] "}};
  for (const auto& f : faelle) {
    ProfileInput in;
    in.Enabled = true;
    in.Name = "Server";
    in.Type = f.art;
    in.SFTPHost = in.FTPHost = in.SMBHost = f.host;
    in.WebDAVURL = f.host;
    in.SMBShare = "s";
    const std::string text = testutil::fehlerText([&] { SaveProfile(db, kKey, 2, in); });
    EXPECT_NE(text.find("ist dieser Rechner selbst"), std::string::npos) << f.host << ": " << text;
    EXPECT_FALSE(LoadProfile(db, kKey, 2).Angelegt()) << f.host;
  }
  settings::Set(db, "outbound_internal_hosts", "1");
  ProfileInput in;
  in.Enabled = true;
  in.Name = "Server";
  in.Type = "ftps";
  in.FTPHost = "[::1]";
  in.FTPPort = testutil::freierPort();
  in.FTPUsername = "u";
  in.FTPPassword = "p";
  profil(2, in);
  const std::string text = testutil::fehlerText([&] { RunProfile(db, db::kSQLite, sicherung, uploads, "", kKey, 2, 0); });
  EXPECT_EQ(text.find("bad/illegal"), std::string::npos) << text;
  EXPECT_NE(text.find("Verbindung fehlgeschlagen."), std::string::npos) << text;
}

// A target in memory that keeps the size of what it is given and deletes
// what it is told to.
struct Gedaechtnis : Speicher {
  std::vector<Datei> dateien;
  void Hochladen(const std::string& lokal, const std::string& name) override {
    dateien.push_back({name, int64_t(fs::file_size(lokal)), std::chrono::system_clock::now()});
  }
  std::vector<Datei> Liste() override { return dateien; }
  void Loeschen(const std::string& n) override {
    std::erase_if(dateien, [&](const Datei& d) { return d.Name == n; });
  }
  void Schliessen() override {}
  std::string Ziel() const override { return "x"; }
  std::vector<std::string> namen() const {
    std::vector<std::string> v;
    for (const auto& d : dateien) v.push_back(d.Name);
    return v;
  }
};

// Which split sets count: whole with their manifest. Parts whose shape
// shows them whole (only the last one short) or whose run the log holds,
// but without their manifest, count only once their manifest is written
// and stands at the target. What is incomplete (cut off between parts, a
// gap, a lone manifest) and was not written to for longer than a run's
// lease is a dead run's leftover, removed and named, with the ".teil"
// files; what is younger stays, and the text says why. A complete set
// without its row gets one.
TEST_F(Fixture, OnlyCompleteSetsCountAndLeftoversGo) {
  SetzeTeilGroesseFuerTests(100);
  const std::string a = "backup_full_p1_2026-03-05_020000.zip", b = "backup_full_p1_2026-03-04_020000.zip",
                    c = "backup_full_p1_2026-03-03_020000.zip", e = "backup_full_p1_2026-03-02_020000.zip",
                    g = "backup_full_p1_2026-03-01_020000.zip", alt = "backup_full_p1_2026-02-01_020000.zip";
  Gedaechtnis s;
  s.dateien = {{a + ".001", 100, {}}, {a + ".002", 100, {}}, {a + ".003.teil", 40, {}},  // killed in part 3
               {b + ".001", 100, {}}, {b + ".002", 100, {}}, {b + ".manifest", 80, {}},  // whole
               {c + ".001", 100, {}}, {c + ".002", 30, {}},                              // killed before its manifest
               {e + ".001", 100, {}}, {e + ".002", 100, {}},                             // exact multiple, in the log
               {g + ".001", 100, {}}, {g + ".003", 10, {}}, {g + ".manifest", 80, {}},   // a gap
               {alt + ".manifest", 80, {}},                                              // a manifest alone
               {"readme.txt", 5, {}}};
  auto saetze = saetzeBilden(s.dateien, nullptr);
  ASSERT_EQ(saetze.size(), 6u);
  // (counts, may be taken in, cut off)
  std::vector<std::tuple<bool, bool, bool>> zustand;
  for (const auto& x : saetze) zustand.push_back({x.Vollstaendig, x.Aufnehmbar, x.Abgebrochen});
  EXPECT_EQ(zustand, (std::vector<std::tuple<bool, bool, bool>>{{false, false, true},
                                                                {true, false, false},
                                                                {false, true, false},
                                                                {false, false, true},
                                                                {false, false, false},
                                                                {false, false, true}}));
  EXPECT_EQ(saetze[1].Dateien, (std::vector<std::string>{b + ".001", b + ".002", b + ".manifest"}));
  EXPECT_EQ(saetze[1].Bytes, 280);
  // Without the log the exact multiple counts as cut off; the log vouches for its parts.
  EXPECT_EQ(saetze[3].Basis, e);
  ProtokollEintrag ein{"full", e, "profile1:lokal", 200, 2};
  Protokollieren(db, ein);

  auto [n, text] = aufraeumen(&db, s, {"anzahl", 2, 30}, nullptr, "profile1:lokal", std::chrono::system_clock::now());
  // c and e get their manifests; kept: b and c (the two newest complete
  // ones); e goes by the rule, with its new manifest.
  EXPECT_EQ(n, 1);
  EXPECT_EQ(text, "Manifest nachgetragen und am Ziel geprüft (die Teile lagen vollständig dort, ihr Lauf endete vor "
                  "dem Manifest): " + c + " (2 Teile), " + e + " (2 Teile). Reste abgebrochener Sicherungen entfernt: " +
                      a + " (2 Teil(e), ohne Manifest), " + g + " (2 Teil(e), es fehlen Teile), " + alt +
                      " (0 Teil(e), nur das Manifest, die Teile fehlen), " + a + ".003.teil.");
  std::vector<std::string> namen = s.namen();
  std::sort(namen.begin(), namen.end());
  EXPECT_EQ(namen, (std::vector<std::string>{c + ".001", c + ".002", c + ".manifest", b + ".001", b + ".002",
                                             b + ".manifest", "readme.txt"}));
  // the manifest names the parts with their sizes as listed
  auto bleibt = saetzeBilden(s.dateien, nullptr);
  ASSERT_EQ(bleibt.size(), 2u);
  EXPECT_TRUE(bleibt[0].Vollstaendig && bleibt[1].Vollstaendig);
  // b and c lacked their rows: written now, with their sizes and parts
  EXPECT_EQ(testutil::zeilen(db, "backup_log"), 2);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM backup_log WHERE file_name = ? AND file_size = 280 AND part_count = "
                               "2 AND status = 'success' AND created_at = '2026-03-04 02:00:00' AND note LIKE "
                               "'Nachgetragen:%'",
                           {b}),
            1);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM backup_log WHERE file_name = ? AND part_count = 2 AND status = "
                               "'success' AND note LIKE 'Nachgetragen:%'",
                           {c}),
            1);
  // Under "nie" leftovers still go, and nothing else; what was written a
  // moment ago stays, said why.
  const auto jetzt = std::chrono::system_clock::now();
  const std::string jung = "backup_full_p1_2026-12-01_020000.zip";
  s.dateien.push_back({a + ".001", 100, {}});
  s.dateien.push_back({jung + ".001", 100, jetzt - std::chrono::seconds(5)});
  s.dateien.push_back({jung + ".002.teil", 40, jetzt});
  auto [n2, text2] = aufraeumen(&db, s, {"nie", 0, 0}, nullptr, "profile1:lokal", jetzt);
  EXPECT_EQ(n2, 0);
  EXPECT_EQ(text2, "Reste abgebrochener Sicherungen entfernt: " + a + " (1 Teil(e), ohne Manifest). Unvollständige "
                   "Sicherung " + jung + " (ohne Manifest) bleibt liegen und zählt nicht als Sicherung: zuletzt vor 5 s "
                   "geschrieben, ein Lauf ist womöglich noch dabei; der nächste Lauf entfernt sie. " + jung +
                   ".002.teil bleibt liegen: vor 0 s zuletzt geschrieben, eine Übertragung ist womöglich noch dabei.");
  EXPECT_EQ(s.dateien.size(), 9u);
  // A minute and more later the next run takes them too.
  auto [n3, text3] = aufraeumen(&db, s, {"nie", 0, 0}, nullptr, "profile1:lokal", jetzt + std::chrono::minutes(2));
  EXPECT_EQ(text3, "Reste abgebrochener Sicherungen entfernt: " + jung + " (1 Teil(e), ohne Manifest), " + jung +
                       ".002.teil.");
  EXPECT_EQ(s.dateien.size(), 7u);
}

// A target that takes the manifest but lists it with another size (a
// server that cut it): the set does not count, the manifest goes again,
// and the parts stay for the next run.
struct Verkuerzend : Gedaechtnis {
  void Hochladen(const std::string& lokal, const std::string& name) override {
    Gedaechtnis::Hochladen(lokal, name);
    dateien.back().Groesse -= 1;
  }
};

TEST_F(Fixture, ATakenInManifestCountsOnlyAsWritten) {
  SetzeTeilGroesseFuerTests(100);
  const std::string a = "backup_full_p1_2026-03-05_020000.zip", b = "backup_full_p1_2026-03-04_020000.zip";
  Verkuerzend s;
  s.dateien = {{a + ".001", 100, {}}, {a + ".002", 30, {}}, {b + ".001", 100, {}}, {b + ".002", 100, {}},
               {b + ".manifest", 80, {}}};
  ProtokollEintrag ein{"full", b, "profile1:sftp", 280, 2};
  Protokollieren(db, ein);
  auto [n, text] = aufraeumen(&db, s, {"anzahl", 1, 30}, nullptr, "profile1:sftp", std::chrono::system_clock::now(),
                              std::chrono::system_clock::now());
  // b is the only one that counts: nothing is surplus, and a stays.
  EXPECT_EQ(n, 0);
  EXPECT_EQ(text, "Sicherung " + a + " (2 Teile, ohne Manifest) bleibt liegen und zählt nicht als Sicherung: ihr "
                  "Manifest ließ sich nicht schreiben – am Ziel nicht so zu sehen, wie geschrieben: " + a + ".manifest");
  EXPECT_EQ(s.namen(), (std::vector<std::string>{a + ".001", a + ".002", b + ".001", b + ".002", b + ".manifest"}));
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM backup_log WHERE file_name = ?", {a}), 0);
}

// A storage that may upload but not delete.
struct OhneLoeschrecht : Speicher {
  std::vector<Datei> dateien;
  void Hochladen(const std::string&, const std::string&) override {}
  std::vector<Datei> Liste() override { return dateien; }
  void Loeschen(const std::string&) override { throw fehler("Löschen", FehlerArt::ArtBerechtigung, nullptr, "550"); }
  void Schliessen() override {}
  std::string Ziel() const override { return "x"; }
};

TEST(Aufbewahrung, NoDeleteRightBecomesAWarning) {
  OhneLoeschrecht s;
  s.dateien = liste({"backup_full_p1_2026-03-01_020000.zip", "backup_full_p1_2026-03-02_020000.zip"});
  auto [n, w] = aufraeumen(nullptr, s, {"anzahl", 1, 30}, [](const std::string& l) { return l == "p1"; }, "profile1:ftps",
                           std::chrono::system_clock::now());
  EXPECT_EQ(n, 0);
  EXPECT_EQ(w, "Aufbewahrung: backup_full_p1_2026-03-01_020000.zip konnte nicht gelöscht werden – Keine Berechtigung "
               "zum Löschen: Das Konto darf das am Ziel nicht. (550) Alte Sicherungen bleiben liegen, bis das Konto "
               "Löschrechte hat.");
}

// Messages that point the right way: a full temporary folder in SQLite's
// words gets the TMPDIR hint; a server that answers a deletion with "not
// there" while the file stays refused it.
TEST(Speicher, FullDiskAndRefusedDeletion) {
  for (const char* m : {"database or disk is full", "write: No space left on device"}) {
    const std::string t = testutil::fehlerText([&] { platzHinweisWerfen(std::make_exception_ptr(Error(m))); });
    EXPECT_TRUE(startsWith(t, "Im temporären Verzeichnis ")) << t;
    EXPECT_EQ(t.find(m), std::string::npos) << t;
    EXPECT_NE(t.find("Umgebungsvariable TMPDIR"), std::string::npos) << t;
  }
  EXPECT_EQ(testutil::fehlerText([] { platzHinweisWerfen(std::make_exception_ptr(Error("disk I/O error"))); }),
            "disk I/O error");
  struct Stur : OhneLoeschrecht {
    void Loeschen(const std::string&) override { throw fehler("Löschen", FehlerArt::ArtFehlt, nullptr, "550 No such file"); }
  } s;
  s.dateien = liste({"a.zip"});
  EXPECT_EQ(testutil::fehlerText([&] { entfernenUndPruefen(s, {"a.zip"}); }),
            "Keine Berechtigung zum Löschen: Das Konto darf das am Ziel nicht. (der Server lehnte das Löschen ab, die "
            "Datei a.zip ist weiterhin vorhanden (Nicht (mehr) vorhanden. (550 No such file)))");
  s.dateien.clear();
  EXPECT_NO_THROW(entfernenUndPruefen(s, {"a.zip"}));
}

TEST(Speicher, TextsAndLimits) {
  EXPECT_EQ(std::string(fehler("Hochladen", FehlerArt::ArtZertifikat, nullptr, "Kennung geändert").what()),
            "Kennung geändert");
  EXPECT_EQ(std::string(fehler("Auflisten", FehlerArt(9), nullptr, "").what()), "Auflisten fehlgeschlagen.");
  EXPECT_EQ(hochladenLimit(0), std::chrono::seconds(600));
  EXPECT_EQ(hochladenLimit(65535), std::chrono::seconds(600));
  EXPECT_EQ(hochladenLimit(65536), std::chrono::seconds(601));
  EXPECT_EQ(hochladenLimit(1073741824), std::chrono::seconds(16984));
  EXPECT_EQ(hochladenLimit(int64_t(42600) * 65536), std::chrono::seconds(43200));
  EXPECT_EQ(dauerText(std::chrono::seconds(723)), "12m3s");
  EXPECT_EQ(dauerText(std::chrono::seconds(43200)), "12h0m0s");
}

// The listing names unfinished ".teil" uploads too (what a dead run left
// is found so), each file with its size and time.
TEST_F(Fixture, LocalStorageListsTeilFilesAndRefusesBadNames) {
  auto s = lokalOeffnen("p", 1);
  testutil::writeFile(dir.file("q"), "inhalt");
  s->Hochladen(dir.file("q"), "backup_full_p1_2026-03-01_020000.zip");
  testutil::writeFile(sicherung + "/p/x.zip.teil", "halb");
  testutil::writeFile(sicherung + "/p/.hidden", "h");
  auto l = s->Liste();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[1].Name, "backup_full_p1_2026-03-01_020000.zip");
  EXPECT_EQ(l[1].Groesse, 6);
  EXPECT_EQ(l[2].Name, "x.zip.teil");
  EXPECT_EQ(l[2].Groesse, 4);
  EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - l[2].Zeit), std::chrono::minutes(5));
  EXPECT_EQ(ordnerSpeicher(sicherung + "/p")->Liste().size(), 3u);
  for (const char* n : {".x", "a/b", "a\\b", ""})
    EXPECT_EQ(testutil::fehlerText([&] { s->Hochladen(dir.file("q"), n); }),
              "Hochladen fehlgeschlagen. (ungültiger Dateiname)");
  s->Loeschen(".hidden");
  try {
    s->Loeschen(".hidden");
    ADD_FAILURE();
  } catch (const SpeicherFehler& e) {
    EXPECT_EQ(e.Art, FehlerArt::ArtFehlt);
    EXPECT_EQ(std::string(e.what()), "Nicht (mehr) vorhanden.");
  }
}

// --- runs -------------------------------------------------------------------------

TEST_F(Fixture, RefusalsBeforeAnyWorkAreNotLogged) {
  ProfileInput in = lokal("");
  in.Enabled = false;
  profil(3, in);
  EXPECT_EQ(testutil::fehlerText([&] { RunProfile(db, db.dialect(), sicherung, uploads, config, kKey, 3, 0); }),
            "Profil „#3“ ist deaktiviert");
  EXPECT_EQ(testutil::fehlerText([&] { RunProfile(db, db.dialect(), sicherung, uploads, config, kKey, 4, 0); }),
            "Profil 4 ist nicht eingerichtet");
  EXPECT_EQ(testutil::fehlerText([&] { RunProfile(db, db.dialect(), sicherung, uploads, config, kKey, 9, 0); }),
            "Profil 9 ist nicht eingerichtet");
  EXPECT_EQ(testutil::zeilen(db, "backup_log"), 0);
}

TEST_F(Fixture, ProfileRunToALocalFolderSplitsLogsAndNotes) {
  profil(2, lokal());
  SetzeTeilGroesseFuerTests(64 * 1024);
  RunResult r = RunProfile(db, db.dialect(), sicherung, uploads, config, kKey, 2, 0);
  EXPECT_TRUE(std::regex_match(r.Filename, std::regex(R"(backup_database_p2_\d{4}-\d{2}-\d{2}_\d{6}\.zip)")));
  EXPECT_GT(r.Teile, 1);
  EXPECT_EQ(r.Hinweis, kKonfigHinweis);
  auto namen = namenIn(sicherung + "/profil-2");
  // The parts and, written last, the manifest that makes them a whole set.
  ASSERT_EQ(namen.size(), size_t(r.Teile) + 1);
  EXPECT_EQ(namen[0], r.Filename + ".001");
  EXPECT_EQ(namen.back(), r.Filename + ".manifest");
  const std::string manifest = testutil::readFile(sicherung + "/profil-2/" + namen.back());
  EXPECT_TRUE(startsWith(manifest, "KontorBuchhaus-Sicherung " + r.Filename + "\nTeile: " + std::to_string(r.Teile) +
                                       "\n" + r.Filename + ".001 " + std::to_string(64 * 1024) + "\n"))
      << manifest;
  // The parts put together are one archive that passes the test.
  std::string ganz = dir.file("ganz.zip");
  befehl("cat '" + sicherung + "/profil-2/'" + r.Filename + ".0* > '" + ganz + "'");
  int rc = 0;
  std::string t = befehl("unzip -t '" + ganz + "'", &rc);
  EXPECT_EQ(rc, 0) << t;
  auto row = db.queryRow("SELECT file_name, destination, part_count, status, note, location, created_by, encrypted "
                         "FROM backup_log");
  EXPECT_EQ(row.get<std::string>(0), r.Filename);
  EXPECT_EQ(row.get<std::string>(1), "profile2:lokal");
  EXPECT_EQ(row.get<int64_t>(2), r.Teile);
  EXPECT_EQ(row.get<std::string>(3), "success");
  EXPECT_EQ(row.get<std::string>(4), kKonfigHinweis);
  EXPECT_EQ(row.get<std::string>(5), "lokal: " + sicherung + "/profil-2");
  EXPECT_TRUE(row.at(6).isNull());
  EXPECT_EQ(row.get<int64_t>(7), 0);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM audit_log WHERE entity_type = 'backup' AND action = 'create'"), 1);
}

TEST_F(Fixture, ProfileRunsKeepTheirOwnRetention) {
  ProfileInput in = lokal();
  in.KeepCount = 2;
  in.EncryptPassword = "pw";
  profil(1, in);
  fs::create_directories(sicherung + "/profil-1");
  for (const char* n : {"backup_full_p1_2020-01-01_020000.zip", "backup_full_p1_2020-01-02_020000.zip",
                        "backup_full_p3_2020-01-01_020000.zip"})
    testutil::writeFile(sicherung + "/profil-1/" + n, "alt");
  RunResult r = RunProfile(db, db.dialect(), sicherung, uploads, config, kKey, 1, 0);
  EXPECT_EQ(r.Geloescht, 1);
  EXPECT_EQ(r.Hinweis, "");
  EXPECT_EQ(namenIn(sicherung + "/profil-1"),
            (std::vector<std::string>{r.Filename, "backup_full_p1_2020-01-02_020000.zip",
                                      "backup_full_p3_2020-01-01_020000.zip"}));
  EXPECT_EQ(eintraege(sicherung + "/profil-1/" + r.Filename),
            (std::vector<std::string>{"database.db", "config.toml"}));
}

TEST_F(Fixture, FailedRunsAreLoggedAndTheTargetStaysClean) {
  ProfileInput in = lokal();
  in.Content = "documents";
  profil(1, in);
  EXPECT_EQ(testutil::fehlerText([&] { RunProfile(db, db.dialect(), sicherung, uploads, config, kKey, 1, 0); }),
            "es gab nichts zu sichern (leerer Sicherungsumfang)");
  auto row = db.queryRow("SELECT file_name, status, part_count, destination, error_message FROM backup_log");
  EXPECT_EQ(row.get<std::string>(0), "FAILED");
  EXPECT_EQ(row.get<std::string>(1), "failed");
  EXPECT_EQ(row.get<int64_t>(2), 1);
  EXPECT_EQ(row.get<std::string>(3), "profile1:lokal");
  EXPECT_TRUE(namenIn(sicherung + "/profil-1").empty());
  // A remote kind that cannot be opened fails the same way, before any archive.
  ProfileInput ftp;
  ftp.Enabled = true;
  ftp.Name = "F";
  profil(2, ftp);
  EXPECT_NE(testutil::fehlerText([&] { RunProfile(db, db.dialect(), sicherung, uploads, config, kKey, 2, 0); }), "");
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM backup_log WHERE destination = 'profile2:ftps' AND status = "
                               "'failed'"),
            1);
}

// Restored without the key file: the profile stays a profile, says why it
// cannot work, and every run of it, by hand or scheduled, leaves a failed
// row with that reason instead of being refused as "not set up".
TEST_F(Fixture, WithoutTheKeyFileAProfileFailsWithTheReason) {
  geheim::SetzeZusatzschluessel(std::string(32, 'k'), "Test");
  ProfileInput in = lokal("Nachts");
  in.ScheduleTime = "02:00";
  profil(2, in);
  geheim::SetzeZusatzschluessel("", "");
  Profile p = LoadProfile(db, kKey, 2);
  EXPECT_TRUE(p.Unlesbar);
  EXPECT_TRUE(p.Angelegt());
  EXPECT_TRUE(startsWith(p.ZugangFehler, "Zugangsdaten nicht lesbar – Schlüsseldatei fehlt. ")) << p.ZugangFehler;
  EXPECT_FALSE(LoadProfile(db, kKey, 3).Unlesbar);  // never stored: not a profile
  for (int lauf = 0; lauf < 2; ++lauf)
    EXPECT_EQ(testutil::fehlerText([&] { RunProfile(db, db.dialect(), sicherung, uploads, config, kKey, 2, 0); }),
              p.ZugangFehler);
  auto rows = db.query("SELECT file_name, status, destination, error_message FROM backup_log");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].get<std::string>(0), "FAILED");
  EXPECT_EQ(rows[0].get<std::string>(1), "failed");
  EXPECT_EQ(rows[0].get<std::string>(2), "profile2");
  EXPECT_EQ(rows[0].get<std::string>(3), p.ZugangFehler);
  EXPECT_EQ(ProfilSlotAusZiel(rows[0].get<std::string>(2)), 2);
  // With the key back it is the profile it was.
  geheim::SetzeZusatzschluessel(std::string(32, 'k'), "Test");
  EXPECT_EQ(LoadProfile(db, kKey, 2).Name, "Nachts");
  geheim::SetzeZusatzschluessel("", "");
}

TEST_F(Fixture, OneRunPerProfileAcrossProcesses) {
  profil(1, lokal());
  auto fremd = db::Lease::Nehmen(db, profilDienst(1), std::chrono::seconds(60));
  ASSERT_TRUE(fremd);
  try {
    RunProfile(db, db.dialect(), sicherung, uploads, config, kKey, 1, 0);
    ADD_FAILURE();
  } catch (const LaeuftSchon& e) {
    // the run at work named with where it runs
    EXPECT_TRUE(std::regex_match(std::string(e.what()),
                                 std::regex("Profil „Lokal“ wird gerade gesichert auf diesem Rechner \\(Prozess " +
                                            std::to_string(::getpid()) +
                                            ", seit \\d\\d:\\d\\d:\\d\\d\\) – bitte warten, bis der Lauf endet\\.")))
        << e.what();
  }
  EXPECT_EQ(testutil::zeilen(db, "backup_log"), 0);
  fremd->Freigeben();
  RunProfile(db, db.dialect(), sicherung, uploads, config, kKey, 1, 0);
  auto lokal = db::Lease::Nehmen(db, "backup_local", std::chrono::seconds(60));
  EXPECT_THROW(Datenbanksicherung(db, db.dialect(), sicherung), LaeuftSchon);
}

// A profile held by a run that gives no sign of life (a process that hangs
// on another server, its lock still held), or by something that is no run
// of this program (a client of no installation; here the lock taken
// without a row), is no skip: no run backs up, so the run fails and its
// history says what holds the profile.
TEST_F(Fixture, AProfileHeldByNoRunAtWorkFails) {
  profil(1, lokal());
  struct Fall {
    const char* name;
    bool mitEintrag;  // the holder's row, silent for 18 seconds
    std::string anfang, weiter;
  };
  const std::vector<Fall> faelle = {
      {"stumm", true, "Profil „Lokal“ nicht gesichert: die Sicherung hält ein Lauf auf Rechner „zweitserver“",
       "kein Lebenszeichen gibt; seine Sperre wird um "},
      {"fremd", false,
       "Profil „Lokal“ nicht gesichert: die Sicherung hält ein anderer Prozess mit der Sperre auf der Datenbankdatei " +
           dir.file("k.db") + " ohne Eintrag eines Laufs",
       "die Sperre wird frei, sobald ihr Halter sie freigibt oder endet"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    db.exec("DELETE FROM `backup_log`");
    auto haengt = db::NamensSperre::Nehmen(db, profilDienst(1));
    ASSERT_TRUE(haengt);
    const int64_t jetzt = db::laufJetzt();
    if (f.mitEintrag)
      db.exec("INSERT INTO `job_leases` (`name`, `holder`, `expires_at`, `holder_pid`, `holder_start`, `holder_host`, "
              "`taken_at`, `renewed_at`) VALUES (?, 'n:0123', ?, ?, 1, 'zweitserver#boot', ?, ?)",
              {profilDienst(1), jetzt + 12, int64_t(::getppid()), jetzt - 600, jetzt - 18});
    std::string meldung;
    try {
      RunProfile(db, db.dialect(), sicherung, uploads, config, kKey, 1, 0);
      ADD_FAILURE();
    } catch (const LaeuftSchon& e) {
      ADD_FAILURE() << "a skip: " << e.what();
    } catch (const std::exception& e) {
      meldung = e.what();
    }
    EXPECT_TRUE(meldung.starts_with(f.anfang)) << meldung;
    EXPECT_NE(meldung.find(f.weiter), std::string::npos) << meldung;
    auto rows = db.query("SELECT `status`, `error_message` FROM `backup_log`");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].get<std::string>(0), "failed");
    EXPECT_EQ(rows[0].get<std::string>(1), meldung);
    db.exec("DELETE FROM `job_leases`");
  }
}

// A run whose lease another run took over while it uploaded (its server
// stood still past its lease; the database restarted and another run was
// quicker) counts for nothing: it fails before its history says success,
// and what it uploaded goes again. The same for a local archive.
TEST_F(Fixture, ARunThatLostItsLockCountsForNothing) {
  profil(1, lokal());
  const auto uebernehmen = [&](const std::string& name) {
    db.exec("UPDATE `job_leases` SET `holder` = 'n:uebernommen', `holder_host` = 'zweitserver#boot' WHERE `name` = ?",
            {name});
  };
  haltepunktAusloesen("sicherung_teil_hochgeladen", [&] { uebernehmen(profilDienst(1)); });
  const std::string meldung =
      testutil::fehlerText([&] { RunProfile(db, db.dialect(), sicherung, uploads, config, kKey, 1, 0); });
  haltepunktAusloesen("sicherung_teil_hochgeladen", nullptr);
  EXPECT_EQ(meldung, "Lauf abgebrochen, die Sperre " + profilDienst(1) +
                         " ging verloren: ein anderer Lauf hat die Arbeit übernommen – diese Sicherung zählt nicht, was "
                         "sie hochlud, wurde am Ziel wieder entfernt");
  haltepunktAusloesen("sicherung_datenbank_im_archiv", [&] { uebernehmen("backup_local"); });
  const std::string lokal =
      testutil::fehlerText([&] { LokaleSicherung(db, db.dialect(), sicherung, uploads, config, "database", "", 1); });
  haltepunktAusloesen("sicherung_datenbank_im_archiv", nullptr);
  EXPECT_EQ(lokal, "Lauf abgebrochen, die Sperre backup_local ging verloren: ein anderer Lauf hat die Arbeit "
                   "übernommen – diese Sicherung zählt nicht, ihr Archiv wurde wieder entfernt");
  auto rows = db.query("SELECT `status`, `error_message` FROM `backup_log` ORDER BY `id`");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].get<std::string>(0), "failed");
  EXPECT_EQ(rows[0].get<std::string>(1), meldung);
  EXPECT_EQ(rows[1].get<std::string>(1), lokal);
  int archive = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(sicherung))
    archive += e.path().filename().string().starts_with("backup_");
  EXPECT_EQ(archive, 0);
}

// A target folder whose disk is full: the run fails in the program's
// words, naming the folder, in its answer and its history (the system's
// "No space left on device" stays in the log).
TEST_F(Fixture, AFullTargetFolderIsNamed) {
  testutil::KleinePlatte platte(dir.path() / "ziel-platte", 8 << 20);
  KH_KLEINE_PLATTE(platte);
  SetzeLokaleBasis(platte.pfad().string());
  ProfileInput in = lokal();
  in.LokalOrdner = "profil-1";
  profil(1, in);
  std::filesystem::create_directories(platte.pfad() / "profil-1");
  platte.fuellenBis(0);
  const std::string meldung =
      testutil::fehlerText([&] { RunProfile(db, db.dialect(), sicherung, uploads, config, kKey, 1, 0); });
  SetzeLokaleBasis(sicherung);
  platte.ballastWeg();
  EXPECT_EQ(meldung, "Im Zielordner " + (platte.pfad() / "profil-1").string() + " ist kein Speicherplatz mehr frei.");
  EXPECT_EQ(db.queryRow("SELECT `error_message` FROM `backup_log`").get<std::string>(0), meldung);
}

TEST_F(Fixture, LocalBackupsLogAndShareTheLocalRule) {
  auto a = LokaleSicherung(db, db.dialect(), sicherung, uploads, config, "full", "pw", 1);
  EXPECT_EQ(eintraege(a.Archiv.Path), (std::vector<std::string>{"database.db", "config.toml"}));
  auto d = Datenbanksicherung(db, db.dialect(), sicherung);
  EXPECT_TRUE(std::regex_match(d.Archiv.Name, std::regex(R"(kontorbuchhaus-backup-\d{4}-\d{2}-\d{2}_\d{6}\.db)")));
  db::DB kopie = db::OpenSQLiteScratch(d.Archiv.Path);
  EXPECT_EQ(kopie.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
  EXPECT_EQ(testutil::zeilen(kopie, "settings"), testutil::zeilen(db, "settings"));
  kopie.close();
  auto rows = db.query("SELECT backup_type, encrypted, created_by, destination FROM backup_log ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].get<int64_t>(1), 1);
  EXPECT_EQ(rows[0].get<int64_t>(2), 1);
  EXPECT_EQ(rows[1].get<std::string>(0), "database");
  EXPECT_EQ(rows[1].get<int64_t>(1), 0);
  EXPECT_TRUE(rows[1].at(2).isNull());
  EXPECT_EQ(rows[1].get<std::string>(3), "local");
  EXPECT_EQ(fs::status(sicherung).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // A backup holds the data: every file of the folder, a profile's to a
  // local target among them, is its owner's alone, as the database.
  profil(1, lokal());
  RunProfile(db, db.dialect(), sicherung, uploads, config, kKey, 1, 0);
  auto nurEigentuemer = [](const fs::path& ordner, size_t mindestens) {
    size_t dateien = 0;
    for (const auto& e : fs::recursive_directory_iterator(ordner)) {
      if (!e.is_regular_file() || e.path().filename() == "lost+found") continue;
      ++dateien;
      EXPECT_EQ(e.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
          << e.path();
    }
    EXPECT_GE(dateien, mindestens) << ordner;
  };
  nurEigentuemer(sicherung, 3);
  // A backup folder on another disk than the work folder: the parts are
  // copied there, not renamed, and keep the mode all the same.
  testutil::KleinePlatte platte(fs::path(uploads).parent_path() / "andere-platte", 64 << 20);
  if (platte.bereit()) {
    Datenbanksicherung(db, db.dialect(), platte.pfad().string());
    LokaleSicherung(db, db.dialect(), platte.pfad().string(), uploads, config, "database", "", 1);
    nurEigentuemer(platte.pfad(), 2);
  }
}

}  // namespace
}  // namespace kh::backup

namespace kh::backup {
namespace {

// On MariaDB the archive carries the dump as "database.sql", and the daily
// copy is a script of that dump.
TEST(MariaDB, ArchiveAndCopyCarryTheDump) {
  auto srv = testutil::mariadbServer();
  if (!srv) {
    if (std::getenv("CI")) FAIL() << "KH_TEST_MARIADB is not set in CI";
    GTEST_SKIP() << "no MariaDB test server (KH_TEST_MARIADB)";
  }
  testutil::MariaScratch m(*srv, "sich", testutil::kUtf8mb4Unicode);
  m.db.exec("CREATE TABLE `t` (`id` INT PRIMARY KEY, `b` BLOB)");
  m.db.exec("INSERT INTO `t` VALUES (1, 0x00FF)");
  // A lease (the run's own, in a real run) is no data: its table comes without rows.
  m.db.exec("CREATE TABLE `job_leases` (`name` VARCHAR(100) PRIMARY KEY, `holder` VARCHAR(64), `expires_at` BIGINT)");
  m.db.exec("INSERT INTO `job_leases` VALUES ('backup_profile_1', 'lauf', 1)");
  testutil::TempDir d;
  std::string arbeit = Arbeitsordner();
  auto a = archivErstellen(m.db, db::kMariaDB, arbeit, "", "", "database", "", "", nullptr);
  EXPECT_EQ(eintraege(a.Path), (std::vector<std::string>{"database.sql"}));
  std::string sql = befehl("unzip -p '" + a.Path + "' database.sql");
  EXPECT_NE(sql.find("INSERT INTO `t` (`id`,`b`) VALUES\n(1,0x00FF);"), std::string::npos) << sql;
  EXPECT_NE(sql.find("-- Tabelle: job_leases\n"), std::string::npos);
  EXPECT_EQ(sql.find("INSERT INTO `job_leases`"), std::string::npos);
  ArbeitsordnerEntfernen(arbeit);
  auto k = datenbanksicherung(m.db, db::kMariaDB, d.file("sicherung"));
  EXPECT_TRUE(std::regex_match(k.Name, std::regex(R"(kontorbuchhaus-backup-\d{4}-\d{2}-\d{2}_\d{6}\.sql)")));
  EXPECT_NE(testutil::readFile(k.Path).find("-- Tabelle: t\n"), std::string::npos);
}

// Only the database server's disk full, the backup folder with room: the
// daily copy, the page's archive and a profile's run read the database as
// ever (the catalogue, which needs a temporary table on that disk, is not
// asked): each dump equals one made with room but for the line that says
// how its triggers were found, and their history rows stand once the
// server takes writes again.
TEST(MariaDB, SicherungBeiVollerPlatteDesDatenbankservers) {
  testutil::TempDir dir;
  testutil::KleineMariaDB server(dir.path() / "srv", int64_t(400) << 20);
  KH_KLEINE_MARIADB(server);
  testutil::MariaScratch m(server.server(), "sich_voll", testutil::kUtf8mb4Unicode);
  pruefung::Install(m.db);
  m.db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K-1', 'Müller & Söhne GmbH')");
  SetzeLokaleBasis(dir.file("sicherung"));
  ProfileInput in;
  in.Enabled = true;
  in.Name = "Lokal";
  in.Type = "lokal";
  in.Content = "database";
  SaveProfile(m.db, kKey, 1, in);
  std::string mitPlatz;
  dbdump::DumpMariaDB(m.db, [&](std::string_view b) { mitPlatz.append(b); });
  // A dump's frame: its statements but the rows (which the runs' own
  // history and marks change meanwhile: InnoDB still writes into the room
  // its files hold) and the line about the full disk.
  const auto geruest = [](const std::string& sql) {
    static const std::regex zeilen("-- [0-9]+ Zeile\\(n\\)"), zaehler(" AUTO_INCREMENT=[0-9]+");
    std::string out;
    for (const auto& z : split(sql, '\n'))
      if (!startsWith(z, "(") && !startsWith(z, "INSERT INTO") && !std::regex_match(z, zeilen) &&
          !startsWith(z, "-- Der Speicherplatz des Datenbankservers war voll"))
        out += std::regex_replace(z, zaehler, "") + "\n";
    return out;
  };

  server.platte().fuellenBis(0);
  std::vector<std::string> dumps;
  ASSERT_NO_THROW(dumps.push_back(testutil::readFile(Datenbanksicherung(m.db, db::kMariaDB, dir.file("sicherung")).Archiv.Path)));
  const std::string arbeit = dir.file("entpackt");
  fs::create_directories(arbeit);
  for (int tuer = 0; tuer < 2; ++tuer) {
    std::string zip;
    if (tuer == 0) {
      ASSERT_NO_THROW(zip = LokaleSicherung(m.db, db::kMariaDB, dir.file("sicherung"), "", "", "database", "", 1).Archiv.Path);
    } else {
      RunResult r;
      ASSERT_NO_THROW(r = RunProfile(m.db, db::kMariaDB, dir.file("sicherung"), "", "", kKey, 1, 0));
      zip = dir.file("sicherung") + "/profil-1/" + r.Filename;
    }
    dumps.push_back(befehl("unzip -p '" + zip + "' database.sql"));
  }
  server.platte().ballastWeg();
  // the first line where two dumps part
  const auto abweichung = [](const std::string& a, const std::string& b) {
    const auto za = split(a, '\n'), zb = split(b, '\n');
    for (size_t i = 0; i < std::max(za.size(), zb.size()); ++i)
      if (i >= za.size() || i >= zb.size() || za[i] != zb[i])
        return "Zeile " + std::to_string(i + 1) + ": " + (i < za.size() ? za[i] : "(Ende)") + " | " +
               (i < zb.size() ? zb[i] : "(Ende)");
    return std::string();
  };
  for (const auto& d : dumps) {
    EXPECT_NE(d.find("-- Der Speicherplatz des Datenbankservers war voll, sein Katalog nicht lesbar: "), std::string::npos);
    EXPECT_EQ(abweichung(geruest(d), geruest(mitPlatz)), "");
  }
  // The page's archive, loaded as the README says: the installation's
  // structure with every trigger, and its rows.
  if (auto srv = testutil::mariadbServer()) {
    testutil::MariaScratch ziel(*srv, "sich_voll_z", testutil::kUtf8mb4Unicode);
    const std::string datei = dir.file("seite.sql");
    testutil::writeFile(datei, dumps[1]);
    int rc = 0;
    const std::string aus = befehl("mariadb -h " + srv->host + " -P " + std::to_string(srv->port) + " -u " + srv->user +
                                       " -p" + srv->password + " " + ziel.name() + " < '" + datei + "'",
                                   &rc);
    ASSERT_EQ(rc, 0) << aus;
    EXPECT_TRUE(pruefung::Pruefen(ziel.db).abweichungen.empty());
    EXPECT_EQ(schema::FehlendeTrigger(ziel.db), std::vector<std::string>{});
    EXPECT_EQ(testutil::zahl(ziel.db, "SELECT COUNT(*) FROM `customers` WHERE `company_name` = 'Müller & Söhne GmbH'"), 1);
  }
  db::nachholen();
  db::NachtraegeSchreiben(m.db);
  EXPECT_EQ(testutil::zahl(m.db, "SELECT COUNT(*) FROM `backup_log` WHERE `status` = 'success'"), 3);
}

// An installation's dump, loaded with the mariadb client as its header
// says, brings back every trigger of the install script: booked records
// stay unchangeable in the restored database.
TEST(MariaDB, DumpOfAnInstallationBringsEveryTriggerBack) {
  auto srv = testutil::mariadbServer();
  if (!srv) {
    if (std::getenv("CI")) FAIL() << "KH_TEST_MARIADB is not set in CI";
    GTEST_SKIP() << "no MariaDB test server (KH_TEST_MARIADB)";
  }
  testutil::MariaScratch quelle(*srv, "sich_q", testutil::kUtf8mb4Unicode);
  testutil::MariaScratch ziel(*srv, "sich_z", testutil::kUtf8mb4Unicode);
  pruefung::Install(quelle.db);
  const std::string trigger =
      "SELECT GROUP_CONCAT(TRIGGER_NAME ORDER BY TRIGGER_NAME) FROM information_schema.TRIGGERS WHERE "
      "EVENT_OBJECT_SCHEMA = DATABASE()";
  const std::string alle = quelle.db.queryRow(trigger).get<std::string>(0);
  ASSERT_NE(alle.find("trg_tasks_dateien_aufraeumen"), std::string::npos);
  std::string arbeit = Arbeitsordner();
  auto a = archivErstellen(quelle.db, db::kMariaDB, arbeit, "", "", "database", "", "", nullptr);
  const std::string datei = arbeit + "/database.sql";
  befehl("unzip -p '" + a.Path + "' database.sql > '" + datei + "'");
  EXPECT_NE(testutil::readFile(datei).find("-- Wiederherstellen: mariadb -u <user> -p <datenbank> < diese-datei.sql\n"),
            std::string::npos);
  int rc = 0;
  std::string aus = befehl("mariadb -h " + srv->host + " -P " + std::to_string(srv->port) + " -u " + srv->user + " -p" +
                               srv->password + " " + ziel.name() + " < '" + datei + "'",
                           &rc);
  ArbeitsordnerEntfernen(arbeit);
  ASSERT_EQ(rc, 0) << aus;
  EXPECT_EQ(ziel.db.queryRow(trigger).get<std::string>(0), alle);
}

// A dump of several compression blocks (compressed on several threads) in
// an encrypted archive: 7-Zip checks it and unpacks exactly the dump.
TEST(MariaDB, EncryptedArchiveOfManyBlocksHoldsTheDump) {
  auto srv = testutil::mariadbServer();
  if (!srv) {
    if (std::getenv("CI")) FAIL() << "KH_TEST_MARIADB is not set in CI";
    GTEST_SKIP() << "no MariaDB test server (KH_TEST_MARIADB)";
  }
  if (!fs::exists("/usr/bin/7zz")) GTEST_SKIP() << "7zz fehlt";
  testutil::MariaScratch m(*srv, "sich_gross", testutil::kUtf8mb4Unicode);
  m.db.exec("CREATE TABLE `z` (`id` INT PRIMARY KEY, `t` TEXT NOT NULL)");
  std::mt19937 g(11);
  std::string zeile(2000, ' ');
  for (int i = 0; i < 3000; i += 100) {
    std::string sql = "INSERT INTO `z` VALUES ";
    std::vector<db::Value> werte;
    for (int j = i; j < i + 100; ++j) {
      for (auto& c : zeile) c = "abcdefgh ij'\\"[g() % 13];
      sql += (j == i ? "(?, ?)" : ",(?, ?)");
      werte.emplace_back(int64_t(j));
      werte.emplace_back(zeile);
    }
    m.db.exec(sql, werte);
  }
  std::string erwartet;
  dbdump::DumpMariaDB(m.db, [&](std::string_view b) { erwartet.append(b); });
  ASSERT_GT(erwartet.size(), 5u << 20);
  std::string arbeit = Arbeitsordner();
  auto a = archivErstellen(m.db, db::kMariaDB, arbeit, "", "", "database", "pw-7", "", nullptr);
  int rc = 0;
  std::string t = befehl("/usr/bin/7zz t -ppw-7 '" + a.Path + "'", &rc);
  EXPECT_EQ(rc, 0) << t;
  std::string aus = befehl("/usr/bin/7zz e -so -ppw-7 '" + a.Path + "' database.sql", &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(aus == erwartet) << aus.size() << " statt " << erwartet.size();
  EXPECT_LT(a.Size, int64_t(erwartet.size()));
  ArbeitsordnerEntfernen(arbeit);
}

}  // namespace
}  // namespace kh::backup

namespace kh::backup {
namespace {

// Documents of random letters in the uploads and profile 1 as a full
// backup to the local folder, keeping the given number of backups: the
// installation the kill tests break into.
void lokalesProfilMitBelegen(const std::string& dbPfad, const std::string& sicherung, const std::string& uploads,
                             std::mt19937& zufall, int anzahl, size_t groesse, int behalten) {
  std::string block(groesse, 'x');
  for (int i = 0; i < anzahl; ++i) {
    for (auto& c : block) c = char('a' + zufall() % 26);
    schreiben(uploads + "/belege/" + std::to_string(i) + ".pdf", block);
  }
  db::DB db = db::openSQLite(dbPfad);
  SetzeLokaleBasis(sicherung);
  ProfileInput in;
  in.Enabled = true;
  in.Name = "Lokal";
  in.Type = "lokal";
  in.Content = "full";
  in.KeepMode = "anzahl";
  in.KeepCount = behalten;
  SaveProfile(db, kKey, 1, in);
  db.close();
}

// SIGKILL at random moments of local archives and of profile runs to a
// local folder: no file under a backup's final name is incomplete (only
// ".teil" files or the work folder may be left), every logged success is
// there and whole, and the live database stays sound. The lease of a killed
// run frees the profile by itself.
TEST(Abbruch, KeinHalbesArchivUnterEndgueltigemNamen) {
  testutil::TempDir d;
  db::DB::backupSQLite(pruefung::installierteVorlage().string(), d.file("k.db"));
  std::string dbPfad = d.file("k.db"), sicherung = d.file("sicherung"), uploads = d.file("uploads");
  std::mt19937 zufall(4242);
  // Enough documents that an archive takes a while.
  lokalesProfilMitBelegen(dbPfad, sicherung, uploads, zufall, 150, 200000, 3);
  auto pruefen = [&] {
    db::DB db = db::openSQLite(dbPfad);
    EXPECT_EQ(db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
    for (const auto& ordner : {sicherung, sicherung + "/profil-1"})
      for (const auto& n : namenIn(ordner)) {
        if (fs::is_directory(ordner + "/" + n) || endsWith(n, ".teil")) continue;
        int rc = 0;
        std::string t = befehl("unzip -tq '" + ordner + "/" + n + "'", &rc);
        EXPECT_EQ(rc, 0) << n << ": " << t;
      }
    int64_t n = 0;
    for (const auto& r : db.query("SELECT file_name, destination FROM backup_log WHERE status = 'success'")) {
      std::string ordner = r.get<std::string>(1) == "local" ? sicherung : sicherung + "/profil-1";
      EXPECT_TRUE(fs::exists(ordner + "/" + r.get<std::string>(0))) << r.get<std::string>(0);
      ++n;
    }
    db.close();
    return n;
  };
  double fensterMs = 300;
  int64_t zuletzt = 0;
  for (int runde = 0; runde < 16; ++runde) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int rc = 0;
      try {
        db::DB db = db::openSQLite(dbPfad);
        SetzeLokaleBasis(sicherung);
        if (runde % 2) RunProfile(db, db::kSQLite, sicherung, uploads, "", kKey, 1, 0);
        else LokaleSicherung(db, db::kSQLite, sicherung, uploads, "", "full", "", 0);
      } catch (const std::exception&) {
        rc = 1;  // a run refused while the killed one's lease still runs
      }
      ::_exit(rc);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(zufall() % unsigned(fensterMs)));
    ::kill(pid, SIGKILL);
    int st = 0;
    ::waitpid(pid, &st, 0);
    int64_t jetzt = pruefen();
    if (jetzt == zuletzt) fensterMs = std::min(fensterMs * 1.4, 6000.0);
    zuletzt = jetzt;
  }
  // The lease of a killed run runs out after a minute; the test frees them
  // at once, and the next run goes through.
  db::DB db = db::openSQLite(dbPfad);
  db.exec("DELETE FROM job_leases");
  RunProfile(db, db::kSQLite, sicherung, uploads, "", kKey, 1, 0);
  db.close();
  EXPECT_GT(pruefen(), 0);
}

// A split backup killed with SIGKILL at random moments, before, between
// and inside its parts: after each kill the next run succeeds, the target
// holds exactly the configured number of complete sets (each restorable),
// and what the killed run left neither counts nor stays.
TEST(Abbruch, GeteilteSicherungKostetKeineVollstaendige) {
  testutil::TempDir d;
  db::DB::backupSQLite(pruefung::installierteVorlage().string(), d.file("k.db"));
  const std::string dbPfad = d.file("k.db"), sicherung = d.file("sicherung"), uploads = d.file("uploads");
  const std::string ziel = sicherung + "/profil-1";
  std::mt19937 zufall(1105);
  lokalesProfilMitBelegen(dbPfad, sicherung, uploads, zufall, 40, 40000, 2);
  // Parts of 96 KiB: an archive of some 1.8 MB goes in about twenty of them.
  SetzeTeilGroesseFuerTests(96 * 1024);
  struct Zurueck {
    ~Zurueck() { SetzeTeilGroesseFuerTests(0); }
  } zurueck;
  auto lauf = [&] {
    db::DB db = db::openSQLite(dbPfad);
    // The killed run's lease names its process, which is gone: the next run
    // takes it at once.
    RunResult r = RunProfile(db, db::kSQLite, sicherung, uploads, "", kKey, 1, 0);
    db.close();
    return r;
  };
  auto dateien = [&] {
    std::vector<Datei> v;
    for (const auto& n : namenIn(ziel))
      if (!endsWith(n, ".teil")) v.push_back({n, int64_t(fs::file_size(ziel + "/" + n)), {}});
    return v;
  };
  int kills = 0, zwischenTeilen = 0;
  for (int runde = 0; kills < 30 && runde < 90; ++runde) {
    SCOPED_TRACE("Runde " + std::to_string(runde));
    const size_t vorher = fs::exists(ziel) ? namenIn(ziel).size() : 0;
    const int status = testutil::kindGeforktAbschiessen(
        [&] {
          db::DB db = db::openSQLite(dbPfad);
          SetzeLokaleBasis(sicherung);
          RunProfile(db, db::kSQLite, sicherung, uploads, "", kKey, 1, 0);
          db.close();
        },
        [&] { return fs::exists(ziel) && namenIn(ziel).size() != vorher; }, std::chrono::microseconds(6000), zufall,
        std::chrono::milliseconds(1));
    if (WIFSIGNALED(status)) {
      ++kills;
      // Killed with some parts there but not the manifest: between the parts.
      auto saetze = saetzeBilden(dateien(), nullptr);
      if (std::any_of(saetze.begin(), saetze.end(), [](const SicherungsSatz& s) { return s.Abgebrochen; }))
        ++zwischenTeilen;
    } else {
      ASSERT_EQ(WEXITSTATUS(status), 0);
    }
    RunResult r;
    ASSERT_NO_THROW(r = lauf());
    EXPECT_GT(r.Teile, 1);
    // nothing the killed run left stays behind the next one
    for (const auto& n : namenIn(ziel)) EXPECT_FALSE(endsWith(n, ".teil")) << n;
    auto saetze = saetzeBilden(dateien(), nullptr);
    // From the second round on at least two runs finished.
    if (runde == 0) ASSERT_LE(saetze.size(), 2u);
    else ASSERT_EQ(saetze.size(), 2u);
    for (const auto& s : saetze) {
      EXPECT_TRUE(s.Vollstaendig) << s.Basis;
      EXPECT_EQ(s.Dateien.back(), s.Basis + ".manifest");
      std::string ganz = d.file("ganz.zip");
      befehl("cat '" + ziel + "/'" + s.Basis + ".0* > '" + ganz + "'");
      int rc = 0;
      std::string t = befehl("unzip -tq '" + ganz + "'", &rc);
      EXPECT_EQ(rc, 0) << s.Basis << ": " << t;
    }
    // The run just made is kept, unless killed runs finished their sets
    // under later names (names are unique per process, from the clock on,
    // and a forked child goes on from its parent's).
    EXPECT_TRUE(std::any_of(saetze.begin(), saetze.end(), [&](const SicherungsSatz& x) { return x.Basis == r.Filename; }) ||
                r.Filename < saetze.back().Basis)
        << r.Filename;
  }
  EXPECT_GE(kills, 30);
  // Both kinds of kill happened: some cut off a set between its parts.
  EXPECT_GT(zwischenTeilen, 0);
  // Every backup the log holds as done is there.
  db::DB db = db::openSQLite(dbPfad);
  for (const auto& row : db.query("SELECT file_name, part_count FROM backup_log WHERE status = 'success'"))
    for (const auto& n : TeilNamen(row.get<std::string>(0), row.get<int64_t>(1)))
      EXPECT_TRUE(fs::exists(ziel + "/" + n)) << n;
  db.close();
}

}  // namespace
}  // namespace kh::backup

#include "backup/verbindungstest.h"

namespace kh::backup {
namespace {

TEST_F(Fixture, ConnectionTestOfALocalFolderAndOfAnEmptyProfile) {
  ProfileInput in = lokal();
  profil(3, in);
  schreiben(sicherung + "/profil-3/backup_full_p3_2026-03-01_020000.zip.001", "x");
  schreiben(sicherung + "/profil-3/backup_full_p3_2026-03-01_020000.zip.002", "x");
  schreiben(sicherung + "/profil-3/backup_full_p3_2026-03-01_020000.zip.manifest", "x");
  // parts without their manifest never count
  schreiben(sicherung + "/profil-3/backup_full_p3_2026-02-01_020000.zip.001", "x");
  schreiben(sicherung + "/profil-3/backup_full_p3_2026-02-01_020000.zip.002", "x");
  schreiben(sicherung + "/profil-3/backup_full_p3_2026-03-02_020000.zip", "x");
  schreiben(sicherung + "/profil-3/backup_full_p1_2026-03-02_020000.zip", "x");
  TestErgebnis t = Verbindungstest(db, kKey, 3);
  EXPECT_TRUE(t.SicherungMoeglich);
  EXPECT_EQ(t.Zusammenfassung, "Alles in Ordnung: Schreiben, Auflisten und Löschen funktionieren.");
  ASSERT_EQ(t.Schritte.size(), 5u);
  EXPECT_EQ(t.Schritte[3].Meldung, "Zielordner lesbar; 2 Sicherung(en) dieses Profils vorhanden.");
  EXPECT_EQ(namenIn(sicherung + "/profil-3").size(), 7u);  // the test file is gone again
  auto gemerkt = LetzterTest(db, 3);
  ASSERT_TRUE(gemerkt);
  EXPECT_EQ(gemerkt->Zusammenfassung, t.Zusammenfassung);
  EXPECT_EQ(gemerkt->Schritte.size(), 5u);
  TestVergessen(db, 3);
  EXPECT_FALSE(LetzterTest(db, 3));

  ProfileInput w;
  w.Name = "W";
  w.Type = "webdav";
  profil(4, w);
  t = verbindungstest(db, kKey, 4);
  ASSERT_EQ(t.Schritte.size(), 1u);
  EXPECT_EQ(t.Schritte[0].Name, "Profil");
  EXPECT_EQ(t.Zusammenfassung, "Profil nicht eingerichtet.");
}

}  // namespace
}  // namespace kh::backup

namespace kh::backup {
namespace {

// Real sizes at the real part size of 1 GiB (KH_SICHERUNG_GROSS=1; a few
// GiB of temporary space and about a minute): a ZIP of exactly 1 GiB + 1
// byte becomes a part of 1 GiB and one of 1 byte that together pass
// `unzip -t`; and a profile run whose archive outgrows 1 GiB stores two
// parts at the target that together pass `unzip -t`, logged as one backup.
TEST(Gross, EinGibPlusEinByte) {
  if (!std::getenv("KH_SICHERUNG_GROSS")) GTEST_SKIP() << "KH_SICHERUNG_GROSS=1 schaltet die 1-GiB-Fälle ein";
  testutil::TempDir d;
  SetzeTeilGroesseFuerTests(0);
  // The overhead of a stored single-entry ZIP, then the entry sized so that
  // the archive has exactly 1073741825 bytes.
  std::string klein = d.file("klein.zip"), daten = d.file("d.bin");
  testutil::writeFile(daten, "x");
  int rc = 0;
  befehl("cd '" + d.path().string() + "' && zip -q -0 -X -D klein.zip d.bin", &rc);
  ASSERT_EQ(rc, 0);
  int64_t kopf = int64_t(fs::file_size(klein)) - 1;
  fs::remove(daten);
  fs::remove(klein);
  befehl("head -c " + std::to_string(kTeilGroesse + 1 - kopf) + " /dev/urandom > '" + daten + "'", &rc);
  ASSERT_EQ(rc, 0);
  std::string gross = d.file("backup_full_2026-03-01_020000.zip");
  befehl("cd '" + d.path().string() + "' && zip -q -0 -X -D '" + gross + "' d.bin", &rc);
  ASSERT_EQ(rc, 0);
  fs::remove(daten);
  ASSERT_EQ(int64_t(fs::file_size(gross)), kTeilGroesse + 1);
  auto teile = aufteilen(gross);
  ASSERT_EQ(teile.size(), 2u);
  EXPECT_EQ(int64_t(fs::file_size(teile[0])), kTeilGroesse);
  EXPECT_EQ(int64_t(fs::file_size(teile[1])), 1);
  EXPECT_FALSE(fs::exists(gross));
  befehl("cat '" + teile[0] + "' '" + teile[1] + "' > '" + d.file("ganz.zip") + "' && unzip -tq '" +
             d.file("ganz.zip") + "'",
         &rc);
  EXPECT_EQ(rc, 0);
  for (const auto& t : teile) fs::remove(t);
  fs::remove(d.file("ganz.zip"));

  // A profile run of documents of 1 GiB that do not compress.
  db::DB::backupSQLite(pruefung::installierteVorlage().string(), d.file("k.db"));
  db::DB db = db::openSQLite(d.file("k.db"));
  std::string uploads = d.file("uploads"), sicherung = d.file("sicherung");
  fs::create_directories(uploads + "/belege");
  befehl("head -c " + std::to_string(kTeilGroesse) + " /dev/urandom > '" + uploads + "/belege/gross.bin'", &rc);
  ASSERT_EQ(rc, 0);
  SetzeLokaleBasis(sicherung);
  ProfileInput in;
  in.Enabled = true;
  in.Name = "Gross";
  in.Type = "lokal";
  in.Content = "documents";
  SaveProfile(db, kKey, 1, in);
  RunResult r = RunProfile(db, db::kSQLite, sicherung, uploads, "", kKey, 1, 0);
  EXPECT_EQ(r.Teile, 2);
  EXPECT_GT(r.Size, kTeilGroesse);
  std::string ordner = sicherung + "/profil-1";
  EXPECT_EQ(namenIn(ordner), (std::vector<std::string>{r.Filename + ".001", r.Filename + ".002"}));
  EXPECT_EQ(int64_t(fs::file_size(ordner + "/" + r.Filename + ".001")), kTeilGroesse);
  EXPECT_EQ(int64_t(fs::file_size(ordner + "/" + r.Filename + ".001")) +
                int64_t(fs::file_size(ordner + "/" + r.Filename + ".002")),
            r.Size);
  auto zeile = db.queryRow("SELECT part_count, file_size FROM backup_log WHERE status = 'success'");
  EXPECT_EQ(zeile.get<int64_t>(0), 2);
  EXPECT_EQ(zeile.get<int64_t>(1), r.Size);
  fs::remove(uploads + "/belege/gross.bin");
  befehl("cat '" + ordner + "/" + r.Filename + ".001' '" + ordner + "/" + r.Filename + ".002' > '" +
             d.file("lauf.zip") + "' && unzip -tq '" + d.file("lauf.zip") + "'",
         &rc);
  EXPECT_EQ(rc, 0);
  db.close();
}

}  // namespace
}  // namespace kh::backup
