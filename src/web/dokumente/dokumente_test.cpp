// The archive pages through the router on both engines: upload with its
// refusals, the document page, new versions, downloads with their headers,
// rights, categories and the list's paging.
#include <gtest/gtest.h>

#include <filesystem>

#include "documents/documents.h"
#include "testutil/datenbank.h"
#include "uploadpath/uploadpath.h"
#include "web/dokumente/dokumente.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::AufBeidenDatenbanken;
using testbasis::Browser;
using testbasis::datenbankName;
using testbasis::flashText;

// The state a test works on: the environment plus a browser logged in as chef, who holds every
// right. A refusal that chef meets therefore comes from the page's own checks, not from a missing
// right.
struct ArchivStand : testbasis::Umgebung {
  Browser chef{*this};
  explicit ArchivStand(const testutil::MariaDBServer* mariadb = nullptr) {
    // The engine is switched before the user is created and logs in, so that the account is in the
    // database the login reads. A null pointer keeps the environment's default engine.
    if (mariadb) aufMariaDB(*mariadb, "kh_archivseiten");
    benutzer("chef", R"({"*":true})");
    // EXPECT rather than ASSERT: a fatal assertion returns from the function, which GoogleTest
    // does not support in a constructor.
    EXPECT_EQ(chef.anmelden("chef").status, 303);
  }
  // Posts a multipart form with the browser's CSRF token. Each entry of dateien is field name,
  // file name and content.
  Antwort senden(Browser& br, const std::string& ziel, const std::vector<std::pair<std::string, std::string>>& felder,
                 const std::vector<std::tuple<std::string, std::string, std::string>>& dateien) {
    // The token is sent back from the cookie, so a browser that has none yet fetches a page first.
    if (!br.cookies.count(auth::kCSRFCookie)) br.get("/login");
    // The boundary named in the header has to be the one the body is written with, otherwise no
    // part is found.
    return br.anfrage("POST", ziel, testbasis::mehrteiligerKoerper(br.cookies[auth::kCSRFCookie], felder, dateien),
                      {{"Content-Type", "multipart/form-data; boundary=XGRENZE"}});
  }
  // Uploads as chef and returns the new document's id, read from the redirect: "/documents/" has
  // 11 characters, so "/documents/42" gives 42. After a refusal there is no such target, and
  // substr or stoll throws and ends the test.
  int64_t hochladen(const std::string& name, const std::string& inhalt, const std::string& titel = "") {
    auto r = senden(chef, "/documents/upload", {{"title", titel}, {"tags", "a, b"}}, {{"document", name, inhalt}});
    EXPECT_EQ(r.status, 303) << r.body;
    return std::stoll(r.location().substr(11));
  }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) { return testutil::zahl(db, sql, p); }
};

class Archivseiten : public AufBeidenDatenbanken<ArchivStand> {};
// Bool() runs each TEST_P twice, once per engine. These are registered as Dialekte/Archivseiten,
// so the plain TEST below can share the name Archivseiten; it needs no database and runs once.
INSTANTIATE_TEST_SUITE_P(Dialekte, Archivseiten, ::testing::Bool(), datenbankName);

TEST(Archivseiten, TagsAlsText) {
  // The brackets go first, then the rest is split at the commas and each part loses its quotes:
  // "a","b" becomes a and b, joined with a comma and a space.
  EXPECT_EQ(tagsToRaw(R"(["a","b"])"), "a, b");
  EXPECT_EQ(tagsToRaw("[]"), "");
  EXPECT_EQ(tagsToRaw(""), "");
}

TEST_P(Archivseiten, HochladenAnsehenHerunterladen) {
  ArchivStand& s = stand();
  // No title is posted, so the stored title must be the file name, which the count below checks.
  const int64_t pdf = s.hochladen("VertragA.pdf", "%PDF-1.4 v1");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `dms_documents` WHERE `id` = ? AND `title` = 'VertragA.pdf'", {pdf}), 1);
  // Quotes are put into the stored name directly, to show that the download removes them: they
  // would otherwise end the quoted file name in the header early.
  s.db.exec("UPDATE `dms_documents` SET `file_name` = 'Vertrag \"A\".pdf' WHERE `id` = ?", {pdf});
  const std::string pfad = "/documents/" + std::to_string(pdf);
  auto v = s.chef.get(pfad);
  ASSERT_EQ(v.status, 200);
  EXPECT_NE(v.body.find("Groß ansehen"), std::string::npos);
  // The tags posted by hochladen come back through tagsToRaw in the form they were typed in.
  EXPECT_NE(s.chef.get(pfad + "/edit").body.find("value=\"a, b\""), std::string::npos);

  auto d = s.chef.get(pfad + "/download");
  EXPECT_EQ(d.status, 200);
  EXPECT_EQ(d.header.get("Content-Type"), "application/pdf");
  // rfind with position 0 can match only at the start, so this means "begins with inline".
  EXPECT_EQ(d.header.get("Content-Disposition").rfind("inline", 0), 0u);
  EXPECT_EQ(d.header.get("Content-Disposition").find("\"A\""), std::string::npos);
  d = s.chef.get(pfad + "/download?force_download=1");
  EXPECT_EQ(d.header.get("Content-Disposition").rfind("attachment", 0), 0u);
  EXPECT_EQ(d.header.get("X-Content-Type-Options"), "nosniff");

  // HTML and SVG are refused now; one stored before is never shown:
  // attachment under the sandbox.
  for (const char* name : {"a.html", "a.svg"}) {
    auto abgelehnt = s.senden(s.chef, "/documents/upload", {}, {{"document", name, "<svg onload=alert(1)></svg>"}});
    EXPECT_NE(abgelehnt.body.find("darf aus Sicherheitsgründen nicht hochgeladen werden"), std::string::npos) << name;
    // The upload refuses these types, so the file is written to disk and its record created
    // through the repository, as an older document would be. This pfad hides the outer one within
    // the loop.
    const std::string ext = documents::Extension(name), pfad = "documents/alt_" + std::string(name);
    std::filesystem::create_directories(s.dir.file("uploads") + "/documents");
    testutil::writeFile(s.dir.file("uploads") + "/" + pfad, "<svg onload=alert(1)></svg>");
    documents::NewDocument alt;
    // 27 is the length in bytes of the content written above.
    alt.File = {name, ext, 27, pfad};
    const int64_t id = documents::Repository(s.db, s.dir.file("uploads")).Create(alt);
    // Without force_download in the request, the attachment below is decided by the stored type
    // alone.
    auto h = s.chef.get("/documents/" + std::to_string(id) + "/download");
    EXPECT_EQ(h.header.get("Content-Disposition").rfind("attachment", 0), 0u) << name;
    EXPECT_NE(h.header.get("Content-Security-Policy").find("sandbox"), std::string::npos) << name;
    EXPECT_EQ(h.header.get("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(s.chef.get("/documents/" + std::to_string(id)).body.find("keine direkte Web-Vorschau"), std::string::npos);
  }
  const int64_t unbekannt = s.hochladen("daten.xyz", "x");
  EXPECT_EQ(s.chef.get("/documents/" + std::to_string(unbekannt) + "/download").header.get("Content-Type"),
            "application/octet-stream");

  // A new version: version 2 under the current name, the first still there.
  auto r = s.senden(s.chef, pfad + "/edit", {{"title", "Vertrag"}, {"change_notes", "neu"}},
                    {{"new_version", "vertrag2.pdf", "%PDF-1.4 v2"}});
  EXPECT_EQ(r.status, 303) << r.body;
  // Without a version the handler asks for version 0, which delivers the current file.
  EXPECT_EQ(s.chef.get(pfad + "/download").body, "%PDF-1.4 v2");
  EXPECT_EQ(s.chef.get(pfad + "/download?version=1").body, "%PDF-1.4 v1");
  EXPECT_EQ(s.chef.get(pfad + "/download?version=7").status, 404);
  EXPECT_EQ(s.chef.get("/documents/abc").status, 404);

  // The stored file gone: back to the page with the message.
  const std::string datei = s.db.queryRow("SELECT `file_path` FROM `dms_documents` WHERE `id` = ?", {pdf}).get<std::string>(0);
  // Only the file goes, the record stays. The download thus finds the document but nothing to
  // open, and redirects instead of answering 404.
  std::filesystem::remove(uploadpath::Resolve(s.dir.file("uploads"), datei));
  r = s.chef.get(pfad + "/download");
  EXPECT_EQ(r.location(), pfad);
  EXPECT_NE(flashText(s.chef).find("Zu diesem Dokument ist keine Datei vorhanden"), std::string::npos);
}

TEST_P(Archivseiten, AbweisungenOhneAenderung) {
  ArchivStand& s = stand();
  auto r = s.senden(s.chef, "/documents/upload", {}, {{"document", "shell.PHP", "<?php"}});
  // A refused file brings the upload form back with status 200, so the message and the row count
  // show the refusal, not the status.
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("Dieser Dateityp (.php) darf aus Sicherheitsgründen nicht hochgeladen werden"), std::string::npos);
  r = s.senden(s.chef, "/documents/upload", {{"title", "x"}}, {});
  EXPECT_NE(r.body.find("Bitte eine Datei auswählen."), std::string::npos);
  // a named file of no bytes
  r = s.senden(s.chef, "/documents/upload", {{"title", "x"}}, {{"document", "leer.pdf", ""}});
  // A part with a file name but no bytes counts as a chosen file and reaches the storage, whose
  // own message is shown; only a part without both is "no file".
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("Die Datei ist leer"), std::string::npos);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `dms_documents`"), 0);
  Browser leser = testbasis::angemeldet(s, "leser", R"({"documents.view":true})");
  EXPECT_EQ(leser.get("/documents").status, 200);
  EXPECT_EQ(leser.get("/documents/upload").status, 403);
  // senden supplies a valid token, so this 403 stands for the missing right; the next post is the
  // reverse, full rights with a wrong token.
  EXPECT_EQ(s.senden(leser, "/documents/upload", {}, {{"document", "a.pdf", "x"}}).status, 403);
  auto falsch = s.chef.anfrage("POST", "/documents/categories", "csrf_token=falsch&name=K",
                               {{"Content-Type", "application/x-www-form-urlencoded"}});
  EXPECT_EQ(falsch.status, 403);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `dms_document_categories`"), 0);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `dms_documents`"), 0);
}

// A document that does not exist is a 404; a database that fails while it
// is read is no missing document: 500, its text stays in the log.
TEST_P(Archivseiten, DatenbankfehlerIstKeinFehlendesDokument) {
  ArchivStand& s = stand();
  const std::string pfad = "/documents/" + std::to_string(s.hochladen("Plan.pdf", "%PDF-1.4 p"));
  const std::string ziele[] = {pfad, pfad + "/edit", pfad + "/download", pfad + "/download?version=1"};
  for (const auto& ziel : ziele) {
    SCOPED_TRACE(ziel);
    EXPECT_EQ(s.chef.get(ziel).status, 200);
    // The part after the real document's path is put behind an id that does not exist: "/edit"
    // gives "/documents/99999/edit".
    EXPECT_EQ(s.chef.get("/documents/99999" + ziel.substr(pfad.size())).status, 404);
    // The request goes in as a callback, so that the helper decides when it runs. The next round
    // expects a 200 again, so the table must be readable once more when the helper returns.
    testbasis::erwarteDatenbankfehler(s.db, "dms_documents", "file_type", [&] { return s.chef.get(ziel); });
  }
  EXPECT_EQ(s.chef.get(pfad + "/download?version=7").status, 404);
}

TEST_P(Archivseiten, KategorienListeSuche) {
  ArchivStand& s = stand();
  EXPECT_EQ(s.chef.postForm("/documents/categories", "name=Vertr%C3%A4ge&sort_order=1").status, 303);
  // The plus decodes to a space and the name is trimmed to nothing: the handler saves nothing but
  // still redirects, hence the count of one below.
  EXPECT_EQ(s.chef.postForm("/documents/categories", "name=+").status, 303);
  const int64_t k = s.zahl("SELECT MAX(`id`) FROM `dms_document_categories`");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `dms_document_categories`"), 1);
  auto c = s.chef.get("/documents/categories?edit=" + std::to_string(k));
  EXPECT_NE(c.body.find("Kategorie bearbeiten"), std::string::npos);
  // 27 documents need a second page but no third. Page 0 is raised to 1 and page 99 lowered to the
  // last one.
  for (int i = 0; i < 27; ++i) s.hochladen("r" + std::to_string(i) + ".txt", "t", "Rechnung " + std::to_string(i));
  auto l = s.chef.get("/documents?page=0");
  EXPECT_EQ(l.status, 200);
  EXPECT_NE(l.body.find("search=&amp;category_id=&amp;page=2"), std::string::npos) << l.body.substr(0, 200);
  EXPECT_NE(s.chef.get("/documents?page=99").body.find("Seite 2 von 2"), std::string::npos);
  EXPECT_NE(s.chef.get("/documents/search?q=Rechnung+2").body.find("Ergebnis(se)"), std::string::npos);
  EXPECT_EQ(s.chef.postForm("/documents/categories", "delete_id=" + std::to_string(k)).status, 303);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `dms_document_categories`"), 0);
}

// A parent or an order that is none is refused with a message, never a 500
// nor stored as the top level.
TEST_P(Archivseiten, KategorieNachDenRegelnIhrerSpalten) {
  ArchivStand& s = stand();
  // Reads away messages left from before, so that each round below finds exactly its own.
  testbasis::flashes(s.chef);
  for (const char* feld : {"parent_id=-5", "parent_id=abc", "parent_id=987654321", "sort_order=1e6", "sort_order=NaN"}) {
    SCOPED_TRACE(feld);
    auto a = s.chef.postForm("/documents/categories", std::string("name=Probe&") + feld);
    // Success and refusal both redirect with 303; the message and the count tell them apart.
    EXPECT_EQ(a.status, 303);
    const auto m = testbasis::flashes(s.chef);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_TRUE(m[0].starts_with("error: Kategorie nicht gespeichert: ")) << m[0];
    // The message must quote the refused value, the text after the equals sign: "-5" for
    // parent_id=-5.
    EXPECT_NE(m[0].find(std::string(feld).substr(std::string(feld).find('=') + 1)), std::string::npos) << m[0];
    EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `dms_document_categories` WHERE `name` = 'Probe'"), 0);
  }
  // An empty parent is allowed, unlike one that is no category, and the save leaves no message.
  EXPECT_EQ(s.chef.postForm("/documents/categories", "name=Probe&parent_id=&sort_order=2").status, 303);
  EXPECT_TRUE(testbasis::flashes(s.chef).empty());
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `dms_document_categories` WHERE `name` = 'Probe'"), 1);
}

}  // namespace
}  // namespace kh::web
