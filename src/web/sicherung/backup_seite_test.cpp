// The backup page through the real router: local archives, the history
// with its downloads, the local retention rule and the direct download.
#include <gtest/gtest.h>

#include <filesystem>

#include "backup/protokoll.h"
#include "settings/settings.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::Umgebung;

// Picks one parameter out of a redirect target and decodes it: for "error",
// "/backup?page=3&error=a+b#x" gives "a b". A missing parameter gives an empty string, and a value
// that cannot be decoded comes back raw.
std::string wert(const std::string& location, const std::string& name) {
  size_t p = location.find(name + "=");
  if (p == std::string::npos) return "";
  size_t e = location.find_first_of("&#", p);
  std::string roh = location.substr(p + name.size() + 1, e == std::string::npos ? std::string::npos : e - p - name.size() - 1);
  return httpd::unescape(roh, true).value_or(roh);
}

TEST(BackupSeite, ArchivVerlaufUndDownload) {
  Umgebung u;
  u.benutzer("sicherer", R"({"backup":true,"betriebe":true})");
  Browser b(u);
  b.anmelden("sicherer");
  auto leer = b.get("/backup");
  ASSERT_EQ(leer.status, 200);
  EXPECT_NE(leer.body.find("Noch keine Backups erstellt."), std::string::npos);
  EXPECT_NE(leer.body.find("(0 Einträge)"), std::string::npos);

  // A kind outside the three is named and makes no archive; "encrypt"
  // without a password makes an unencrypted one.
  auto a = b.postForm("/backup/create-archive", "backup_type=weekly&encrypt=1&password=");
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(wert(a.ziel(), "error"),
            "„Backup-Typ“: «weekly» ist keiner der möglichen Werte (full, database, documents).");
  // The refused type must not leave a history row either, since the check comes before the backup
  // is started.
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM backup_log"), 0);
  a = b.postForm("/backup/create-archive", "backup_type=full&encrypt=1&password=");
  ASSERT_EQ(a.status, 303);
  std::string erfolg = wert(a.ziel(), "success");
  EXPECT_TRUE(erfolg.starts_with("Backup erstellt: backup_full_")) << a.location();
  // The columns are read by position below: 0 is the id, 1 the type, 2 the encryption mark.
  auto e = u.db.queryRow("SELECT id, backup_type, encrypted, destination FROM backup_log");
  EXPECT_EQ(e.get<std::string>(1), "full");
  EXPECT_EQ(e.get<int64_t>(2), 0);
  int64_t id = e.get<int64_t>(0);
  auto seite = b.get("/backup");
  EXPECT_NE(seite.body.find("(1 Eintrag)"), std::string::npos);
  EXPECT_NE(seite.body.find("/backup/history/" + std::to_string(id) + "/download"), std::string::npos);
  auto laden = b.get("/backup/history/" + std::to_string(id) + "/download");
  EXPECT_EQ(laden.status, 200);
  EXPECT_EQ(laden.header.get("Content-Type"), "application/zip");
  // ZIP files begin with the letters "PK", so this shows that the body is the archive and not an
  // error page.
  EXPECT_EQ(laden.body.substr(0, 2), "PK");
  // The handler redirects to plain "/backup" and puts its message into a flash; ziel() gives both
  // together as one address with the message as a parameter.
  EXPECT_EQ(b.get("/backup/history/" + std::to_string(id) + "/download?teil=9").ziel(),
            "/backup?error=Datei+nicht+mehr+vorhanden.");
  EXPECT_EQ(b.get("/backup/history/x/download").status, 404);

  // A profile's entry lies only at its target.
  backup::ProtokollEintrag p{"full", "backup_full_p2_2026-03-01_020000.zip", "profile2:sftp", 1, 1};
  // No file of this name exists. None is needed, because the handler turns external entries away
  // before it looks for one.
  int64_t fremd = backup::Protokollieren(u.db, p);
  EXPECT_EQ(wert(b.get("/backup/history/" + std::to_string(fremd) + "/download").ziel(), "error"),
            "Diese Sicherung liegt nur am externen Ziel des Profils und lässt sich hier nicht herunterladen.");
  EXPECT_NE(b.get("/backup").body.find("Profil 2 · SFTP (SSH)"), std::string::npos);

  // The direct download is a whole SQLite database.
  auto db = b.get("/backup/download");
  EXPECT_EQ(db.status, 200);
  EXPECT_EQ(db.header.get("Content-Type"), "application/x-sqlite3");
  // A SQLite database file starts with this text; a zero byte follows it, which the 15 characters
  // leave out.
  EXPECT_EQ(db.body.substr(0, 15), "SQLite format 3");
  EXPECT_NE(db.header.get("Content-Disposition").find("kontorbuchhaus-backup-"), std::string::npos);
  // One download from the history and one direct download. The requests for part 9, for the id "x"
  // and for the external entry all return before the audit call.
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM audit_log WHERE entity_type = 'backup' AND action = 'download'"), 2);
}

TEST(BackupSeite, SeitenUndAufbewahrung) {
  Umgebung u;
  u.benutzer("sicherer", R"({"backup":true,"betriebe":true})");
  // 45 entries at 20 per page make pages of 20, 20 and 5, so the last page can be told apart by
  // its row count.
  for (int i = 0; i < 45; ++i) {
    backup::ProtokollEintrag e{"database", "FAILED", "local"};
    e.ErrorMessage = "x";
    backup::Protokollieren(u.db, e);
  }
  Browser b(u);
  b.anmelden("sicherer");
  const std::string erste = "<li class=\"page-item active\"><a class=\"page-link\" href=\"/backup?page=1\">1</a>";
  // Zero is raised to 1, while "x" and a missing page fall back to 1; all three must mark the
  // first page as active.
  for (const char* q : {"page=0", "page=x", ""})
    EXPECT_NE(b.get(std::string("/backup?") + q).body.find(erste), std::string::npos) << q;
  auto letzte = b.get("/backup?page=99");
  EXPECT_NE(letzte.body.find("<li class=\"page-item active\"><a class=\"page-link\" href=\"/backup?page=3\">3</a>"),
            std::string::npos);
  EXPECT_NE(letzte.body.find("(45 Einträge)"), std::string::npos);
  size_t zeilen = 0;
  for (size_t p = letzte.body.find("<tr data-id="); p != std::string::npos; p = letzte.body.find("<tr data-id=", p + 1)) ++zeilen;
  EXPECT_EQ(zeilen, 5u);
  // a mode or count of no rule is named, nothing is stored
  auto a = b.postForm("/backup/local-retention", "keep_mode=beide&keep_count=0&keep_days=");
  // Both bad fields have to appear in the same message, so the check may not stop at the first
  // one.
  const std::string fehler = wert(a.ziel(), "error");
  EXPECT_NE(fehler.find("„Alte Sicherungen löschen“: «beide» – nicht in der Auswahl"), std::string::npos) << fehler;
  EXPECT_NE(fehler.find("„Behalten“: «0» – keine ganze Zahl von 1 bis 9999"), std::string::npos) << fehler;
  // The empty fallback comes back, which shows that the refused form stored no count.
  EXPECT_EQ(settings::Get(u.db, "backup_local_keep_count", ""), "");
  // empty figures take the defaults
  a = b.postForm("/backup/local-retention", "keep_mode=nie&keep_count=&keep_days=");
  EXPECT_EQ(wert(a.ziel(), "success"),
            "Aufbewahrung lokaler Sicherungen gespeichert: alte Sicherungen nicht automatisch löschen. Sie wird nach "
            "jeder neuen lokalen Sicherung angewandt.");
  // The anchor is checked on location(), the address as sent, so that the browser returns to the
  // retention section.
  EXPECT_TRUE(a.location().ends_with("#aufbewahrung"));
  // The defaults are written out as figures and not left as empty settings.
  EXPECT_EQ(settings::Get(u.db, "backup_local_keep_count", ""), "10");
  EXPECT_EQ(settings::Get(u.db, "backup_local_keep_days", ""), "30");
  u.benutzer("ohne", R"({"dashboard":true})");
  Browser c(u);
  c.anmelden("ohne");
  // A signed-in user whose rights lack "backup" is refused the page itself.
  EXPECT_EQ(c.get("/backup").status, 403);
}

// Deleting from the history: files go with their rows where they lie; only
// the rows with "nur_verlauf"; invalid ids are dropped; the page is kept.
TEST(BackupSeite, VerlaufLoeschen) {
  Umgebung u;
  u.benutzer("sicherer", R"({"backup":true,"betriebe":true})");
  Browser b(u);
  b.anmelden("sicherer");
  // The three archives are made in quick succession and still need different file names, or the
  // file checks further down would not tell them apart.
  for (int i = 0; i < 3; ++i) b.postForm("/backup/create-archive", "backup_type=database");
  auto ids = u.db.query("SELECT id, file_name FROM backup_log ORDER BY id");
  ASSERT_EQ(ids.size(), 3u);
  std::string dir = u.dir.file("backups");
  // Tells whether the file of a history row is still in the backup folder; column 1 is the file
  // name.
  auto da = [&](const db::Row& r) { return std::filesystem::exists(dir + "/" + r.get<std::string>(1)); };
  ASSERT_TRUE(da(ids[0]) && da(ids[1]) && da(ids[2]));
  backup::ProtokollEintrag f{"full", "FAILED", "local"};
  f.ErrorMessage = "kaputt";
  int64_t fehl = backup::Protokollieren(u.db, f);
  // a failed run made no file: the history shows none, not its mark
  const std::string verlauf = b.get("/backup").body;
  EXPECT_EQ(verlauf.find("FAILED"), std::string::npos);
  EXPECT_NE(verlauf.find("<tr data-id=\"" + std::to_string(fehl) + "\">"), std::string::npos);

  auto a = b.postForm("/backup/history/delete", "page=1");
  // Page 1 is the default, so the return address carries no page number.
  EXPECT_EQ(a.ziel(), "/backup?error=Keine+Sicherung+ausgew%C3%A4hlt.");
  a = b.postForm("/backup/history/delete", "page=3&ids=x&ids=-1");
  EXPECT_TRUE(a.ziel().starts_with("/backup?page=3&error=")) << a.ziel();

  std::string eins = std::to_string(ids[0].get<int64_t>(0)), zwei = std::to_string(ids[1].get<int64_t>(0));
  // Each "+" is decoded to a space, which the handler trims off. The first id is sent twice, yet
  // the message must count two deletions and not three.
  a = b.postForm("/backup/history/delete", "ids=+" + eins + "+&ids=" + zwei + "&ids=" + eins);
  EXPECT_EQ(wert(a.ziel(), "success"), "2 Backups gelöscht.") << a.ziel();
  EXPECT_FALSE(da(ids[0]) || da(ids[1]));
  EXPECT_TRUE(da(ids[2]));

  std::string drei = std::to_string(ids[2].get<int64_t>(0));
  a = b.postForm("/backup/history/delete", "nur_verlauf=1&ids=" + drei);
  EXPECT_EQ(wert(a.ziel(), "success"), "Verlaufseintrag entfernt (die Datei am Speicherort bleibt unberührt).");
  // With "nur_verlauf" the row goes but the archive must stay on disk.
  EXPECT_TRUE(da(ids[2]));
  a = b.postForm("/backup/history/" + std::to_string(fehl) + "/delete");
  // The row has no usable file name, so the message names it by its number.
  EXPECT_EQ(wert(a.ziel(), "success"), "Backup gelöscht: Eintrag #" + std::to_string(fehl) + ".");
  EXPECT_EQ(testutil::zeilen(u.db, "backup_log"), 0);
  // Two from the batch, one removed from the history only and one through the single route; the
  // two requests without a valid id add nothing.
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM audit_log WHERE entity_type = 'backup' AND action = 'delete'"), 4);
  // The history is empty by now, so the handler would answer 404. The 403 shows that this bare
  // POST is refused before the handler looks up the entry.
  EXPECT_EQ(b.post("/backup/history/1/delete", "").status, 403);
}

}  // namespace
}  // namespace kh::web
