// A received invoice is recorded as it reads. A seller's VAT id whose check
// digit fails, one written with a space and one of another shape, printed
// on a supplier's PDF or stated by an XRechnung in UBL or CII or by a
// ZUGFeRD PDF, is stored as the document states it (without its blanks),
// marked on the invoice and in the booking preview, and the invoice is
// booked; the supplier's contact does not take it. The same value typed
// into the contact form or the business form is refused there. On both
// engines.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "betriebe/eingang/eingang_testbasis.h"
#include "common/strings.h"
#include "erechnung/erechnung.h"
#include "erechnung/erechnung_testbasis.h"
#include "pdfa/pdfa.h"
#include "pdfgen/pdfgen.h"
#include "schriften/schriften.h"
#include "testutil/datenbank.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::Browser;

struct Stand {
  testbasis::Umgebung u;
  std::optional<betriebe::eingang::testbasis::Eingang> e;
  std::optional<Browser> chef;
  explicit Stand(const testutil::MariaDBServer* mariadb) {
    if (mariadb) u.aufMariaDB(*mariadb, "kh_lieferanten_ustid");
    e.emplace(u.db);
    chef.emplace(testbasis::angemeldet(u));
  }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) { return testutil::zahl(u.db, sql, p); }
  Antwort hochladen(const std::string& name, const std::string& inhalt) {
    if (!chef->cookies.count(auth::kCSRFCookie)) chef->get("/login");
    return chef->anfrage("POST", "/betriebe/incoming/upload",
                         testbasis::mehrteiligerKoerper(chef->cookies[auth::kCSRFCookie],
                                                        {{"betrieb_id", std::to_string(e->betrieb)}, {"upload_type", "pdf"}},
                                                        {{"file", name, inhalt}}),
                         {{"Content-Type", std::string("multipart/form-data; boundary=") + testbasis::kGrenze},
                          {"Accept", "application/json"}});
  }
};

class LieferantenUStId : public testbasis::AufBeidenDatenbanken<Stand> {};

// A supplier's invoice as a PDF with a text layer, as a scanner's software
// or a supplier's program writes one.
std::string lieferantenPDF(const std::string& nummer, const std::string& ustid) {
  pdfgen::Dokument d;
  d.AddFont("Sans", "", schriften::Datei("LiberationSans", "Regular"));
  d.SetFont("Sans", "", 11);
  d.AddPage();
  for (const std::string& zeile :
       {std::string("Papierhaus Nord GmbH · Hafenstraße 4 · 20457 Hamburg"), "USt-IdNr.: " + ustid,
        "Rechnung Nr. " + nummer, std::string("Rechnungsdatum: 02.03.2026"), std::string("Netto 100,00 €"),
        std::string("USt 19 % 19,00 €"), std::string("Gesamtbetrag 119,00 €")})
    d.Cell(0, 6, zeile, "", 1);
  return d.Output();
}

// An e-invoice whose seller states the VAT id as given.
std::string eRechnung(const std::string& nummer, const std::string& ustid, bool cii) {
  auto d = erechnung::testbasis::rechnung();
  d.DocumentNumber = nummer;
  const auto v = erechnung::testbasis::verkaeufer();
  std::string xml = cii ? erechnung::GenerateXRechnungCII(d, v, erechnung::testbasis::kaeufer(), "")
                        : erechnung::GenerateXRechnungUBL(d, v, erechnung::testbasis::kaeufer(), "");
  const std::string eigene = *v.VatID;
  EXPECT_NE(xml.find(eigene), std::string::npos);
  for (size_t i = xml.find(eigene); i != std::string::npos; i = xml.find(eigene, i + ustid.size()))
    xml.replace(i, eigene.size(), ustid);
  return xml;
}

// The value a script island of the page holds under the key, "" when none.
std::string jsonWert(const std::string& seite, const std::string& schluessel) {
  const std::string k = "\"" + schluessel + "\":\"";
  const size_t a = seite.find(k);
  if (a == std::string::npos) return "";
  return seite.substr(a + k.size(), seite.find('"', a + k.size()) - a - k.size());
}

TEST_P(LieferantenUStId, WieGelesenMarkiertGebuchtGetipptAbgelehnt) {
  Stand& s = stand();
  const std::string aufwand = std::to_string(s.e->konto("4980"));
  struct Fall {
    std::string ustid, gespeichert;
  };
  const std::vector<Fall> ids = {
      {"DE811234567", "DE811234567"},       // the check digit fails
      {"DE 123456789", "DE123456789"},      // a space, and the check digit fails
      {"DE12345464867", "DE12345464867"},   // two digits too many
      {"CHE-123.456.789", "CHE-123.456.789"},  // a foreign shape the rule does not take
  };
  enum class Beleg { PDF, UBL, CII, ZUGFeRD };
  int n = 0;
  for (const auto& f : ids) {
    for (const Beleg art : {Beleg::PDF, Beleg::UBL, Beleg::CII, Beleg::ZUGFeRD}) {
      const std::string nummer = "U-" + std::to_string(++n);
      SCOPED_TRACE(nummer + " «" + f.ustid + "»");
      pdfa::Angaben angaben;
      angaben.Titel = "Rechnung";
      const std::string datei = art == Beleg::PDF  ? lieferantenPDF(nummer, f.ustid)
                                : art == Beleg::UBL ? eRechnung(nummer, f.ustid, false)
                                : art == Beleg::CII ? eRechnung(nummer, f.ustid, true)
                                                    : pdfa::PDFA3(lieferantenPDF(nummer, "siehe XML"),
                                                                  eRechnung(nummer, f.ustid, true), {}, angaben);
      const std::string name = art == Beleg::UBL || art == Beleg::CII ? nummer + ".xml" : nummer + ".pdf";
      const Antwort a = s.hochladen(name, datei);
      ASSERT_EQ(a.status, 200) << a.body;
      const auto j = boost::json::parse(a.body).as_object();
      ASSERT_TRUE(j.at("ok").as_bool()) << a.body;
      const int64_t id = j.at("id").as_int64();
      const std::string seite = "/betriebe/incoming/" + std::to_string(id);
      std::string form;
      if (art == Beleg::PDF) {
        // The assistant proposes what the file prints; what it does not
        // read the user types from the paper, as it stands there.
        const std::string vorschlag = jsonWert(s.chef->get(seite + "?assistent=1").body, "vendor_vat_id");
        const std::string getippt = vorschlag.empty() ? f.ustid : vorschlag;
        form = testbasis::formular({{"invoice_number", nummer},
                                    {"invoice_date", "2026-03-02"},
                                    {"vendor_name", "Papierhaus Nord GmbH"},
                                    {"vendor_vat_id", getippt},
                                    {"currency", "EUR"},
                                    {"total_net", "100,00"},
                                    {"tax_19", "19,00"},
                                    {"tax_7", "0,00"},
                                    {"total_tax", "19,00"},
                                    {"total_gross", "119,00"},
                                    {"main_db_expense_account_id", aufwand}});
      } else {
        EXPECT_NE(std::string(j.at("message").as_string()).find("«" + f.gespeichert + "» ist keine gültige USt-IdNr."),
                  std::string::npos)
            << a.body;
        form = testbasis::formular({{"main_db_expense_account_id", aufwand}});
      }
      ASSERT_EQ(s.chef->postForm(seite + "/save", form).status, 303);
      EXPECT_EQ(s.u.db.queryRow("SELECT `vendor_vat_id` FROM `incoming_invoices` WHERE `id` = ?", {id})
                    .get<std::string>(0),
                f.gespeichert);
      // marked on the invoice and in what booking would post
      const std::string vorher = s.chef->get(seite).body;
      EXPECT_TRUE(enthaelt(vorher, "id=\"eingang-ustid-befund\">„USt-IdNr. des Lieferanten“: «" + f.gespeichert +
                                       "» ist keine gültige USt-IdNr."))
          << vorher.substr(0, 3000);
      EXPECT_TRUE(enthaelt(vorher, "der Vorsteuerabzug aus dieser Rechnung ist gefährdet.")) << "keine Vorschau-Warnung";
      // booked all the same, its input VAT posted
      const Antwort b = s.chef->postForm(seite + "/book", "");
      EXPECT_EQ(b.status, 303) << b.body;
      EXPECT_EQ(s.e->status(id), "booked");
      const double steuer = s.u.db.queryRow("SELECT `total_tax` FROM `incoming_invoices` WHERE `id` = ?", {id}).get<double>(0);
      EXPECT_GT(steuer, 0);
      EXPECT_NEAR(s.e->saldo(s.e->konto("1576"), id), steuer, 0.005);
      EXPECT_TRUE(enthaelt(s.chef->get(seite).body, "id=\"eingang-ustid-befund\""));
      // the supplier's contact, a record of our own, does not take it
      EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `contacts` WHERE REPLACE(`vat_id`, ' ', '') = ?", {f.gespeichert}), 0);
    }
    // typed into the records of our own: refused, nothing stored
    const int64_t kontakte = s.zahl("SELECT COUNT(*) FROM `contacts`");
    const Antwort k = s.chef->postForm("/contacts/new", testbasis::formular({{"company", "Getippt GmbH"}, {"vat_id", f.ustid}}));
    EXPECT_NE(k.status, 303) << k.body.substr(0, 500);
    EXPECT_TRUE(enthaelt(k.body, "USt-IdNr.")) << k.body.substr(0, 3000);
    EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `contacts`"), kontakte);
    const int64_t betriebe = s.zahl("SELECT COUNT(*) FROM `betriebe`");
    const Antwort be = s.chef->postForm(
        "/betriebe/new", testbasis::formular({{"name", "Getippt"}, {"slug", "getippt"}, {"is_active", "1"},
                                              {"vat_id", f.ustid}, {"tax_scheme", "standard"}}));
    EXPECT_EQ(be.status, 422) << be.body.substr(0, 500);
    EXPECT_TRUE(enthaelt(be.body, "ist keine gültige USt-IdNr.")) << be.body.substr(0, 3000);
    EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `betriebe`"), betriebe);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, LieferantenUStId, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web
