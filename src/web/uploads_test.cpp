// Stored files by path and the upload limit, through the real router.
#include "web/uploads.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "betriebe/stamm/zugriff.h"
#include "settings/settings.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::Umgebung;
namespace fs = std::filesystem;

// The bytes after the second percent sign lie above 0x7F, so this sample is not plain ASCII, yet
// the leading %PDF- has to be enough for the sniffer.
const std::string kPDF = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\n";
// The length is passed explicitly because the literal holds NUL bytes: 8 signature bytes, 4 length
// bytes (0, 0, 0, 13) and 4 for IHDR make 16. Built from the bare pointer, the string would end
// after the first 8.
const std::string kPNG = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// Feeds short samples straight into the sniffer, with no server involved, and compares the full
// type string including the charset part.
TEST(Sniff, Signatures) {
  struct Fall {
    std::string daten;
    const char* typ;
  };
  // Near misses matter as much as hits: "<P>x" is HTML because tag names match in either case and
  // a closing bracket follows, while "<px" stays text because the tag name does not end there.
  // Leading blanks before the doctype are skipped. One NUL byte turns "ab\0cd" into binary data,
  // and empty input counts as text. Samples with NUL bytes again carry explicit lengths.
  for (const auto& f : std::vector<Fall>{
           {kPDF, "application/pdf"},
           {kPNG, "image/png"},
           {"\xFF\xD8\xFF\xE0rest", "image/jpeg"},
           {"GIF89a....", "image/gif"},
           {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
           {"  \n<!doctype html><p>", "text/html; charset=utf-8"},
           {"<px", "text/plain; charset=utf-8"},
           {"<P>x", "text/html; charset=utf-8"},
           {"<script src=x>", "text/html; charset=utf-8"},
           {"<?xml version=\"1.0\"?><a/>", "text/xml; charset=utf-8"},
           {"Hallo Welt\n", "text/plain; charset=utf-8"},
           {"\xEF\xBB\xBFText", "text/plain; charset=utf-8"},
           {std::string("PK\x03\x04\0\0", 6), "application/zip"},
           {std::string("ab\0cd", 5), "application/octet-stream"},
           {"", "text/plain; charset=utf-8"},
       }) {
    SCOPED_TRACE(f.typ);
    EXPECT_EQ(sniffContentType(f.daten), f.typ);
  }
}

// The areas overlap: "uploads/betriebe/incoming/..." also starts with "uploads/betriebe/". The
// narrower prefix must be tried first, otherwise incoming invoices would open with the plain
// "betriebe" permission. A path outside the listed areas gives no key at all, which callers must
// treat differently from a key the user lacks.
TEST(Speicherbereich, FirstMatchingPrefixDecides) {
  EXPECT_EQ(speicherbereichRecht("uploads/betriebe/incoming/2026/01/a.pdf"), "betriebe.incoming");
  EXPECT_EQ(speicherbereichRecht("uploads/betriebe/incoming_emails/x.eml"), "betriebe.incoming");
  EXPECT_EQ(speicherbereichRecht("uploads/incoming/x"), "betriebe.incoming");
  EXPECT_EQ(speicherbereichRecht("uploads/betriebe/logo.png"), "betriebe");
  EXPECT_EQ(speicherbereichRecht("uploads/sepa/m.pdf"), "finance");
  EXPECT_EQ(speicherbereichRecht("uploads/documents/2026/01/r.pdf"), "documents.view");
  EXPECT_EQ(speicherbereichRecht("uploads/paketscheine/l.zpl"), "betriebe.shipping");
  EXPECT_EQ(speicherbereichRecht("uploads/sonstiges/x"), std::nullopt);
}

// Works on real files below the upload directory; googletest builds a new fixture for each test,
// so neither files nor users carry over.
class DateiAbruf : public ::testing::Test {
 protected:
  Umgebung u;
  fs::path uploads() { return fs::path(u.srv->UploadsDir); }
  // Takes the path relative to the upload directory, without the "uploads/" that requests carry:
  // ablegen("documents/x.pdf", ...) is fetched as path=uploads/documents/x.pdf. Parent directories
  // are created on demand.
  void ablegen(const std::string& rel, const std::string& inhalt) {
    fs::path p = uploads() / rel;
    fs::create_directories(p.parent_path());
    testutil::writeFile(p, inhalt);
  }
};

// No file is stored under the requested path, so the redirect also shows that the sign-in is asked
// for before the file's existence could leak out as a 404.
TEST_F(DateiAbruf, AnonymousGoesToSignIn) {
  Browser b(u);
  auto a = b.get("/files/get?path=uploads/documents/x.pdf");
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.location().substr(0, 6), "/login");
}

// Covers which types are shown inline and which are forced to download. The stored names
// deliberately disagree with the contents: a PNG named .bin and plain text named .pdf.
TEST_F(DateiAbruf, DeliveryHeaders) {
  u.benutzer("anna", R"({"*":true})");
  Browser b(u);
  b.anmelden("anna");
  ablegen("documents/2026/01/beleg.pdf", kPDF);
  ablegen("documents/2026/01/bild.bin", kPNG);
  ablegen("documents/2026/01/notiz.pdf", "nur Text, kein PDF");
  ablegen("documents/2026/01/seite.html", "<html><script>alert(1)</script>");
  ablegen("documents/2026/01/a\"b.txt", "x");

  auto a = b.get("/files/get?path=uploads/documents/2026/01/beleg.pdf");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, kPDF);
  EXPECT_EQ(a.header.get("Content-Type"), "application/pdf");
  EXPECT_EQ(a.header.get("Content-Disposition"), "inline; filename=\"beleg.pdf\"");
  EXPECT_EQ(a.header.get("X-Content-Type-Options"), "nosniff");
  // PDF is the one type here that is delivered without the sandbox policy; the image below is
  // inline too but does carry it.
  EXPECT_FALSE(a.header.has("Content-Security-Policy"));
  EXPECT_EQ(a.header.get("Content-Length"), std::to_string(kPDF.size()));

  // The content decides, not the name.
  a = b.get("/files/get?path=uploads/documents/2026/01/bild.bin");
  EXPECT_EQ(a.header.get("Content-Type"), "image/png");
  EXPECT_EQ(a.header.get("Content-Disposition"), "inline; filename=\"bild.bin\"");
  EXPECT_NE(a.header.get("Content-Security-Policy").find("sandbox"), std::string::npos);

  a = b.get("/files/get?path=uploads/documents/2026/01/notiz.pdf");
  EXPECT_EQ(a.header.get("Content-Type"), "text/plain; charset=utf-8");
  // Plain text is a download even though its name ends in .pdf, because the sniffed type picks the
  // disposition.
  EXPECT_EQ(a.header.get("Content-Disposition"), "attachment; filename=\"notiz.pdf\"");

  a = b.get("/files/get?path=uploads/documents/2026/01/seite.html");
  EXPECT_EQ(a.header.get("Content-Type"), "text/html; charset=utf-8");
  // An uploaded page shown inline would run its script with the application's origin, so it must
  // be a download, and the sandbox policy below applies on top of that.
  EXPECT_EQ(a.header.get("Content-Disposition").substr(0, 11), "attachment;");
  EXPECT_EQ(a.header.get("Content-Security-Policy"),
            "default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'; sandbox");

  // A quote in the name cannot end the header's quoted string.
  a = b.get("/files/get?path=uploads/documents/2026/01/a%22b.txt");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header.get("Content-Disposition"), "attachment; filename=\"a\\\"b.txt\"");

  // Leading slashes and backslashes are dropped before anything else.
  a = b.get("/files/get?path=%2F%2Fuploads%5C/documents/2026/01/beleg.pdf");
  // The parameter decodes to "//uploads\/documents/2026/01/beleg.pdf". Without the two leading
  // slashes and the backslash it is the ordinary stored path, so the same file comes back.
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, kPDF);
}

// Anna holds every permission, so each refusal here stems from the path or the file itself and not
// from her role.
TEST_F(DateiAbruf, Refusals) {
  u.benutzer("anna", R"({"*":true})");
  ablegen("documents/x.pdf", kPDF);
  ablegen("betriebe/incoming/e.pdf", kPDF);
  ablegen("betriebe/logo.png", kPNG);
  fs::create_directories(uploads() / "documents/ordner");
  fs::path draussen = u.dir.path() / "geheim.txt";
  testutil::writeFile(draussen, "geheim");
  // Two ways out of the upload directory by symbolic link: through a linked directory and through
  // a linked file. Both lead to the same outside file.
  fs::create_directory_symlink(u.dir.path(), uploads() / "documents/link");
  fs::create_symlink(draussen, uploads() / "documents/geheim.txt");

  Browser anna(u);
  anna.anmelden("anna");
  struct Fall {
    const char* ziel;
    int status;
  };
  // 403 stands for a path that is refused by its text alone, 404 for one that is acceptable but
  // leads to no deliverable file. Two dots are refused even inside a name, as in "x..pdf".
  // Directories and links that leave the upload directory look just like missing files. The last
  // row is the counter-check that an ordinary file still opens.
  for (const auto& f : std::vector<Fall>{
           {"/files/get", 404},
           {"/files/get?path=", 404},
           {"/files/get?path=%2F%2F", 404},
           {"/files/get?path=uploads/documents/../../geheim.txt", 403},
           {"/files/get?path=uploads/documents/x..pdf", 403},
           {"/files/get?path=etc/passwd", 403},
           {"/files/get?path=uploads/anderes/x.pdf", 403},
           {"/files/get?path=uploads/documents/fehlt.pdf", 404},
           {"/files/get?path=uploads/documents/ordner", 404},
           {"/files/get?path=uploads/documents/link/geheim.txt", 404},
           {"/files/get?path=uploads/documents/geheim.txt", 404},
           {"/files/get?path=uploads/documents/x.pdf", 200},
       }) {
    SCOPED_TRACE(f.ziel);
    auto a = anna.get(f.ziel);
    EXPECT_EQ(a.status, f.status);
    // "geheim" is both the content of the outside file and part of some requested paths, so this
    // also fails if an error page repeats the path.
    EXPECT_EQ(a.body.find("geheim"), std::string::npos);
  }

}

// Holding the permission of the storage area is not enough for a user limited to certain
// businesses: the file must also belong to one of them.
TEST_F(DateiAbruf, RestrictedUserSeesOnlyFilesOfAllowedBusinesses) {
  int64_t eigen = u.betrieb("Eigener Betrieb");
  int64_t fremd = u.betrieb("Fremder Betrieb");
  int64_t carla = u.benutzer("carla", R"({"*":true})");
  betriebe::SetUserBetriebIDs(u.db, carla, {eigen});
  // A logo is tied to its business through this column; the file name plays no part. "niemand.png"
  // is stored below but entered in no row, and a file without an owner must stay closed to a
  // restricted user.
  u.db.exec("UPDATE `betriebe` SET `logo_path` = ? WHERE `id` = ?", {"uploads/betriebe/eigen.png", eigen});
  u.db.exec("UPDATE `betriebe` SET `logo_path` = ? WHERE `id` = ?", {"uploads/betriebe/fremd.png", fremd});
  ablegen("betriebe/eigen.png", kPNG);
  ablegen("betriebe/fremd.png", kPNG);
  ablegen("betriebe/niemand.png", kPNG);

  Browser b(u);
  b.anmelden("carla");
  EXPECT_EQ(b.get("/files/get?path=uploads/betriebe/eigen.png").status, 200);
  EXPECT_EQ(b.get("/files/get?path=uploads/betriebe/fremd.png").status, 403);
  EXPECT_EQ(b.get("/files/get?path=uploads/betriebe/niemand.png").status, 403);

  // A role limited to one business by its unit key: the document of that
  // business opens, the other one does not, and the key of the storage
  // area is still needed.
  u.benutzer("dora", R"({"documents.view":true,"betriebe.unit.)" + std::to_string(eigen) + R"(":true})");
  int nr = 0;
  // Both documents are alike except for their business, so the differing answers can only come
  // from the unit key in dora's role.
  for (auto [betrieb, pfad] : std::vector<std::pair<int64_t, std::string>>{
           {eigen, "uploads/documents/eigen.pdf"}, {fremd, "uploads/documents/fremd.pdf"}}) {
    u.db.exec(
        "INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `pdf_path`) "
        "VALUES (?, 'invoice', ?, '2026-01-05', ?)",
        {betrieb, "R-" + std::to_string(++nr), pfad});
    // Cuts off the 8 characters of "uploads/", since ablegen expects the path below the upload
    // directory.
    ablegen(pfad.substr(8), kPDF);
  }
  Browser d(u);
  d.anmelden("dora");
  EXPECT_EQ(d.get("/files/get?path=uploads/documents/eigen.pdf").status, 200);
  EXPECT_EQ(d.get("/files/get?path=uploads/documents/fremd.pdf").status, 403);
  // The business is the right one, but dora's role lacks "betriebe", the key of the logo's storage
  // area.
  EXPECT_EQ(d.get("/files/get?path=uploads/betriebe/eigen.png").status, 403);
}

// Signs in an administrator for every test. The browser is built from the environment and must
// therefore stay declared after it, as members are initialised in declaration order.
class UploadGrenze : public ::testing::Test {
 protected:
  Umgebung u;
  Browser b{u};
  void SetUp() override {
    u.benutzer("chef", R"({"*":true})");
    u.benutzer("gast", R"({"dashboard":true})");
    b.anmelden("chef");
  }
  // The token travels in a header because the body is raw bytes and has no form field that could
  // carry it.
  testbasis::Antwort probe(const std::string& body, const std::string& token) {
    return b.anfrage("POST", "/settings/upload-probe", body,
                     {{"Content-Type", "application/octet-stream"}, {"X-CSRF-Token", token}});
  }
};

// The first call fixes the value for the lifetime of a server, so a later change of the stored
// setting goes unnoticed. Each further case needs its own environment for that reason. Negative
// and non-numeric settings both read as 0, meaning no known limit.
TEST(UploadGrenzeCache, LoadedOnceFromTheSettings) {
  Umgebung u;
  settings::Set(u.db, "upload_proxy_grenze", "10485760");
  EXPECT_EQ(proxyUploadGrenze(*u.srv), 10485760);
  settings::Set(u.db, "upload_proxy_grenze", "20");
  EXPECT_EQ(proxyUploadGrenze(*u.srv), 10485760) << "read once per process";

  Umgebung v;
  settings::Set(v.db, "upload_proxy_grenze", "-5");
  EXPECT_EQ(proxyUploadGrenze(*v.srv), 0);
  Umgebung w;
  settings::Set(w.db, "upload_proxy_grenze", "viel");
  EXPECT_EQ(proxyUploadGrenze(*w.srv), 0);
}

TEST_F(UploadGrenze, View) {
  settings::Set(u.db, "upload_proxy_geprueft", "2026-01-05 10:00:00");
  auto r = httpd::newRequest("GET", "/settings", "");
  auto v = uploadPruefungAnsicht(*u.srv, *r);
  EXPECT_EQ(v.Grenze, 0);
  EXPECT_EQ(v.Geprueft, "2026-01-05 10:00:00");
  EXPECT_EQ(v.App, 209715200);
  EXPECT_EQ(v.Eingang, 104857600);
  EXPECT_FALSE(v.ProxyErkannt);
  // With both headers present the view names X-Real-Ip, so that one takes precedence over Via.
  r->header.set("Via", "1.1 proxy");
  r->header.set("X-Real-Ip", "10.0.0.1");
  v = uploadPruefungAnsicht(*u.srv, *r);
  EXPECT_TRUE(v.ProxyErkannt);
  EXPECT_EQ(v.ProxyKopf, "X-Real-Ip");
}

TEST_F(UploadGrenze, Probe) {
  const std::string token = b.cookies[auth::kCSRFCookie];
  // The body consists of NUL bytes, so the count of 300000 must come from the length received and
  // not from treating it as text.
  auto a = probe(std::string(300000, '\0'), token);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{\"bytes\":300000,\"ok\":true}");
  EXPECT_EQ(probe("abc", "falsch").status, 403);

  Browser gast(u);
  gast.anmelden("gast");
  // The guest sends a valid token of their own session, so this 403 is about the missing
  // permission, unlike the one above.
  EXPECT_EQ(gast.anfrage("POST", "/settings/upload-probe", "abc", {{"X-CSRF-Token", gast.cookies[auth::kCSRFCookie]}})
                .status,
            403);
}

TEST_F(UploadGrenze, StoreAndDiscard) {
  // The plus signs decode to blanks, so the number arrives as " 10485760 " and has to be trimmed
  // before it is parsed.
  auto a = b.postForm("/settings/upload-grenze", "grenze=+10485760+&_ajax=1");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{\"grenze\":10485760,\"ok\":true}");
  EXPECT_EQ(proxyUploadGrenze(*u.srv), 10485760);
  EXPECT_EQ(settings::Get(u.db, "upload_proxy_grenze", ""), "10485760");
  // A timestamp of the form "YYYY-MM-DD HH:MM:SS" has 10 + 1 + 8 = 19 characters.
  EXPECT_EQ(settings::Get(u.db, "upload_proxy_geprueft", "").size(), 19u);

  // Every page carries the new limit.
  auto seite = b.get("/dashboard");
  EXPECT_NE(seite.body.find("10485760"), std::string::npos);

  // Discarding wins over the number sent along: 5 is ignored and 0 is stored. Without _ajax the
  // answer is a redirect instead of JSON.
  a = b.postForm("/settings/upload-grenze", "grenze=5&zuruecksetzen=1");
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/settings?tab=tls#upload-grenze");
  EXPECT_EQ(proxyUploadGrenze(*u.srv), 0);
  EXPECT_EQ(settings::Get(u.db, "upload_proxy_grenze", ""), "0");
  EXPECT_EQ(settings::Get(u.db, "upload_proxy_geprueft", "x"), "");

  a = b.postForm("/settings/upload-grenze", "grenze=-3&_ajax=1");
  EXPECT_EQ(a.body, "{\"grenze\":0,\"ok\":true}");
  // what is no whole number of bytes is refused, the limit kept
  settings::Set(u.db, "upload_proxy_grenze", "2048");
  a = b.postForm("/settings/upload-grenze", "grenze=abc&_ajax=1");
  EXPECT_EQ(a.status, 400);
  EXPECT_NE(a.body.find("\"ok\":false"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("Gemessene Grenze"), std::string::npos) << a.body;
  EXPECT_EQ(settings::Get(u.db, "upload_proxy_grenze", ""), "2048");
  EXPECT_EQ(proxyUploadGrenze(*u.srv), 0);
  EXPECT_EQ(b.post("/settings/upload-grenze", "csrf_token=alt&grenze=1").status, 403);
  EXPECT_EQ(proxyUploadGrenze(*u.srv), 0);
}

TEST_F(UploadGrenze, FailedStoreIsNoSuccess) {
  // Without its table the store must fail. The log capture is set up before the request so that
  // the error line falls into it.
  u.db.exec("DROP TABLE `settings`");
  testutil::LogMitschnitt mitschnitt;
  auto a = b.postForm("/settings/upload-grenze", "grenze=100&_ajax=1");
  const std::string logged = mitschnitt.alles();
  EXPECT_NE(logged.find("[FEHLER] Upload-Grenze speichern: "), std::string::npos);
  EXPECT_EQ(a.status, 500);
  EXPECT_NE(a.body.find("\"ok\":false"), std::string::npos);
}

}  // namespace
}  // namespace kh::web
