// The site records of a project through the router on both engines:
// reports with photos, signature and PDFs, measurements and their
// take-over with the stock withdrawal, acceptance protocols, change orders,
// templates, the evaluation and the bill-of-quantities tab.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "common/base64.h"
#include "common/uhr.h"
#include "pdfgen/testhilfe.h"
#include "schema/spalten.h"
#include "testutil/datenbank.h"
#include "uploadpath/uploadpath.h"
#include "web/projekte/projekte.h"
#include "web/projekte/seite.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using pdfgen::testhilfe::ausfuehren;
using testbasis::Antwort;
using testbasis::AufBeidenDatenbanken;
using testbasis::Browser;
using testbasis::datenbankName;
using testbasis::flashText;
using testbasis::formular;

// A PNG of 80 × 30 pixels with a line across, as the signature pad sends it.
std::string unterschriftDataURL() {
  // Raw PNG image data: a line is one filter byte 0 (no filter) and 80 pixels of three bytes, 241
  // bytes, and 30 lines make 7230. The size given to pngKopf below has to match these loops.
  std::string roh;
  for (int y = 0; y < 30; ++y) {
    roh.push_back('\0');
    for (int x = 0; x < 80; ++x) roh += (y == x % 30) ? std::string("\x11\x18\x27", 3) : std::string("\xff\xff\xff", 3);
  }
  return "data:image/png;base64," +
         base64Encode(pdfgen::testhilfe::pngKopf(80, 30, pdfgen::testhilfe::deflate(roh)));
}

std::string kodiert(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += char(c);
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

// One file part of a multipart form: the field it is sent in, the file name and the raw bytes. The
// content may hold NUL bytes, as the WebP below does.
struct Datei {
  std::string feld, name, inhalt;
};

// The state a test starts from: two businesses, one customer and a signed-in user with all rights.
// The helpers create projects and upload through the router, while checks and special rows go
// straight to the database.
struct BaustellenStand : testbasis::Umgebung {
  int64_t a = 0, b = 0, kunde = 0;
  Browser chef{*this};
  explicit BaustellenStand(const testutil::MariaDBServer* mariadb = nullptr) {
    // Has to come before the first insert, or the businesses and the user would be created in the
    // engine that is left behind.
    if (mariadb) aufMariaDB(*mariadb, "kh_baustelle");
    a = betrieb("Bau A");
    b = betrieb("Bau B");
    kunde = db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K1', 'Berg GmbH')").lastInsertId;
    benutzer("chef", R"({"*":true})");
    // EXPECT and not ASSERT, since the fatal form returns from the function and cannot be used in
    // a constructor.
    EXPECT_EQ(chef.anmelden("chef").status, 303);
  }
  // Creates the project through the form and reads its ID from the redirect: "/projects/7" gives
  // 7. If the post fails without a redirect, substr or stoll throws and ends the test there.
  int64_t projekt(const std::string& name, int64_t betriebID, bool mitKunde = true) {
    std::vector<std::pair<std::string, std::string>> f{
        {"name", name}, {"status", "active"}, {"betrieb_id", std::to_string(betriebID)}, {"default_tax_rate", "19"}};
    // Left out for a project without a customer, which the change order test needs to see its
    // refusal.
    if (mitKunde) f.push_back({"customer_id", std::to_string(kunde)});
    auto r = chef.postForm("/projects/new", formular(f));
    EXPECT_EQ(r.status, 303) << r.body;
    return std::stoll(r.location().substr(std::string("/projects/").size()));
  }
  // Builds the multipart body by hand. With an empty file list it still sends a multipart form,
  // which is how the acceptance tests post their plain fields.
  Antwort hochladen(Browser& br, const std::string& ziel, const std::vector<std::pair<std::string, std::string>>& felder,
                    const std::vector<Datei>& dateien) {
    // The token is taken from the browser's cookie. A browser without one fetches a page first;
    // otherwise the lookup below would send an empty token.
    if (!br.cookies.count(auth::kCSRFCookie)) br.get("/login");
    const std::string grenze = "----khgrenze7";
    std::string body;
    // Every part opens with the boundary, and a blank line parts its header from the content. The
    // CRLF after the content belongs to the next boundary, not to the file.
    auto teil = [&](const std::string& kopf, const std::string& inhalt) {
      body += "--" + grenze + "\r\n" + kopf + "\r\n\r\n" + inhalt + "\r\n";
    };
    teil("Content-Disposition: form-data; name=\"csrf_token\"", br.cookies[auth::kCSRFCookie]);
    for (const auto& [k, v] : felder) teil("Content-Disposition: form-data; name=\"" + k + "\"", v);
    // All files carry the same general content type, so whether the server takes or refuses one
    // cannot come from the type declared here.
    for (const auto& d : dateien)
      teil("Content-Disposition: form-data; name=\"" + d.feld + "\"; filename=\"" + d.name +
               "\"\r\nContent-Type: application/octet-stream",
           d.inhalt);
    // The two trailing dashes mark the end of the body; without them the last part would not be
    // closed.
    body += "--" + grenze + "--\r\n";
    return br.anfrage("POST", ziel, body, {{"Content-Type", "multipart/form-data; boundary=" + grenze}});
  }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) { return testutil::zahl(db, sql, p); }
  // The PDF answer written to a file for the independent readers.
  std::string pdfDatei(const Antwort& r, const std::string& name) {
    const std::string pfad = dir.file(name);
    // The stream is a temporary and is closed at the end of this statement, so the file is
    // complete before an outside program opens it. Binary mode keeps the bytes as they came.
    std::ofstream(pfad, std::ios::binary) << r.body;
    return pfad;
  }
};

// The parametrised suite: stand() gives each test its state, and the instantiation at the end of
// the file runs it for both engines.
class Baustelle : public AufBeidenDatenbanken<BaustellenStand> {};

// A plain TEST, since the function works on entries in memory and needs no database. It runs once,
// beside the parametrised tests of the same name, which carry a prefix.
TEST(Baustelle, AnwesendeJeMitarbeiterEinmal) {
  auto e = [](std::optional<int64_t> id, const char* name) {
    projects::Entry x;
    x.EmployeeID = id;
    if (name) x.EmployeeName = name;
    return x;
  };
  // Employee 3 appears twice and is named once. The entry without an employee ID is left out
  // although it has a name.
  EXPECT_EQ(anwesendeVorschlag({e(3, "Bauer"), e(3, "Bauer"), e(std::nullopt, "ohne"), e(4, "Kahn")}), "Bauer, Kahn");
  EXPECT_EQ(anwesendeVorschlag({}), "");
}

// Follows one report from the refused empty form over photos and signature to its PDF. The steps
// build on each other: the signature locks the report, so the uploads come before it, and the PDF
// is fetched when both are there.
TEST_P(Baustelle, BerichtMitFotosUnterschriftUndPDF) {
  BaustellenStand& s = stand();
  // Both projects belong to the same business and the user may see both. A 404 below the second
  // one therefore comes from the wrong project in the path, not from missing rights.
  const int64_t p = s.projekt("Dachsanierung", s.a), q = s.projekt("Anbau", s.a);
  const std::string pfad = "/projects/" + std::to_string(p);
  auto r = s.chef.postForm(pfad + "/berichte/new", formular({{"report_type", "regie"}, {"report_date", "2026-05-04"}}));
  EXPECT_EQ(flashText(s.chef), "error: bitte die ausgeführten Arbeiten beschreiben.");
  // The message alone would not show that nothing was saved; the count does.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `project_reports`"), 0);
  r = s.chef.postForm(pfad + "/berichte/new", formular({{"report_type", "regie"},
                                                        {"report_date", "2026-05-04"},
                                                        {"weather", "Regen"},
                                                        {"work_done", "Dachlatten gesetzt"}}));
  ASSERT_EQ(r.status, 303);
  // The redirect leads to the new report. Its path is the base for the photo, sign, edit, delete
  // and PDF routes below.
  const std::string bericht = r.location();
  ASSERT_TRUE(bericht.starts_with(pfad + "/berichte/")) << bericht;
  // What follows the last slash is the report's ID, kept as text for paths and turned into a
  // number for queries.
  const std::string rid = bericht.substr(bericht.rfind('/') + 1);
  EXPECT_EQ(flashText(s.chef), "success: Bericht angelegt. Fotos und Unterschrift können jetzt ergänzt werden.");
  // an unknown filter shows every report with "Alle" marked
  auto l = s.chef.get(pfad + "/berichte?typ=weekly");
  ASSERT_EQ(l.status, 200);
  EXPECT_TRUE(enthaelt(l.body, "btn-primary\" id=\"bf-alle\"")) << l.body;
  EXPECT_TRUE(enthaelt(l.body, "Dachlatten gesetzt"));
  // The counterpart with a known type: the report is a regie report and is missing from the list
  // of daily ones.
  EXPECT_FALSE(enthaelt(s.chef.get(pfad + "/berichte?typ=daily").body, "Dachlatten gesetzt"));
  // the report of one project is not found below another, visible one
  EXPECT_EQ(s.chef.get("/projects/" + std::to_string(q) + "/berichte/" + rid).status, 404);

  // photos: a PNG and a WebP by the camera field, a PDF as document, an .exe refused
  const std::string png = pdfgen::testhilfe::rotesPng();
  // The length 16 is needed because the literal holds NUL bytes, where a string built from the
  // bare pointer would end. With the 24 bytes added the file has 40.
  const std::string webp = std::string("RIFF\x24\x00\x00\x00WEBPVP8 ", 16) + std::string(24, '\0');
  // Four files over two fields in one request. The refused one must not take the other three with
  // it.
  r = s.hochladen(s.chef, bericht + "/foto", {{"title", "Giebel"}},
                  {{"fotos", "giebel.png", png}, {"fotos", "giebel2.webp", webp},
                   {"dateien", "plan.pdf", ausfuehren("printf '%%PDF-1.4\\n%%%%EOF\\n'").second},
                   {"dateien", "x.exe", "MZ\x90"}});
  ASSERT_EQ(r.status, 303);
  const std::string meldung = flashText(s.chef);
  EXPECT_TRUE(enthaelt(meldung, "warning: Nicht übernommen: „x.exe“: Dateityp nicht erlaubt.")) << meldung;
  // PNG, WebP and PDF are stored and x.exe is not, so three rows hang on the report.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_documents` WHERE `report_id` = ?", {std::stoll(rid)}),
            3);
  // titles: two files in one field take the base title and their name
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_documents` WHERE `title` = 'Giebel – giebel'"), 1);
  // The file name is added here too, although x.exe, the other file of this field, was refused.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_documents` WHERE `title` = 'Giebel – plan'"), 1);
  // nothing chosen
  s.hochladen(s.chef, bericht + "/foto", {}, {});
  // A form without a file is answered with a warning in the same wording as a refused file.
  EXPECT_EQ(flashText(s.chef), "warning: Nicht übernommen: keine Datei ausgewählt");
  const int64_t bild = s.zahl("SELECT `id` FROM `erp_project_documents` WHERE `file_name` = 'giebel.png'");
  const int64_t plan = s.zahl("SELECT `id` FROM `erp_project_documents` WHERE `file_name` = 'plan.pdf'");
  auto b = s.chef.get(pfad + "/documents/" + std::to_string(bild) + "/bild");
  EXPECT_EQ(b.status, 200);
  EXPECT_EQ(b.header.get("X-Content-Type-Options"), "nosniff");
  // The picture comes back byte for byte as it was uploaded.
  EXPECT_EQ(b.body, png);
  // The picture route serves images only: the PDF is a document of the same project and still
  // gives 404.
  EXPECT_EQ(s.chef.get(pfad + "/documents/" + std::to_string(plan) + "/bild").status, 404);
  const int64_t w = s.zahl("SELECT `id` FROM `erp_project_documents` WHERE `file_name` = 'giebel2.webp'");
  EXPECT_EQ(s.chef.get(pfad + "/documents/" + std::to_string(w) + "/bild").status, 200);
  // The document's ID exists, but the project in the path is not its own.
  EXPECT_EQ(s.chef.get("/projects/" + std::to_string(q) + "/documents/" + std::to_string(bild) + "/bild").status, 404);

  // the signature: a JPEG data URL is refused, a PNG signs and locks
  s.chef.postForm(bericht + "/sign", formular({{"signer_name", "Frau Berg"}, {"signature", "data:image/jpeg;base64,/9j/"}}));
  EXPECT_EQ(flashText(s.chef), "error: bitte im Feld unterschreiben.");
  // The name is sent with blanks around it. The row read further down holds "Frau Berg", so it is
  // trimmed before it is stored.
  s.chef.postForm(bericht + "/sign", formular({{"signer_name", " Frau Berg "}, {"signature", unterschriftDataURL()}}));
  EXPECT_EQ(flashText(s.chef), "success: Unterschrift gespeichert. Der Bericht ist jetzt gegen Änderungen gesperrt.");
  // Counted after the refused JPEG and the accepted PNG: one entry means that the refusal left
  // none.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'sign' AND `entity_type` = 'project_report'"), 1);
  // From here on signing, editing and deleting are tried on the signed report. Each has its own
  // message, so a test failure shows which lock gave way.
  s.chef.postForm(bericht + "/sign", formular({{"signer_name", "Herr Zwei"}, {"signature", unterschriftDataURL()}}));
  EXPECT_EQ(flashText(s.chef), "error: der Bericht ist bereits unterschrieben.");
  s.chef.postForm(bericht + "/edit", formular({{"report_type", "daily"}, {"report_date", "2026-05-05"}, {"work_done", "neu"}}));
  EXPECT_EQ(flashText(s.chef), "error: der Bericht ist unterschrieben und kann nicht mehr geändert werden.");
  s.chef.postForm(bericht + "/delete");
  EXPECT_EQ(flashText(s.chef), "error: unterschriebene Berichte bleiben als Nachweis erhalten.");
  // Read after the three refused requests: signer and text are still those from before, which the
  // messages alone would not prove.
  auto row = s.db.queryRow("SELECT `signer_name`, `work_done`, `report_type` FROM `project_reports` WHERE `id` = ?",
                           {std::stoll(rid)});
  EXPECT_EQ(row.get<std::string>(0), "Frau Berg");
  EXPECT_EQ(row.get<std::string>(1), "Dachlatten gesetzt");
  auto seite = s.chef.get(bericht);
  ASSERT_EQ(seite.status, 200);
  EXPECT_TRUE(enthaelt(seite.body, "unterschrieben von Frau Berg"));
  // The field to sign in is gone from the page once the report is signed.
  EXPECT_FALSE(enthaelt(seite.body, "bericht-unterschrift"));

  // the PDF: sound, A4, with the signer, the signature image and the photo
  s.db.exec("UPDATE `erp_projects` SET `project_number` = 'P-2026-0012' WHERE `id` = ?", {p});
  // The file name is made of report type, project number and report date, which is why the number
  // was set to a known value just before.
  auto pdf = s.chef.get(bericht + "/pdf");
  ASSERT_EQ(pdf.status, 200);
  EXPECT_EQ(pdf.header.get("Content-Type"), "application/pdf");
  EXPECT_TRUE(enthaelt(pdf.header.get("Content-Disposition"), "Regiebericht_P-2026-0012_2026-05-04.pdf"));
  const std::string datei = s.pdfDatei(pdf, "bericht.pdf");
  // qpdf ends with 0 only if it finds neither errors nor warnings, so a damaged but readable file
  // fails as well.
  EXPECT_EQ(ausfuehren("qpdf --check '" + datei + "' >/dev/null").first, 0);
  // A4 is 210 × 297 mm; at 72 points to 25.4 mm that is 595.276 × 841.89 points.
  EXPECT_TRUE(enthaelt(ausfuehren("pdfinfo '" + datei + "'").second, "595.276 x 841.89 pts (A4)"));
  const std::string text = ausfuehren("pdftotext '" + datei + "' -").second;
  EXPECT_TRUE(enthaelt(text, "Frau Berg")) << text;
  EXPECT_TRUE(enthaelt(text, "Dachlatten gesetzt")) << text;
  const std::string bilder = ausfuehren("pdfimages -list '" + datei + "'").second;
  // A lower bound, because a picture may bring further lines of its own, such as one for a
  // transparency mask.
  EXPECT_GE(std::count(bilder.begin(), bilder.end(), '\n'), 4) << bilder;  // two header lines, photo, signature

  // the diary of a project without reports
  auto tb = s.chef.get("/projects/" + std::to_string(q) + "/bautagebuch.pdf");
  // A project without daily reports still gets a valid document of one page with a notice, not an
  // error.
  ASSERT_EQ(tb.status, 200);
  const std::string tbDatei = s.pdfDatei(tb, "tagebuch.pdf");
  EXPECT_TRUE(enthaelt(ausfuehren("pdftotext '" + tbDatei + "' -").second, "Noch keine Tagesberichte erfasst."));
  EXPECT_TRUE(enthaelt(ausfuehren("pdfinfo '" + tbDatei + "'").second, "Pages:           1"));
}

// Two users sign the same report at the same moment. Whichever comes first wins; the other has to
// get the refusal and leave neither a name nor a file.
TEST_P(Baustelle, ZweiUnterschriftenZugleich) {
  BaustellenStand& s = stand();
  const int64_t p = s.projekt("Halle", s.a);
  const std::string pfad = "/projects/" + std::to_string(p);
  auto r = s.chef.postForm(pfad + "/berichte/new", formular({{"report_date", "2026-05-04"}, {"work_done", "Stützen"}}));
  const std::string bericht = r.location();
  // Reads and so clears the message of the creation. Messages left unread pile up and would be
  // joined to the one checked in the thread.
  flashText(s.chef);
  s.benutzer("polier", R"({"*":true})");
  // A second browser with its own session: cookies and flash messages stay apart, and no browser
  // is used by two threads.
  Browser polier(s);
  ASSERT_EQ(polier.anmelden("polier").status, 303);
  const std::string bild = unterschriftDataURL();
  // Each thread writes one of the two strings, and they are read after both joins, so no lock is
  // needed.
  std::string erste, zweite;
  std::thread a([&] {
    s.chef.postForm(bericht + "/sign", formular({{"signer_name", "Frau Berg"}, {"signature", bild}}));
    erste = flashText(s.chef);
  });
  std::thread b([&] {
    polier.postForm(bericht + "/sign", formular({{"signer_name", "Herr Kahn"}, {"signature", bild}}));
    zweite = flashText(polier);
  });
  a.join();
  b.join();
  const std::string erfolg = "success: Unterschrift gespeichert. Der Bericht ist jetzt gegen Änderungen gesperrt.";
  const std::string abgelehnt = "error: der Bericht ist bereits unterschrieben.";
  // Which thread wins is open, so both outcomes pass. Two successes or two refusals fail.
  EXPECT_TRUE((erste == erfolg && zweite == abgelehnt) || (erste == abgelehnt && zweite == erfolg)) << erste << " / "
                                                                                                      << zweite;
  const std::string signer = s.db.queryRow("SELECT `signer_name` FROM `project_reports`").get<std::string>(0);
  // The stored name has to belong to the request that was told it had succeeded.
  EXPECT_EQ(signer, erste == erfolg ? "Frau Berg" : "Herr Kahn");
  // the loser's file was removed again
  size_t dateien = 0;
  // Searches the whole upload folder by name, so a leftover is found in whichever subfolder it
  // lies.
  for (const auto& e : std::filesystem::recursive_directory_iterator(s.srv->UploadsDir))
    if (e.is_regular_file() && e.path().string().find("unterschrift") != std::string::npos) ++dateien;
  EXPECT_EQ(dateien, 1u);
}

// Eight users add a change order to one project at once. The numbers have to come out without a
// gap and without a repeat on both engines.
TEST_P(Baustelle, AchtNachtraegeZugleich) {
  BaustellenStand& s = stand();
  const int64_t p = s.projekt("Umbau", s.a);
  std::vector<std::unique_ptr<Browser>> nutzer;
  // Accounts and logins are finished before the threads start, so the race is about the change
  // orders alone.
  for (int i = 0; i < 8; ++i) {
    s.benutzer("bauleiter" + std::to_string(i), R"({"*":true})");
    nutzer.push_back(std::make_unique<Browser>(s));
    ASSERT_EQ(nutzer.back()->anmelden("bauleiter" + std::to_string(i)).status, 303);
  }
  std::vector<std::string> ziele(8);
  std::vector<std::thread> t;
  // The counter is captured by value, since it moves on while the threads run. The vector of
  // targets has its full size beforehand, so each thread writes its own element and nothing is
  // reallocated.
  for (int i = 0; i < 8; ++i)
    t.emplace_back([&, i] {
      ziele[size_t(i)] = nutzer[size_t(i)]
                             ->postForm("/projects/" + std::to_string(p) + "/nachtrag",
                                        formular({{"title", "Zusatz " + std::to_string(i)}}))
                             .location();
    });
  for (auto& x : t) x.join();
  // An answer that leads elsewhere is a request that got no offer, for example one that lost the
  // race for a number.
  for (const auto& z : ziele) EXPECT_TRUE(z.starts_with("/betriebe/offers/")) << z;
  // numbers 1 to 8, each with its own offer
  auto zeilen = s.db.query("SELECT `number`, `document_id` FROM `project_change_orders` WHERE `project_id` = ? ORDER BY "
                           "`number`",
                           {p});
  ASSERT_EQ(zeilen.size(), 8u);
  std::set<int64_t> angebote;
  for (size_t i = 0; i < zeilen.size(); ++i) {
    // Sorted by number, row 0 has to hold 1 and row 7 has to hold 8; a repeated or skipped number
    // shifts the rows and fails here.
    EXPECT_EQ(zeilen[i].get<int64_t>(0), int64_t(i) + 1);
    angebote.insert(zeilen[i].get<int64_t>(1));
  }
  // The set drops repeats, so eight entries mean that no two change orders share an offer.
  EXPECT_EQ(angebote.size(), 8u);
}

// Deleting an unsigned report has to remove the document rows and the files on disk together.
TEST_P(Baustelle, BerichtLoeschenEntferntDateien) {
  BaustellenStand& s = stand();
  const int64_t p = s.projekt("Bad", s.a);
  const std::string pfad = "/projects/" + std::to_string(p);
  auto r = s.chef.postForm(pfad + "/berichte/new", formular({{"report_date", "2026-05-04"}, {"work_done", "Estrich"}}));
  const std::string bericht = r.location();
  flashText(s.chef);
  s.hochladen(s.chef, bericht + "/foto", {}, {{"fotos", "a.png", pdfgen::testhilfe::rotesPng()}});
  EXPECT_EQ(flashText(s.chef), "success: 1 Datei(en) angehängt.");
  // The path is looked up before the deletion, because the row that holds it is gone afterwards.
  // Resolve turns the stored path into one below the upload folder.
  const std::string datei =
      uploadpath::Resolve(s.srv->UploadsDir, s.db.queryRow("SELECT `file_path` FROM `erp_project_documents`").get<std::string>(0));
  // Without this check the last line of the test would also pass if the file had never been
  // written.
  ASSERT_TRUE(std::filesystem::exists(datei));
  r = s.chef.postForm(bericht + "/delete");
  EXPECT_EQ(r.location(), pfad + "/berichte");
  EXPECT_EQ(flashText(s.chef), "success: Bericht gelöscht.");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_documents`"), 0);
  EXPECT_FALSE(std::filesystem::exists(datei));
}

// Takes a measurement from its lines to a project entry with a stock withdrawal, changes it and
// takes it over again. The quantity is the thread: 0 is refused, then 6.11, then 7.11.
TEST_P(Baustelle, AufmassZeilenUndUebernahmeMitLager) {
  BaustellenStand& s = stand();
  const int64_t p = s.projekt("Fassade", s.a);
  const std::string pfad = "/projects/" + std::to_string(p);
  // A product with stock tracking, a variant and an active warehouse are set up for the withdrawal
  // checked after the take-over.
  const int64_t produkt =
      s.db.exec("INSERT INTO `products` (`sku`, `name`, `track_stock`) VALUES ('PUTZ', 'Putz', 1)").lastInsertId;
  const int64_t variante =
      s.db.exec("INSERT INTO `product_variants` (`product_id`, `sku`) VALUES (?, 'PUTZ-1')", {produkt}).lastInsertId;
  s.db.exec("INSERT INTO `warehouses` (`code`, `name`, `is_active`) VALUES ('L1', 'Lager', 1)");
  s.chef.postForm(pfad + "/aufmass/new", formular({{"title", " "}}));
  EXPECT_EQ(flashText(s.chef), "error: bitte die Leistung bezeichnen.");
  // Unit and tax rate are sent empty to see the values filled in: MTK, the code for square metres,
  // and 19. The price has a decimal comma, as a user would type it.
  auto r = s.chef.postForm(pfad + "/aufmass/new", formular({{"title", "Putz Nordseite"},
                                                           {"unit_code", ""},
                                                           {"unit_price", "12,50"},
                                                           {"tax_rate", ""},
                                                           {"variant_id", std::to_string(variante)}}));
  ASSERT_EQ(r.status, 303);
  auto m = s.db.queryRow("SELECT `id`, `unit_code`, `tax_rate` FROM `project_measurements`");
  const int64_t mid = m.get<int64_t>(0);
  EXPECT_EQ(m.get<std::string>(1), "MTK");
  EXPECT_DOUBLE_EQ(m.get<double>(2), 19);
  const std::string am = pfad + "/aufmass/" + std::to_string(mid);
  // A measurement without lines has the quantity 0 and must not become an entry.
  s.chef.postForm(am + "/uebernehmen");
  EXPECT_EQ(flashText(s.chef), "error: die ermittelte Menge ist 0 – bitte zuerst Zeilen erfassen.");
  // The form values as typed, with the quantity expected from them. It is the count times the
  // dimensions given, negative for a deduction: 1 × 0.9 × 2.1 with abzug set gives -1.89.
  struct {
    const char *factor, *laenge, *breite, *hoehe, *abzug;
    double menge;
  } zeilen[] = {
      {"0", "2", "", "", "", 2},         // count 0 counts as 1
      {"2", "", "", "", "", 2},          // no dimensions
      {"1", "", "0,9", "2,1", "1", -1.89},
      {"1", "4", "  ", "", "", 4},       // blanks are no dimension
      {"1", "4", "0", "", "", 0},        // "0" is one
  };
  for (const auto& z : zeilen) {
    r = s.chef.postForm(am + "/zeile", formular({{"description", "Wand"},
                                                {"factor", z.factor},
                                                {"length", z.laenge},
                                                {"width", z.breite},
                                                {"height", z.hoehe},
                                                {"is_deduction", z.abzug}}));
    // The redirect carries the measurement's anchor, so the page opens again at the place where
    // the line was added.
    EXPECT_EQ(r.location(), pfad + "/aufmass#aufmass-" + std::to_string(mid));
  }
  // Sorted by ID the rows stand in the order they were entered, so they can be compared with the
  // table by index.
  auto mengen = s.db.query("SELECT `quantity` FROM `project_measurement_lines` WHERE `measurement_id` = ? ORDER BY `id`",
                           {mid});
  ASSERT_EQ(mengen.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(mengen[i].get<double>(0), zeilen[i].menge) << i;
  // 2 + 2 − 1.89 + 4 + 0 = 6.11
  auto seite = s.chef.get(pfad + "/aufmass");
  ASSERT_EQ(seite.status, 200);
  EXPECT_TRUE(enthaelt(seite.body, "6,11 m²")) << seite.body;
  // The deduction is shown with a minus in front; the typographic sign and the plain hyphen are
  // both accepted.
  EXPECT_TRUE(enthaelt(seite.body, "− 1 × 0,9 × 2,1") || enthaelt(seite.body, "-1 × 0,9 × 2,1")) << seite.body;

  s.chef.postForm(am + "/uebernehmen");
  EXPECT_EQ(flashText(s.chef), "success: Aufmaß als Projekt-Position übernommen.");
  // The ID, the date and the title of the new entry. The ID is used below to show that the second
  // take-over changes this entry and adds no other.
  auto e = s.db.queryRow("SELECT `id`, `quantity`, `entry_date`, `title` FROM `erp_project_entries` WHERE `project_id` = ?",
                         {p});
  EXPECT_DOUBLE_EQ(e.get<double>(1), 6.11);
  EXPECT_EQ(e.get<std::string>(3), "Aufmaß: Putz Nordseite");
  // the withdrawal came with the entry
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `stock_movements` WHERE `variant_id` = ? AND `movement_type` = 'sale' AND "
                   "`reference_id` = ? AND `quantity` < -6.1",
                   {variante, e.get<int64_t>(0)}),
            1);
  // Moves the entry to a date other than the day of the test. Otherwise a second take-over that
  // reset the date could go unnoticed.
  s.db.exec("UPDATE `erp_project_entries` SET `entry_date` = '2026-01-02' WHERE `id` = ?", {e.get<int64_t>(0)});
  // The last line is the one with width 0 and quantity 0. Deleting it leaves the sum at 6.11, and
  // the new line of 1 × 1 brings it to 7.11.
  const int64_t letzte = s.zahl("SELECT MAX(`id`) FROM `project_measurement_lines`");
  s.chef.postForm(am + "/zeilen/" + std::to_string(letzte) + "/delete");
  s.chef.postForm(am + "/zeile", formular({{"factor", "1"}, {"length", "1"}}));
  s.chef.postForm(am + "/uebernehmen");
  EXPECT_EQ(flashText(s.chef), "success: Die Projekt-Position wurde auf die Menge des Aufmaßes aktualisiert.");
  // The quantity follows the measurement, while the date set by hand stays.
  auto e2 = s.db.queryRow("SELECT `quantity`, `entry_date` FROM `erp_project_entries` WHERE `id` = ?", {e.get<int64_t>(0)});
  EXPECT_DOUBLE_EQ(e2.get<double>(0), 7.11);
  EXPECT_EQ(e2.get<std::string>(1).substr(0, 10), "2026-01-02");
  // The take-over was run twice and there is still one entry.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `project_id` = ?", {p}), 1);
  // the PDF lists the measurement
  auto pdf = s.chef.get(pfad + "/aufmass.pdf");
  ASSERT_EQ(pdf.status, 200);
  const std::string datei = s.pdfDatei(pdf, "aufmass.pdf");
  EXPECT_EQ(ausfuehren("qpdf --check '" + datei + "' >/dev/null").first, 0);
  EXPECT_TRUE(enthaelt(ausfuehren("pdftotext '" + datei + "' -").second, "Putz Nordseite"));
  // deleting keeps the entry and its withdrawal
  s.chef.postForm(am + "/delete");
  EXPECT_EQ(flashText(s.chef), "success: Aufmaß gelöscht (eine bereits übernommene Projekt-Position bleibt bestehen).");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `project_id` = ?", {p}), 1);
  // One movement is left after the second take-over and the deletion: the first is not undone, and
  // no second one has been added.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `stock_movements` WHERE `variant_id` = ?", {variante}), 1);
}

// Creates acceptance protocols with good and bad entries, then signs the first and deletes the
// last. It covers the warranty dates, the reminder task and the lock after signing.
TEST_P(Baustelle, AbnahmeMitErinnerungUndUnterschrift) {
  BaustellenStand& s = stand();
  const int64_t p = s.projekt("Halle", s.a);
  const std::string pfad = "/projects/" + std::to_string(p);
  // years that are none of the choices are named, not saved as five
  for (const std::string jahre : {"0", "31", "x"}) {
    // Below the range, above it and not a number. The forms go out as multipart with no file.
    s.hochladen(s.chef, pfad + "/abnahme/new", {{"acceptance_date", "2028-05-31"}, {"warranty_years", jahre}}, {});
    EXPECT_TRUE(startsWith(flashText(s.chef), "error: „Gewährleistung“: «" + jahre + "» ")) << jahre;
  }
  // Three refused forms, no row.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `project_acceptances`"), 0);
  // The chosen 5 and the empty choice lead to the same result; the form after the loop leaves the
  // field out altogether.
  for (const char* jahre : {"5", ""}) {
    s.hochladen(s.chef, pfad + "/abnahme/new", {{"acceptance_date", "2028-05-31"}, {"warranty_years", jahre}}, {});
    EXPECT_EQ(flashText(s.chef),
              "success: Abnahmeprotokoll angelegt. Eine Aufgabe erinnert drei Monate vor Ende der Gewährleistung.");
  }
  s.hochladen(s.chef, pfad + "/abnahme/new", {{"acceptance_date", "2028-05-31"}}, {});
  EXPECT_EQ(flashText(s.chef),
            "success: Abnahmeprotokoll angelegt. Eine Aufgabe erinnert drei Monate vor Ende der Gewährleistung.");
  // All three protocols have five years, so 2028-05-31 gives 2033-05-31 three times.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `project_acceptances` WHERE `warranty_years` = 5 AND `warranty_end` = "
                   "'2033-05-31'"),
            3);
  // The reminder task is found through the task_id of the first protocol. Its due date is the end
  // of the warranty, and its reminder lies three months earlier.
  auto t = s.db.queryRow("SELECT t.`due_date`, t.`reminder_date` FROM `project_acceptances` a JOIN `tasks` t ON t.`id` = "
                         "a.`task_id` ORDER BY a.`id` LIMIT 1");
  EXPECT_EQ(t.get<std::string>(0).substr(0, 10), "2033-05-31");
  // 31 February 2033 rolls over into March
  EXPECT_EQ(t.get<std::string>(1).substr(0, 10), "2033-03-03");
  // A date that does not exist is refused with the typed text in the message; it does not roll
  // over as the computed reminder does.
  s.hochladen(s.chef, pfad + "/abnahme/new", {{"acceptance_date", "31.02.2027"}}, {});
  EXPECT_EQ(flashText(s.chef), "error: „Datum“: «31.02.2027» ist kein gültiges Datum (TT.MM.JJJJ).");
  // The lowest ID is the first of the three protocols. It gets signed, while the highest stays
  // unsigned for the deletion at the end.
  const int64_t ab = s.zahl("SELECT MIN(`id`) FROM `project_acceptances`");
  const std::string abp = pfad + "/abnahme/" + std::to_string(ab);
  s.hochladen(s.chef, abp + "/dateien", {}, {{"dateien", "maengel.png", pdfgen::testhilfe::rotesPng()}});
  EXPECT_EQ(flashText(s.chef), "success: 1 Datei(en) angehängt.");
  s.chef.postForm(abp + "/sign", formular({{"signer_name", "Bauherr"}, {"signature", unterschriftDataURL()}}));
  EXPECT_EQ(flashText(s.chef), "success: Unterschrift gespeichert.");
  // The second signature only has to be refused; the wording is not fixed here. That the first
  // name stays is checked in the row below.
  s.chef.postForm(abp + "/sign", formular({{"signer_name", "Zweiter"}, {"signature", unterschriftDataURL()}}));
  EXPECT_TRUE(enthaelt(flashText(s.chef), "error: "));
  // A signed protocol cannot be deleted, unlike the unsigned one at the end of the test.
  s.chef.postForm(abp + "/delete");
  EXPECT_EQ(flashText(s.chef), "error: unterschriebene Abnahmeprotokolle bleiben als Nachweis erhalten.");
  EXPECT_EQ(s.db.queryRow("SELECT `signer_name` FROM `project_acceptances` WHERE `id` = ?", {ab}).get<std::string>(0),
            "Bauherr");
  auto seite = s.chef.get(pfad + "/abnahme");
  ASSERT_EQ(seite.status, 200);
  EXPECT_TRUE(enthaelt(seite.body, "Unterschrieben von Bauherr"));
  auto pdf = s.chef.get(abp + "/pdf");
  ASSERT_EQ(pdf.status, 200);
  const std::string datei = s.pdfDatei(pdf, "abnahme.pdf");
  EXPECT_EQ(ausfuehren("qpdf --check '" + datei + "' >/dev/null").first, 0);
  EXPECT_TRUE(enthaelt(ausfuehren("pdftotext '" + datei + "' -").second, "Bauherr"));
  // an unsigned protocol goes with its open reminder task
  const int64_t zweite = s.zahl("SELECT MAX(`id`) FROM `project_acceptances`");
  // The task's ID is read first, as the protocol that points to it is about to go.
  const int64_t aufgabe = s.zahl("SELECT `task_id` FROM `project_acceptances` WHERE `id` = ?", {zweite});
  s.chef.postForm(pfad + "/abnahme/" + std::to_string(zweite) + "/delete");
  EXPECT_EQ(flashText(s.chef), "success: Abnahmeprotokoll gelöscht.");
  // No task is left behind to remind of a protocol that no longer exists.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `tasks` WHERE `id` = ?", {aufgabe}), 0);
}

// Three subjects on the same two projects: numbering and billing of change orders, a template made
// from a project, and the period of the evaluation. The project without a customer serves the
// first and the last.
TEST_P(Baustelle, NachtraegeVorlagenUndAuswertung) {
  BaustellenStand& s = stand();
  const int64_t p = s.projekt("Umbau", s.a), ohne = s.projekt("Ohne Kunde", s.a, false);
  const std::string pfad = "/projects/" + std::to_string(p);
  // A change order becomes an offer, which needs a business and a customer. This project has a
  // business but no customer.
  s.chef.postForm("/projects/" + std::to_string(ohne) + "/nachtrag");
  EXPECT_EQ(flashText(s.chef),
            "error: Für einen Nachtrag müssen dem Projekt ein Betrieb und ein Kunde zugewiesen sein.");
  std::vector<int64_t> angebote;
  for (int i = 0; i < 2; ++i) {
    auto r = s.chef.postForm(pfad + "/nachtrag", formular({{"title", "Zusatz " + std::to_string(i + 1)}}));
    // The message after the second arrow is read only if the check fails. On success the flash
    // stays unread, so both messages are still there after the loop.
    ASSERT_TRUE(r.location().starts_with("/betriebe/offers/")) << r.location() << flashText(s.chef);
    angebote.push_back(std::stoll(r.location().substr(std::string("/betriebe/offers/").size())));
  }
  // Both creations in one text: unread messages are kept and joined with a bar.
  EXPECT_EQ(flashText(s.chef), "success: Nachtragsangebot angelegt – bitte die Leistungen erfassen und das Angebot "
                               "finalisieren. | success: Nachtragsangebot angelegt – bitte die Leistungen erfassen und "
                               "das Angebot finalisieren.");
  // Removes the second offer before a third is made. The next number has to be 3, not the 2 that
  // counting the remaining offers would give.
  s.db.exec("DELETE FROM `documents` WHERE `id` = ?", {angebote[1]});
  auto r = s.chef.postForm(pfad + "/nachtrag");
  ASSERT_TRUE(r.location().starts_with("/betriebe/offers/"));
  EXPECT_EQ(s.zahl("SELECT MAX(`number`) FROM `project_change_orders` WHERE `project_id` = ?", {p}), 3);
  flashText(s.chef);
  // what a fixed-price final invoice bills: only the open billable offer
  // entries of the project's change orders
  const int64_t andereAngebot = s.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                                          "`status`, `document_date`) VALUES (?, 'offer', 'A-X', 'open', '2026-03-01')",
                                          {s.a})
                                    .lastInsertId;
  // Inserts an entry that differs only in type, offer and the two billing flags; the fixed amounts
  // play no part in the check.
  auto eintrag = [&](const char* typ, int64_t angebot, int billable, int billed) {
    return s.db
        .exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `quantity`, "
              "`unit_price`, `amount`, `billable`, `billed`, `unit_code`, `source_offer_id`) VALUES (?, ?, "
              "'2026-03-02', 'Nachtrag', 1, 10, 10, ?, ?, 'LS', ?)",
              {p, typ, billable, billed, angebot})
        .lastInsertId;
  };
  // The one entry that fits. Each of the four after it departs from it in a single point, so a
  // condition that is dropped shows up as an extra ID.
  const int64_t offen = eintrag("offer", angebote[0], 1, 0);
  eintrag("offer", angebote[0], 0, 0);     // not billable
  eintrag("offer", angebote[0], 1, 1);     // billed already
  eintrag("time", angebote[0], 1, 0);      // not the offer's collective entry
  eintrag("offer", andereAngebot, 1, 0);   // an offer that is no change order
  EXPECT_EQ(offeneNachtragsPositionen(*s.srv, p), std::vector<int64_t>{offen});
  // A project without change orders gives an empty list, not an error.
  EXPECT_TRUE(offeneNachtragsPositionen(*s.srv, ohne).empty());

  // a template from the project
  s.chef.postForm(pfad + "/als-vorlage", formular({{"name", " "}, {"description", "für Umbauten"}}));
  // The form sent a blank as the name, so the template carries the name of the project, "Umbau".
  EXPECT_EQ(flashText(s.chef),
            "success: Vorlage „Umbau“ gespeichert. Sie steht beim Anlegen neuer Projekte zur Auswahl.");
  auto l = s.chef.get("/projects/vorlagen");
  ASSERT_EQ(l.status, 200);
  EXPECT_TRUE(enthaelt(l.body, "für Umbauten"));
  // No condition is needed, since this is the only template in the database.
  const int64_t vid = s.zahl("SELECT `id` FROM `project_templates`");
  s.chef.postForm("/projects/vorlagen/" + std::to_string(vid) + "/delete");
  EXPECT_EQ(flashText(s.chef), "success: Vorlage gelöscht.");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `project_templates`"), 0);

  // the evaluation: from 1 January by default, everything with alle=1
  s.db.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `quantity`, "
            "`unit_price`, `amount`, `billable`, `unit_code`) VALUES (?, 'material', '2001-03-01', 'Alt', 1, 100, 100, "
            "1, 'C62')",
            {ohne});
  // The entry from 2001 belongs to the project without a customer. The row "– ohne Kunde –"
  // therefore shows whether the period reaches back that far.
  auto a = s.chef.get("/projects/auswertung");
  ASSERT_EQ(a.status, 200);
  // The start date shown is built from the current year, so the check holds in any year.
  EXPECT_TRUE(enthaelt(a.body, "value=\"" + uhr::heuteISO().substr(0, 4) + "-01-01\"")) << a.body;
  EXPECT_FALSE(enthaelt(a.body, "– ohne Kunde –"));
  a = s.chef.get("/projects/auswertung?alle=1");
  EXPECT_TRUE(enthaelt(a.body, "– ohne Kunde –")) << a.body;
  // The start is no valid date and is cleared, the end is kept. The 2001 entry is found because
  // the start stays open; falling back to 1 January of this year would lose it.
  a = s.chef.get("/projects/auswertung?von=2001-02-30&bis=2001-12-31");
  EXPECT_TRUE(enthaelt(a.body, "id=\"aw-von\" value=\"\"")) << a.body;
  EXPECT_TRUE(enthaelt(a.body, "– ohne Kunde –"));
  EXPECT_EQ(s.chef.get(pfad + "/nachkalkulation").status, 200);
}

// Turns the positions of a bill of quantities into measurements, then checks the comparison shown
// on its tab and the two ways the tab is refused.
TEST_P(Baustelle, LeistungsverzeichnisMitAufmass) {
  BaustellenStand& s = stand();
  s.db.exec("UPDATE `betriebe` SET `gaeb_enabled` = 1");
  const int64_t p = s.projekt("Rohbau", s.a);
  const std::string pfad = "/projects/" + std::to_string(p);
  // The project's own rate is set to 0. The measurement made from the bill is still expected to
  // carry 19.
  s.db.exec("UPDATE `erp_projects` SET `default_tax_rate` = 0 WHERE `id` = ?", {p});
  const int64_t lv =
      s.db.exec("INSERT INTO `gaeb_lvs` (`betrieb_id`, `project_id`, `name`, `phase`) VALUES (?, ?, 'LV Rohbau', '83')",
                {s.a, p})
          .lastInsertId;
  // Adds one row to the bill and works out the total from quantity and price. Rows count as
  // offered unless the last argument says otherwise.
  auto pos = [&](const char* art, const std::string& oz, const std::string& text, double menge, double ep, int sort,
                 int nichtAngeboten = 0) {
    return s.db
        .exec("INSERT INTO `gaeb_lv_items` (`lv_id`, `sort_order`, `node_type`, `oz`, `short_text`, `quantity`, `unit`, "
              "`unit_price`, `total_price`, `not_offered`) VALUES (?, ?, ?, ?, ?, ?, 'm2', ?, ?, ?)",
              {lv, sort, art, oz, text, menge, ep, menge * ep, nichtAngeboten})
        .lastInsertId;
  };
  // Of the three rows only one may become a measurement: the first is a heading and the third is
  // marked as not offered.
  pos("section", "01", "Mauerwerk", 0, 0, 1);
  // The text of 300 characters is longer than a measurement's title, which has to come out at 250
  // instead of failing the insert.
  const int64_t i1 = pos("position", "01.02.0030", std::string(300, 'K'), 20, 10, 2);
  pos("position", "01.02.0040", "nicht angeboten", 5, 10, 3, 1);
  auto r = s.chef.postForm(pfad + "/lv/" + std::to_string(lv) + "/aufmass");
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(flashText(s.chef),
            "success: 1 Aufmaß-Position(en) aus dem Leistungsverzeichnis angelegt - Zeilen erfassen und „Übernehmen“.");
  auto m = s.db.queryRow("SELECT `id`, `title`, `tax_rate`, `unit_code` FROM `project_measurements`");
  EXPECT_EQ(m.get<std::string>(1).size(), 250u);
  EXPECT_DOUBLE_EQ(m.get<double>(2), 19);
  // The bill writes the unit as m2; the measurement holds the code MTK.
  EXPECT_EQ(m.get<std::string>(3), "MTK");
  // nothing left to create: back to the tab with the info
  r = s.chef.postForm(pfad + "/lv/" + std::to_string(lv) + "/aufmass");
  // The repeated run creates nothing and goes back to the tab of the same bill, with a notice
  // instead of an error.
  EXPECT_EQ(r.location(), pfad + "/lv?lv=" + std::to_string(lv));
  EXPECT_EQ(flashText(s.chef), "info: Alle Positionen des Leistungsverzeichnisses haben bereits ein Aufmaß.");
  // the single button of a measured position leads to its measurement
  r = s.chef.postForm(pfad + "/lv/" + std::to_string(lv) + "/aufmass/" + std::to_string(i1));
  EXPECT_EQ(r.location(), pfad + "/aufmass#aufmass-" + std::to_string(m.get<int64_t>(0)));
  // 21.6 measured against 20 in the bill is 108 percent, which the tab has to mark as an excess
  // quantity.
  s.chef.postForm(pfad + "/aufmass/" + std::to_string(m.get<int64_t>(0)) + "/zeile",
                  formular({{"factor", "1"}, {"length", "21,6"}}));
  auto seite = s.chef.get(pfad + "/lv");
  ASSERT_EQ(seite.status, 200);
  EXPECT_TRUE(enthaelt(seite.body, "108 % – Mehrmenge")) << seite.body;
  EXPECT_TRUE(enthaelt(seite.body, "data-tab=\"lv\""));
  // a bill of another project is refused by path
  const int64_t q = s.projekt("Anderes", s.a);
  // The user may see both projects, so the 404 comes from the bill not belonging to the project in
  // the path.
  EXPECT_EQ(s.chef.postForm("/projects/" + std::to_string(q) + "/lv/" + std::to_string(lv) + "/aufmass").status, 404);
  // GAEB off for the business: the tab sends to its settings
  s.db.exec("UPDATE `betriebe` SET `gaeb_enabled` = 0");
  r = s.chef.get(pfad + "/lv");
  EXPECT_EQ(r.status, 303);
  EXPECT_TRUE(enthaelt(r.location(), "?tab=tab-gaeb")) << r.location();
}

// Checks a user who may only view, and only in the first business: reading works there, writing
// does not, and the other business stays closed.
TEST_P(Baustelle, RechteUndFremdeProjekte) {
  BaustellenStand& s = stand();
  const int64_t p = s.projekt("Eigen", s.a), f = s.projekt("Fremd", s.b);
  // The report in the other business is created by the user with all rights, so the reader later
  // asks for one that really exists.
  auto r = s.chef.postForm("/projects/" + std::to_string(f) + "/berichte/new",
                           formular({{"report_date", "2026-05-04"}, {"work_done", "x"}}));
  const int64_t fremderBericht = s.zahl("SELECT `id` FROM `project_reports`");
  // The rights name the view permission and the one business by its ID; nothing in them allows
  // changes.
  s.benutzer("leser", "{\"projects.view\":true,\"betriebe.unit." + std::to_string(s.a) + "\":true}");
  Browser leser(s);
  ASSERT_EQ(leser.anmelden("leser").status, 303);
  const std::string pfad = "/projects/" + std::to_string(p);
  EXPECT_EQ(leser.get(pfad + "/berichte").status, 200);
  EXPECT_EQ(leser.get(pfad + "/aufmass").status, 200);
  EXPECT_EQ(leser.get(pfad + "/abnahme").status, 200);
  EXPECT_EQ(leser.get("/projects/vorlagen").status, 200);
  EXPECT_EQ(leser.get("/projects/auswertung").status, 200);
  // The same form goes to all five routes and holds the required fields, so the 403 is about
  // rights and not about missing input.
  for (const std::string& ziel : {pfad + "/berichte/new", pfad + "/aufmass/new", pfad + "/abnahme/new",
                                  pfad + "/nachtrag", pfad + "/als-vorlage"})
    EXPECT_EQ(leser.postForm(ziel, "title=x&work_done=x&report_date=2026-05-04").status, 403) << ziel;
  EXPECT_EQ(leser.get("/projects/" + std::to_string(f) + "/berichte").status, 403);
  // Here the project itself is out of reach and the answer is 403; a report below the wrong but
  // visible project gave 404 in the test above.
  EXPECT_EQ(leser.get("/projects/" + std::to_string(f) + "/berichte/" + std::to_string(fremderBericht)).status, 403);
  // without a CSRF token nothing is written
  r = s.chef.post(pfad + "/berichte/new", "report_date=2026-05-04&work_done=ohne");
  EXPECT_EQ(r.status, 403);
  // The one report is the one set up in the other business.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `project_reports`"), 1);
}

// The signer's name of a report and of an acceptance and a document's title
// have their column's length: one character more is refused with the
// message and nothing is signed or stored; at the limit it is stored whole.
// A title taken from a file's name is cut to the column.
TEST_P(Baustelle, NamenUndTitelMitDerLaengeIhrerSpalte) {
  BaustellenStand& s = stand();
  const int64_t p = s.projekt("Halle", s.a);
  const std::string pfad = "/projects/" + std::to_string(p);
  // Repeats a character n times. The default takes two bytes in UTF-8, so a limit counted in bytes
  // would already refuse a name that is allowed.
  auto zeichen = [](int64_t n, const char* z = "ü") {
    std::string t;
    for (int64_t i = 0; i < n; ++i) t += z;
    return t;
  };
  s.chef.postForm(pfad + "/berichte/new", formular({{"report_date", "2026-05-04"}, {"work_done", "Stützen"}}));
  // Clears the message of the creation, so the checks below see only their own.
  flashText(s.chef);
  s.hochladen(s.chef, pfad + "/abnahme/new", {{"acceptance_date", "2026-05-31"}}, {});
  flashText(s.chef);
  const int64_t bericht = s.zahl("SELECT MIN(`id`) FROM `project_reports`");
  const int64_t abnahme = s.zahl("SELECT MIN(`id`) FROM `project_acceptances`");
  // The two sign routes with their table, row and success message, so that both go through the
  // same steps.
  struct Fall {
    std::string ziel, tabelle;
    int64_t id;
    std::string erfolg;
  } faelle[] = {
      {pfad + "/berichte/" + std::to_string(bericht) + "/sign", "project_reports", bericht,
       "success: Unterschrift gespeichert. Der Bericht ist jetzt gegen Änderungen gesperrt."},
      {pfad + "/abnahme/" + std::to_string(abnahme) + "/sign", "project_acceptances", abnahme,
       "success: Unterschrift gespeichert."},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.ziel);
    // The limit is read from the schema and not written down here, so the test follows if a column
    // changes its length.
    const int64_t n = schema::Spaltenlaenge(f.tabelle, "signer_name");
    // Stops the test if the column's length is not known; the names built from n would otherwise
    // mean nothing.
    ASSERT_GT(n, 0);
    const std::string unterschrieben = "SELECT COUNT(*) FROM `" + f.tabelle + "` WHERE `id` = ? AND `signer_name` = ?";
    s.chef.postForm(f.ziel, formular({{"signer_name", zeichen(n + 1)}, {"signature", unterschriftDataURL()}}));
    EXPECT_EQ(flashText(s.chef), "error: Name: höchstens " + std::to_string(n) + " Zeichen");
    // The refused name must not leave a half-signed record: signed_at is still empty, and the next
    // post can sign.
    EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `" + f.tabelle + "` WHERE `id` = ? AND `signed_at` IS NULL", {f.id}), 1);
    s.chef.postForm(f.ziel, formular({{"signer_name", zeichen(n)}, {"signature", unterschriftDataURL()}}));
    EXPECT_EQ(flashText(s.chef), f.erfolg);
    // Compared with the full name, so a silently shortened one would not be counted.
    EXPECT_EQ(s.zahl(unterschrieben, {f.id, zeichen(n)}), 1);
  }

  const int64_t titel = schema::Spaltenlaenge("erp_project_documents", "title");
  ASSERT_GT(titel, 0);
  // Taken before the refused upload; the same count afterwards shows that no row was added.
  const int64_t vorher = s.zahl("SELECT COUNT(*) FROM `erp_project_documents`");
  const Datei pdf{"document", "plan.pdf", "%PDF-1.4\n%%EOF\n"};
  s.hochladen(s.chef, pfad + "/documents/upload", {{"title", zeichen(titel + 1)}}, {pdf});
  EXPECT_EQ(flashText(s.chef), "error: Titel: höchstens " + std::to_string(titel) + " Zeichen");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_documents`"), vorher);
  // At the limit the same upload goes through, and the title is found in full length.
  s.hochladen(s.chef, pfad + "/documents/upload", {{"title", zeichen(titel)}}, {pdf});
  EXPECT_EQ(flashText(s.chef), "success: Dokument hochgeladen.");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_documents` WHERE `title` = ?", {zeichen(titel)}), 1);
  // Without a title the file's name, longer than a title, is cut.
  const Datei lang{"document", zeichen(titel + 1, "a") + ".pdf", pdf.inhalt};
  // The name has one character more than fits, plus the extension. The stored title is the name
  // without ".pdf", cut to the column's length.
  s.hochladen(s.chef, pfad + "/documents/upload", {}, {lang});
  EXPECT_EQ(flashText(s.chef), "success: Dokument hochgeladen.");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_documents` WHERE `title` = ?", {zeichen(titel, "a")}), 1);
}

// Runs each parametrised test twice, once for each engine; datenbankName supplies the readable
// part of the test's name.
INSTANTIATE_TEST_SUITE_P(Datenbanken, Baustelle, ::testing::Values(false, true), datenbankName);

}  // namespace
}  // namespace kh::web
