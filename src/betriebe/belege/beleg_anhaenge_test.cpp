/*
 * Drives the attachment methods of the document repository from adding to deleting, and the free
 * helpers that judge names and content. One long scenario runs unchanged against SQLite and
 * MariaDB. Its steps build on each other: later counts of rows and files include what earlier
 * steps stored. Two further tests need no database: one feeds tables of names, first bytes and
 * sizes to the helpers, the other turns records and files written by hand into e-invoice
 * attachments.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "betriebe/belege/belege.h"
#include "betriebe/stamm/betriebe_testbasis.h"
#include "common/strings.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

// Turns the outcome of a call into a string that can be compared: the message of the exception, or
// an empty string when nothing was thrown. A case that expects an error therefore fails as well if
// the call succeeds.
std::string anhangFehler(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

const std::string kPdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\n";

// Keeps the PDF signature at the front and pads with x, so the content check passes and only the
// size decides. An n below the 35 bytes of kPdf would cut the text instead of padding it.
std::string pdfVon(size_t n) {
  std::string s = kPdf;
  s.resize(n, 'x');
  return s;
}

// The existence check comes first because the iterator throws on a missing directory, and nothing
// may have been stored yet.
size_t dateienUnter(const std::filesystem::path& p) {
  size_t n = 0;
  if (!std::filesystem::exists(p)) return 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(p))
    if (e.is_regular_file()) ++n;
  return n;
}

void anhaengePruefen(const db::DB& db) {
  testutil::TempDir uploads;
  DocumentRepository repo = NeuesDocumentRepository(db, uploads.path().string());
  const int64_t betrieb = neuerBetrieb(db, "A GmbH");
  const int64_t re = neuerBeleg(db, betrieb, "invoice", "RE-1");
  const int64_t ab = neuerBeleg(db, betrieb, "order_confirmation", "AB-1");
  Document rechnung = repo.Get(re), bestaetigung = repo.Get(ab);
  // The description carries blanks and a line break, so that trimming is exercised with each call.
  // A projektDok of 0 stands for no project document; several such attachments on one document are
  // accepted.
  auto add = [&](const Document* d, const std::string& name, const std::string& inhalt, int64_t projektDok = 0) {
    std::istringstream in(inhalt);
    return repo.AnhangHinzufuegenAusQuelle(d, name, in, "  Aufmaß \n", 0, projektDok);
  };

  // the main road: cleaned name kept for display, our own stored name, hash and size
  auto a = add(&rechnung, "C:\\Users\\x\\Angebot: final.PDF", kPdf);
  EXPECT_EQ(a.FileName, "Angebot final.PDF");
  EXPECT_EQ(a.MimeType, "application/pdf");
  EXPECT_EQ(a.Description, "Aufmaß");
  EXPECT_EQ(a.FileSize, int64_t(kPdf.size()));
  EXPECT_EQ(a.FilePath.rfind("uploads/betriebe/anhaenge/", 0), 0u) << a.FilePath;
  // The stored name takes the extension in lower case, while FileName keeps the .PDF of the
  // upload.
  EXPECT_EQ(a.FilePath.substr(a.FilePath.size() - 4), ".pdf");
  EXPECT_EQ(repo.AnhangDaten(a), kPdf);
  EXPECT_EQ(db.queryRow("SELECT `sha256` FROM `document_attachments` WHERE `id` = ?", {a.ID}).get<std::string>(0),
            sha256Hex(kPdf));

  // refusals store nothing
  const std::string typ =
      "dieser Dateityp ist als Anhang nicht zugelassen (erlaubt: PDF, Bilder, CSV, TXT, XML, Excel, Word, "
      "OpenDocument, ZIP)";
  // Each case breaks one rule and names the exact message expected. The first two use a valid PDF,
  // so that only the document is at fault: a kind without attachments, or none at all.
  struct Fall {
    const Document* d;
    std::string name, inhalt, fehler;
  };
  for (const Fall& c : std::vector<Fall>{
           {&bestaetigung, "a.pdf", kPdf, "zu dieser Belegart sind keine Anhänge vorgesehen"},
           {nullptr, "a.pdf", kPdf, "zu dieser Belegart sind keine Anhänge vorgesehen"},
           {&rechnung, "boese.html", "<html>", typ},
           {&rechnung, "../../etc/passwd", "root", typ},
           {&rechnung, "\x01\x02\x7f", "x", typ},
           {&rechnung, "leer.pdf", "", "die Datei ist leer"},
           {&rechnung, "gross.pdf", pdfVon(size_t(kAnhangMaxBytes) + 1), "die Datei ist größer als 5 MB"},
           {&rechnung, "seite.txt", "  <HTML><script>alert(1)</script>", "der Inhalt der Datei passt nicht zur Dateiendung"},
           {&rechnung, "bild.jpg", std::string("\x89PNG\r\n\x1A\n", 8) + "rest", "der Inhalt der Datei passt nicht zur Dateiendung"},
           {&rechnung, "rechnung.pdf", "MZ\x90\x00 kein pdf", "der Inhalt der Datei passt nicht zur Dateiendung"},
       })
    EXPECT_EQ(anhangFehler([&] { add(c.d, c.name, c.inhalt); }), c.fehler) << c.name;
  // One row and one file are left from the successful upload above, so a refusal leaves neither
  // behind.
  EXPECT_EQ(repo.Anhaenge(re).size(), 1u);
  EXPECT_EQ(dateienUnter(uploads.path()), 1u);

  // 5 MB exactly passes; the document's total may reach 20 MB exactly, not one byte more
  add(&rechnung, "voll.pdf", pdfVon(size_t(kAnhangMaxBytes)));
  add(&rechnung, "voll2.pdf", pdfVon(size_t(kAnhangMaxBytes)));
  add(&rechnung, "voll3.pdf", pdfVon(size_t(kAnhangMaxBytes)));
  // Three full files and the 35 bytes of kPdf are stored, so rest is 5,242,880 - 35 = 5,242,845
  // bytes. Even rest + 1 stays within the limit per file, which makes the total the only possible
  // reason for the refusal.
  const int64_t rest = kAnhaengeMaxBytes - repo.AnhangGesamtgroesse(re);
  EXPECT_EQ(anhangFehler([&] { add(&rechnung, "rest.pdf", pdfVon(size_t(rest + 1))); }), kAnhaengeZuGross);
  EXPECT_EQ(dateienUnter(uploads.path()), 4u);
  add(&rechnung, "rest.pdf", pdfVon(size_t(rest)));
  EXPECT_EQ(repo.AnhangGesamtgroesse(re), kAnhaengeMaxBytes);

  // a project document attaches once per document
  const int64_t lf = neuerBeleg(db, betrieb, "delivery_note", "LS-1");
  Document lieferschein = repo.Get(lf);
  add(&lieferschein, "plan.pdf", kPdf, 77);
  EXPECT_EQ(anhangFehler([&] { add(&lieferschein, "plan.pdf", kPdf, 77); }), "dieses Projektdokument ist bereits angehängt");

  // deleting removes row and file; a forged path in a row never reaches outside the uploads
  const auto alle = repo.Anhaenge(re);
  // Five are the first upload, the three full files and the one that filled up the total.
  ASSERT_EQ(alle.size(), 5u);
  const std::string datei = repo.AnhangPfad(alle[0]);
  EXPECT_TRUE(std::filesystem::exists(datei));
  repo.AnhangLoeschen(alle[0].ID);
  EXPECT_FALSE(std::filesystem::exists(datei));
  EXPECT_EQ(anhangFehler([&] { repo.AnhangLoeschen(alle[0].ID); }), "Anhang nicht gefunden");
  testutil::TempDir draussen;
  std::ofstream(draussen.file("opfer.txt")) << "x";
  // The forged path keeps the uploads/ prefix and then climbs out, so looking at the prefix alone
  // would not stop it. Deleting must still go through without an exception.
  db.exec("UPDATE `document_attachments` SET `file_path` = ? WHERE `id` = ?",
          {"uploads/../../../../../../.." + draussen.file("opfer.txt"), alle[1].ID});
  repo.AnhangLoeschen(alle[1].ID);
  EXPECT_TRUE(std::filesystem::exists(draussen.file("opfer.txt")));

  // deleting the draft takes its remaining three files along, after its commit
  const size_t vorher = dateienUnter(uploads.path());
  repo.DeleteDocument(re);
  EXPECT_EQ(dateienUnter(uploads.path()), vorher - 3);
  EXPECT_TRUE(repo.Anhaenge(re).empty());
}

}  // namespace

TEST(BelegAnhaenge, SQLite) {
  Frisch f;
  anhaengePruefen(f.db);
}

// Runs the same body on the other engine, so that both have to give the same results.
TEST(BelegAnhaenge, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  anhaengePruefen(f.db);
}

TEST(BelegAnhaenge, NameUndInhalt) {
  struct Name {
    std::string ein, aus;
  };
  // 195 letters and the extension make 200 characters; the expected name has 175 + 5 = 180.
  // Shortening takes from the stem and keeps the extension, on which the type check depends.
  const std::string lang = std::string(195, 'n') + ".xlsx";
  for (const Name& n : std::vector<Name>{
           {"Rechnung.PDF", "Rechnung.PDF"},
           {"D:\\Kunden\\Bau\\Angebot: final.pdf", "Angebot final.pdf"},
           {"/tmp/../x/\"plan\".pdf/", "plan.pdf"},
           {"  a\tb\x01.csv  ", "ab.csv"},
           {"bad\xC3\x28utf.txt", "bad(utf.txt"},
           {"\x01\x02", "anhang"},
           {".", "anhang"},
           {lang, std::string(175, 'n') + ".xlsx"},
       })
    EXPECT_EQ(anhangName(n.ein), n.aus) << n.ein;
  EXPECT_TRUE(AnhangDateitypErlaubt("x.JPEG"));
  // A slash starts a new name, so the .pdf before it does not count as the extension.
  EXPECT_FALSE(AnhangDateitypErlaubt("x.pdf/y"));
  EXPECT_FALSE(AnhangDateitypErlaubt("anhang"));

  struct Inhalt {
    std::string ext, kopf;
    bool ok;
  };
  // The NUL case passes its length of 6, since a string built from a plain literal would end at
  // the zero byte. The pairs <p> and <pre>, or WEB and WEBP, mark how exactly a signature has to
  // match.
  for (const Inhalt& c : std::vector<Inhalt>{
           {"csv", "Datum;Betrag\n2026-01-01;12,50\n", true},
           {"csv", "BM;Wert\n", false},
           {"csv", std::string("a;b\n\0c", 6), false},
           {"txt", "\xFF\xFEH\0i\0", true},
           {"txt", "<!-- kommentar -->", false},
           {"txt", "<p>", false},
           {"txt", "<pre>", true},
           {"xml", "  <?xml version=\"1.0\"?><a/>", true},
           {"webp", "RIFF1234WEB", false},
           {"webp", "RIFF1234WEBPVP8 ", true},
           {"gif", "GIF89a....", true},
           {"xlsx", std::string("PK\x03\x04", 4), true},
           {"doc", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", true},
           {"exe", "MZ", false},
       })
    EXPECT_EQ(anhangInhaltPasst(c.ext, c.kopf), c.ok) << c.ext << " " << c.kopf;

  struct Groesse {
    int64_t bytes;
    std::string text;
  };
  // The unit follows the byte count, not the rounded figure: 1048575 bytes are still shown as 1024
  // KB, and one byte more switches to 1,0 MB.
  for (const Groesse& g : std::vector<Groesse>{{1023, "1023 Bytes"}, {1024, "1 KB"}, {1048575, "1024 KB"}, {1048576, "1,0 MB"}}) {
    BelegAnhang a;
    a.FileSize = g.bytes;
    EXPECT_EQ(a.GroesseText(), g.text);
  }
  BelegAnhang a;
  a.MimeType = "application/pdf";
  EXPECT_TRUE(a.Einbettbar());
  a.MimeType = "application/zip";
  EXPECT_FALSE(a.Einbettbar());
}

TEST(BelegAnhaenge, EAnlagenAus) {
  testutil::TempDir uploads;
  // No database is attached; EAnlagenAus works from the records and from the files below
  // UploadsDir.
  DocumentRepository repo;
  repo.UploadsDir = uploads.path().string();
  auto anhang = [&](const std::string& name, const std::string& mime, const std::string& inhalt,
                    const std::string& beschreibung) {
    BelegAnhang a;
    a.FileName = name;
    a.MimeType = mime;
    a.Description = beschreibung;
    // The length in the path keeps the files apart, as two of them share the name a.pdf and would
    // overwrite each other. UploadsDir takes the place of the leading uploads/, whose 8 characters
    // are cut off below.
    a.FilePath = "uploads/betriebe/anhaenge/" + std::to_string(inhalt.size()) + "_" + name;
    const auto pfad = uploads.path() / a.FilePath.substr(8);
    std::filesystem::create_directories(pfad.parent_path());
    testutil::writeFile(pfad, inhalt);
    return a;
  };
  const auto word = anhang("brief.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                           "PK\x03\x04", "");
  const std::vector<BelegAnhang> l{anhang("a.pdf", "application/pdf", kPdf, "Aufmaß"), word,
                                   anhang("A.pdf", "application/pdf", kPdf + "1", ""),
                                   anhang("a.pdf", "application/pdf", kPdf + "22", "")};
  auto [eingebettet, rest] = repo.EAnlagenAus(l);
  ASSERT_EQ(eingebettet.size(), 3u);
  // The Word file is second in the list but takes no number. A.pdf collides with a.pdf when case
  // is ignored and gets its own running number, 2; without a description the new name stands in
  // for it.
  const std::vector<std::vector<std::string>> erwartet{
      {"Anlage 1", "a.pdf", "Aufmaß"}, {"Anlage 2", "A (2).pdf", "A (2).pdf"}, {"Anlage 3", "a (3).pdf", "a (3).pdf"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(eingebettet[i].ID, erwartet[i][0]);
    EXPECT_EQ(eingebettet[i].DateiName, erwartet[i][1]);
    EXPECT_EQ(eingebettet[i].Beschreibung, erwartet[i][2]);
  }
  EXPECT_EQ(eingebettet[2].Daten, kPdf + "22");
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].FileName, "brief.docx");

  BelegAnhang fehlt = l[0];
  fehlt.FilePath = "uploads/nichts/da.pdf";
  // Only the start of the message is compared, the part that tells the user which attachment
  // failed.
  const std::string f = anhangFehler([&] { repo.EAnlagenAus({fehlt}); });
  EXPECT_EQ(f.rfind("Anhang a.pdf konnte nicht gelesen werden: ", 0), 0u) << f;
}
