/*
 * Drives the pages for incoming invoices and receipts through a test server and checks the answers
 * as well as the rows, files and account balances they leave behind. The helper tests call plain
 * functions with tables of input and expected output, while the page tests build an environment,
 * put an EingangWeb on it and act as its browsers. Data enters by a multipart upload or directly
 * through the repository, is then moved on by form posts, and is read back by status code, target
 * address, notice text and SQL. Notices collect in the browser's session, so a test that expects
 * an exact text has to read out the earlier ones first. Several tests run qpdf, iconv or pdftotext
 * as commands, which therefore have to be found on the path.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "betriebe/eingang/eingang_anzahlungen.h"
#include "betriebe/eingang/eingang_testbasis.h"
#include "bilder/testbilder.h"
#include "betriebe/vertraege/fahrzeuge.h"
#include "erechnung/erechnung.h"
#include "erechnung/erechnung_testbasis.h"
#include "common/aussenziel.h"
#include "common/base64.h"
#include "common/uhr.h"
#include "finance/bankimport/offene_posten.h"
#include "finance/eingang_offen.h"
#include "finance/pop3_accounts.h"
#include "httpd/helpers.h"
#include "mail/mail.h"
#include "mail/testserver.h"
#include "money/money.h"
#include "projects/projects.h"
#include "qrbild/qrbild.h"
#include "settings/settings.h"
#include "testutil/datenbank.h"
#include "testutil/dovecot.h"
#include "testutil/testutil.h"
#include "uploadpath/uploadpath.h"
#include "web/eingang/incoming.h"
#include "web/uploads.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

namespace fs = std::filesystem;
using testbasis::Antwort;
using testbasis::Browser;

// ---- the small helpers ----

TEST(EingangHilfen, ZahlenlisteUndStapelmeldungen) {
  // Entries that are no number, zero or negative drop out, and a repeated number counts once: of
  // the eight texts only 3, 7 and 9 remain. The expected list would be the same sorted or in order
  // of first appearance, so this case does not settle which of the two applies.
  EXPECT_EQ(parseIntList({"3", "x", "0", "3", "-2", "7", "7", "9"}), (std::vector<int64_t>{3, 7, 9}));
  // The whole text has to be a number. A leading blank, a decimal part or trailing letters make
  // the entry drop out; it is not cut to 4 or 12. An empty text gives nothing either.
  EXPECT_EQ(parseIntList({" 4", "4.0", "12abc", ""}), (std::vector<int64_t>{}));

  // One batch result and the message it must give. The kind follows from the counts: everything
  // done is "success", something done beside skipped or failed ones is "warning", nothing done is
  // "error" even if the rest was only skipped. Single error texts appear only when nothing was
  // done, and then just the first two: of five errors R1 and R2 are spelled out and the other
  // three are counted. With one done and two failed, the text "a" stays out.
  struct Fall {
    int erledigt, uebersprungen, fehlgeschlagen;
    std::vector<std::string> fehler;
    std::string art, text;
  } faelle[] = {
      {1, 1, 0, {}, "warning",
       "1 Eingangsrechnung(en) im Stapel gelöscht. 1 übersprungen (bereits gebucht/bezahlt oder nicht mehr vorhanden)."},
      {2, 0, 0, {}, "success", "2 Eingangsrechnung(en) im Stapel gelöscht."},
      {1, 0, 2, {"a"}, "warning", "1 Eingangsrechnung(en) im Stapel gelöscht. 2 fehlgeschlagen."},
      {0, 0, 5, {"R1: kaputt", "R2: kaputt", "R3", "R4", "R5"}, "error",
       "Keine der ausgewählten Eingangsrechnungen konnte verarbeitet werden. R1: kaputt · R2: kaputt · 3 weitere "
       "Fehler"},
      {0, 3, 0, {}, "error", "Keine der ausgewählten Eingangsrechnungen konnte verarbeitet werden."},
  };
  // The expected text doubles as the failure label, because the cases carry no name of their own.
  for (const auto& f : faelle) {
    auto [art, text] = batchErgebnisText("gelöscht", "übersprungen (bereits gebucht/bezahlt oder nicht mehr vorhanden)",
                                         f.erledigt, f.uebersprungen, f.fehlgeschlagen, f.fehler);
    EXPECT_EQ(art, f.art) << f.text;
    EXPECT_EQ(text, f.text);
  }
}

// The two functions look at the name alone, so the cases are strings and no files are needed.
TEST(EingangHilfen, DateiartenUndTexte) {
  // The type hangs on the ending of the last path component, compared without case. "a.b/c.PDF" is
  // a PDF although a folder name holds a dot, while "a.pdf/datei" is not, because there the ending
  // belongs to the folder. Anything unknown falls back to the general binary type.
  for (auto [pfad, typ] : std::vector<std::pair<std::string, std::string>>{{"a/b.JPG", "image/jpeg"},
                                                                           {"b.jpeg", "image/jpeg"},
                                                                           {"x.png", "image/png"},
                                                                           {"a.b/c.PDF", "application/pdf"},
                                                                           {"r.xml", "application/xml"},
                                                                           {"a.pdf/datei", "application/octet-stream"},
                                                                           {"datei", "application/octet-stream"}})
    EXPECT_EQ(belegDateiTyp(pfad), typ) << pfad;
  // Only the last ending counts, so "r.pdf.exe" has no accepted kind. The backslash case makes
  // sure that a Windows path whose folder is called "ordner.pdf" does not pass as a PDF. An empty
  // result means the name is refused.
  for (auto [name, art] : std::vector<std::pair<std::string, std::string>>{
           {"R.PDF", "pdf"}, {"r.xml", "xml"}, {"r.pdf.exe", ""}, {"rechnung", ""}, {"ordner.pdf\\datei", ""}})
    EXPECT_EQ(eingangsDateiArt(name), art) << name;
  // The short form trims the value, keeps four characters and adds an ellipsis. A value of three
  // characters comes back whole and without the ellipsis, so nothing suggests that a part was cut
  // off.
  EXPECT_EQ(eingangIBANKurz(" DE89 3704 0044 0532 0130 00"), "DE89…");
  EXPECT_EQ(eingangIBANKurz("DE8"), "DE8");

  // FullyPaid is left at its default here, and the text has to be the one for a partial payment.
  // The open amount is written the German way with two decimals, so 80.5 becomes 80,50 €.
  betriebe::eingang::IncomingPaymentResult teil;
  teil.OpenAfter = 80.5;
  EXPECT_EQ(eingangZahlungsText(teil, false, 0), "Teilzahlung gebucht. Noch offen: 80,50 €.");
  // The second argument picks the wording with or without cash discount, the third is the number
  // of other invoices settled along with this one. That number also decides the grammar: 1 gives
  // "Rechnung ... wurde", 2 gives "Rechnungen ... wurden", and 0, as in the partial case, leaves
  // the sentence out.
  betriebe::eingang::IncomingPaymentResult voll;
  voll.FullyPaid = true;
  EXPECT_EQ(eingangZahlungsText(voll, true, 1),
            "Zahlung mit Skontoabzug gebucht – die Eingangsrechnung ist vollständig bezahlt. 1 weitere Rechnung "
            "desselben Kreditors wurde ebenfalls als bezahlt ausgeglichen.");
  EXPECT_EQ(eingangZahlungsText(voll, false, 2),
            "Zahlung gebucht – die Eingangsrechnung ist vollständig bezahlt. 2 weitere Rechnungen desselben "
            "Kreditors wurden ebenfalls als bezahlt ausgeglichen.");
}

// ---- pages through the server ----

const std::string kGrenze = "----kh-eingang-grenze";

// A multipart body: the fields, then the files under one field name.
std::string multipart(const std::vector<std::pair<std::string, std::string>>& felder, const std::string& dateiFeld,
                      const std::vector<std::pair<std::string, std::string>>& dateien) {
  // Inside the body the boundary is written with two further dashes in front, while the
  // Content-Type header of the request has to carry kGrenze as it stands. Names and values go in
  // unescaped, so they must not contain a double quote, a line break that would end the part
  // header, or the boundary itself.
  std::string body;
  for (const auto& [k, v] : felder)
    body += "--" + kGrenze + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
  // Each file is announced as application/octet-stream, whatever it holds. The declared type thus
  // gives the server no hint, and the tests see decisions that rest on the file name and the
  // content. An empty list leaves a form with fields only.
  for (const auto& [name, inhalt] : dateien)
    body += "--" + kGrenze + "\r\nContent-Disposition: form-data; name=\"" + dateiFeld + "\"; filename=\"" + name +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + inhalt + "\r\n";
  // The closing boundary has two dashes at its end as well; without them the body would count as
  // incomplete.
  return body + "--" + kGrenze + "--\r\n";
}

// The web layer with the bookkeeping of the incoming-invoice tests: SKR03,
// fiscal years, a business with a payable account; a second business the
// restricted clerk may not see.
struct EingangWeb {
  // Members are initialised in the order of their declaration, and that order matters here: e sets
  // up the first business before the second one is created, and chef logs in after both exist. The
  // environment is held by reference and must outlive this object.
  testbasis::Umgebung& u;
  betriebe::eingang::testbasis::Eingang e;
  // The id of the second business. Records are put there to show that the restricted clerk neither
  // sees nor changes them.
  int64_t fremd;
  // The browser keeps its cookies between requests, so the session, the token and the collected
  // notices carry over from one step of a test to the next.
  Browser chef;
  // Works on the same database and upload directory as the server. Tests use it to create or book
  // records without the pages and to read back what the pages stored.
  betriebe::eingang::IncomingInvoiceRepository repo;
  explicit EingangWeb(testbasis::Umgebung& um)
      : u(um),
        e(um.db),
        fremd(um.betrieb("Fremdbetrieb")),
        chef(testbasis::angemeldet(um)),
        repo(betriebe::eingang::NeuesIncomingInvoiceRepository(um.db, um.srv->UploadsDir)) {}

  // Reads the first column of the first row as a number. The column must not be NULL, which is why
  // callers wrap nullable columns in COALESCE or ask for a COUNT.
  int64_t zahl(const std::string& sql, const db::Params& p = {}) { return u.db.queryRow(sql, p).get<int64_t>(0); }
  // The token is taken from the browser's cookie; a browser without one loads the login page first
  // to receive it. The same value then has to be sent as the field csrf_token or in the header
  // X-CSRF-Token. Because it belongs to the browser's cookie, a request must carry the token of
  // the very browser that sends it.
  std::string csrf(Browser& b) {
    if (!b.cookies.count(auth::kCSRFCookie)) b.get("/login");
    return b.cookies[auth::kCSRFCookie];
  }
  // A multipart upload of one file with the given fields.
  Antwort hochladen(Browser& b, const std::string& name, const std::string& inhalt,
                    std::vector<std::pair<std::string, std::string>> felder, bool json,
                    std::map<std::string, std::string> kopf = {}) {
    // An empty name means that no file part is sent at all, as for a blank invoice entered by
    // hand. That is different from a part with an empty file name, which a browser sends for a
    // file field left empty.
    std::vector<std::pair<std::string, std::string>> dateien;
    if (!name.empty()) dateien.emplace_back(name, inhalt);
    // The header map is taken by value, so the caller's map stays as it was. A Content-Type passed
    // in is overwritten, because the body only fits this boundary.
    kopf["Content-Type"] = "multipart/form-data; boundary=" + kGrenze;
    // This header decides the form of the answer: with it the upload replies in JSON with its
    // details, without it by a redirect and a notice in the session.
    if (json) kopf["Accept"] = "application/json";
    return b.anfrage("POST", "/betriebe/incoming/upload", multipart(felder, "file", dateien), kopf);
  }
  // The usual case: the admin uploads to the first business with a valid token and wants JSON. The
  // upload type is "pdf" for XML files too, so the kind of file has to be found from its name and
  // content. Tests of a missing token or of another business use the longer overload.
  Antwort hochladen(const std::string& name, const std::string& inhalt, bool json = true) {
    return hochladen(chef, name, inhalt,
                     {{"csrf_token", csrf(chef)}, {"betrieb_id", std::to_string(e.betrieb)}, {"upload_type", "pdf"}},
                     json);
  }
  // A clerk with the incoming invoices of the first business only.
  Browser sachbearbeiter() {
    // The rights name one business by its id inside the key; for business 1 the text holds
    // "betriebe.unit.1". The raw string literals end just before and begin again just after the
    // number, so the quotes around the key need no escaping.
    const int64_t id =
        u.benutzer("sach", R"({"betriebe.incoming":true,"betriebe.unit.)" + std::to_string(e.betrieb) + R"(":true})");
    // The access row goes with the right in the JSON: both name the same business. The user name
    // is fixed, and the tests that need this clerk create it once per environment.
    u.db.exec("INSERT INTO `user_betrieb_access` (`user_id`, `betrieb_id`) VALUES (?, ?)", {id, e.betrieb});
    Browser b(u);
    // EXPECT is used and not ASSERT, because ASSERT returns without a value and so cannot stand in
    // a function that returns a Browser.
    EXPECT_EQ(b.anmelden("sach").status, 303);
    return b;
  }
};

// Only the document number varies; seller, buyer and lines come from the shared sample. Two calls
// with one number therefore stand for the same invoice, which the duplicate check relies on. Tests
// that want separate invoices must choose different numbers.
std::string ubl(const std::string& nr) {
  auto d = erechnung::testbasis::rechnung();
  d.DocumentNumber = nr;
  return erechnung::GenerateXRechnungUBL(d, erechnung::testbasis::verkaeufer(), erechnung::testbasis::kaeufer(), "");
}

// Parsing throws if the body is not JSON, so callers that are not sure of the answer check the
// status first and print the body there.
boost::json::object json(const Antwort& a) { return boost::json::parse(a.body).as_object(); }

// One of our own invoices of that number and kind as its customer
// receives it, and its XRechnung.
betriebe::Document eigeneRechnung(const std::string& nr, const std::string& art) {
  // The kind ends up in the type code of the generated XML, for example "down_payment" as 326. The
  // document is returned by value so that the caller can change lines, dates and amounts before it
  // is written out by alsUBL.
  auto d = erechnung::testbasis::rechnung();
  d.DocumentNumber = nr;
  d.InvoiceKind = art;
  return d;
}
std::string alsUBL(const betriebe::Document& d) {
  return erechnung::GenerateXRechnungUBL(d, erechnung::testbasis::verkaeufer(), erechnung::testbasis::kaeufer(), "");
}

// An unpaid down payment (type 326) is named as one on upload and on its
// page, and booking it without its payment is refused with the reason.
TEST(EingangSeiten, AnzahlungsrechnungWartetAufDieZahlung) {
  testbasis::Umgebung um;
  EingangWeb w(um);
  const std::string xml = alsUBL(eigeneRechnung("AZ-7", "down_payment"));
  // A check of the test's own input: if the writer gave another type code, everything below would
  // test an ordinary invoice without anyone noticing.
  ASSERT_NE(xml.find("<cbc:InvoiceTypeCode>326</cbc:InvoiceTypeCode>"), std::string::npos);
  auto a = w.hochladen("Anzahlung.xml", xml);
  ASSERT_EQ(a.status, 200) << a.body;
  const auto j = json(a);
  EXPECT_NE(std::string(j.at("message").as_string()).find(betriebe::eingang::kAnzahlungErstMitZahlung),
            std::string::npos)
      << a.body;
  const int64_t id = j.at("id").as_int64();
  // The expense account is set directly, so that the refused booking below cannot be explained by
  // a missing account. What is left as its reason is the payment that has not been made.
  w.u.db.exec("UPDATE `incoming_invoices` SET `main_db_expense_account_id` = ? WHERE `id` = ?",
              {w.e.konto("3400"), id});
  const std::string seite = w.chef.get("/betriebe/incoming/" + std::to_string(id)).body;
  EXPECT_NE(seite.find("id=\"eingang-vorschau-meldung\">Anzahlungsrechnung: die Vorsteuer ist erst abziehbar"),
            std::string::npos)
      << seite;
  auto b = w.chef.postForm("/betriebe/incoming/" + std::to_string(id) + "/book", "csrf_token=" + w.csrf(w.chef));
  EXPECT_NE(b.body.find("die Vorsteuer ist erst abziehbar, wenn die Anzahlung gezahlt ist"), std::string::npos)
      << b.status << b.body;
  // A refusal must leave no trace: the status stays "new" and no posting of any incoming-invoice
  // kind exists for this id. The LIKE pattern covers the several source types that begin with
  // "incoming".
  EXPECT_EQ(w.e.status(id), "new");
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `bookings` WHERE `source_id` = ? AND `source_type` LIKE 'incoming%'", {id}), 0);

  // Its page takes the payment made: paid in part, the share of what was
  // paid is booked, its input VAT by the hand calculation; the rest later
  // books the rest, and together they are the invoice's amounts.
  EXPECT_NE(seite.find("id=\"eingang-anzahlung-zahlung-form\""), std::string::npos) << seite;
  using betriebe::eingang::testbasis::cent;
  // Gross and tax are read from the stored invoice and not written as fixed numbers, so the
  // expected shares follow the sample document if its amounts change.
  const double brutto = w.e.spalte(id, "total_gross"), steuer = w.e.spalte(id, "total_tax");
  const std::string pfad = "/betriebe/incoming/" + std::to_string(id) + "/payment";
  // The text ends in "&amount=" on purpose. With "50%2C00" appended it pays 50,00; used as it is,
  // the amount is empty and the payment takes whatever is still open. The later steps use it both
  // ways.
  const std::string zahlung = "csrf_token=" + w.csrf(w.chef) + "&payment_account_id=" + std::to_string(w.e.bank) +
                              "&payment_date=2026-03-12&amount=";
  auto teil = w.chef.postForm(pfad, zahlung + "50%2C00");
  ASSERT_EQ(teil.status, 303) << teil.body;
  EXPECT_EQ(w.e.status(id), "booked");
  EXPECT_EQ(cent(w.e.spalte(id, "paid_amount")), 5000);
  const int64_t vst = w.e.konto("1576");
  // The deductible tax follows the share paid: tax times 50 over gross, rounded to cents. With
  // 19,00 tax in a gross of 119,00 that would be 7,98. Comparing in whole cents avoids differences
  // from binary fractions.
  EXPECT_EQ(cent(w.e.saldo(vst, id)), cent(money::RoundN(steuer * 50 / brutto, 2)));
  EXPECT_EQ(cent(w.e.saldo(w.e.bank, id)), -5000);
  auto rest = w.chef.postForm(pfad, zahlung);
  ASSERT_EQ(rest.status, 303) << rest.body;
  EXPECT_EQ(w.e.status(id), "paid");
  // After the second payment the balances must equal the invoice exactly: full tax, full net, and
  // the full gross gone from the bank. The rest therefore has to be worked out as the total less
  // what was booked before; rounding each share on its own could leave a cent over.
  EXPECT_EQ(cent(w.e.saldo(vst, id)), cent(steuer));
  EXPECT_EQ(cent(w.e.saldo(w.e.konto("3400"), id)), cent(w.e.spalte(id, "total_net")));
  EXPECT_EQ(cent(w.e.saldo(w.e.bank, id)), -cent(brutto));
}

// A final invoice of 11.900,00 that counts 2.380,00 as received before it
// asks 9.520,00: its page offers the cash discount on that amount due, and
// the payment with discount takes exactly what the page showed.
TEST(EingangSeiten, SkontoDerSchlussrechnungAufDenZahlbetrag) {
  testbasis::Umgebung um;
  EingangWeb w(um);
  auto d = eigeneRechnung("SR-7", "final");
  d.Items = {erechnung::testbasis::zeile("Dachsanierung", 1, 10000, 19)};
  // The amount received before must agree with the entries listed below it: 2.000,00 net and
  // 380,00 tax make the 2.380,00. The invoice itself is 10.000,00 plus 1.900,00, so 11.900,00 less
  // 2.380,00 leaves 9.520,00 to pay.
  d.PrepaidAmount = 2380;
  d.Anzahlungen = {{0, "AZ-7", "2026-02-01", 2000, 380, 19, {{19, 2000, 380}}, 2380}};
  auto a = w.hochladen("Schluss.xml", alsUBL(d));
  ASSERT_EQ(a.status, 200) << a.body;
  const int64_t id = json(a).at("id").as_int64();
  // The discount date lies far in the future, so the offer on the page does not depend on the day
  // the test runs.
  w.u.db.exec("UPDATE `incoming_invoices` SET `main_db_expense_account_id` = ?, `skonto_pct` = 2, `skonto_date` = "
              "'2099-12-31' WHERE `id` = ?",
              {w.e.konto("3400"), id});
  auto b = w.chef.postForm("/betriebe/incoming/" + std::to_string(id) + "/book", "csrf_token=" + w.csrf(w.chef));
  ASSERT_EQ(b.status, 303) << b.body;
  ASSERT_EQ(w.e.status(id), "booked");
  const std::string seite = w.chef.get("/betriebe/incoming/" + std::to_string(id)).body;
  // 2 % of 9.520,00 is 190,40, which leaves 9.329,60. Taken from the full 11.900,00, the discount
  // would be 238,00 and the text would not match.
  EXPECT_NE(seite.find("mit Skonto (2 %): 9.329,60 € zahlen"), std::string::npos) << seite;
  auto z = w.chef.postForm("/betriebe/incoming/" + std::to_string(id) + "/payment",
                           "csrf_token=" + w.csrf(w.chef) + "&payment_account_id=" + std::to_string(w.e.bank) +
                               "&payment_date=2026-03-30&skonto=1&amount=9.329%2C60");
  ASSERT_EQ(z.status, 303) << z.body;
  using betriebe::eingang::testbasis::cent;
  // Stored discount and bank movement add up to the amount due: 190,40 and 9.329,60 are 9.520,00.
  EXPECT_EQ(cent(w.e.spalte(id, "skonto_amount")), 19040);
  EXPECT_EQ(cent(w.e.saldo(w.e.bank, id)), -932960);
  // What the file asks is paid; the ledger still owes the 2.380,00 the file
  // counts as received before it until that down payment is held: the
  // invoice stays open there, and its page names both figures.
  EXPECT_EQ(w.e.status(id), "booked");
  const std::string danach = w.chef.get("/betriebe/incoming/" + std::to_string(id)).body;
  EXPECT_NE(danach.find("Laut Rechnung noch zu zahlen: 0,00 € – laut Buchhaltung: 2.380,00 €"), std::string::npos)
      << danach;
}

// The down payment AZ-8 (10.000,00 + 19 %) paid, then the supplier's
// credit note GS-8 (2.000,00 + 19 %) received before the final invoice
// SR-8 it lowers (20.000,00 + 19 %, the 11.900,00 of AZ-8 set off): booking the final invoice on its page books the credit note
// with it, each with its own file, and the payment of the 9.520,00 left
// settles both; nothing stays open in any list.
TEST(EingangSeiten, GutschriftVorDerSchlussrechnungWirdMitGebucht) {
  testbasis::Umgebung um;
  EingangWeb w(um);
  auto g = eigeneRechnung("GS-8", "standard");
  // The credit comes from both the document type and the line with quantity -1, which turns
  // 2.000,00 into a negative net amount. The parent number names SR-8, an invoice that has not
  // been uploaded at the time the credit note arrives.
  g.DocumentType = "credit_note";
  g.ParentDocumentNumber = "SR-8";
  g.Items = {erechnung::testbasis::zeile("Minderung Dachsanierung", -1, 2000, 19)};
  auto f = eigeneRechnung("SR-8", "final");
  f.Items = {erechnung::testbasis::zeile("Dachsanierung", 1, 20000, 19)};
  // The sum to be paid in the end: 20.000,00 plus 3.800,00 is 23.800,00; less the 11.900,00
  // already paid and the 2.380,00 of the credit note, 9.520,00 remain.
  f.PrepaidAmount = 11900;
  f.Anzahlungen = {{0, "AZ-8", "2026-02-01", 10000, 1900, 19, {{19, 10000, 1900}}, 11900}};
  auto a = eigeneRechnung("AZ-8", "down_payment");
  a.DocumentDate = "2026-02-01";
  a.Items = {erechnung::testbasis::zeile("Abschlag Dachsanierung", 1, 10000, 19)};
  auto aa = w.hochladen("Anzahlung.xml", alsUBL(a));
  ASSERT_EQ(aa.status, 200) << aa.body;
  const int64_t aid = json(aa).at("id").as_int64();
  // With payment date and payment account set beforehand, one call of Book records the expense and
  // the payment together, and the down payment is "paid" at once. Without a payment it could not
  // be booked at all. It has to be settled before the final invoice sets it off.
  w.u.db.exec("UPDATE `incoming_invoices` SET `main_db_expense_account_id` = ?, `payment_date` = '2026-02-05', "
              "`main_db_payment_account_id` = ? WHERE `id` = ?",
              {w.e.konto("3400"), w.e.bank, aid});
  w.repo.Book(aid, 1);
  ASSERT_EQ(w.e.status(aid), "paid");
  // The credit note goes in before the final invoice it refers to. This order is the point of the
  // test, because no invoice SR-8 exists yet that it could be linked to.
  auto ag = w.hochladen("Gutschrift.xml", alsUBL(g));
  ASSERT_EQ(ag.status, 200) << ag.body;
  const int64_t gid = json(ag).at("id").as_int64();
  auto af = w.hochladen("Schluss.xml", alsUBL(f));
  ASSERT_EQ(af.status, 200) << af.body;
  const int64_t fid = json(af).at("id").as_int64();
  // Both need an expense account, since booking the final invoice is going to book the credit note
  // as well.
  w.u.db.exec("UPDATE `incoming_invoices` SET `main_db_expense_account_id` = ? WHERE `id` IN (?, ?)",
              {w.e.konto("3400"), gid, fid});
  // The link on the older credit note must have been set when the final invoice came in. COALESCE
  // turns a missing link into 0, so a failure shows as a wrong number.
  EXPECT_EQ(w.zahl("SELECT COALESCE(`cancels_invoice_id`, 0) FROM `incoming_invoices` WHERE `id` = ?", {gid}), fid);
  auto b = w.chef.postForm("/betriebe/incoming/" + std::to_string(fid) + "/book", "csrf_token=" + w.csrf(w.chef));
  ASSERT_EQ(b.status, 303) << b.body;
  EXPECT_EQ(w.e.status(fid), "booked");
  EXPECT_EQ(w.e.status(gid), "paid");
  // Each of the two main bookings must have exactly one receipt row. A file shared or left out
  // between invoice and credit note would give 0 or 2 for one of them.
  for (const int64_t id : {fid, gid})
    EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `receipts` r JOIN `incoming_invoices` i ON i.`main_db_booking_id` = "
                     "r.`booking_id` WHERE i.`id` = ?",
                     {id}),
              1)
        << id;
  using betriebe::eingang::testbasis::cent;
  EXPECT_EQ(cent(finance::EingangOffen(w.u.db, fid).Offen), 952000);
  auto z = w.chef.postForm("/betriebe/incoming/" + std::to_string(fid) + "/payment",
                           "csrf_token=" + w.csrf(w.chef) + "&payment_account_id=" + std::to_string(w.e.bank) +
                               "&payment_date=2026-03-30&amount=9.520%2C00");
  ASSERT_EQ(z.status, 303) << z.body;
  EXPECT_EQ(w.e.status(fid), "paid");
  // Neither side may keep a remainder: nothing still owed and nothing to be returned, for the
  // credit note as well as for the invoice.
  for (const int64_t id : {fid, gid}) {
    EXPECT_EQ(cent(finance::EingangOffen(w.u.db, id).Offen), 0) << id;
    EXPECT_EQ(cent(finance::EingangOffen(w.u.db, id).Zurueck), 0) << id;
  }
  finance::OpenItemsRepository op(w.u.db);
  // The open-item lists are asked separately from the status, because an invoice marked "paid"
  // could still show up there if the ledger disagreed.
  EXPECT_TRUE(op.Liabilities(w.e.betrieb, {}).first.empty());
  EXPECT_TRUE(op.SupplierCredits(w.e.betrieb).empty());
  // The balance covers all three documents: 3.800,00 tax on 20.000,00 less 380,00 for the credit
  // note. The 1.900,00 of the down payment are part of the 3.800,00 and must not be counted a
  // second time.
  EXPECT_EQ(cent(w.e.saldo(w.e.konto("1576"))), 380000 - 38000) << "1.900,00 mit AZ-8, der Rest mit SR-8";
  EXPECT_EQ(cent(w.e.saldo(w.e.konto("3400"))), 2000000 - 200000);
  // The two payments, 11.900,00 and 9.520,00, make 21.420,00. That equals 18.000,00 net plus
  // 3.420,00 tax from the two balances above, so the entries close.
  EXPECT_EQ(cent(w.e.saldo(w.e.bank)), -1190000 - 952000);
}

// Walks one environment through uploads that are accepted, repeated and refused. The steps build
// on each other: the duplicate needs the first upload, and the refusals are measured against the
// number of records stored until then.
TEST(EingangSeiten, HochladenNachInhaltGroesseUndToken) {
  testbasis::Umgebung um;
  EingangWeb w(um);
  // An XRechnung: read, redirected to the invoice without the assistant.
  auto x = w.hochladen("Rechnung.xml", ubl("RE-100"), false);
  ASSERT_EQ(x.status, 303) << x.body;
  // The environment is new and holds no other invoice, so the highest id is the one just uploaded.
  // The redirect itself is then compared with it.
  const int64_t id = w.zahl("SELECT MAX(`id`) FROM `incoming_invoices`");
  EXPECT_EQ(x.location(), "/betriebe/incoming/" + std::to_string(id));
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'upload' AND `entity_id` = ?",
                   {std::to_string(id)}),
            1);
  // The same file again: the first invoice.
  auto d = w.hochladen("nochmal.xml", ubl("RE-100"));
  // The second upload has another file name but the same invoice. It answers 200 with the id of
  // the first record and a mark, so a caller can lead the user there and need not treat it as an
  // error.
  ASSERT_EQ(d.status, 200) << d.body;
  EXPECT_EQ(json(d).at("duplicate").as_bool(), true);
  EXPECT_EQ(json(d).at("id").as_int64(), id);

  // A plain PDF named in capitals: captured, the assistant opens.
  testutil::TempDir t;
  // qpdf writes a valid PDF without pages. It passes the content check as a PDF, yet holds neither
  // an e-invoice nor text, which is the case the assistant is meant for.
  ASSERT_EQ(std::system(("qpdf --empty " + t.file("leer.pdf")).c_str()), 0);
  std::ifstream f(t.file("leer.pdf"), std::ios::binary);
  const std::string pdf((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto p = w.hochladen("SCAN.PDF", pdf);
  ASSERT_EQ(p.status, 200) << p.body;
  auto pj = json(p);
  EXPECT_FALSE(pj.at("parsed").as_bool());
  EXPECT_EQ(pj.at("anzahl").as_int64(), 1);
  EXPECT_TRUE(pj.at("assistent").as_bool());
  // The parameter assistent=1 is what opens the assistant on the page; the redirect for the
  // readable XRechnung above must not have it.
  EXPECT_EQ(pj.at("url").as_string(), "/betriebe/incoming/" + std::to_string(pj.at("id").as_int64()) + "?assistent=1");

  // Refused by name or by content, nothing stored.
  const int64_t vorher = w.zahl("SELECT COUNT(*) FROM `incoming_invoices`");
  // Name and content are checked separately and must agree. The first two entries hold a real PDF
  // under a name that is not accepted; the third has a good name with HTML inside; the last is a
  // PDF that calls itself XML.
  for (auto [name, inhalt] : std::vector<std::pair<std::string, std::string>>{
           {"r.pdf.exe", pdf}, {"ohne", pdf}, {"seite.pdf", "<html><script>alert(1)</script></html>"},
           {"rechnung.xml", pdf}}) {
    auto a = w.hochladen(name, inhalt);
    EXPECT_EQ(a.status, 415) << name;
    EXPECT_NE(json(a).at("message").as_string().find("Nur PDF- und XML-Dateien"), boost::json::string::npos);
  }
  // An XRechnung saved as UTF-16 (with its byte-order mark, as iconv and
  // editors write it) is refused for that reason, not as a wrong kind.
  {
    // iconv puts a byte-order mark in front when the target is plain UTF-16, and the server can
    // tell the encoding by it. The answer keeps the code 415, but the message tells the user how
    // to save the file again.
    const std::string quelle = t.file("utf8.xml"), ziel = t.file("utf16.xml");
    std::ofstream(quelle, std::ios::binary) << ubl("RE-102");
    ASSERT_EQ(std::system(("iconv -f UTF-8 -t UTF-16 " + quelle + " > " + ziel).c_str()), 0);
    auto u16 = w.hochladen("utf16.xml", testutil::readFile(ziel));
    EXPECT_EQ(u16.status, 415);
    EXPECT_EQ(json(u16).at("message").as_string(),
              "\xE2\x80\x9Eutf16.xml\xE2\x80\x9C: UTF-16-kodierte XML-Dateien werden nicht unterstützt – bitte die "
              "Datei als UTF-8 speichern.");
  }
  // One count at the end covers the four refused files and the UTF-16 one, so a record stored by
  // mistake for any of them would show.
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `incoming_invoices`"), vorher);

  // 100 MiB pass the size check (and fail on the content); one byte more is 413.
  const std::string gross(kUploadEingang, 'a');
  // Status 415 proves that the file passed the size check, for it consists only of the letter a
  // and can fail on nothing but its content. The request as a whole is already larger than the
  // limit because of the form fields around the file, so the limit has to apply to the file and
  // not to the body.
  EXPECT_EQ(w.hochladen("gross.pdf", gross).status, 415);
  auto zu = w.hochladen("gross.pdf", gross + "a");
  EXPECT_EQ(zu.status, 413);
  EXPECT_EQ(json(zu).at("message").as_string(),
            "Die Datei ist größer als 100 MB. Eingangsrechnungen dürfen einschließlich der eingebetteten Anhänge "
            "höchstens 100 MB groß sein.");

  // The token only in the header is taken; neither in field nor header is 403.
  auto h = w.hochladen(w.chef, "kopf.xml", ubl("RE-101"), {{"betrieb_id", std::to_string(w.e.betrieb)}}, true,
                       {{"X-CSRF-Token", w.csrf(w.chef)}});
  EXPECT_EQ(h.status, 200) << h.body;
  EXPECT_TRUE(json(h).at("ok").as_bool());
  // The number RE-102 was used for the UTF-16 file, but that was refused. No stored invoice has
  // it, so the 403 comes from the missing token and not from a duplicate.
  auto ohne = w.hochladen(w.chef, "ohne.xml", ubl("RE-102"), {{"betrieb_id", std::to_string(w.e.betrieb)}}, true);
  EXPECT_EQ(ohne.status, 403);

  // A clerk of the first business only: another business is refused.
  Browser sach = w.sachbearbeiter();
  // The token is the clerk's own and valid, and the file is readable. What remains as the reason
  // for 403 is the business named in the form.
  auto fremd = w.hochladen(sach, "f.xml", ubl("RE-103"),
                           {{"csrf_token", w.csrf(sach)}, {"betrieb_id", std::to_string(w.fremd)}}, true);
  EXPECT_EQ(fremd.status, 403);

  // A blank invoice answers with a redirect even when JSON is asked for.
  auto m = w.hochladen(w.chef, "", "", {{"csrf_token", w.csrf(w.chef)}, {"upload_type", "manual"},
                                         {"betrieb_id", std::to_string(w.e.betrieb)}},
                       true);
  ASSERT_EQ(m.status, 303) << m.body;
  // The id is what follows the fixed prefix of the address; stoll stops at the first character
  // that is no digit, so a query behind it would do no harm. The blank invoice gets a provisional
  // number that begins with "NEU-".
  EXPECT_EQ(w.u.db.queryRow("SELECT SUBSTR(`invoice_number`, 1, 4), `status` FROM `incoming_invoices` WHERE `id` = ?",
                            {std::stoll(m.location().substr(std::string("/betriebe/incoming/").size()))})
                .get<std::string>(0),
            "NEU-");
}

// The upload answers with the e-invoice's check: counted errors and
// warnings and the way to the viewer; a missing seller name and currency
// are findings. Two different files of one name in the same second are
// both stored whole.
TEST(EingangSeiten, HochladenMitPruefungUndGleichnamig) {
  testbasis::Umgebung um;
  EingangWeb w(um);
  auto sauber = w.hochladen("sauber.xml", ubl("RE-200"));
  ASSERT_EQ(sauber.status, 200) << sauber.body;
  auto sj = json(sauber);
  ASSERT_TRUE(sj.contains("pruefung")) << sauber.body;
  const auto& sp = sj.at("pruefung").as_object();
  // Only the errors must be zero. The sample may well draw warnings, so their number is left open.
  EXPECT_EQ(sp.at("fehler").as_int64(), 0) << sauber.body;
  EXPECT_EQ(sp.at("ansicht").as_string(), "/betriebe/incoming/" + std::to_string(sj.at("id").as_int64()) + "/ansicht");
  EXPECT_NE(std::string(sj.at("message").as_string()).find("Prüfung der E-Rechnung: "), std::string::npos);

  // Without seller name and currency: both named, counted as errors.
  std::string kaputt = ubl("RE-201");
  // Cuts from the first opening text up to and including the next closing text after it. The
  // lambda returns nothing, so ASSERT is allowed inside, but it ends only the lambda and not the
  // test.
  auto weg = [&](const std::string& auf, const std::string& zu) {
    const size_t a = kaputt.find(auf), b = kaputt.find(zu, a);
    ASSERT_NE(a, std::string::npos) << auf;
    kaputt.erase(a, b + zu.size() - a);
  };
  weg("<cbc:DocumentCurrencyCode>", "</cbc:DocumentCurrencyCode>");
  // The search starts at the supplier block, because the buyer has an element of the same name
  // further on. Without the starting position the wrong name could be removed and the seller would
  // still have his.
  const size_t verkaeufer = kaputt.find("<cac:AccountingSupplierParty>");
  const size_t name = kaputt.find("<cbc:RegistrationName>", verkaeufer);
  kaputt.erase(name, kaputt.find("</cbc:RegistrationName>", name) + std::string("</cbc:RegistrationName>").size() - name);
  const size_t handel = kaputt.find("<cac:PartyName>", verkaeufer);
  // The trade name goes too, but only if it lies before the end of the supplier block. A match
  // behind that belongs to another party and has to stay, or the file would have more findings
  // than the test wants.
  if (handel != std::string::npos && handel < kaputt.find("</cac:AccountingSupplierParty>"))
    kaputt.erase(handel, kaputt.find("</cac:PartyName>", handel) + std::string("</cac:PartyName>").size() - handel);
  // Sent without the wish for JSON, so the result arrives as a notice in the session. This covers
  // the second way in which the outcome of the check reaches the user.
  auto k = w.hochladen(w.chef, "kaputt.xml", kaputt,
                       {{"csrf_token", w.csrf(w.chef)}, {"betrieb_id", std::to_string(w.e.betrieb)}}, false);
  ASSERT_EQ(k.status, 303) << k.body;
  const std::string meldung = testbasis::flashText(w.chef);
  EXPECT_TRUE(meldung.starts_with("warning: ")) << meldung;
  EXPECT_NE(meldung.find(" Fehler"), std::string::npos) << meldung;
  EXPECT_NE(meldung.find("Einzelheiten in der E-Rechnungsansicht"), std::string::npos) << meldung;
  const auto id = std::stoll(k.location().substr(std::string("/betriebe/incoming/").size()));
  auto ansicht = w.chef.get("/betriebe/incoming/" + std::to_string(id) + "/ansicht");
  // BR-05 and BR-06 are the rules of the e-invoice standard for the currency and the seller's
  // name. Searching for both identifiers shows that the report names each gap and does not stop at
  // the first.
  EXPECT_TRUE(enthaelt(ansicht.body, "BR-05")) << "Währung fehlt nicht im Prüfbericht";
  EXPECT_TRUE(enthaelt(ansicht.body, "BR-06")) << "Verkäufername fehlt nicht im Prüfbericht";

  // Without its issue date: the check names it, the record keeps no date in
  // its place, and the view shows the date field empty.
  std::string ohneDatum = ubl("RE-202");
  {
    const size_t a = ohneDatum.find("<cbc:IssueDate>");
    ASSERT_NE(a, std::string::npos);
    ohneDatum.erase(a, ohneDatum.find("</cbc:IssueDate>", a) + std::string("</cbc:IssueDate>").size() - a);
  }
  auto od = w.hochladen(w.chef, "ohne-datum.xml", ohneDatum,
                        {{"csrf_token", w.csrf(w.chef)}, {"betrieb_id", std::to_string(w.e.betrieb)}}, false);
  ASSERT_EQ(od.status, 303) << od.body;
  const std::string odMeldung = testbasis::flashText(w.chef);
  EXPECT_TRUE(odMeldung.starts_with("warning: ")) << odMeldung;
  const auto odID = std::stoll(od.location().substr(std::string("/betriebe/incoming/").size()));
  // The column must really be NULL. Today's date or an empty text in its place would look like a
  // date the supplier had given.
  EXPECT_TRUE(w.u.db.queryRow("SELECT `invoice_date` FROM `incoming_invoices` WHERE `id` = ?", {odID}).at(0).isNull());
  EXPECT_TRUE(enthaelt(w.chef.get("/betriebe/incoming/" + std::to_string(odID) + "/ansicht").body, "BR-03"));
  EXPECT_TRUE(enthaelt(w.chef.get(od.location()).body, "name=\"invoice_date\" value=\"\""));

  // Same name, same second, different content: both whole.
  uhr::FesteZeit zeit("2026-03-02 10:11:12");
  // Both begin like a PDF, so they pass the content check. Their lengths differ widely and the
  // longer one comes first: if the second were written over the first or appended to it, the
  // comparison of the full content would fail.
  const std::string eins = "%PDF-1.4\n% eins\n" + std::string(5000, 'x'), zwei = "%PDF-1.4\n% zwei\n" + std::string(300, 'y');
  auto a = w.hochladen("scan.pdf", eins), b = w.hochladen("scan.pdf", zwei);
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_EQ(b.status, 200) << b.body;
  // The pairs hold pointers, which avoids copying answers and contents into the list. Each file is
  // found by the path stored with its invoice, so a mix-up of the two would also be noticed.
  for (const auto& [antwort, inhalt] : {std::pair{&a, &eins}, std::pair{&b, &zwei}}) {
    const auto inv = w.repo.Get(json(*antwort).at("id").as_int64());
    ASSERT_TRUE(inv.PdfPath.has_value());
    EXPECT_EQ(testutil::readFile(uploadpath::Resolve(um.srv->UploadsDir, *inv.PdfPath)), *inhalt) << *inv.PdfPath;
  }
}

// The list, its page numbers and the batch actions are used by the clerk of the first business,
// and the records of the second business are the control. Rows that must not appear are stored
// deliberately, since an empty database would pass the same checks.
TEST(EingangSeiten, ListeNurEigeneBetriebeUndStapel) {
  testbasis::Umgebung um;
  EingangWeb w(um);
  // 51 invoices of the business, a credit note, and one of the foreign business.
  for (int i = 1; i <= 51; ++i) w.e.erfasst("L-" + std::to_string(i), 100, 19);
  // Negative amounts make this a credit note, which belongs to its own tab. It must be missing
  // from the 51 entries counted for the invoices.
  auto gs = w.e.eingabe("GS-1", -50, -9.5);
  const int64_t gutschrift = w.repo.insertRaw(w.e.betrieb, gs);
  auto fr = w.e.eingabe("FREMD-1", 10, 1.9);
  const int64_t fremdeID = w.repo.insertRaw(w.fremd, fr);

  Browser sach = w.sachbearbeiter();
  auto seite1 = sach.get("/betriebe/incoming?status=unpaid");
  ASSERT_EQ(seite1.status, 200) << seite1.body;
  // 53 records are stored, but the count has to say 51: neither the credit note nor the foreign
  // invoice may be included. A list that merely hid the rows and still counted them would fail
  // here.
  EXPECT_TRUE(enthaelt(seite1.body, "Seite 1 von 2 (51 Einträge)"));
  EXPECT_FALSE(enthaelt(seite1.body, "FREMD-1"));
  EXPECT_FALSE(enthaelt(seite1.body, "GS-1"));
  EXPECT_TRUE(enthaelt(seite1.body, "id=\"eingang-upload\""));
  // Beyond the last page: the last one; text: the first.
  for (auto [q, seite] : std::vector<std::pair<std::string, std::string>>{
           {"page=99", "Seite 2 von 2"}, {"page=x", "Seite 1 von 2"}, {"page=-3", "Seite 1 von 2"}})
    EXPECT_TRUE(enthaelt(sach.get("/betriebe/incoming?" + q).body, seite)) << q;
  // The credits tab: the credit note only, paged by cpage, no upload box.
  auto gut = sach.get("/betriebe/incoming?tab=credits&cpage=5");
  EXPECT_TRUE(enthaelt(gut.body, "GS-1"));
  // The following angle bracket belongs to the search text, so that L-1 is not confused with L-10
  // and the like.
  EXPECT_FALSE(enthaelt(gut.body, "L-1<"));
  EXPECT_FALSE(enthaelt(gut.body, "id=\"eingang-upload\""));
  // A user without any business of the invoice sees nothing of it.
  EXPECT_TRUE(enthaelt(sach.get("/betriebe/incoming?q=FREMD").body, "noch keine Eingangsrechnungen"));

  // Batch delete: a booked invoice and one of the foreign business are
  // skipped, the new one goes.
  const int64_t gebucht = w.e.erfasst("B-1", 200, 38);
  w.repo.Book(gebucht, 1);
  const int64_t neu = w.e.erfasst("N-1", 10, 1.9);
  // Ids are sent under "ids[]" and "ids" in the same body, and both names must be read together.
  // If one were ignored, the message would not arrive at three invoices.
  auto a = sach.postForm("/betriebe/incoming/batch-delete",
                         "ids%5B%5D=" + std::to_string(gebucht) + "&ids%5B%5D=" + std::to_string(neu) + "&ids=" +
                             std::to_string(fremdeID));
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(a.ziel(), "/betriebe/incoming?warning=" +
                              httpd::queryEscape("1 Eingangsrechnung(en) im Stapel gelöscht. 2 übersprungen (bereits "
                                                 "gebucht/bezahlt oder nicht mehr vorhanden)."));
  // The count confirms the message: of the three records the booked one and the foreign one are
  // still there.
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `incoming_invoices` WHERE `id` IN (?, ?, ?)", {gebucht, neu, fremdeID}), 2);
  EXPECT_TRUE(enthaelt(sach.get(a.location()).body, "id=\"eingang-warning\""));
  // Nothing selected, and a missing token.
  EXPECT_EQ(sach.postForm("/betriebe/incoming/batch-book").ziel(),
            "/betriebe/incoming?warning=Bitte+mindestens+eine+Eingangsrechnung+ausw%C3%A4hlen.");
  // post sends the body as given, without a token, and is turned away. Bodies without a token are
  // accepted when sent by postForm, as in the step before.
  EXPECT_EQ(sach.post("/betriebe/incoming/batch-book", "ids=" + std::to_string(neu)).status, 403);
  // Batch book: the foreign invoice is skipped and stays new.
  auto b = sach.postForm("/betriebe/incoming/batch-book", "ids=" + std::to_string(fremdeID));
  // One skipped and none done makes this an error. The message does not say that the invoice
  // belongs to another business.
  EXPECT_EQ(b.ziel(), "/betriebe/incoming?error=" +
                              httpd::queryEscape("Keine der ausgewählten Eingangsrechnungen konnte verarbeitet werden."));
  EXPECT_EQ(w.e.status(fremdeID), "new");
  (void)gutschrift;
}

// The steps are shared by two tests, which run them on different database environments. They form
// one long chain in which later balances include earlier payments, so a new step that leaves
// something open on the payable account changes the total checked at the end.
void buchenUndZahlen(EingangWeb& w) {
  // The discount runs for 14 days from the invoice date. With today's date it is always within its
  // term; a fixed date would let it lapse.
  const std::string heute = uhr::heuteISO();
  auto in = w.e.eingabe("S-1", 100, 19);
  in.InvoiceDate = heute;
  in.SkontoPct = 2;
  in.SkontoDays = 14;
  in.VendorIBAN = "DE89 3704 0044 0532 0130 00";
  // Zero stands for no expense account, so the invoice cannot get one from the sample and the page
  // has to supply it.
  in.ExpenseAccountID = 0;
  const int64_t id = w.repo.insertRaw(w.e.betrieb, in);
  const std::string pfad = "/betriebe/incoming/" + std::to_string(id);
  auto v = w.chef.get(pfad);
  ASSERT_EQ(v.status, 200) << v.body;
  EXPECT_TRUE(enthaelt(v.body, "Speichern &amp; buchen"));

  // A creditor account as expense account is refused, nothing is saved.
  auto falsch = w.chef.postForm(pfad + "/save", "main_db_expense_account_id=" + std::to_string(w.e.payable));
  EXPECT_EQ(falsch.location(), pfad);
  // The reason is shown on the next page view, after the redirect back to the invoice. The missing
  // audit entry below confirms that the refused form was not saved in part.
  EXPECT_TRUE(enthaelt(w.chef.get(pfad).body, "Als Aufwandskonto sind nur Aufwands- und Anlagekonten zulässig"));
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'update'"), 0);

  // "Speichern & buchen": saved, booked as payable.
  auto sb = w.chef.postForm(pfad + "/save", testbasis::formular({{"invoice_number", "S-1"},
                                                                  {"invoice_date", heute},
                                                                  {"vendor_name", "Lieferant KG"},
                                                                  {"vendor_iban", "DE89 3704 0044 0532 0130 00"},
                                                                  {"skonto_pct", "2,00"},
                                                                  {"skonto_days", "14"},
                                                                  {"currency", "EUR"},
                                                                  {"total_net", "100,00"},
                                                                  {"tax_19", "19,00"},
                                                                  {"tax_7", "0,00"},
                                                                  {"total_tax", "19,00"},
                                                                  {"total_gross", "119,00"},
                                                                  {"main_db_expense_account_id",
                                                                   std::to_string(w.e.konto("4980"))},
                                                                  {"do_book", "1"}}));
  ASSERT_EQ(sb.status, 303) << sb.body;
  EXPECT_EQ(sb.location(), pfad);
  EXPECT_EQ(w.e.status(id), "booked");
  // Payables carry a negative balance while something is owed: 119,00 here is the gross amount of
  // this invoice alone, since the balance is asked for its id.
  EXPECT_DOUBLE_EQ(w.e.saldo(w.e.payable, id), -119);
  auto gebucht = w.chef.get(pfad);
  EXPECT_TRUE(enthaelt(gebucht.body, "id=\"ez-skonto\"")) << gebucht.body;

  // SEPA request: the audit keeps four characters of the IBAN.
  auto sepa = w.chef.postForm(pfad + "/sepa-transfer");
  EXPECT_EQ(sepa.location(), pfad);
  EXPECT_TRUE(enthaelt(w.chef.get(pfad).body, "SEPA-Überweisung über "));
  const std::string werte =
      w.u.db.queryRow("SELECT `new_values` FROM `audit_log` WHERE `action` = 'incoming_sepa_transfer'").get<std::string>(0);
  // The log must identify the account without holding the full number. Besides the short form, the
  // second group of digits is searched for, in case the whole IBAN were written somewhere else in
  // the entry.
  EXPECT_TRUE(enthaelt(werte, "\"iban\":\"DE89…\"")) << werte;
  EXPECT_FALSE(enthaelt(werte, "3704"));

  // Payment with cash discount: paid, the payable of the invoice at 0.00.
  auto z = w.chef.postForm(pfad + "/payment", "payment_account_id=" + std::to_string(w.e.bank) +
                                                  "&payment_date=" + heute + "&amount=116%2C62&skonto=1");
  // The amount paid is the gross less 2 %: 119,00 minus 2,38 is 116,62.
  ASSERT_EQ(z.status, 303) << z.body;
  EXPECT_TRUE(enthaelt(w.chef.get(pfad).body,
                       "Zahlung mit Skontoabzug gebucht – die Eingangsrechnung ist vollständig bezahlt."));
  EXPECT_EQ(w.e.status(id), "paid");
  // The bank moved only 116,62 and yet the payable is even, so the 2,38 of the discount must have
  // been booked against it as well.
  EXPECT_NEAR(w.e.saldo(w.e.payable, id), 0, 0.001);

  // A collective payment settles all of its invoices in one transaction: one
  // that cannot be settled leaves every invoice as it was and is named.
  const int64_t k1 = w.e.erfasst("K-1", 100, 19), k2 = w.e.erfasst("K-2", 50, 9.5), k3 = w.e.erfasst("K-3", 10, 1.9);
  // K-3 is left unbooked on purpose. It becomes the invoice that cannot be settled in the
  // collective payment further down, and it is booked only after that.
  for (int64_t k : {k1, k2}) w.repo.Book(k, 1);
  const std::string k1pfad = "/betriebe/incoming/" + std::to_string(k1);
  const std::string zahlung = "payment_account_id=" + std::to_string(w.e.bank) + "&payment_date=" + heute;
  // The view names the supplier's other open invoices of the same day above
  // the rest; an invoice of another day is offered, but not as one of them.
  {
    const std::string datum =
        w.u.db.queryRow("SELECT `invoice_date` FROM `incoming_invoices` WHERE `id` = ?", {k1}).get<std::string>(0);
    const int64_t k4 = w.e.erfasst("K-4", 20, 3.8);
    // Picks another day in the same month: the first, or the second if the invoice is itself dated
    // the first. For 2026-03-10 the eight leading characters "2026-03-" get "01". Both days exist
    // in every month, so the date is always valid.
    w.u.db.exec("UPDATE `incoming_invoices` SET `invoice_date` = ? WHERE `id` = ?",
                {datum.substr(0, 8) + (datum.substr(8, 2) == "01" ? "02" : "01"), k4});
    w.repo.Book(k4, 1);
    const std::string seite = w.chef.get(k1pfad).body;
    // Cuts out the hint so that a link inside it can be told from one in the rest of the page. The
    // end is the next closing tag followed by a line break, so the test depends on the page
    // keeping that shape.
    const size_t hinweis = seite.find("id=\"ez-gleicher-tag\""), ende = seite.find("</div>\n", hinweis);
    ASSERT_NE(hinweis, std::string::npos) << seite;
    const std::string block = seite.substr(hinweis, ende - hinweis);
    EXPECT_TRUE(enthaelt(block, "id=\"ez-link-" + std::to_string(k2) + "\"")) << block;
    EXPECT_FALSE(enthaelt(block, "ez-link-" + std::to_string(k4) + "\"")) << block;
    // K-4 must still be offered, only further down. Checking just its absence from the hint would
    // also pass if the invoice had vanished from the page.
    EXPECT_TRUE(enthaelt(seite.substr(ende), "id=\"ez-link-" + std::to_string(k4) + "\""));
    // Taken back so that its 23,80 do not remain in the payables, whose total is compared at the
    // end.
    w.repo.Cancel(k4, 1, "Test");
    // Without a date of its own the invoice has no day to share (a state only
    // an older program left booked, so set past the guards of booked fields).
    testutil::ohneKorrekturschutz(
        w.u.db, [&] { w.u.db.exec("UPDATE `incoming_invoices` SET `invoice_date` = NULL WHERE `id` = ?", {k1}); });
    const std::string ohne = w.chef.get(k1pfad).body;
    EXPECT_FALSE(enthaelt(ohne, "ez-gleicher-tag"));
    EXPECT_TRUE(enthaelt(ohne, "id=\"ez-link-" + std::to_string(k2) + "\""));
    // Puts the date back as it was, cut to ten characters in case the database returned a time
    // with it. The payments that follow start from an ordinary invoice again.
    testutil::ohneKorrekturschutz(w.u.db, [&] {
      w.u.db.exec("UPDATE `incoming_invoices` SET `invoice_date` = ? WHERE `id` = ?", {datum.substr(0, 10), k1});
    });
  }
  // A snapshot for comparison. Taking it right before the payment means that any difference
  // afterwards comes from that one request.
  const std::string stand = w.e.stand();
  // K-2 alone could be settled, K-3 cannot because it is not booked. If the invoices were handled
  // one after another without a common transaction, K-1 and K-2 would already be paid when the
  // failure came.
  auto nein = w.chef.postForm(k1pfad + "/payment", zahlung + "&linked_invoice_ids=" + std::to_string(k2) +
                                                       "&linked_invoice_ids=" + std::to_string(k3));
  // Status 200 is the form shown again with the reason; a successful payment answers with a
  // redirect.
  EXPECT_EQ(nein.status, 200);
  EXPECT_TRUE(enthaelt(nein.body, "Rechnung #" + std::to_string(k3))) << nein.body;
  EXPECT_EQ(w.e.stand(), stand);
  auto ja = w.chef.postForm(k1pfad + "/payment", zahlung + "&linked_invoice_ids=" + std::to_string(k2));
  ASSERT_EQ(ja.status, 303) << ja.body;
  EXPECT_TRUE(enthaelt(w.chef.get(k1pfad).body, "1 weitere Rechnung desselben Kreditors wurde ebenfalls"));
  // Joining the two texts checks both invoices in one comparison, and a failure shows which one is
  // off.
  EXPECT_EQ(w.e.status(k1) + w.e.status(k2), "paidpaid");
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'payment_manual_linked' AND `entity_id` = ?",
                   {std::to_string(k2)}),
            1);
  // A partial payment names what stays open.
  w.repo.Book(k3, 1);
  // K-3 has a gross amount of 11,90. After 5,00 there are 6,90 left, which the message has to name
  // and the next step then exceeds.
  w.chef.postForm("/betriebe/incoming/" + std::to_string(k3) + "/payment", zahlung + "&amount=5%2C00");
  EXPECT_TRUE(enthaelt(w.chef.get("/betriebe/incoming/" + std::to_string(k3)).body,
                       "Teilzahlung gebucht. Noch offen: 6,90 €."));
  // More than is open is refused until the user confirms it, and then
  // booked as typed, never cut down.
  const std::string vorUeber = w.e.stand();
  auto ueber = w.chef.postForm("/betriebe/incoming/" + std::to_string(k3) + "/payment", zahlung + "&amount=8%2C00");
  // 8,00 against 6,90 is 1,10 too much. The request is complete and valid, so it comes back as a
  // question with status 200, and the page gets the field for the confirmation.
  EXPECT_EQ(ueber.status, 200);
  EXPECT_TRUE(enthaelt(ueber.body, "Überzahlung: der Betrag von 8,00 € übersteigt den offenen Betrag von 6,90 € um "
                                   "1,10 €"))
      << ueber.body;
  // Nothing may be booked while the question is open, not even the 6,90 that would have fitted.
  EXPECT_EQ(w.e.stand(), vorUeber);
  EXPECT_TRUE(enthaelt(w.chef.get("/betriebe/incoming/" + std::to_string(k3)).body, "name=\"confirm_overpayment\""));
  w.chef.postForm("/betriebe/incoming/" + std::to_string(k3) + "/payment",
                  zahlung + "&amount=8%2C00&confirm_overpayment=1");
  EXPECT_TRUE(enthaelt(w.chef.get("/betriebe/incoming/" + std::to_string(k3)).body,
                       "Zahlung gebucht – die Eingangsrechnung ist vollständig bezahlt. Überzahlt um 1,10 €"));
  EXPECT_EQ(w.e.status(k3), "paid");
  // Every invoice's postings leave the payables where they should be (the
  // supplier owes the 1,10 € paid too much), and the ledger is even.
  EXPECT_NEAR(w.e.saldo(w.e.payable), 1.1, 0.001);
  // A posting with only one account would put the ledger out of balance even if the balances
  // checked above happened to agree.
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `bookings` WHERE `debit_account_id` IS NULL OR `credit_account_id` IS NULL"), 0);
}

// Runs the chain on the default test environment; the next test repeats it on MariaDB.
TEST(EingangSeiten, BuchenZahlenSkontoSepaUndSammelzahlung) {
  testbasis::Umgebung u;
  EingangWeb w(u);
  buchenUndZahlen(w);
}

TEST(EingangSeiten, BuchenZahlenMariaDB) {
  // The macro introduces the name srv that the next line uses, so it has to come first.
  KH_REQUIRE_MARIADB(srv);
  // The environment gets a database name of its own, so that it does not meet the data of other
  // tests on the same server.
  testbasis::MariaUmgebung u(srv, "kh_eingangweb");
  EingangWeb w(u);
  buchenUndZahlen(w);
}

// Takes the routes from the server itself and not from a list kept here, so a new POST route of
// this area is tested for its token without a change to the test. The second half uses the clerk
// to try links and pages that cross into the other business.
TEST(EingangSeiten, RundgangTokenUndFremdeDatensaetze) {
  testbasis::Umgebung um;
  EingangWeb w(um);
  const int64_t eigen = w.e.erfasst("R-1", 100, 19);
  auto fr = w.e.eingabe("FREMD-1", 10, 1.9);
  const int64_t fremd = w.repo.insertRaw(w.fremd, fr);
  // State and number of audit entries are kept from before the round. The comparison after it
  // shows that none of the refused requests changed or logged anything.
  const std::string stand = w.e.stand();
  const int64_t audit = w.zahl("SELECT COUNT(*) FROM `audit_log`");
  size_t posts = 0;
  for (const auto& r : w.u.srv->RoutenInfo) {
    if (r.bereich != "eingang") continue;
    // Checked for GET routes too, since it stands before the filter on the method. The list of
    // rights must match exactly; a further right would fail as well as a missing one.
    EXPECT_EQ(r.zugang.rechte, std::vector<std::string>{"betriebe.incoming"}) << r.pattern;
    // A share of the phone's gallery carries no token; it stores nothing.
    if (r.method != "POST" || r.pattern == "/betriebe/quittungen/geteilt") continue;
    ++posts;
    std::string pfad = r.pattern;
    // The placeholders are filled with the id of an existing invoice, so that the request is not
    // turned away for a missing record before the token is looked at. The loop handles both, since
    // a pattern may contain either.
    for (const std::string p : {"{id}", "{vid}"})
      if (auto i = pfad.find(p); i != std::string::npos) pfad.replace(i, p.size(), std::to_string(eigen));
    // No token, a wrong one: refused before anything happens.
    EXPECT_EQ(w.chef.post(pfad, "ids=" + std::to_string(eigen)).status, 403) << pfad;
    // A wrong token and a missing one are different branches and are tried one after the other on
    // the same path.
    EXPECT_EQ(w.chef.post(pfad, "csrf_token=falsch&ids=" + std::to_string(eigen)).status, 403) << pfad;
  }
  // Guards against a loop that tests nothing: if the name of the area changed, the filter would
  // skip every route and the checks inside would never run.
  EXPECT_GE(posts, 20u);
  EXPECT_EQ(w.e.stand(), stand);
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `audit_log`"), audit);

  // The token in the header is taken as well.
  auto h = w.chef.anfrage("POST", "/betriebe/incoming/" + std::to_string(eigen) + "/service-dates",
                          "service_date=2026-03-01", {{"X-CSRF-Token", w.csrf(w.chef)}});
  EXPECT_EQ(h.status, 303) << h.body;

  // A credit note may not be linked to a foreign business's invoice.
  Browser sach = w.sachbearbeiter();
  // The clerk may edit the invoice itself; what is not allowed is the target in the other
  // business. The check therefore has to look at the value in the form and not just at the id in
  // the path. The route for the link alone must do the same, as the next request shows.
  auto c = sach.postForm("/betriebe/incoming/" + std::to_string(eigen) + "/save",
                         "is_credit_note_mode=1&cancels_invoice_id=" + std::to_string(fremd));
  EXPECT_EQ(c.status, 403);
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `incoming_invoices` WHERE `cancels_invoice_id` IS NOT NULL"), 0);
  auto ct = sach.postForm("/betriebe/incoming/" + std::to_string(eigen) + "/cancel-target",
                          "cancels_invoice_id=" + std::to_string(fremd));
  EXPECT_EQ(ct.status, 403);
  // Linking to itself is refused and not audited; a real link and its removal are.
  const std::string ctPfad = "/betriebe/incoming/" + std::to_string(eigen) + "/cancel-target";
  const int64_t zweite = w.e.erfasst("R-2", 10, 1.9);
  sach.postForm(ctPfad, "cancels_invoice_id=" + std::to_string(eigen));
  EXPECT_TRUE(enthaelt(sach.get("/betriebe/incoming/" + std::to_string(eigen)).body,
                       "Eine Gutschrift kann sich nicht auf sich selbst beziehen"));
  // Zero entries here, so that the two expected further down can only come from the real link and
  // its removal.
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'link_credit_note'"), 0);
  sach.postForm(ctPfad, "cancels_invoice_id=" + std::to_string(zweite));
  EXPECT_EQ(w.zahl("SELECT COALESCE(`cancels_invoice_id`, 0) FROM `incoming_invoices` WHERE `id` = ?", {eigen}), zweite);
  // An empty value removes the link. COALESCE makes the resulting NULL comparable as 0.
  sach.postForm(ctPfad, "cancels_invoice_id=");
  EXPECT_EQ(w.zahl("SELECT COALESCE(`cancels_invoice_id`, 0) FROM `incoming_invoices` WHERE `id` = ?", {eigen}), 0);
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'link_credit_note'"), 2);
  // The foreign invoice itself: by path refused, in the list not shown.
  EXPECT_EQ(sach.get("/betriebe/incoming/" + std::to_string(fremd)).status, 403);
  EXPECT_EQ(sach.get("/betriebe/incoming/" + std::to_string(fremd) + "/file").status, 403);
}

// Uses two uploads side by side, a PDF without any content and an e-invoice, because the
// assistant, the PDF panel and the text endpoint must treat the two differently.
TEST(EingangSeiten, AssistentUndTextEndpunkt) {
  testbasis::Umgebung um;
  EingangWeb w(um);
  testutil::TempDir t;
  ASSERT_EQ(std::system(("qpdf --empty " + t.file("leer.pdf")).c_str()), 0);
  std::ifstream f(t.file("leer.pdf"), std::ios::binary);
  const std::string pdf((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const int64_t scan = json(w.hochladen("scan.pdf", pdf)).at("id").as_int64();
  const int64_t xml = json(w.hochladen("r.xml", ubl("RE-200"))).at("id").as_int64();
  const std::string s = "/betriebe/incoming/" + std::to_string(scan), x = "/betriebe/incoming/" + std::to_string(xml);

  // Offered for the plain PDF, open only with assistent=1; never for the e-invoice.
  struct Fall {
    std::string ziel;
    bool link, karte, pdf;
  } faelle[] = {{s, true, false, true}, {s + "?assistent=1", false, true, true}, {s + "?assistent=true", true, false, true},
                {x + "?assistent=1", false, false, false}};
  for (const auto& c : faelle) {
    auto a = w.chef.get(c.ziel);
    ASSERT_EQ(a.status, 200) << c.ziel;
    EXPECT_EQ(enthaelt(a.body, "id=\"eingang-assistent-link\""), c.link) << c.ziel;
    EXPECT_EQ(enthaelt(a.body, "id=\"eingang-assistent\""), c.karte) << c.ziel;
    EXPECT_EQ(enthaelt(a.body, "id=\"eingang-pdf\""), c.pdf) << c.ziel;
  }

  // The text endpoint: JSON in every expected case.
  const std::string tok = w.csrf(w.chef);
  // ocr=0 keeps text recognition out of it, so the result does not depend on such a program being
  // installed. The PDF has no text, so the source is empty and there is no suggestion, and still
  // the answer is a success and not an error.
  auto ohneOcr = w.chef.anfrage("POST", s + "/text", "ocr=0", {{"X-CSRF-Token", tok}, {"Accept", "application/json"}});
  ASSERT_EQ(ohneOcr.status, 200) << ohneOcr.body;
  EXPECT_TRUE(json(ohneOcr).at("ok").as_bool());
  EXPECT_EQ(json(ohneOcr).at("quelle").as_string(), "");
  EXPECT_FALSE(json(ohneOcr).contains("vorschlag"));
  auto e = w.chef.postForm(x + "/text", "ocr=0");
  // The e-invoice gets an explanation in place of a suggestion, since its details come from the
  // XML and must not be replaced by guesses from text.
  EXPECT_EQ(json(e).at("message").as_string(), "Die Angaben dieser E-Rechnung werden automatisch übernommen.");
  auto falsch = w.chef.post(s + "/text", "csrf_token=falsch");
  // Even the refusal for a wrong token is JSON here, because the caller is a script that would
  // stumble over an HTML error page.
  EXPECT_EQ(falsch.status, 403);
  EXPECT_EQ(json(falsch).at("message").as_string(), "Sicherheitstoken ungültig – bitte die Seite neu laden.");

  // The monthly rate: the euro needs no lookup; without a date it is refused as JSON.
  auto eur = w.chef.get("/betriebe/incoming/exchange-rate?currency=eur&date=2026-03-10");
  EXPECT_EQ(eur.status, 200);
  // The body is compared as a whole, so the order of the fields and the six decimals of the rate
  // belong to what is promised. The currency was sent in small letters and is accepted.
  EXPECT_EQ(eur.body, R"({"ok":true,"rate":1.000000,"month":"2026-03","days_used":0,"source":"ecb_monthly_average"})");
  auto ohne = w.chef.get("/betriebe/incoming/exchange-rate?currency=USD");
  EXPECT_EQ(ohne.status, 400);
  EXPECT_EQ(json(ohne).at("error").as_string(), "Bitte Währung und Datum angeben.");

  // The stored file: shown inline or offered; the XML only where there is one.
  auto datei = w.chef.get(s + "/file?download=1");
  // The parameter download=1 asks for the file to be saved. The body must equal the uploaded PDF
  // byte for byte.
  EXPECT_EQ(datei.status, 200);
  EXPECT_TRUE(enthaelt(datei.header.get("Content-Disposition"), "attachment"));
  EXPECT_EQ(datei.body, pdf);
  // The scan has no XML and answers 404, while the e-invoice does deliver one, so the 404 is not
  // due to the route.
  EXPECT_EQ(w.chef.get(s + "/xml").status, 404);
  EXPECT_EQ(w.chef.get(x + "/xml").status, 200);
  // A stored path that climbs out of the uploads directory reaches nothing there.
  const fs::path aussen = fs::path(w.u.srv->UploadsDir).parent_path() / "geheim.pdf";
  // The file really exists one level above the uploads directory. Without it a 404 would prove
  // nothing, as there would be nothing to find. The stored path is then bent to point exactly
  // there.
  std::ofstream(aussen) << "geheim";
  w.u.db.exec("UPDATE `incoming_invoices` SET `pdf_path` = 'uploads/../geheim.pdf' WHERE `id` = ?", {scan});
  auto raus = w.chef.get(s + "/file");
  // Both codes are accepted, since either is a refusal. What counts is the next check, that the
  // content of the file does not appear in the answer.
  EXPECT_TRUE(raus.status == 403 || raus.status == 404) << raus.status;
  EXPECT_FALSE(enthaelt(raus.body, "geheim"));
}

TEST(EingangHilfen, VorschlagKontakteUndLink) {
  // A company name wins and hides the person's names. Without it, surname and first name are
  // joined by a comma if both exist, and one alone stands by itself. The creditor number is added
  // in brackets when it is not blank. Surrounding blanks are removed in each part, as " 7 " shows.
  struct Fall {
    std::string firma, nach, vor, kreditor, label;
  } faelle[] = {{" Holz AG ", "X", "Y", "", "Holz AG"},
                {"", "Meier", "", "", "Meier"},
                {"", "", "Anna", "70001", "Anna (Kreditor 70001)"},
                {"", "Meier", "Anna", " 7 ", "Meier, Anna (Kreditor 7)"}};
  for (const auto& f : faelle) EXPECT_EQ(vorschlagKontaktLabel(f.firma, f.nach, f.vor, f.kreditor), f.label);
  // The sorting ignores case, so "zeta" and "ZETA" are equal and stay in the order they came, 2
  // before 4. "Übermann" comes after z, not next to U. Sorted by plain bytes, "ZETA" would stand
  // before "zeta".
  std::vector<vorschlagKontakt> k{{1, "Übermann"}, {2, "zeta"}, {3, "Alpha"}, {4, "ZETA"}};
  sortVorschlagKontakte(k);
  std::vector<int64_t> ids;
  for (const auto& x : k) ids.push_back(x.ID);
  EXPECT_EQ(ids, (std::vector<int64_t>{3, 2, 4, 1}));

  betriebe::eingang::IncomingInvoice inv;
  // The name is trimmed and then encoded: blanks become plus signs and the ampersand %26, which
  // would otherwise begin a new parameter. The last argument is 0 and leaves no parameter behind.
  inv.VendorName = " Holz & Co KG ";
  inv.ContactID = 12;
  EXPECT_EQ(buchungsVorschlagNeuURL(inv, 5, 0),
            "/betriebe/incoming/buchungsvorschlaege?contact_id=12&expense_account_id=5&neu=1&vendor_name=Holz+%26+Co+KG");
}

// The suggestions are created, rejected as a duplicate and deleted through the page, with one row
// in the other business as the control.
TEST(EingangSeiten, Buchungsvorschlaege) {
  testbasis::Umgebung um;
  EingangWeb w(um);
  // The chef's current business is the first one made.
  auto neu = w.chef.get("/betriebe/incoming/buchungsvorschlaege?neu=1&vendor_name=Holz+Nord");
  ASSERT_EQ(neu.status, 200) << neu.body;
  EXPECT_TRUE(enthaelt(neu.body, "value=\"Holz Nord\""));
  // The parameter without a value does not open the form, so its mere presence is not enough.
  EXPECT_FALSE(enthaelt(w.chef.get("/betriebe/incoming/buchungsvorschlaege?neu=").body, "id=\"vorschlag-form\""));
  const std::string aufwand = std::to_string(w.e.konto("4980"));
  // Saving answers with a redirect and the notice shows on the page it leads to. The duplicate
  // below comes back as status 200 with the form, because only then can the typed notes be kept.
  auto gut = w.chef.postForm("/betriebe/incoming/buchungsvorschlaege", "vendor_name=Holz+Nord&expense_account_id=" + aufwand);
  ASSERT_EQ(gut.status, 303) << gut.body;
  EXPECT_TRUE(enthaelt(w.chef.get(gut.location()).body, "Buchungs-Vorschlag für Holz Nord gespeichert."));
  // A second one for the same supplier: refused above the form, input kept.
  auto doppelt =
      w.chef.postForm("/betriebe/incoming/buchungsvorschlaege", "vendor_name=Holz+Nord&notes=zweiter&expense_account_id=" + aufwand);
  EXPECT_EQ(doppelt.status, 200);
  EXPECT_TRUE(enthaelt(doppelt.body, "id=\"vorschlag-fehler\"")) << doppelt.body;
  EXPECT_TRUE(enthaelt(doppelt.body, "value=\"zweiter\""));
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `vendor_mappings`"), 1);
  // A suggestion of another business cannot be edited from here.
  const int64_t fremd =
      w.u.db.exec("INSERT INTO `vendor_mappings` (`betrieb_id`, `vendor_name`) VALUES (?, 'Fremd')", {w.fremd}).lastInsertId;
  auto edit = w.chef.get("/betriebe/incoming/buchungsvorschlaege?edit=" + std::to_string(fremd));
  // The foreign suggestion is treated as if it did not exist. The user is led back to the list
  // with that message, and the text gives no hint that the id belongs to someone else.
  EXPECT_EQ(edit.status, 303);
  EXPECT_TRUE(enthaelt(w.chef.get(edit.location()).body, "Der Buchungs-Vorschlag existiert nicht (mehr)."));
  const int64_t eigen = w.zahl("SELECT `id` FROM `vendor_mappings` WHERE `vendor_name` = 'Holz Nord'");
  auto weg = w.chef.postForm("/betriebe/incoming/buchungsvorschlaege/" + std::to_string(eigen) + "/delete");
  EXPECT_TRUE(enthaelt(w.chef.get(weg.location()).body, "Buchungs-Vorschlag für Holz Nord gelöscht."));
  // One row is left, and that is the foreign one, so the delete removed only the named suggestion.
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `vendor_mappings`"), 1);
}

// A 1×1 PNG.
const std::string kPNG = std::string(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06"
    "\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0b\x49\x44\x41\x54\x78\x9c\x63\xf8\x0f\x04\x00\x09\xfb\x03\xfd"
    "\xfb\x5e\x6b\x2b\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    68);

Antwort quittungenHochladen(EingangWeb& w, const std::vector<std::pair<std::string, std::string>>& dateien) {
  // The field must be called "dateien" here, while the invoice upload reads "file". The token
  // travels as a field of the multipart body, not in the header.
  return w.chef.anfrage("POST", "/betriebe/quittungen/upload", multipart({{"csrf_token", w.csrf(w.chef)}}, "dateien", dateien),
                        {{"Content-Type", "multipart/form-data; boundary=" + kGrenze}});
}

// Follows the number of stored receipts through the test: it becomes 1 with the first photo and
// has to stay 1 through the repeated photo, the overfull selection, the oversized picture and the
// shared post.
TEST(EingangSeiten, QuittungenHochladenUndTeilen) {
  testbasis::Umgebung um;
  EingangWeb w(um);
  auto leer = w.chef.get("/betriebe/quittungen");
  ASSERT_EQ(leer.status, 200) << leer.body;
  EXPECT_TRUE(enthaelt(leer.body, "Noch keine Quittungen."));

  // A photo and a text file: the photo becomes a receipt, the text file is
  // named in the warning; a page named like a photo is refused by content.
  auto a = quittungenHochladen(w, {{"IMG_0001.png", kPNG}, {"notiz.txt", "hallo"}, {"bild.jpg", "<html>x</html>"}});
  // One good file is enough for success, and because there is exactly one, the redirect leads
  // straight to its page. The two refused files are not lost silently; they are named in the
  // notice that the list shows next.
  ASSERT_EQ(a.status, 303) << a.body;
  const int64_t id = w.zahl("SELECT MAX(`id`) FROM `incoming_invoices` WHERE `is_receipt` = 1");
  EXPECT_EQ(a.location(), "/betriebe/quittungen/" + std::to_string(id));
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `incoming_invoices` WHERE `is_receipt` = 1"), 1);
  EXPECT_TRUE(enthaelt(w.u.db.queryRow("SELECT `pdf_path` FROM `incoming_invoices` WHERE `id` = ?", {id}).get<std::string>(0),
                       "quittung"));
  auto liste = w.chef.get("/betriebe/quittungen");
  EXPECT_TRUE(enthaelt(liste.body, "notiz.txt: nur Fotos (JPG, PNG, HEIC …) und PDF")) << liste.body;
  EXPECT_TRUE(enthaelt(liste.body, "bild.jpg: nur Fotos"));
  EXPECT_TRUE(enthaelt(liste.body, "href=\"/betriebe/quittungen/" + std::to_string(id) + "\""));

  // The same photo again: nothing new, the existing one named.
  auto d = quittungenHochladen(w, {{"nochmal.png", kPNG}});
  // With nothing new to open, the redirect goes to the list. The duplicate is found by the
  // content, since the file name is a different one.
  EXPECT_EQ(d.location(), "/betriebe/quittungen");
  EXPECT_TRUE(enthaelt(w.chef.get("/betriebe/quittungen").body, "bereits erfasst (Beleg " + std::to_string(id) + ")"));
  // More than 20 files: none taken.
  std::vector<std::pair<std::string, std::string>> viele(21, {"x.png", kPNG});
  quittungenHochladen(w, viele);
  EXPECT_TRUE(enthaelt(w.chef.get("/betriebe/quittungen").body, "Höchstens 20 Dateien auf einmal."));
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `incoming_invoices` WHERE `is_receipt` = 1"), 1);
  // A photo of 30000 × 30000 pixels could never be read or shown: refused
  // at the upload, with that reason.
  quittungenHochladen(w, {{"riesig.png", bilder::testbilder::pngKopf(30000, 30000)}});
  EXPECT_TRUE(enthaelt(w.chef.get("/betriebe/quittungen").body,
                       "riesig.png: Bild zu groß, höchstens 40.000.000 Bildpunkte"));
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `incoming_invoices` WHERE `is_receipt` = 1"), 1);

  // A share that reaches the server (no service worker, or another site
  // posting it) stores nothing.
  auto geteilt = w.chef.anfrage("POST", "/betriebe/quittungen/geteilt", "--g\r\n--g--\r\n",
                                {{"Content-Type", "multipart/form-data; boundary=g"}, {"Origin", "https://fremd.example"}});
  // A redirect with a notice and not an error page, because a person may be standing behind the
  // request who has just shared a photo.
  EXPECT_EQ(geteilt.status, 303);
  EXPECT_TRUE(enthaelt(w.chef.get("/betriebe/quittungen").body, "Das geteilte Foto konnte nicht übernommen werden"));
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `incoming_invoices` WHERE `is_receipt` = 1"), 1);
}

// A POP3 server on loopback that greets and answers every command with a
// text of its own, as any service on a scanned port might; it counts the
// connections it accepts.
class Plappermaul {
 public:
  // Sets up the listening socket completely before the thread starts, because the thread uses it
  // at once and callers read the port as soon as the constructor returns. Connections that come in
  // before the thread reaches accept wait in the queue of the socket.
  explicit Plappermaul(std::string antwort) : antwort_(std::move(antwort)) {
    lsock_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The address is filled with zeros, so the port is 0 and the system picks a free one. Tests
    // running side by side therefore do not fight over a fixed number.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(lsock_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(lsock_, 8);
    // getsockname reads the length and writes it back, so it needs a variable. Only after this
    // call is the chosen port known.
    socklen_t len = sizeof a;
    ::getsockname(lsock_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    t_ = std::thread([this] {
      // Serves one client after another. The loop ends when accept fails, which is what the
      // destructor brings about by shutting the listening socket down.
      while (true) {
        int fd = ::accept(lsock_, nullptr, nullptr);
        if (fd < 0) return;
        // Counted at accept, before a single byte is exchanged, so even a client that only
        // connects and leaves is noticed.
        ++verbindungen;
        const std::string gruss = "+OK bereit\r\n";
        (void)!::send(fd, gruss.data(), gruss.size(), MSG_NOSIGNAL);
        char c;
        std::string zeile;
        // Reads single bytes and answers at each line feed, so one command line gets exactly one
        // answer whatever it says. The loop ends when the client closes the connection or an error
        // occurs.
        while (::recv(fd, &c, 1, 0) == 1) {
          if (c != '\n') continue;
          (void)!::send(fd, antwort_.data(), antwort_.size(), MSG_NOSIGNAL);
        }
        ::close(fd);
      }
    });
  }
  // The order matters: the shutdown wakes a thread that is blocked in accept, and only then can
  // join return. A client that kept its connection open would hold the thread in recv and so delay
  // the end.
  ~Plappermaul() {
    ::shutdown(lsock_, SHUT_RDWR);
    ::close(lsock_);
    t_.join();
  }
  // A plain number is enough, because it is written before the thread starts and only read
  // afterwards.
  int port = 0;
  // Atomic, because the thread counts up while the test reads.
  std::atomic<int> verbindungen{0};

 private:
  std::string antwort_;
  int lsock_ = -1;
  std::thread t_;
};

// Mailboxes of the e-mail tab pointing into the own network are refused
// unless the administrators allow such hosts; a server's own words never
// reach a page, and a mailbox stored before is not connected to while the
// setting is off.
TEST(EingangSeiten, Pop3ImInternenNetzNurMitFreigabeUndOhneFremdenText) {
  testbasis::Umgebung um;
  EingangWeb w(um);
  Browser& b = w.chef;
  // The answer holds a word that occurs nowhere else, so it can be searched for on pages and in
  // notices, and a script tag in case it were printed without escaping.
  Plappermaul server("-ERR SECRET-INTERNAL-ANSWER-42 <script>x</script>\r\n");
  // Every host is tried with the port of the running server. A mailbox that was wrongly accepted
  // and contacted on loopback would therefore show up in the connection count.
  auto formular = [&](const std::string& host) {
    return "name=Eingang&host=" + httpd::queryEscape(host) + "&port=" + std::to_string(server.port) +
           "&encryption=none&username=u&password=pw&is_active=1";
  };
  // Four ways to address the own machine or the own network: loopback in both address families, a
  // link-local address and the unspecified address. Each is refused with the text for that host,
  // the dialog stays open and nothing is stored.
  for (const char* host : {"127.0.0.1", "::1", "169.254.0.1", "0.0.0.0"}) {
    SCOPED_TRACE(host);
    auto a = b.postForm("/betriebe/incoming/pop3-accounts/save", formular(host));
    EXPECT_EQ(a.location(), "/betriebe/incoming?tab=emails&pop3=offen");
    EXPECT_EQ(testbasis::flashText(b), "error: " + netz::innenzielText(host));
    EXPECT_TRUE(finance::ListPop3Accounts(w.u.db, 0).empty());
  }
  // Not even a trial connection may be made while saving, since the attempt alone would already
  // reach into the network.
  EXPECT_EQ(server.verbindungen.load(), 0);

  settings::Set(w.u.db, "outbound_internal_hosts", "1");
  for (const char* host : {"::1", "169.254.0.1", "0.0.0.0", "127.0.0.1"}) {
    // The same four forms pass once the setting allows it, so the refusal before was due to the
    // host and to no other field.
    auto a = b.postForm("/betriebe/incoming/pop3-accounts/save", formular(host));
    EXPECT_EQ(a.location(), "/betriebe/incoming?tab=emails") << host;
    // Empties the collected notices so that the text read after the fetch comes from the fetch
    // alone.
    testbasis::flashes(b);
  }
  auto konten = finance::ListPop3Accounts(w.u.db, 0);
  ASSERT_EQ(konten.size(), 4u);
  // Only the loopback mailbox is fetched: the server answers with its text.
  w.u.db.exec("UPDATE `pop3_accounts` SET `is_active` = 0 WHERE `host` <> '127.0.0.1'");
  b.postForm("/betriebe/incoming/fetch-emails", "");
  const std::string meldung = testbasis::flashText(b);
  // Exactly one connection: the three other mailboxes are switched off and must not be tried.
  EXPECT_EQ(server.verbindungen.load(), 1);
  EXPECT_EQ(meldung.find("SECRET"), std::string::npos) << meldung;
  // The outcome of the fetch is shown in two places, in the e-mail tab and in the settings. Both
  // have to keep the server's words out.
  for (const std::string& seite : {std::string("/betriebe/incoming?tab=emails"), std::string("/settings?tab=email&emailtab=pop3")}) {
    auto a = w.chef.get(seite);
    EXPECT_EQ(a.body.find("SECRET-INTERNAL"), std::string::npos) << seite;
  }

  // Off again: the stored mailbox is not connected to.
  settings::Set(w.u.db, "outbound_internal_hosts", "0");
  b.postForm("/betriebe/incoming/fetch-emails", "");
  const std::string danach = testbasis::flashText(b);
  auto tab = b.get("/betriebe/incoming?tab=emails");
  // The mailbox is still stored and active, so the setting has to be checked again at every fetch
  // and not only on saving. The tab names the reason and the count below stays at 1.
  EXPECT_TRUE(enthaelt(tab.body, "Loopback-, Link-Local- oder Metadaten-Adresse")) << danach;
  EXPECT_EQ(server.verbindungen.load(), 1);
}

// The e-mail tab through the server, fed by Dovecot: a mailbox saved in
// the tab, fetched, listed (hostile names as text), downloads, the manual
// creation from an attachment, and foreign records refused.
TEST(EingangSeiten, EmailReiterMitDovecot) {
  testutil::Dovecot dc;
  // Without a running Dovecot the test is skipped with the reason, and does not fail.
  if (!dc.laeuft) GTEST_SKIP() << dc.grund;
  ::setenv("SSL_CERT_FILE", dc.zertifikat().c_str(), 1);
  // The environment variable with the certificate is set before the server environment exists, so
  // the mail connection can trust the certificate of this Dovecot. It applies to the whole process
  // and is removed at the end of the test.
  testbasis::Umgebung um;
  EingangWeb w(um);
  // Dovecot listens on loopback: the administrators allow inside hosts.
  settings::Set(w.u.db, "outbound_internal_hosts", "1");
  testutil::TempDir t;
  ASSERT_EQ(std::system(("qpdf --empty " + t.file("leer.pdf")).c_str()), 0);
  const std::string pdf = testutil::readFile(t.file("leer.pdf"));
  // Builds a mail with a short text and one attachment. Subject and file name go in as they are,
  // which the hostile names below depend on; the content is base64, so any bytes can be sent.
  auto mail = [](const std::string& betreff, const std::string& name, const std::string& typ,
                 const std::string& daten) {
    return "From: Lieferant <rechnung@lieferant.example>\r\nSubject: " + betreff +
           "\r\nDate: Fri, 20 Nov 2026 10:15:02 +0100\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
           "boundary=\"g\"\r\n\r\n--g\r\nContent-Type: text/plain\r\n\r\nAnbei.\r\n--g\r\nContent-Type: " +
           typ + "; name=\"" + name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64Encode(daten) +
           "\r\n--g--\r\n";
  };
  // The first mail carries an e-invoice that can be taken in automatically. The second has a PDF
  // without content, so its attachment stays open for creation by hand, and markup in both subject
  // and file name.
  dc.einliefern(mail("Rechnung E1", "e1.xml", "application/xml", ubl("RE-E1")));
  dc.einliefern(mail("<img src=x onerror=alert(1)>", "<b>scan</b>.pdf", "application/pdf", pdf));

  // The interval is given as 3 minutes, while the notice speaks of 5: smaller values are raised,
  // and the user is told the value that really applies.
  const std::string formular = "name=Eingang&host=127.0.0.1&port=" + std::to_string(dc.port) +
                               "&encryption=tls&username=" + dc.benutzer + "&password=" + dc.passwort +
                               "&is_active=1&fetch_auto=1&fetch_interval=3";
  auto a = w.chef.postForm("/betriebe/incoming/pop3-accounts/save", formular);
  EXPECT_EQ(a.location(), "/betriebe/incoming?tab=emails");
  EXPECT_EQ(testbasis::flashText(w.chef),
            "warning: POP3-Postfach gespeichert. Automatischer Abruf alle 5 Minuten. Hinweis: Die zeitgesteuerten "
            "Aufgaben des KontorBuchhaus sind ausgeschaltet (System → Sicherung & Zeitplan).");
  auto konten = finance::ListPop3Accounts(w.u.db, 0);
  ASSERT_EQ(konten.size(), 1u);
  // The form names no business; the mailbox goes to the one the admin is currently working in.
  EXPECT_EQ(konten[0].BetriebID, w.e.betrieb);
  // A refused save keeps the dialog open.
  a = w.chef.postForm("/betriebe/incoming/pop3-accounts/save",
                      "id=" + std::to_string(konten[0].ID) + "&name=Eingang&host=anders.example&username=x");
  // The id belongs to a stored mailbox, but the host is another one and no password is sent. The
  // change is refused and the address reopens the dialog.
  EXPECT_EQ(a.location(), "/betriebe/incoming?tab=emails&pop3=offen");
  testbasis::flashes(w.chef);

  a = w.chef.postForm("/betriebe/incoming/fetch-emails", "");
  EXPECT_EQ(testbasis::flashText(w.chef), "success: 1 Postfach/-fächer abgerufen.");
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'fetch_emails'"), 1);
  auto seite = w.chef.get("/betriebe/incoming?tab=emails");
  ASSERT_EQ(seite.status, 200);
  // The markup must appear escaped in the list, and the raw form must be absent. Checking both
  // covers a page that printed the subject twice, once in each way.
  EXPECT_TRUE(enthaelt(seite.body, "2 E-Mails"));
  EXPECT_TRUE(enthaelt(seite.body, ">RE-E1</a>"));
  EXPECT_TRUE(enthaelt(seite.body, "&lt;img src=x onerror=alert(1)&gt;"));
  EXPECT_TRUE(enthaelt(seite.body, "&lt;b&gt;scan&lt;/b&gt;.pdf"));
  EXPECT_FALSE(enthaelt(seite.body, "<img src=x"));
  EXPECT_TRUE(enthaelt(seite.body, "Als Eingangsrechnung anlegen"));
  EXPECT_TRUE(enthaelt(w.chef.get("/betriebe/incoming?tab=emails&estatus=auto").body, "1 E-Mail<"));

  // The subject is found in the database as it was sent. Escaping belongs to the output, so the
  // stored text stays unchanged.
  const int64_t logID =
      w.zahl("SELECT `id` FROM `pop3_fetch_log` WHERE `subject` = '<img src=x onerror=alert(1)>'");
  const int64_t anhang = w.zahl("SELECT `id` FROM `pop3_fetch_attachments` WHERE `pop3_fetch_log_id` = ?", {logID});
  auto eml = w.chef.get("/betriebe/incoming/emails/" + std::to_string(logID) + "/eml");
  ASSERT_EQ(eml.status, 200);
  // The raw mail is always offered for saving, and the browser is told not to guess its type. The
  // PDF attachment may be shown inline.
  EXPECT_TRUE(eml.header.get("Content-Disposition").starts_with("attachment")) << eml.header.get("Content-Disposition");
  EXPECT_EQ(eml.header.get("X-Content-Type-Options"), "nosniff");
  auto datei = w.chef.get("/betriebe/incoming/email-attachments/" + std::to_string(anhang) + "/file");
  ASSERT_EQ(datei.status, 200);
  EXPECT_EQ(datei.body, pdf);
  EXPECT_TRUE(datei.header.get("Content-Disposition").starts_with("inline"));
  // An id that is no number and one that does not exist give the same answer.
  EXPECT_EQ(w.chef.get("/betriebe/incoming/emails/x/eml").status, 404);
  EXPECT_EQ(w.chef.get("/betriebe/incoming/emails/99999/eml").status, 404);

  // By hand from the unreadable attachment; again: the same invoice; after
  // that invoice was deleted: the link is released and a new one made.
  const std::string anlegen = "attachment_id=" + std::to_string(anhang);
  a = w.chef.postForm("/betriebe/incoming/create-from-attachment", anlegen);
  EXPECT_EQ(testbasis::flashText(w.chef), "success: Eingangsrechnung angelegt. Bitte Daten vervollständigen.");
  const int64_t neu = std::stoll(a.location().substr(std::string("/betriebe/incoming/").size()));
  EXPECT_EQ(w.u.db.queryRow("SELECT `status`, `message` FROM `pop3_fetch_attachments` WHERE `id` = ?", {anhang})
                .get<std::string>(1),
            "Manuell aus E-Mail-Anhang angelegt.");
  a = w.chef.postForm("/betriebe/incoming/create-from-attachment", anlegen);
  EXPECT_EQ(a.location(), "/betriebe/incoming/" + std::to_string(neu));
  EXPECT_EQ(testbasis::flashText(w.chef), "info: Für diesen Anhang wurde bereits eine Eingangsrechnung angelegt.");
  // Deleted behind the back of the page, so the attachment still points to an invoice that is
  // gone. The next request must notice this and make a new one, not lead to a page that no longer
  // exists.
  w.u.db.exec("DELETE FROM `incoming_invoices` WHERE `id` = ?", {neu});
  a = w.chef.postForm("/betriebe/incoming/create-from-attachment", anlegen);
  EXPECT_EQ(testbasis::flashText(w.chef), "success: Eingangsrechnung angelegt. Bitte Daten vervollständigen.");
  EXPECT_NE(a.location(), "/betriebe/incoming/" + std::to_string(neu));
  a = w.chef.postForm("/betriebe/incoming/create-from-attachment", "attachment_id=987654");
  EXPECT_EQ(testbasis::flashText(w.chef), "error: Anhang nicht gefunden.");

  // Inactive mailboxes are skipped: nothing fetched, and that is no failure.
  w.u.db.exec("UPDATE `pop3_accounts` SET `is_active` = 0");
  w.chef.postForm("/betriebe/incoming/fetch-emails", "");
  // The fetch counts the mailboxes it has handled. With none active the result is 0 and still a
  // success, so the user is not alarmed.
  EXPECT_EQ(testbasis::flashText(w.chef), "success: 0 Postfach/-fächer abgerufen.");

  // A clerk of the first business only: the mailbox, mail and attachment
  // of the foreign business are refused, and nothing changes.
  finance::Pop3AccountInput in;
  in.BetriebID = w.fremd;
  in.Name = "Fremd";
  in.Host = "pop.fremd.example";
  in.Username = "u";
  const int64_t fremdKonto = finance::SavePop3Account(w.u.db, w.u.srv->EncryptionKey, 0, in);
  // Log and attachment are written directly, as no mail is ever fetched for this mailbox. No file
  // is created for the two paths, so the expected 403 can only come if the rights are checked
  // before the file is looked for.
  const int64_t fremdLog =
      w.u.db.exec("INSERT INTO `pop3_fetch_log` (`pop3_account_id`, `message_uid`, `eml_path`, `status`) VALUES (?, "
                  "'x', 'uploads/x.eml', 'processed')",
                  {fremdKonto})
          .lastInsertId;
  const int64_t fremdAnhang = w.u.db
                                  .exec("INSERT INTO `pop3_fetch_attachments` (`pop3_fetch_log_id`, `filename`, "
                                        "`file_path`, `status`) VALUES (?, 'f.pdf', 'uploads/f.pdf', 'unparsed')",
                                        {fremdLog})
                                  .lastInsertId;
  Browser sach = w.sachbearbeiter();
  const int64_t rechnungen = w.zahl("SELECT COUNT(*) FROM `incoming_invoices`");
  EXPECT_EQ(sach.postForm("/betriebe/incoming/pop3-accounts/save",
                          "id=" + std::to_string(fremdKonto) + "&name=Gekapert&host=h&username=u&password=p")
                .status,
            403);
  EXPECT_EQ(sach.get("/betriebe/incoming/emails/" + std::to_string(fremdLog) + "/eml").status, 403);
  EXPECT_EQ(sach.get("/betriebe/incoming/email-attachments/" + std::to_string(fremdAnhang) + "/file").status, 403);
  EXPECT_EQ(sach.postForm("/betriebe/incoming/create-from-attachment", "attachment_id=" + std::to_string(fremdAnhang))
                .status,
            403);
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `incoming_invoices`"), rechnungen);
  // The clerk's attempt to rename the mailbox must have changed nothing, and the tab must not even
  // mention its name.
  EXPECT_EQ(finance::ListPop3Accounts(w.u.db, w.fremd)[0].Name, "Fremd");
  EXPECT_FALSE(enthaelt(sach.get("/betriebe/incoming?tab=emails").body, "Fremd"));
  ::unsetenv("SSL_CERT_FILE");
}

// Reverse charge and split booking from the invoice view; the view shows
// the booking preview while the invoice may still be booked.
TEST(EingangSeiten, UmkehrSplitUndVorschau) {
  testbasis::Umgebung um;
  EingangWeb w(um);
  // 1.000,00 without any tax from a supplier with a French VAT id: these two facts together bring
  // up the hint on the page.
  auto in = w.e.eingabe("RC-1", 1000, 0);
  in.VendorVatID = "FR12345678901";
  const int64_t id = w.repo.insertRaw(w.e.betrieb, in);
  const std::string seite = "/betriebe/incoming/" + std::to_string(id);
  auto v = w.chef.get(seite);
  ASSERT_EQ(v.status, 200);
  EXPECT_TRUE(enthaelt(v.body, "id=\"eingang-vorschau\""));
  EXPECT_TRUE(enthaelt(v.body, "Aufwand"));
  EXPECT_TRUE(enthaelt(v.body, "Nicht-deutsche EU-USt-IdNr. (FR) und keine Umsatzsteuer ausgewiesen."));
  // Refused: the view again with the reason, nothing stored, nothing audited.
  auto a = w.chef.postForm(seite + "/reverse-charge", "reverse_charge_mode=eu_acquisition&reverse_charge_rate=19");
  // A refusal shows the view again with status 200, where a saved choice redirects. The mode is
  // read back to make sure that it was not stored in passing.
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(enthaelt(a.body, "plausible deutsche USt-IdNr."));
  EXPECT_EQ(w.repo.Get(id).ReverseChargeMode, "");
  a = w.chef.postForm(seite + "/reverse-charge", "reverse_charge_mode=reverse_charge_13b&reverse_charge_rate=7%2C00");
  EXPECT_EQ(a.location(), seite);
  EXPECT_EQ(w.repo.Get(id).ReverseChargeRate, 7);
  // Two posts but one entry, since only the accepted one is logged.
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'update_reverse_charge'"), 1);

  // Split: refused for a booked invoice (warning, not audited).
  w.u.db.exec("INSERT INTO `incoming_invoice_items` (`incoming_invoice_id`, `position`, `description`, `quantity`, "
              "`unit_price_net`, `tax_rate`, `line_net`, `line_tax`) VALUES (?, 1, 'A', 1, 600, 0, 600, 0), (?, 2, "
              "'B', 1, 400, 0, 400, 0)",
              {id, id});
  // The ids of the positions are needed for the field names of the next form. The two lines of
  // 600,00 and 400,00 make up the net amount of the invoice.
  const auto pos = w.repo.Items(id);
  ASSERT_EQ(pos.size(), 2u);
  const int64_t konto = w.e.konto("4930");
  // The fields are called expense_account[id], with the brackets encoded. The second one is sent
  // empty, which means that this position has no account of its own and must not be stored as 0.
  a = w.chef.postForm(seite + "/split", "split_booking=1&expense_account%5B" + std::to_string(pos[0].ID) +
                                            "%5D=" + std::to_string(konto) + "&expense_account%5B" +
                                            std::to_string(pos[1].ID) + "%5D=");
  EXPECT_EQ(testbasis::flashText(w.chef), "success: Split-Zuordnung gespeichert.");
  auto neu = w.repo.Items(id);
  EXPECT_EQ(neu[0].ExpenseAccountID.value_or(0), konto);
  EXPECT_FALSE(neu[1].ExpenseAccountID.has_value());
  // A missing split_booking switches the splitting off, as an unticked box sends nothing. The
  // accounts already assigned have to be cleared with it.
  w.chef.postForm(seite + "/split", "");
  EXPECT_EQ(testbasis::flashText(w.chef), "success: Split-Buchungen deaktiviert.");
  EXPECT_FALSE(w.repo.Items(id)[0].ExpenseAccountID.has_value());
  w.u.db.exec("UPDATE `incoming_invoices` SET `status` = 'booked' WHERE `id` = ?", {id});
  w.chef.postForm(seite + "/split", "split_booking=1");
  EXPECT_EQ(testbasis::flashText(w.chef), "warning: Rechnung bereits gebucht – Split-Zuordnung nicht mehr änderbar");
  // Saving and switching off are logged; the attempt on the booked invoice is not.
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'split_save'"), 2);
  EXPECT_FALSE(enthaelt(w.chef.get(seite).body, "id=\"eingang-vorschau\""));
}

// A domestic construction firm's § 13b invoice, as our own writer makes it
// (category AE, VATEX-EU-AE, "Steuerschuldnerschaft des
// Leistungsempfängers", a German VAT id): the invoice page proposes § 13b
// with the figures of the return; taken over and booked, the VAT is
// self-assessed and deducted, never booked as a normal purchase.
TEST(EingangSeiten, Inlaendische13bRechnungWirdAlsUmkehrVorgeschlagen) {
  testbasis::Umgebung um;
  EingangWeb w(um);
  auto d = erechnung::testbasis::rechnung();
  auto verkaeufer = erechnung::testbasis::verkaeufer();
  auto kaeufer = erechnung::testbasis::kaeufer();
  // Looks up the sample case by name and lets it change document, seller and buyer together, since
  // all three have to fit a reverse-charge invoice.
  for (const auto& f : erechnung::testbasis::faelle())
    if (f.name == "reverse_charge") f.anpassen(d, verkaeufer, kaeufer);
  // If no case had this name, the loop would change nothing and the test would go on with an
  // ordinary invoice.
  ASSERT_EQ(d.TaxScheme, "reverse_charge");
  d.DocumentNumber = "BAU-13B-1";
  const std::string xml = erechnung::GenerateXRechnungUBL(d, verkaeufer, kaeufer, "");
  ASSERT_NE(xml.find("VATEX-EU-AE"), std::string::npos);
  auto x = w.hochladen("bau.xml", xml, false);
  ASSERT_EQ(x.status, 303) << x.body;
  const int64_t id = w.zahl("SELECT MAX(`id`) FROM `incoming_invoices`");
  const std::string seite = "/betriebe/incoming/" + std::to_string(id);
  // The mode is recognised from the file during the upload, before anyone has opened the page.
  EXPECT_EQ(w.repo.Get(id).ReverseChargeMode, "rc13b_inland");
  const std::string body = w.chef.get(seite).body;
  EXPECT_TRUE(enthaelt(body, "<option value=\"rc13b_inland\" selected>")) << body;
  // 19 % of 8.400,00 is 1.596,00. The same amount stands once as tax owed and once as deductible,
  // so nothing is left to pay to the tax office.
  EXPECT_TRUE(enthaelt(body, "Die Steuer schuldet der Betrieb nach § 13b Abs. 2 UStG: bei 19 % Bemessungsgrundlage "
                             "8.400,00 € (Kz 84), Steuer 1.596,00 € (Kz 85), als Vorsteuer abziehbar 1.596,00 € (Kz 67)."));
  // Booked from the page as it stands: net expense, and the VAT owed and
  // deducted again on the § 13b accounts; no input VAT of a normal purchase.
  auto sb = w.chef.postForm(seite + "/save", testbasis::formular({{"main_db_expense_account_id",
                                                                   std::to_string(w.e.konto("4980"))},
                                                                  {"do_book", "1"}}));
  // The form held just the expense account and the wish to book. The recognised mode is not among
  // its fields and has to be taken from the stored invoice.
  ASSERT_EQ(sb.status, 303) << sb.body;
  EXPECT_EQ(w.e.status(id), "booked");
  // One single posting carries both sides: deductible tax in debit against tax owed in credit,
  // with the net amount noted as its base. The next check makes sure that the ordinary input tax
  // was not booked in addition.
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `bookings` WHERE `source_id` = ? AND `source_type` = "
                   "'incoming_invoice_reverse_charge' AND `amount` = 1596 AND `net_amount` = 8400 AND "
                   "`debit_account_id` = ? AND `credit_account_id` = ?",
                   {id, w.e.konto("1577"), w.e.konto("1787")}),
            1);
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `bookings` WHERE `source_id` = ? AND `source_type` = "
                   "'incoming_invoice_input_vat'",
                   {id}),
            0);
  EXPECT_EQ(betriebe::eingang::testbasis::cent(w.e.saldo(w.e.konto("4980"), id)), 840000);
}

// The reverse-charge mode chosen on its own form survives "Speichern &
// buchen", which does not carry it: the booking self-assesses the VAT.
TEST(EingangSeiten, UmkehrUeberstehtSpeichernUndBuchen) {
  testbasis::Umgebung um;
  EingangWeb w(um);
  auto in = w.e.eingabe("RC-2", 1000, 0);
  const int64_t id = w.repo.insertRaw(w.e.betrieb, in);
  const std::string seite = "/betriebe/incoming/" + std::to_string(id);
  ASSERT_EQ(w.chef.postForm(seite + "/reverse-charge", "reverse_charge_mode=reverse_charge_13b&reverse_charge_rate=19")
                .location(),
            seite);
  // The fields are those of the normal form, and the reverse-charge mode is not among them. An
  // absent field must mean "leave it as it is"; were it read as empty, the choice would be wiped
  // by the save.
  auto sb = w.chef.postForm(seite + "/save", testbasis::formular({{"invoice_number", "RC-2"},
                                                                  {"invoice_date", in.InvoiceDate},
                                                                  {"vendor_name", "Bau GmbH"},
                                                                  {"currency", "EUR"},
                                                                  {"total_net", "1000,00"},
                                                                  {"tax_19", "0,00"},
                                                                  {"tax_7", "0,00"},
                                                                  {"total_tax", "0,00"},
                                                                  {"total_gross", "1000,00"},
                                                                  {"main_db_expense_account_id",
                                                                   std::to_string(w.e.konto("4980"))},
                                                                  {"do_book", "1"}}));
  ASSERT_EQ(sb.status, 303) << sb.body;
  EXPECT_EQ(w.e.status(id), "booked");
  EXPECT_EQ(w.repo.Get(id).ReverseChargeMode, "reverse_charge_13b");
  // 19 % of 1.000,00 is 190,00. The rate was chosen on the other form and had to survive as well.
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `bookings` WHERE `source_id` = ? AND `source_type` = "
                   "'incoming_invoice_reverse_charge' AND `amount` = 190 AND `debit_account_id` = ? AND "
                   "`credit_account_id` = ?",
                   {id, w.e.konto("1577"), w.e.konto("1787")}),
            1);
  // A form that does send the mode still sets it.
  const int64_t id2 = w.repo.insertRaw(w.e.betrieb, w.e.eingabe("RC-3", 1000, 0));
  w.u.db.exec("UPDATE `incoming_invoices` SET `reverse_charge_mode` = 'rc13b_inland', `reverse_charge_rate` = 19 "
              "WHERE `id` = ?",
              {id2});
  // Here the field is present but empty, which does reset the mode. Together with the step above
  // this pins down the difference between an absent and an empty field.
  w.chef.postForm("/betriebe/incoming/" + std::to_string(id2) + "/save",
                  testbasis::formular({{"invoice_number", "RC-3"}, {"reverse_charge_mode", ""}, {"total_net", "1000,00"},
                                       {"total_gross", "1000,00"}}));
  EXPECT_EQ(w.repo.Get(id2).ReverseChargeMode, "");
}

// The e-invoice viewer: check report and document frame in a sandbox,
// the attachments of the e-invoice inline only as PDF or picture.
TEST(EingangSeiten, EAnsichtUndAnhaenge) {
  testbasis::Umgebung um;
  EingangWeb w(um);
  testutil::TempDir t;
  ASSERT_EQ(std::system(("qpdf --empty " + t.file("leer.pdf")).c_str()), 0);
  const std::string pdf = testutil::readFile(t.file("leer.pdf"));
  std::string xml = ubl("RE-A1");
  // One attachment that may be shown and one that may not. The second name is escaped for XML and
  // reads "../<b>seite.html" after parsing, so it tries both a folder change and markup.
  const std::string anhaenge =
      "<cac:AdditionalDocumentReference><cbc:ID>Stundenzettel</cbc:ID><cac:Attachment><cbc:EmbeddedDocumentBinaryObject "
      "mimeCode=\"application/pdf\" filename=\"stunden.pdf\">" + base64Encode(pdf) +
      "</cbc:EmbeddedDocumentBinaryObject></cac:Attachment></cac:AdditionalDocumentReference>"
      "<cac:AdditionalDocumentReference><cbc:ID>Seite</cbc:ID><cac:Attachment><cbc:EmbeddedDocumentBinaryObject "
      "mimeCode=\"text/html\" filename=\"../&lt;b&gt;seite.html\">" + base64Encode("<script>alert(1)</script>") +
      "</cbc:EmbeddedDocumentBinaryObject></cac:Attachment></cac:AdditionalDocumentReference>";
  // The references are put in front of the supplier, where this kind of element belongs in the
  // order of the UBL format.
  const size_t pos = xml.find("<cac:AccountingSupplierParty>");
  ASSERT_NE(pos, std::string::npos);
  xml.insert(pos, anhaenge);
  auto a = w.hochladen("Rechnung.xml", xml, false);
  ASSERT_EQ(a.status, 303) << a.body;
  const std::string basis = a.location();
  auto seite = w.chef.get(basis + "/ansicht");
  ASSERT_EQ(seite.status, 200) << seite.body;
  EXPECT_TRUE(enthaelt(seite.body, "id=\"eansicht-pruefung\""));
  EXPECT_TRUE(enthaelt(seite.body, "stunden.pdf"));
  // Of the hostile name the folder part is dropped and the angle brackets become underscores:
  // "../<b>seite.html" turns into "_b_seite.html".
  EXPECT_TRUE(enthaelt(seite.body, "_b_seite.html"));
  auto beleg = w.chef.get(basis + "/ansicht/beleg");
  ASSERT_EQ(beleg.status, 200) << beleg.body;
  // The rendered document runs in a sandbox: scripts may run in it, but it does not count as part
  // of the application's own origin.
  EXPECT_TRUE(enthaelt(beleg.header.get("Content-Security-Policy"), "sandbox allow-scripts"));
  EXPECT_TRUE(enthaelt(beleg.body, "RE-A1"));
  auto eins = w.chef.get(basis + "/anhaenge/1/anzeigen");
  ASSERT_EQ(eins.status, 200);
  EXPECT_EQ(eins.body, pdf);
  EXPECT_TRUE(eins.header.get("Content-Disposition").starts_with("inline"));
  auto zwei = w.chef.get(basis + "/anhaenge/2/anzeigen");
  ASSERT_EQ(zwei.status, 200);
  // The address asks for display, but for HTML the server decides on download, so the embedded
  // script is never run as a page of the application.
  EXPECT_TRUE(zwei.header.get("Content-Disposition").starts_with("attachment")) << zwei.header.get("Content-Disposition");
  EXPECT_EQ(w.chef.get(basis + "/anhaenge/9/anzeigen").status, 404);
  // The folder is a cache: a second call reads the index.
  EXPECT_EQ(w.chef.get(basis + "/anhaenge/1/download").status, 200);
  // Blanks and the Windows folders go, the question mark becomes an underscore, while umlauts,
  // inner blanks and the case of the ending stay.
  EXPECT_EQ(eAnhangName("  C:\\Temp\\Bericht März?.PDF ", "", 1), "Bericht März_.PDF");
  // A name made only of dots leaves nothing usable. It is replaced by one with the running number
  // 3 and an ending taken from the MIME type.
  EXPECT_EQ(eAnhangName("...", "image/png", 3), "Anhang-3.png");
  // The long identifier is cut down to what a user knows: the name and version at its end, or for
  // the other family the profile.
  EXPECT_EQ(eVersionKurz("urn:cen.eu:en16931:2017#compliant#urn:xeinkauf.de:kosit:xrechnung_3.0"), "XRechnung 3.0");
  EXPECT_EQ(eVersionKurz("urn:factur-x.eu:1p0:basicwl"), "Profil BASIC WL");
  // A clerk of the other business sees nothing of it.
  const int64_t fremd = w.repo.insertRaw(w.fremd, w.e.eingabe("F-1", 10, 1.9));
  Browser sach = w.sachbearbeiter();
  EXPECT_EQ(sach.get("/betriebe/incoming/" + std::to_string(fremd) + "/ansicht").status, 403);
  // A plain capture has no e-invoice: the page says so.
  const int64_t ohne = w.e.erfasst("P-1", 10, 1.9);
  EXPECT_TRUE(enthaelt(w.chef.get("/betriebe/incoming/" + std::to_string(ohne) + "/ansicht").body,
                       "zu dieser Eingangsrechnung gibt es keine E-Rechnungsdatei"));
}

// An UBL e-invoice with the given embedded attachments (id, MIME type,
// file name, content).
std::string ublMitAnhaengen(const std::string& nr, const std::vector<std::array<std::string, 4>>& anhaenge) {
  // Ids, types and file names are inserted as they are, so the caller has to escape them for XML
  // where needed. Only the content is encoded here.
  std::string xml = ubl(nr);
  std::string teile;
  for (const auto& [id, mime, name, inhalt] : anhaenge)
    teile += "<cac:AdditionalDocumentReference><cbc:ID>" + id +
             "</cbc:ID><cac:Attachment><cbc:EmbeddedDocumentBinaryObject mimeCode=\"" + mime + "\" filename=\"" + name +
             "\">" + base64Encode(inhalt) + "</cbc:EmbeddedDocumentBinaryObject></cac:Attachment></cac:AdditionalDocumentReference>";
  const size_t pos = xml.find("<cac:AccountingSupplierParty>");
  // Throws because the function returns a value and cannot use ASSERT. Going on without the check
  // would pass an invalid position to insert.
  if (pos == std::string::npos) throw std::runtime_error("UBL ohne Lieferant");
  xml.insert(pos, teile);
  return xml;
}

// A short name for running a command and getting its output; whoever passes a pointer also
// receives the exit status.
std::string befehl(const std::string& cmd, int* status = nullptr) { return mail::test::ausgabe(cmd, status); }

TEST(EingangHilfen, RueckwegUndPDFName) {
  // Only addresses at or below the invoice list are accepted, with their query; a fragment and
  // surrounding blanks are removed. Other hosts, paths with dots in plain or encoded form, names
  // that merely begin alike and line breaks all fall back to the page of the invoice, here number
  // 5.
  const std::pair<const char*, const char*> faelle[] = {
      {"/betriebe/incoming?tab=emails", "/betriebe/incoming?tab=emails"},
      {" /betriebe/incoming/7/ansicht#x ", "/betriebe/incoming/7/ansicht"},
      {"https://boese.example/betriebe/incoming", "/betriebe/incoming/5"},
      {"//boese.example/betriebe/incoming", "/betriebe/incoming/5"},
      {"/betriebe/incoming/../invoices", "/betriebe/incoming/5"},
      {"/betriebe/incoming/%2e%2e/invoices", "/betriebe/incoming/5"},
      {"/betriebe/invoices", "/betriebe/incoming/5"},
      {"/betriebe/incomingX", "/betriebe/incoming/5"},
      {"/betriebe/incoming\r\nSet-Cookie: x=1", "/betriebe/incoming/5"},
      {"", "/betriebe/incoming/5"},
  };
  for (const auto& [rein, raus] : faelle) EXPECT_EQ(eAnsichtZurueck(rein, 5), raus) << rein;
  betriebe::eingang::IncomingInvoice inv;
  inv.VendorName = "Müller & Söhne";
  inv.InvoiceNumber = "RE-17";
  // The umlaut is spelled out, and the run of blank, ampersand and blank becomes a single
  // underscore. Empty parts drop out together with their separator, as the blank name and number
  // below show.
  EXPECT_EQ(eAnsichtPDFName(inv), "Eingangsrechnung_Mueller_Soehne_RE-17.pdf");
  inv.VendorName = " ";
  inv.InvoiceNumber = "";
  EXPECT_EQ(eAnsichtPDFName(inv), "Eingangsrechnung.pdf");
}

// The e-invoice as PDF: the rendered document, a page per picture and the
// pages of a readable PDF attachment, the received file and every other
// attachment embedded (names kept apart without case); the modal fragment.
TEST(EingangSeiten, EAnsichtPDFUndModal) {
  testbasis::Umgebung um;
  EingangWeb w(um);
  testutil::TempDir t;
  // The simple invoice comes first because its PDF is used twice: its page count is the measure
  // for the second document, and the file itself serves there as a readable attachment.
  auto a0 = w.hochladen("Einfach.xml", ubl("RE-W0"), false);
  ASSERT_EQ(a0.status, 303) << a0.body;
  auto p0 = w.chef.get(a0.location() + "/ansicht/pdf");
  ASSERT_EQ(p0.status, 200) << p0.body;
  EXPECT_EQ(p0.header.get("Content-Type"), "application/pdf");
  {
    std::ofstream(t.file("p0.pdf"), std::ios::binary) << p0.body;
  }
  // Starts at a value that means failure, so a status that was never written could not pass as 0.
  int rc = -1;
  befehl("qpdf --check " + t.file("p0.pdf") + " >/dev/null", &rc);
  EXPECT_EQ(rc, 0);
  const int seiten0 = std::stoi(befehl("qpdf --show-npages " + t.file("p0.pdf")));
  EXPECT_TRUE(enthaelt(befehl("pdftotext " + t.file("p0.pdf") + " -"), "RE-W0"));

  const std::string png = qrbild::qrPNG("Lieferschein", 'M', 200);
  // Five attachments for the different paths: a picture and a readable PDF that become pages, a
  // table that can only be embedded, and two files that call themselves PDF but are not. Their
  // names differ only in case, so one of them has to be renamed.
  const std::string xml = ublMitAnhaengen("RE-W1", {{"Bild", "image/png", "bild.png", png},
                                                    {"Stunden", "application/pdf", "stunden.pdf", p0.body},
                                                    {"Liste", "text/csv", "liste.csv", "a;b\n1;2\n"},
                                                    {"Kaputt1", "application/pdf", "Anlage.pdf", "kein pdf"},
                                                    {"Kaputt2", "application/pdf", "anlage.pdf", "auch keins"}});
  auto a1 = w.hochladen("Rechnung.xml", xml, false);
  ASSERT_EQ(a1.status, 303) << a1.body;
  const std::string basis = a1.location();
  const int64_t id = std::stoll(basis.substr(basis.rfind('/') + 1));
  auto p1 = w.chef.get(basis + "/ansicht/pdf");
  ASSERT_EQ(p1.status, 200) << p1.body;
  EXPECT_TRUE(enthaelt(p1.header.get("Content-Disposition"), "attachment"));
  EXPECT_TRUE(enthaelt(p1.header.get("Content-Disposition"), "_RE-W1.pdf")) << p1.header.get("Content-Disposition");
  {
    std::ofstream(t.file("p1.pdf"), std::ios::binary) << p1.body;
  }
  befehl("qpdf --check " + t.file("p1.pdf") + " >/dev/null", &rc);
  EXPECT_EQ(rc, 0);
  const int seiten = std::stoi(befehl("qpdf --show-npages " + t.file("p1.pdf")));
  // At least one page for the document, one for the picture, and those of the attached PDF.
  ASSERT_GE(seiten, seiten0 + 2);
  const std::string s = std::to_string(seiten);
  // Counts from the end, because the length of the document itself is not fixed. With 5 pages in
  // all and 2 in the attachment, the picture is on page 3 and the attachment on pages 4 and 5.
  const std::string bildSeite = std::to_string(seiten - seiten0);
  const std::string erste = std::to_string(seiten - seiten0 + 1);
  EXPECT_TRUE(enthaelt(befehl("pdftotext -l 1 " + t.file("p1.pdf") + " -"), "RE-W1"));
  EXPECT_TRUE(enthaelt(befehl("pdftotext -f " + bildSeite + " -l " + bildSeite + " " + t.file("p1.pdf") + " -"),
                       "bild.png"));
  EXPECT_TRUE(enthaelt(befehl("pdftotext -f " + erste + " -l " + s + " " + t.file("p1.pdf") + " -"), "RE-W0"));
  const std::string quelle = fs::path(w.repo.Get(id).XMLPath).filename().string();
  const std::string liste = befehl("qpdf --list-attachments " + t.file("p1.pdf"));
  // What could not be turned into pages is embedded, along with the received file. The second of
  // the two like names gets "(2)", which keeps them apart on systems that ignore case.
  for (const std::string& n : {quelle, std::string("liste.csv"), std::string("Anlage.pdf"), std::string("anlage (2).pdf")})
    EXPECT_TRUE(enthaelt(liste, n + " ->")) << n << "\n" << liste;
  // Picture and readable PDF already appear as pages and must not be embedded a second time.
  EXPECT_FALSE(enthaelt(liste, "stunden.pdf")) << liste;
  EXPECT_FALSE(enthaelt(liste, "bild.png")) << liste;
  // The embedded invoice is the file as it was received, byte for byte, not one written anew.
  EXPECT_EQ(befehl("qpdf --show-attachment='" + quelle + "' " + t.file("p1.pdf")), xml);
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM audit_log WHERE action = 'einvoice_pdf' AND entity_id = ?",
                   {std::to_string(id)}),
            1);

  // The modal: the viewer's block alone, never stored by the browser.
  auto kopf = w.chef.get(basis + "/ansicht/kopf");
  ASSERT_EQ(kopf.status, 200) << kopf.body;
  EXPECT_EQ(kopf.header.get("Cache-Control"), "no-store");
  // The fragment is placed into a page that is already open, so it has to begin with its own block
  // and must not bring a whole document along.
  EXPECT_TRUE(kopf.body.starts_with("\n<div class=\"eansicht\"") || kopf.body.starts_with("<div class=\"eansicht\""))
      << kopf.body.substr(0, 200);
  EXPECT_FALSE(enthaelt(kopf.body, "<html"));
  EXPECT_TRUE(enthaelt(kopf.body, "id=\"eansicht-schliessen\""));
  EXPECT_TRUE(enthaelt(kopf.body, "/ansicht/beleg"));
  EXPECT_TRUE(enthaelt(kopf.body, "/senden?zurueck="));
  // The page has the same block, without the close button.
  auto seite = w.chef.get(basis + "/ansicht");
  EXPECT_TRUE(enthaelt(seite.body, "id=\"eansicht-pdf\""));
  EXPECT_FALSE(enthaelt(seite.body, "id=\"eansicht-schliessen\""));

  // Another business's clerk gets nothing; a lost file is 404 everywhere.
  const int64_t fremd = w.repo.insertRaw(w.fremd, w.e.eingabe("F-2", 10, 1.9));
  Browser sach = w.sachbearbeiter();
  for (const char* pfad : {"/ansicht/kopf", "/ansicht/pdf", "/senden"})
    EXPECT_EQ(sach.get("/betriebe/incoming/" + std::to_string(fremd) + pfad).status, 403) << pfad;
  // Takes away the file while the record stays. The PDF of this invoice was delivered before, so
  // the 404 also shows that no earlier result is handed out in its place.
  fs::remove(uploadpath::Resolve(um.srv->UploadsDir, w.repo.Get(id).XMLPath));
  for (const char* pfad : {"/ansicht/pdf", "/senden", "/ansicht/beleg"}) {
    auto weg = w.chef.get(basis + pfad);
    EXPECT_EQ(weg.status, 404) << pfad;
    EXPECT_TRUE(enthaelt(weg.body, "die E-Rechnungsdatei ist nicht mehr vorhanden")) << pfad;
  }
}

// Forwarding by mail: the form's defaults, the content choice, extra files,
// the size limit, the single recipient and the remembered default.
TEST(EingangSeiten, EAnsichtWeiterleiten) {
  testbasis::Umgebung um;
  EingangWeb w(um);
  // The directory, the certificate and the server depend on each other in this order. As locals
  // they are destroyed in reverse, so the server ends before its files are removed.
  testutil::TempDir zdir;
  mail::test::ServerZertifikat zert{zdir.path()};
  mail::test::SmtpServer smtp{"plain", zert};
  mail::Config c;
  c.Enabled = true;
  c.Host = "127.0.0.1";
  c.Port = smtp.portText();
  c.Encryption = "none";
  c.FromEmail = "buero@holzwurm.example";
  c.FromName = "Tischlerei Holzwurm";
  settings::Set(um.db, "outbound_internal_hosts", "1");  // the test relay listens on loopback
  mail::Speichern(um.db, std::nullopt, false, c);

  auto a = w.hochladen("Rechnung.xml", ublMitAnhaengen("RE-M1", {{"Liste", "text/csv", "liste.csv", "a;b\n"}}), false);
  ASSERT_EQ(a.status, 303) << a.body;
  const std::string basis = a.location();
  const int64_t id = std::stoll(basis.substr(basis.rfind('/') + 1));
  const auto inv = w.repo.Get(id);
  const std::string quelle = fs::path(inv.XMLPath).filename().string();
  const std::string pdfName = eAnsichtPDFName(inv);

  auto form = w.chef.get(basis + "/senden?zurueck=%2Fbetriebe%2Fincoming%3Ftab%3Demails");
  ASSERT_EQ(form.status, 200) << form.body;
  EXPECT_TRUE(enthaelt(form.body, "value=\"Eingangsrechnung RE-M1 von " + inv.VendorName + "\"")) << inv.VendorName;
  // No default address is stored yet, so the box for remembering is ticked in advance. Further
  // down, with an address stored, it no longer is.
  EXPECT_TRUE(enthaelt(form.body, "name=\"merken\" value=\"1\" checked"));
  EXPECT_TRUE(enthaelt(form.body, "value=\"/betriebe/incoming?tab=emails\""));
  EXPECT_TRUE(enthaelt(form.body, "Höchstens 15 MB für alle Anhänge zusammen."));

  // Adds the token and uses the field name for extra files, so the cases below state only what
  // sets them apart.
  auto senden = [&](std::vector<std::pair<std::string, std::string>> felder,
                    std::vector<std::pair<std::string, std::string>> dateien = {}) {
    felder.emplace_back("csrf_token", w.csrf(w.chef));
    return w.chef.anfrage("POST", basis + "/senden", multipart(felder, "extra_attachments[]", dateien),
                          {{"Content-Type", "multipart/form-data; boundary=" + kGrenze}});
  };
  // Lists the attachment names of the mail with the given number. It takes the text after "
  // name=", six characters long, up to the next blank or the end of the line, so names with blanks
  // would be cut.
  auto namen = [&](int n) {
    std::vector<std::string> v;
    std::istringstream in(mail::test::struktur(smtp.mail(n)));
    for (std::string z; std::getline(in, z);)
      if (size_t p = z.find(" name="); p != std::string::npos) v.push_back(z.substr(p + 6, z.find(' ', p + 6) - p - 6));
    return v;
  };
  // The choice sent in the form, whether a further file goes with it, and the names the mail must
  // then have, in this order. An unknown choice is treated like "beides".
  struct Fall {
    const char* inhalt;
    bool extra;
    std::vector<std::string> erwartet;
  };
  const std::vector<Fall> faelle = {
      {"pdf", false, {pdfName}},
      {"original", false, {quelle}},
      {"beides", true, {pdfName, quelle, "notiz.txt"}},
      {"irgendwas", false, {pdfName, quelle}},
  };
  int n = 0;
  for (const auto& f : faelle) {
    std::vector<std::pair<std::string, std::string>> extra;
    // The second, nameless entry is what a browser sends for a file field left empty. It must not
    // become an empty attachment.
    if (f.extra) extra = {{"notiz.txt", "Bitte buchen."}, {"", ""}};
    auto r = senden({{"to_email", "kanzlei@stb.example"}, {"inhalt", f.inhalt}, {"subject", ""},
                     {"body", "Hallo <Team>"}, {"zurueck", "/betriebe/incoming?tab=emails"}},
                    extra);
    ASSERT_EQ(r.status, 303) << f.inhalt << r.body;
    EXPECT_EQ(r.location(), "/betriebe/incoming?tab=emails") << f.inhalt;
    // Exactly one more mail per request; the counter is raised in the comparison and then used as
    // the number of the mail.
    ASSERT_EQ(smtp.anzahl(), ++n) << f.inhalt;
    EXPECT_EQ(namen(n), f.erwartet) << f.inhalt;
  }
  const std::string kopf = mail::test::lesen(smtp.mail(1));
  // The subject was sent empty and the mail still has one. It is shorter than the suggestion in
  // the form, which also names the supplier.
  EXPECT_TRUE(enthaelt(kopf, "Subject: Eingangsrechnung RE-M1\n")) << kopf;
  EXPECT_TRUE(enthaelt(kopf, "To: kanzlei@stb.example")) << kopf;
  // The third mail is the one with both files and the extra one. Its text is escaped, so "<Team>"
  // stays readable, and the list of attachments follows in the order in which they are attached.
  const std::string html = mail::test::teilText(smtp.mail(3), "text/html");
  EXPECT_TRUE(enthaelt(html, "Hallo &lt;Team&gt;<br><br>Anlagen:<br>- " + pdfName + "<br>- " + quelle +
                                 "<br>- notiz.txt")) << html;
  // One note per mail, collected since no page was shown in between.
  std::string gesendet = "success: E-Rechnung RE-M1 gesendet an kanzlei@stb.example.";
  EXPECT_EQ(testbasis::flashText(w.chef), gesendet + " | " + gesendet + " | " + gesendet + " | " + gesendet);
  EXPECT_EQ(settings::Get(um.db, "einvoice_forward_email", ""), "");
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM audit_log WHERE action = 'einvoice_email' AND entity_id = ?",
                   {std::to_string(id)}),
            4);

  // Remembered only when asked; then the box is no longer ticked.
  ASSERT_EQ(senden({{"to_email", "Kanzlei <stb@stb.example>"}, {"merken", "1"}, {"inhalt", "original"},
                    {"zurueck", "https://boese.example/"}})
                .location(),
            "/betriebe/incoming/" + std::to_string(id));
  // The full address with its name is kept. The foreign return address was replaced by the page of
  // the invoice, as the comparison before shows.
  EXPECT_EQ(settings::Get(um.db, "einvoice_forward_email", ""), "Kanzlei <stb@stb.example>");
  form = w.chef.get(basis + "/senden");
  EXPECT_FALSE(enthaelt(form.body, "name=\"merken\" value=\"1\" checked"));
  EXPECT_TRUE(enthaelt(form.body, "value=\"Kanzlei &lt;stb@stb.example&gt;\""));
  n = smtp.anzahl();

  // Refusals come back to the form and send nothing.
  const std::string sechs(6 * 1024 * 1024, 'x');
  struct Abweisung {
    std::string an;
    std::vector<std::pair<std::string, std::string>> dateien;
    std::string meldung;
  };
  // Two recipients, a line break that would smuggle in a further mail header, and no address at
  // all give the same refusal.
  const std::vector<Abweisung> abweisungen = {
      {"a@stb.example, b@stb.example", {}, "Ungültige Empfänger-Adresse."},
      {"a@stb.example\r\nBcc: boese@stb.example", {}, "Ungültige Empfänger-Adresse."},
      {"", {}, "Ungültige Empfänger-Adresse."},
      {"a@stb.example", {{"1.bin", sechs}, {"2.bin", sechs}, {"3.bin", sechs}}, "Die Anhänge sind zusammen größer als 15 MB."},
  };
  for (const auto& f : abweisungen) {
    auto r = senden({{"to_email", f.an}, {"inhalt", "beides"}}, f.dateien);
    ASSERT_EQ(r.status, 303) << f.an;
    const std::string ort = r.ziel();
    // Even without a return address in the request the redirect carries one, the page of the
    // invoice, and adds the reason as a parameter for the form to show.
    EXPECT_TRUE(ort.starts_with(basis + "/senden?zurueck=%2Fbetriebe%2Fincoming%2F" + std::to_string(id) + "&mail_error="))
        << ort;
    auto wieder = w.chef.get(r.location());
    EXPECT_TRUE(enthaelt(wieder.body, f.meldung)) << f.an << wieder.body.substr(0, 300);
  }
  // The counter is the one from before the refusals, so none of them may have reached the mail
  // server.
  EXPECT_EQ(smtp.anzahl(), n);
  // Without a token nothing happens.
  auto ohne = w.chef.anfrage("POST", basis + "/senden",
                             multipart({{"to_email", "a@stb.example"}}, "extra_attachments[]", {}),
                             {{"Content-Type", "multipart/form-data; boundary=" + kGrenze}});
  EXPECT_EQ(ohne.status, 403);
  // Mail switched off or without a host: the form says where to set it up.
  for (bool an : {false, true}) {
    // The first round is switched off with a valid host, the second switched on without a host.
    // Each condition alone must lead to the same message.
    c.Enabled = an;
    c.Host = an ? "" : "127.0.0.1";
    settings::Set(um.db, "outbound_internal_hosts", "1");  // the test relay listens on loopback
    mail::Speichern(um.db, std::nullopt, false, c);
    auto aus = senden({{"to_email", "a@stb.example"}, {"inhalt", "pdf"}});
    // The message is part of the address and has to be decoded before it can be compared.
    EXPECT_TRUE(enthaelt(httpd::unescape(aus.ziel(), true).value_or(""), "E-Mail-Versand ist nicht eingerichtet"))
        << aus.ziel();
  }
  EXPECT_EQ(smtp.anzahl(), n);
}

// The receipt page: shown beside its file, saved (amounts at other rates
// and the project, which the form does not show, stay), refused without an
// amount, deleted with its file unless another record names it.
TEST(EingangSeiten, QuittungSeite) {
  testbasis::Umgebung um;
  EingangWeb w(um);
  auto a = quittungenHochladen(w, {{"IMG_0002.png", kPNG}});
  ASSERT_EQ(a.status, 303) << a.body;
  const std::string seite = a.location();
  const int64_t id = std::stoll(seite.substr(std::string("/betriebe/quittungen/").size()));
  auto g = w.chef.get(seite);
  ASSERT_EQ(g.status, 200) << g.body;
  EXPECT_TRUE(enthaelt(g.body, "id=\"quittung-formular\""));
  EXPECT_TRUE(enthaelt(g.body, "PNG · "));
  // A 16 % row and a project set elsewhere.
  w.u.db.exec("INSERT INTO `incoming_invoice_taxes` (`incoming_invoice_id`, `tax_rate`, `net_amount`, `tax_amount`, "
              "`tax_category`) VALUES (?, 16, 10, 1.6, 'S')",
              {id});
  // The number is only a mark to see whether the save leaves the column alone; no such project is
  // created here.
  w.u.db.exec("UPDATE `incoming_invoices` SET `project_id` = 77 WHERE `id` = ?", {id});
  EXPECT_TRUE(enthaelt(w.chef.get(seite).body, "16 %: 11,60 €"));  // German figures
  // The 16 % amount is kept: with the form's fields empty the receipt still has an amount.
  auto leer = w.chef.postForm(seite, "datum=2026-03-10&haendler=Caf%C3%A9&brutto_19=&trinkgeld=0&aktion=speichern");
  EXPECT_EQ(leer.status, 303);
  EXPECT_EQ(testbasis::flashText(w.chef), "success: Quittung gespeichert.");
  // The form brought no amount, yet the 10,00 plus 1,60 at 16 % remain. The total must be worked
  // out from all tax rows and not just from the fields of the form.
  EXPECT_NEAR(w.repo.Get(id).TotalGross, 11.60, 0.001);
  // Without this row the same form really has no amount and is refused. The row is put back
  // afterwards for the next step.
  w.u.db.exec("DELETE FROM `incoming_invoice_taxes` WHERE `incoming_invoice_id` = ?", {id});
  leer = w.chef.postForm(seite, "datum=2026-03-10&haendler=Caf%C3%A9&brutto_19=&trinkgeld=0&aktion=speichern");
  EXPECT_EQ(leer.status, 200);
  EXPECT_TRUE(enthaelt(leer.body, "Bitte den Betrag der Quittung angeben."));
  w.u.db.exec("INSERT INTO `incoming_invoice_taxes` (`incoming_invoice_id`, `tax_rate`, `net_amount`, `tax_amount`, "
              "`tax_category`) VALUES (?, 16, 10, 1.6, 'S')",
              {id});
  a = w.chef.postForm(seite, "datum=2026-03-10&haendler=Caf%C3%A9&brutto_19=11%2C90&aktion=speichern");
  EXPECT_EQ(a.location(), seite);
  EXPECT_EQ(testbasis::flashText(w.chef), "success: Quittung gespeichert.");
  auto inv = w.repo.Get(id);
  // 11,90 from the form and 11,60 from the kept row make 23,50.
  EXPECT_NEAR(inv.TotalGross, 23.50, 0.001);
  EXPECT_EQ(inv.VendorName, "Café");
  EXPECT_EQ(w.zahl("SELECT COALESCE(`project_id`, 0) FROM `incoming_invoices` WHERE `id` = ?", {id}), 77);
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `incoming_invoice_taxes` WHERE `incoming_invoice_id` = ? AND `tax_rate` = 16",
                   {id}),
            1);
  // Not a receipt: the page leads to the invoice, the save answers 404.
  const int64_t rechnung = w.e.erfasst("R-Q", 10, 1.9);
  EXPECT_EQ(w.chef.get("/betriebe/quittungen/" + std::to_string(rechnung)).location(),
            "/betriebe/incoming/" + std::to_string(rechnung));
  // Opening an ordinary invoice by the receipt address is helped along with a redirect, but saving
  // it there is refused, so the receipt form cannot change an invoice.
  EXPECT_EQ(w.chef.postForm("/betriebe/quittungen/" + std::to_string(rechnung), "aktion=speichern").status, 404);
  // Deleting: the file goes with it.
  const fs::path datei = uploadpath::Resolve(w.u.srv->UploadsDir, *inv.PdfPath);
  // The file has to exist before the deletion, otherwise its absence afterwards would say nothing.
  ASSERT_TRUE(fs::exists(datei));
  a = w.chef.postForm(seite + "/delete", "");
  EXPECT_EQ(a.location(), "/betriebe/quittungen");
  EXPECT_EQ(testbasis::flashText(w.chef), "success: Quittung gelöscht.");
  EXPECT_FALSE(fs::exists(datei));
  // A second receipt whose file a booking's receipt row names keeps it.
  a = quittungenHochladen(w, {{"IMG_0003.png", kPNG}});
  // The same picture can be uploaded again because the first receipt with it has been deleted;
  // otherwise it would be reported as already recorded.
  const int64_t zwei = std::stoll(a.location().substr(std::string("/betriebe/quittungen/").size()));
  // Copied now, since the record that holds the path is about to be deleted.
  const std::string pfad = *w.repo.Get(zwei).PdfPath;
  w.u.db.exec("INSERT INTO `receipts` (`file_name`, `file_path`, `file_type`, `file_size`) VALUES ('q.png', ?, "
              "'image/png', 10)",
              {pfad});
  w.chef.postForm(a.location() + "/delete", "");
  // The receipt is gone, but the file stays, because the other row still points to it and would
  // lead nowhere.
  EXPECT_TRUE(fs::exists(uploadpath::Resolve(w.u.srv->UploadsDir, pfad)));
}

// Booking a split invoice with a position on a machine account drafts the
// asset and says so.
TEST(EingangSeiten, BuchenLegtAnlagenentwurfAn) {
  testbasis::Umgebung um;
  EingangWeb w(um);
  auto in = w.e.eingabe("AN-1", 2500, 475);
  // The tax row and the two positions below must agree: 2.000,00 and 500,00 make 2.500,00, with
  // 380,00 and 95,00 making 475,00.
  in.Taxes = {{19, 2500, 475, "S"}};
  const int64_t id = w.repo.insertRaw(w.e.betrieb, in);
  w.u.db.exec("INSERT INTO `incoming_invoice_items` (`incoming_invoice_id`, `position`, `description`, `quantity`, "
              "`unit_price_net`, `tax_rate`, `line_net`, `line_tax`) VALUES (?, 1, 'Drehbank', 1, 2000, 19, 2000, 380), "
              "(?, 2, 'Papier', 1, 500, 19, 500, 95)",
              {id, id});
  const auto pos = w.repo.Items(id);
  const std::string seite = "/betriebe/incoming/" + std::to_string(id);
  // Only the first position carries an asset group and an account for machines; the paper goes to
  // an ordinary expense account. This mixture shows that one asset is drafted and not one for each
  // position.
  w.chef.postForm(seite + "/split", "split_booking=1&expense_account%5B" + std::to_string(pos[0].ID) + "%5D=" +
                                        std::to_string(w.e.konto("0210")) + "&asset_group_item%5B" +
                                        std::to_string(pos[0].ID) + "%5D=1&expense_account%5B" +
                                        std::to_string(pos[1].ID) + "%5D=" + std::to_string(w.e.konto("4930")));
  EXPECT_EQ(testbasis::flashText(w.chef), "success: Split-Zuordnung gespeichert.");
  auto a = w.chef.postForm(seite + "/book", "");
  EXPECT_EQ(a.location(), seite);
  const std::string m = testbasis::flashText(w.chef);
  // Only the beginning is compared, so what the notice says after the number may change.
  EXPECT_TRUE(m.starts_with("info: Rechnung gebucht. 1 Anlage")) << m;
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `assets` WHERE `acquisition_booking_id` IS NOT NULL"), 1);
  EXPECT_EQ(w.repo.Get(id).Status, "booked");
}

// A booked invoice that names a project becomes one cost entry of that
// project; a project of another business gets nothing and the user is told.
TEST(EingangSeiten, BuchenUebernimmtKostenInsProjekt) {
  testbasis::Umgebung um;
  EingangWeb w(um);
  // One project and one invoice. The rate is not stored with them but expected in the entry: 190
  // of 1.000 is 19 %, 14 of 200 is 7 %. PR-3 is in dollars, and 1.100 at 1.1 dollars per euro give
  // 1.000,00 euro. Exchange rate and euro amount stay 0 for invoices in euro.
  struct Fall {
    const char* nr;
    const char* projektBetrieb;  // "eigen", "keiner", "fremd"
    double net, tax, satz;
    bool eintrag;
    // USD per euro for an invoice in dollars (0: euro); the entry in euro.
    double kurs = 0, euro = 0;
  } faelle[] = {
      {"PR-1", "eigen", 1000, 190, 19, true},
      {"PR-2", "keiner", 200, 14, 7, true},
      {"PR-3", "eigen", 1100, 209, 19, true, 1.1, 1000},
      {"PR-4", "fremd", 100, 19, 19, false},
  };
  int n = 0;
  for (const auto& f : faelle) {
    const std::string art = f.projektBetrieb;
    // The empty value becomes NULL, a project that belongs to no business. It still receives the
    // costs, unlike the one that belongs to another business.
    const db::Value betrieb = art == "eigen" ? db::Value(w.e.betrieb) : art == "fremd" ? db::Value(w.fremd) : db::Value();
    const int64_t projekt = w.u.db
                                .exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`) VALUES (?, ?, ?)",
                                      {"P-" + std::to_string(++n), "Umbau", betrieb})
                                .lastInsertId;
    const int64_t id = w.repo.insertRaw(w.e.betrieb, w.e.eingabe(f.nr, f.net, f.tax));
    w.u.db.exec("UPDATE `incoming_invoices` SET `project_id` = ? WHERE `id` = ?", {projekt, id});
    if (f.kurs > 0)
      w.u.db.exec("UPDATE `incoming_invoices` SET `currency` = 'USD', `exchange_rate` = ?, `exchange_rate_date` = "
                  "'2026-03-10' WHERE `id` = ?",
                  {f.kurs, id});
    const std::string seite = "/betriebe/incoming/" + std::to_string(id);
    EXPECT_EQ(w.chef.postForm(seite + "/book", "").location(), seite) << f.nr;
    const std::string meldung = testbasis::flashText(w.chef);
    // The booking counts in any case. A cost entry that cannot be made leads to a warning and must
    // not undo the booking or hold it up.
    EXPECT_EQ(w.repo.Get(id).Status, "booked") << f.nr;
    auto e = w.u.db.query("SELECT `entry_type`, `title`, `description`, `unit_code`, `amount`, `cost_amount`, `tax_rate`, "
                          "`billable`, `entry_date`, `id` FROM `erp_project_entries` WHERE `project_id` = ?",
                          {projekt});
    const auto gemerkt = w.repo.Get(id).ProjectEntryID;
    if (!f.eintrag) {
      EXPECT_TRUE(e.empty()) << f.nr;
      EXPECT_FALSE(gemerkt.has_value()) << f.nr;
      EXPECT_EQ(meldung, "warning: Rechnung gebucht. Nicht erledigt: Kosten ins Projekt übernehmen – bitte von Hand "
                         "nachholen.");
      continue;
    }
    ASSERT_EQ(e.size(), 1u) << f.nr;
    // The message may say more than this test wants to fix, so only its kind is checked by
    // comparing the beginning.
    EXPECT_EQ(meldung.rfind("warning", 0), std::string::npos) << meldung;
    EXPECT_EQ(e[0].get<std::string>(0), "expense");
    EXPECT_EQ(e[0].get<std::string>(1), std::string("Eingangsrechnung ") + f.nr + " – Lieferant KG");
    EXPECT_EQ(e[0].get<std::string>(2), "Automatisch aus Eingangsrechnung übernommen.");
    EXPECT_EQ(e[0].get<std::string>(3), "C62");
    // The costs are the net amount, in euro for the invoice in dollars; the tax does not go into
    // the project as a cost.
    EXPECT_DOUBLE_EQ(e[0].get<double>(4), f.kurs > 0 ? f.euro : f.net) << f.nr;
    EXPECT_DOUBLE_EQ(e[0].get<double>(5), f.kurs > 0 ? f.euro : f.net) << f.nr;
    EXPECT_DOUBLE_EQ(e[0].get<double>(6), f.satz) << f.nr;
    EXPECT_EQ(e[0].get<int64_t>(7), 0);
    EXPECT_EQ(e[0].get<std::string>(8).substr(0, 10), "2026-03-10");
    ASSERT_TRUE(gemerkt.has_value());
    // The invoice remembers the id of its entry. That is how the cancellation that follows can
    // remove exactly this one.
    EXPECT_EQ(*gemerkt, e[0].get<int64_t>(9));
    // Cancelled on its page, the invoice takes its cost entry with it.
    EXPECT_EQ(w.chef.postForm(seite + "/cancel", "cancel_reason=doppelt").location(), seite) << f.nr;
    EXPECT_EQ(w.repo.Get(id).Status, "cancelled") << f.nr;
    EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `project_id` = ?", {projekt}), 0)
        << f.nr;
  }
  // The project as others read it: its business's name, and an unknown id
  // as the database layer's "no row".
  const auto p = projects::Repository(w.u.db).Get(
      w.u.db.queryRow("SELECT `id` FROM `erp_projects` WHERE `project_number` = 'P-1'").get<int64_t>(0));
  EXPECT_EQ(p.Name, "Umbau");
  EXPECT_EQ(p.BetriebID, w.e.betrieb);
  EXPECT_TRUE(p.BetriebName.has_value());
  EXPECT_EQ(p.Status, "active");
  EXPECT_FALSE(p.CustomerDisplay.has_value());
  EXPECT_THROW(projects::Repository(w.u.db).Get(999999), db::NoRows);
}

// The bank card of a booked invoice: a matching statement line is offered
// and assigned, which pays the invoice; a clerk without "finance" may not.
TEST(EingangSeiten, BankabgleichAusDerAnsicht) {
  testbasis::Umgebung um;
  EingangWeb w(um);
  const int64_t id = w.e.erfasst("BK-7", 100, 19);
  w.repo.Book(id, 1);
  // The bank account points to the ledger account used for payments, so assigning a statement line
  // can book against it.
  const int64_t konto = w.u.db
                            .exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) "
                                  "VALUES ('Hausbank', 'DE89370400440532013000', 'Werkstatt', ?)",
                                  {w.e.bank})
                            .lastInsertId;
  const int64_t lauf = w.u.db
                           .exec("INSERT INTO `bank_imports` (`bank_account_id`, `import_type`, `file_name`) VALUES "
                                 "(?, 'camt053', 'maerz.xml')",
                                 {konto})
                           .lastInsertId;
  // Supplier and reference are the same for each line and match the invoice. Only the amount
  // differs, so the refusal of one of them can only be due to its sign.
  auto zeile = [&](double betrag) {
    return w.u.db
        .exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `amount`, `creditor_name`, "
              "`reference`, `status`) VALUES (?, '2026-03-12', ?, 'Lieferant KG', 'BK-7', 'new')",
              {lauf, betrag})
        .lastInsertId;
  };
  // Plus 119,00 is money received and cannot pay a supplier's invoice; minus 119,00 is the payment
  // that fits.
  const int64_t falsch = zeile(119), richtig = zeile(-119);
  const std::string seite = "/betriebe/incoming/" + std::to_string(id);
  auto v = w.chef.get(seite);
  EXPECT_TRUE(enthaelt(v.body, "id=\"eingang-bank\"")) << v.body.substr(0, 200);
  EXPECT_TRUE(enthaelt(v.body, "value=\"" + std::to_string(richtig) + "\""));
  Browser sach = w.sachbearbeiter();
  // The clerk may open the invoice, but the assignment books a payment and needs a further right.
  // This is tried before the invoice is paid, so that the 403 is not mixed up with the refusal for
  // a settled one.
  EXPECT_EQ(sach.postForm(seite + "/bankabgleich", "tx_id=" + std::to_string(richtig)).status, 403);
  w.chef.postForm(seite + "/bankabgleich", "tx_id=" + std::to_string(falsch));
  EXPECT_EQ(testbasis::flashText(w.chef),
            "error: Die Richtung der Kontobewegung passt nicht zum Beleg (Zahlung bzw. Erstattung).");
  auto a = w.chef.postForm(seite + "/bankabgleich", "tx_id=" + std::to_string(richtig));
  EXPECT_EQ(a.location(), seite);
  const std::string m = testbasis::flashText(w.chef);
  EXPECT_TRUE(m.starts_with("success: Kontobewegung vom 2026-03-12 zugeordnet und gebucht.")) << m;
  EXPECT_EQ(w.repo.Get(id).Status, "paid");
  // The payable is even after the assignment, so the payment was really booked and not just the
  // status changed.
  EXPECT_EQ(betriebe::eingang::testbasis::cent(w.e.saldo(w.e.payable, id)), 0);
  w.chef.postForm(seite + "/bankabgleich", "tx_id=" + std::to_string(richtig));
  // A second click on the same line must not pay the invoice twice.
  EXPECT_EQ(testbasis::flashText(w.chef), "error: Für diesen Beleg ist kein Zahlungsabgleich mehr offen.");
}

// A credit note proposes the invoice it names and links it by the proposal's
// form; the invoice then lists it. The supplier's suggestion preselects the
// cost centre, which the save stores.
TEST(EingangSeiten, GutschriftVorschlaegeUndKostenstelle) {
  testbasis::Umgebung um;
  EingangWeb w(um);
  const int64_t ziel = w.e.erfasst("RE-2026-0042", 100, 19);
  auto gs = w.e.eingabe("GS-7", -100, -19);
  // Another supplier name on purpose: the proposal cannot rest on the name and has to come from
  // the number in the notes.
  gs.VendorName = "Anderer Name";
  gs.Notes = "Gutschrift zu RE-2026-0042";
  const int64_t gutschrift = w.repo.insertRaw(w.e.betrieb, gs);
  const std::string gsSeite = "/betriebe/incoming/" + std::to_string(gutschrift);
  auto v = w.chef.get(gsSeite);
  ASSERT_EQ(v.status, 200) << v.body;
  EXPECT_TRUE(enthaelt(v.body, "Diese Gutschrift ist noch keiner Rechnung zugeordnet."));
  // The proposal is already selected, so the user only needs to confirm it. Below it stands the
  // reason, with the number that was found.
  EXPECT_TRUE(enthaelt(v.body, "id=\"cn-" + std::to_string(ziel) + "\" value=\"" + std::to_string(ziel) + "\" checked"))
      << v.body;
  EXPECT_TRUE(enthaelt(v.body, "Rechnungsnummer „RE-2026-0042“ im Beleg genannt"));
  auto link = w.chef.postForm(gsSeite + "/cancel-target", "cancels_invoice_id=" + std::to_string(ziel));
  ASSERT_EQ(link.status, 303);
  v = w.chef.get(gsSeite);
  EXPECT_TRUE(enthaelt(v.body, "id=\"eingang-bezug-ziel\"")) << v.body;
  // Once a target is set, it takes the place of the proposals.
  EXPECT_FALSE(enthaelt(v.body, "id=\"eingang-bezug-vorschlaege\""));
  auto z = w.chef.get("/betriebe/incoming/" + std::to_string(ziel));
  EXPECT_TRUE(enthaelt(z.body, "id=\"eingang-gutschriften\"")) << z.body;
  EXPECT_TRUE(enthaelt(z.body, "GS-7</a>"));
  EXPECT_TRUE(enthaelt(z.body, ">offen</span>"));
  // The removal through the target's own button.
  w.chef.postForm(gsSeite + "/cancel-target", "cancels_invoice_id=0");
  // Zero removes the link just like the empty value that another form sends.
  EXPECT_EQ(w.zahl("SELECT COALESCE(`cancels_invoice_id`, 0) FROM `incoming_invoices` WHERE `id` = ?", {gutschrift}), 0);

  const int64_t kst =
      w.u.db.exec("INSERT INTO `cost_centers` (`number`, `name`, `is_active`) VALUES ('KST-9', 'Werkstatt', 1)").lastInsertId;
  w.u.db.exec("INSERT INTO `vendor_mappings` (`betrieb_id`, `vendor_name`, `main_db_expense_account_id`, `main_db_cost_center_id`) "
              "VALUES (?, 'Holz Nord', ?, ?)",
              {w.e.betrieb, w.e.konto("4980"), kst});
  auto hn = w.e.eingabe("HN-1", 10, 1.9);
  hn.VendorName = "Holz Nord";
  const int64_t rech = w.repo.insertRaw(w.e.betrieb, hn);
  const std::string seite = "/betriebe/incoming/" + std::to_string(rech);
  auto a = w.chef.get(seite);
  // The cost centre is only a suggestion at this point: selected in the form and marked as such,
  // but not yet stored with the invoice.
  EXPECT_TRUE(enthaelt(a.body, "<option value=\"" + std::to_string(kst) + "\" selected>KST-9 Werkstatt</option>")) << a.body;
  EXPECT_TRUE(enthaelt(a.body, "id=\"e-kst-vorschlag\""));
  auto sp = w.chef.postForm(seite + "/save", "invoice_number=HN-1&invoice_date=2026-03-10&vendor_name=Holz+Nord&"
                                             "total_net=10,00&tax_19=1,90&total_gross=11,90&main_db_cost_center_id=" +
                                                 std::to_string(kst));
  ASSERT_EQ(sp.status, 303) << sp.body;
  EXPECT_EQ(w.zahl("SELECT COALESCE(`main_db_cost_center_id`, 0) FROM `incoming_invoices` WHERE `id` = ?", {rech}), kst);
  // After the save the value belongs to the invoice itself, so the mark has to be gone, even
  // though the supplier's suggestion still exists.
  EXPECT_FALSE(enthaelt(w.chef.get(seite).body, "id=\"e-kst-vorschlag\""));
}

// The receipt's vehicle is chosen among the business's vehicles by plate; a
// stored plate of no vehicle stays chosen.
TEST(EingangSeiten, QuittungFahrzeugauswahl) {
  testbasis::Umgebung um;
  EingangWeb w(um);
  auto a = quittungenHochladen(w, {{"IMG_0004.png", kPNG}});
  ASSERT_EQ(a.status, 303) << a.body;
  const std::string seite = a.location();
  // Without any vehicle there is nothing to choose from, and the page offers a plain text field
  // under the same name.
  EXPECT_TRUE(enthaelt(w.chef.get(seite).body, "<input class=\"form-control\" id=\"q-kz\" name=\"kennzeichen\""));
  betriebe::VehicleInput v;
  v.Name = "Transporter";
  v.LicensePlate = "HH-KB 123";
  betriebe::VehicleRepository(w.u.db).Create(w.e.betrieb, v);
  // The same input is filled again for the second vehicle, which goes to the other business and
  // must not be offered.
  v.Name = "Fremdwagen";
  v.LicensePlate = "B-XX 9";
  betriebe::VehicleRepository(w.u.db).Create(w.fremd, v);
  auto g = w.chef.get(seite);
  EXPECT_TRUE(enthaelt(g.body, "<select class=\"form-select\" id=\"q-kz\" name=\"kennzeichen\">")) << g.body;
  EXPECT_TRUE(enthaelt(g.body, "<option value=\"HH-KB 123\">Transporter (HH-KB 123)</option>"));
  EXPECT_FALSE(enthaelt(g.body, "B-XX 9"));
  auto p = w.chef.postForm(seite, "datum=2026-03-10&haendler=Tankstelle&brutto_19=50%2C00&kategorie=kfz&"
                                  "kennzeichen=HH-KB+123&aktion=speichern");
  ASSERT_EQ(p.status, 303) << p.body;
  EXPECT_TRUE(enthaelt(w.chef.get(seite).body, "<option value=\"HH-KB 123\" selected>"));
  // No vehicle has this plate, and the server takes it nevertheless.
  p = w.chef.postForm(seite, "datum=2026-03-10&haendler=Tankstelle&brutto_19=50%2C00&kategorie=kfz&"
                             "kennzeichen=M-AB+1&aktion=speichern");
  ASSERT_EQ(p.status, 303) << p.body;
  // The stored plate gets an option of its own without a vehicle name. If it were missing from the
  // list, the next save of the form would replace it by another choice without the user noticing.
  EXPECT_TRUE(enthaelt(w.chef.get(seite).body, "<option value=\"M-AB 1\" selected>M-AB 1</option>"));
}

}  // namespace
}  // namespace kh::web
