/*
 * Drives the attachment handlers through a test browser and calls the box and mail functions
 * directly, comparing status, redirect, flash text, stored rows and audit entries. Each test sets
 * up its own BelegBasis and builds on it step by step, so later expectations depend on what
 * earlier steps stored or deleted. File contents are short samples that begin with the signature
 * of their format.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "fmtde/fmtde.h"
#include "web/belege/beleg_anhaenge.h"
#include "web/belege/belegmail_testbasis.h"

namespace kh::web {
namespace {

using testbasis::einFlash;
using belegmailtest::Multipart;
using belegmailtest::multipartSenden;

const std::string kAnhangPDF = "%PDF-1.7\n1 0 obj\n<<>>\nendobj\n%%EOF\n";
// The explicit length takes in the whole eight-byte PNG signature, including its control
// characters.
const std::string kAnhangPNG = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
// A docx file is a ZIP archive, hence the PK signature. The text is a separate literal because a
// "d" right after \x04 would be read as part of the hex escape.
const std::string kAnhangDOCX = std::string("PK\x03\x04", 4) + "docx-inhalt";

TEST(BelegAnhaenge, HochladenAusliefernLoeschen) {
  testbasis::BelegBasis u;
  int64_t id = u.beleg("invoice", "E-1", false);
  const std::string basis = "/betriebe/documents/" + std::to_string(id) + "/attachments";
  const std::string seite = "/betriebe/invoices/" + std::to_string(id) + "#anhaenge";

  // No file chosen.
  auto a = multipartSenden(u.chef, basis, Multipart().feld("beschreibung", "x"));
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), seite);
  EXPECT_EQ(einFlash(u.chef), "error: Bitte mindestens eine Datei auswählen.");

  // Three files; the exe is refused by the store, the others are kept.
  a = multipartSenden(u.chef, basis,
                      Multipart()
                          .datei("anhaenge", "Aufmaß März.pdf", kAnhangPDF)
                          .datei("anhaenge", "tool.exe", "MZ")
                          .datei("anhaenge", "notiz.txt", "Hallo")
                          .feld("beschreibung", "Baustelle"));
  EXPECT_EQ(a.status, 303);
  const std::string m = einFlash(u.chef);
  // Only the start is compared, since the words after "tool.exe: " come from the store.
  EXPECT_EQ(m.rfind("warning: 2 hochgeladen, nicht gespeichert: tool.exe: ", 0), 0u) << m;
  auto liste = u.repo().Anhaenge(id);
  ASSERT_EQ(liste.size(), 2u);
  EXPECT_EQ(liste[0].Description, "Baustelle");
  // The refused file leaves no audit entry: three were sent, two are recorded.
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'attachment_upload'").get<int64_t>(0), 2);
  // The room left, in German figures.
  const int64_t belegt = int64_t(kAnhangPDF.size()) + 5;
  const std::string frei = fmtde::Num(double(betriebe::kAnhaengeMaxBytes - belegt) / 1048576.0, 1);
  // Guards the search that follows: without a decimal comma in the figure it would not prove the
  // German format.
  EXPECT_NE(frei.find(','), std::string::npos) << frei;
  EXPECT_NE(u.chef.get("/betriebe/invoices/" + std::to_string(id)).body.find("; frei: " + frei + " MB."), std::string::npos)
      << frei;

  // Inline only for a PDF or a picture and only with anzeigen=1; the name
  // is encoded for the header.
  const int64_t pdf = liste[0].FileName == "notiz.txt" ? liste[1].ID : liste[0].ID;
  const int64_t txt = pdf == liste[0].ID ? liste[1].ID : liste[0].ID;
  // The PDF turns inline on exactly "1", and the text file stays a download even then, so both
  // conditions for display are covered separately.
  struct Fall {
    int64_t anhang;
    const char* query;
    const char* art;
  } faelle[] = {{pdf, "?anzeigen=1", "inline"}, {pdf, "?anzeigen=true", "attachment"}, {pdf, "", "attachment"},
                {txt, "?anzeigen=1", "attachment"}};
  for (const auto& f : faelle) {
    auto d = u.chef.get(basis + "/" + std::to_string(f.anhang) + f.query);
    ASSERT_EQ(d.status, 200) << f.query;
    const std::string cd = d.header.get("Content-Disposition");
    EXPECT_EQ(cd.rfind(std::string(f.art) + ";", 0), 0u) << cd;
    // Expected for inline and download alike: the header keeps a browser from guessing another
    // type than the one sent.
    EXPECT_EQ(d.header.get("X-Content-Type-Options"), "nosniff");
    if (f.anhang == pdf) {
      EXPECT_EQ(d.body, kAnhangPDF);
      // The name is percent-encoded as UTF-8: ß becomes %C3%9F, ä becomes %C3%A4 and the space
      // %20.
      EXPECT_NE(cd.find("filename*=utf-8''Aufma%C3%9F%20M%C3%A4rz.pdf"), std::string::npos) << cd;
    }
  }
  // An attachment of another document is not reachable under this one.
  int64_t anderer = u.beleg("invoice", "E-2", false);
  EXPECT_EQ(u.chef.get("/betriebe/documents/" + std::to_string(anderer) + "/attachments/" + std::to_string(pdf)).status,
            404);

  // Deleting from a draft works; once final, attachments stay.
  EXPECT_EQ(u.chef.postForm(basis + "/" + std::to_string(txt) + "/delete").status, 303);
  EXPECT_EQ(einFlash(u.chef), "success: Anhang gelöscht.");
  // Written straight to the database, which gives the document its final state without running a
  // finalisation.
  u.db.exec("UPDATE `documents` SET `is_locked` = 1, `status` = 'open', `document_number` = 'RE-1' WHERE `id` = ?",
            {id});
  auto l = u.chef.postForm(basis + "/" + std::to_string(pdf) + "/delete");
  EXPECT_EQ(l.status, 303);
  EXPECT_EQ(l.location(), seite);
  EXPECT_EQ(einFlash(u.chef), "error: Anhänge finalisierter Belege lassen sich nicht mehr löschen.");
  // The text file went while the document was a draft; the refused deletion must leave the PDF in
  // place.
  EXPECT_EQ(u.repo().Anhaenge(id).size(), 1u);

  // The box of the page.
  auto d = u.laden(id);
  auto req = httpd::newRequest("GET", "/");
  auto box = anhangBoxDaten(*u.srv, *req, &d);
  EXPECT_TRUE(box.Aktiv);
  EXPECT_FALSE(box.Darf);  // no signed-in user
  // Just the PDF is left by now, so the room is the limit less its size alone.
  EXPECT_EQ(box.RestBytes, betriebe::kAnhaengeMaxBytes - int64_t(kAnhangPDF.size()));
  // Changed on the loaded copy only: an order confirmation is not among the types that get a box.
  d.DocumentType = "order_confirmation";
  EXPECT_FALSE(anhangBoxDaten(*u.srv, *req, &d).Aktiv);
}

// Project documents taken over as attachments: only those of the
// document's own project, under their file name, described by a title that
// says more than the file name; each one once.
TEST(BelegAnhaenge, AusDemProjekt) {
  testbasis::BelegBasis u;
  int64_t id = u.beleg("invoice", "E-1", false);
  const std::string ziel = "/betriebe/documents/" + std::to_string(id) + "/attachments/projekt";
  // The missing project is noticed before the choice is read, so the value "1" is never looked up.
  auto a = multipartSenden(u.chef, ziel, Multipart().feld("dok", "1"));
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/betriebe/invoices/" + std::to_string(id) + "#anhaenge");
  EXPECT_EQ(einFlash(u.chef), "error: Der Beleg ist keinem Projekt zugeordnet.");

  auto projekt = [&](const std::string& nr) {
    return u.db
        .exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`) VALUES (?, 'Bad', ?)", {nr, u.a})
        .lastInsertId;
  };
  const int64_t p = projekt("P1"), q = projekt("P2");
  u.db.exec("UPDATE `documents` SET `project_id` = ? WHERE `id` = ?", {p, id});
  std::filesystem::create_directories(std::filesystem::path(u.srv->UploadsDir) / "projekte");
  // Adds a project document row and, with mitDatei, the file behind it; without it the row points
  // to a file that does not exist. The recorded size is that of the PDF sample in both cases.
  auto dok = [&](int64_t projektID, const std::string& titel, const std::string& name, bool mitDatei) {
    const std::string pfad = "projekte/" + std::to_string(projektID) + "-" + name;
    if (mitDatei) {
      std::ofstream f(std::filesystem::path(u.srv->UploadsDir) / pfad, std::ios::binary);
      f << kAnhangPDF;
    }
    return u.db
        .exec("INSERT INTO `erp_project_documents` (`project_id`, `title`, `file_path`, `file_name`, `file_size`) "
              "VALUES (?, ?, ?, ?, ?)",
              {projektID, titel, pfad, name, int64_t(kAnhangPDF.size())})
        .lastInsertId;
  };
  const int64_t grundriss = dok(p, "Grundriss EG", "plan.pdf", true);
  const int64_t ansicht = dok(p, "ansicht", "ansicht.pdf", true);
  const int64_t fremd = dok(q, "Fremdplan", "fremd.pdf", true);
  const int64_t weg = dok(p, "Weg", "weg.pdf", false);
  // Not sent to the take-over below; it is there for the page, which has to mark its type as not
  // allowed.
  const int64_t programm = dok(p, "Werkzeug", "tool.exe", true);

  // Five values for five outcomes: kept with its title, no number, another project, kept without a
  // title, file missing. "abc" appears in neither the count nor the message, and the errors follow
  // the order of the form.
  a = multipartSenden(u.chef, ziel,
                      Multipart()
                          .feld("dok", std::to_string(grundriss))
                          .feld("dok", "abc")
                          .feld("dok", std::to_string(fremd))
                          .feld("dok", std::to_string(ansicht))
                          .feld("dok", std::to_string(weg)));
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(einFlash(u.chef), "warning: 2 angehängt, nicht übernommen: Dokument " + std::to_string(fremd) +
                                  ": gehört nicht zum Projekt des Belegs; weg.pdf: Datei nicht gefunden");
  auto liste = u.repo().Anhaenge(id);
  ASSERT_EQ(liste.size(), 2u);
  std::map<std::string, betriebe::BelegAnhang> nach;
  // Keyed by file name, so the checks below do not depend on the order of the list.
  for (const auto& x : liste) nach[x.FileName] = x;
  EXPECT_EQ(nach["plan.pdf"].Description, "Grundriss EG");
  EXPECT_EQ(nach["plan.pdf"].ProjektDokumentID, grundriss);
  EXPECT_EQ(nach["ansicht.pdf"].Description, "");
  EXPECT_EQ(u.repo().AnhangDaten(nach["plan.pdf"]), kAnhangPDF);
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'attachment_from_project'").get<int64_t>(0),
            2);

  // The attachment stored above carries this document's ID, so a second take-over is refused and,
  // with nothing else chosen, ends as an error and not a warning.
  a = multipartSenden(u.chef, ziel, Multipart().feld("dok", std::to_string(grundriss)));
  EXPECT_EQ(einFlash(u.chef), "error: Kein Dokument angehängt – plan.pdf: dieses Projektdokument ist bereits angehängt");
  a = multipartSenden(u.chef, ziel, Multipart().feld("dok", "x"));
  EXPECT_EQ(einFlash(u.chef), "error: Bitte mindestens ein Dokument auswählen.");

  // the page's box offers the project's documents in its dialog, marked
  auto seite = u.chef.get("/betriebe/invoices/" + std::to_string(id));
  ASSERT_EQ(seite.status, 200);
  // Documents that cannot be chosen are still listed with the reason: plan.pdf as already
  // attached, tool.exe by its type.
  for (const std::string& t : {std::string("Projekt-Dokumente – P1 Bad"), std::string("bereits angehängt"),
                               std::string("Dateityp nicht zugelassen"),
                               "value=\"" + std::to_string(programm) + "\" data-groesse", std::string(ziel)})
    EXPECT_NE(seite.body.find(t), std::string::npos) << t;
  // Fremdplan belongs to project P2 and must not be offered on a document of P1.
  EXPECT_EQ(seite.body.find("Fremdplan"), std::string::npos);
}

TEST(BelegAnhaenge, FremderBetriebUndUngueltigerToken) {
  testbasis::BelegBasis u;
  int64_t fremd = u.beleg("invoice", "E-9", false, u.fremd);
  // The user holds every permission but has access to the first business only, so the 403 below
  // comes from the business and not from a missing right.
  u.benutzer("nur_a", R"({"*":true})");
  u.db.exec("INSERT INTO `user_betrieb_access` (`user_id`, `betrieb_id`) SELECT `id`, ? FROM `users` WHERE `username` = 'nur_a'",
            {u.a});
  belegmailtest::Browser b{u};
  b.anmelden("nur_a");
  auto a = multipartSenden(b, "/betriebe/documents/" + std::to_string(fremd) + "/attachments",
                           Multipart().datei("anhaenge", "a.pdf", kAnhangPDF));
  EXPECT_EQ(a.status, 403);
  EXPECT_TRUE(u.repo().Anhaenge(fremd).empty());
  // Without a valid token nothing is stored.
  Multipart m;
  m.datei("anhaenge", "a.pdf", kAnhangPDF).feld("csrf_token", "falsch");
  int64_t eigen = u.beleg("invoice", "E-10", false);
  // Here the user and the document would be accepted, which leaves the wrong token in the form as
  // the reason for the refusal.
  auto t = u.chef.anfrage("POST", "/betriebe/documents/" + std::to_string(eigen) + "/attachments", m.ende(), m.kopf());
  EXPECT_EQ(t.status, 403);
  EXPECT_TRUE(u.repo().Anhaenge(eigen).empty());
}

TEST(BelegAnhaenge, VorbereitungFuerDenVersand) {
  testbasis::BelegBasis u;
  int64_t id = u.beleg("invoice", "RE-1", true);
  const int64_t pdf = u.anhang(id, "plan.pdf", kAnhangPDF);
  const int64_t docx = u.anhang(id, "brief.docx", kAnhangDOCX);
  // alle picks a null selection over auswahl, because an empty set means that nothing is chosen.
  // The cases cover a mixed split, a file that cannot be embedded, the fallback without XML,
  // separate files, no files and an ID the document does not have.
  struct Fall {
    const char* modus;
    bool mitXML;
    std::set<int64_t> auswahl;
    bool alle;
    std::vector<std::string> dateien;
    size_t eingebettet;
    const char* hinweis;
  } faelle[] = {
      {"einbetten", true, {}, true, {"brief.docx"}, 1,
       "1 Anhang/Anhänge in die XML-Datei eingebettet, 1 als eigene Datei (Typ nicht einbettbar)"},
      {"einbetten", true, {docx}, false, {"brief.docx"}, 0, "1 als eigene Datei (Typ nicht einbettbar)"},
      {"einbetten", false, {}, true, {"plan.pdf", "brief.docx"}, 0, "Anhänge als eigene Dateien (Versandformat ohne XML)"},
      {"separat", true, {}, true, {"plan.pdf", "brief.docx"}, 0, ""},
      {"ohne", true, {}, true, {}, 0, ""},
      {"einbetten", true, {999}, false, {}, 0, ""},
  };
  for (const auto& f : faelle) {
    auto d = u.laden(id);
    // Plays a leftover from an earlier call: the expected counts hold only if the function empties
    // the list first, even for "ohne" and for a choice that matches nothing.
    d.EAnlagen.push_back({"alt", "", "alt.txt", "text/plain", "x"});
    auto erg = belegAnhaengeFuerVersand(*u.srv, d, f.alle ? nullptr : &f.auswahl, f.modus, f.mitXML);
    std::vector<std::string> namen;
    for (const auto& a : erg.Anhaenge) namen.push_back(a.Name);
    EXPECT_EQ(namen, f.dateien) << f.modus << f.mitXML;
    EXPECT_EQ(d.EAnlagen.size(), f.eingebettet) << f.modus;
    EXPECT_EQ(erg.Hinweis, f.hinweis) << f.modus << f.mitXML;
  }
  auto d = u.laden(id);
  // The returned mail files are ignored here; what counts is the change the call makes to d.
  belegAnhaengeFuerVersand(*u.srv, d, nullptr, "einbetten", true);
  ASSERT_EQ(d.EAnlagen.size(), 1u);
  EXPECT_EQ(d.EAnlagen[0].DateiName, "plan.pdf");
  EXPECT_EQ(d.EAnlagen[0].Daten, kAnhangPDF);
  (void)pdf;

  // An unreadable file fails the whole preparation.
  auto a = u.repo().Anhang(docx);
  // The file goes but its row stays, so the list still names an attachment that cannot be read.
  std::filesystem::remove(u.repo().AnhangPfad(a));
  try {
    belegAnhaengeFuerVersand(*u.srv, d, nullptr, "separat", false);
    // Without this line the test would also pass when nothing is thrown.
    ADD_FAILURE() << "kein Fehler";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Anhang brief.docx konnte nicht gelesen werden");
  }
}

}  // namespace
}  // namespace kh::web
