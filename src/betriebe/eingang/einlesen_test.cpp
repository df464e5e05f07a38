#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "betriebe/eingang/eingang_testbasis.h"
#include "betriebe/eingang/vorschlaege.h"
#include "common/uhr.h"
#include "erechnung/erechnung.h"
#include "erechnung/erechnung_testbasis.h"
#include "schema/regel_testbasis.h"
#include "schema/spalten.h"
#include "common/strings.h"
#include "testutil/testutil.h"
#include "uploadpath/uploadpath.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

namespace ein_einlesen {

namespace fs = std::filesystem;

void schreibe(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

std::string ubl(const std::string& nr, const std::string& verkaeuferUst = "DE136695976") {
  auto d = erechnung::testbasis::rechnung();
  d.DocumentNumber = nr;
  auto v = erechnung::testbasis::verkaeufer();
  v.VatID = verkaeuferUst;
  return erechnung::GenerateXRechnungUBL(d, v, erechnung::testbasis::kaeufer(), "");
}

std::string cii(const std::string& nr) {
  return erechnung::GenerateXRechnungCII(erechnung::testbasis::rechnung(), erechnung::testbasis::verkaeufer(),
                                         erechnung::testbasis::kaeufer(), "");
}

int laufe(const std::string& cmd) { return std::system(cmd.c_str()); }

void einlesen(Eingang& e) {
  testutil::TempDir dir;
  auto repo = NeuesIncomingInvoiceRepository(e.db, dir.path().string());
  // A file placed below the uploads directory under its relative path.
  auto ablage = [&](const std::string& rel, const std::string& inhalt) {
    schreibe(dir.path() / rel, inhalt);
    return (dir.path() / rel).string();
  };
  auto ein = [&](const std::string& rel, const std::string& name, bool nurE = false) {
    return repo.IngestFile(e.betrieb, (dir.path() / rel).string(), rel, name, nurE, 3);
  };

  // A suggestion with only a cost centre fills only the cost centre.
  const int64_t kst =
      e.db.exec("INSERT INTO `cost_centers` (`number`, `name`) VALUES ('10', 'Werkstatt')").lastInsertId;
  BuchungsVorschlag v;
  v.BetriebID = e.betrieb;
  v.VendorVatID = "DE136695976";
  v.CostCenterID = kst;
  BuchungsVorschlagRepository(e.db).Save(0, v);

  // UBL: read with its values, supplier created, suggestion applied.
  ablage("a/r1.xml", ubl("RE-2026-0017"));
  auto r = ein("a/r1.xml", "Rechnung.XML");
  ASSERT_TRUE(r.OK) << r.Message;
  EXPECT_TRUE(r.Parsed);
  EXPECT_NE(r.Message.find("Rechnung erfasst und automatisch ausgelesen. Bitte prüfen und buchen. Neuer Lieferant "
                           "angelegt (Kreditor "),
            std::string::npos)
      << r.Message;
  auto row = e.db.queryRow(
      "SELECT `invoice_number`, `total_net`, `source_format`, `xml_path`, COALESCE(`contact_id`,0), "
      "COALESCE(`main_db_cost_center_id`,0), COALESCE(`main_db_expense_account_id`,0), `uploaded_by`, `status`, "
      "(SELECT COUNT(*) FROM `incoming_invoice_items` WHERE `incoming_invoice_id` = i.`id`), "
      "(SELECT SUM(`tax_amount`) FROM `incoming_invoice_taxes` WHERE `incoming_invoice_id` = i.`id`), `total_tax` "
      "FROM `incoming_invoices` i WHERE `id` = ?",
      {r.ID});
  EXPECT_EQ(row.get<std::string>(0), "RE-2026-0017");
  EXPECT_EQ(cent(row.get<double>(1)), 142750);
  EXPECT_EQ(row.get<std::string>(2), "xrechnung_ubl");
  EXPECT_EQ(row.get<std::string>(3), "a/r1.xml");
  EXPECT_GT(row.get<int64_t>(4), 0);
  EXPECT_EQ(row.get<int64_t>(5), kst);
  EXPECT_EQ(row.get<int64_t>(6), 0);
  EXPECT_EQ(row.get<int64_t>(7), 3);
  EXPECT_EQ(row.get<std::string>(8), "new");
  EXPECT_EQ(row.get<int64_t>(9), 2);
  EXPECT_EQ(cent(row.get<double>(10)), cent(row.get<double>(11)));

  // The same file again: a duplicate by hash, its copy deleted. The same
  // invoice as CII: a duplicate by number. Another supplier's invoice with
  // the same number (other VAT number): captured.
  ablage("a/r1b.xml", ubl("RE-2026-0017"));
  auto d1 = ein("a/r1b.xml", "r.xml");
  EXPECT_TRUE(d1.Duplicate);
  EXPECT_EQ(d1.ID, r.ID);
  EXPECT_EQ(d1.Message,
            "Doppelter Beleg erkannt: Die Rechnung RE-2026-0017 von Tischlerei Holzwurm GmbH ist bereits vorhanden "
            "(Status: new).");
  EXPECT_FALSE(fs::exists(dir.path() / "a/r1b.xml"));
  ablage("a/r1c.xml", cii("RE-2026-0017"));
  auto d2 = ein("a/r1c.xml", "r.xml");
  EXPECT_TRUE(d2.Duplicate) << d2.Message;
  ablage("a/r2.xml", ubl("RE-2026-0017", "ATU12345678"));
  EXPECT_TRUE(ein("a/r2.xml", "r.xml").OK);

  // Refused kinds: by name and by content.
  ablage("a/x.bin", "%PDF-1.4\n");
  ablage("a/y.xml", "%PDF-1.4\n");
  struct Fall {
    std::string rel, name, meldung;
  };
  for (const auto& f : std::vector<Fall>{
           {"a/x.bin", "rechnung.jpeg", "Nicht unterstütztes Dateiformat „jpeg“ – nur PDF/XML werden verarbeitet."},
           {"a/x.bin", "rechnung.pdf.txt", "Nicht unterstütztes Dateiformat „txt“ – nur PDF/XML werden verarbeitet."},
           {"a/y.xml", "rechnung.xml", "Nicht unterstütztes Dateiformat „xml“ – nur PDF/XML werden verarbeitet."},
       }) {
    auto x = ein(f.rel, f.name);
    EXPECT_EQ(x.Message, f.meldung);
    EXPECT_FALSE(x.OK || x.Duplicate);
  }
  ablage("a/fremd.xml", "<?xml version=\"1.0\"?><Bestellung/>");
  auto u = ein("a/fremd.xml", "f.xml");
  EXPECT_TRUE(u.Unparsed);
  EXPECT_NE(u.Message.find("Die XML-Datei ist keine lesbare E-Rechnung"), std::string::npos);

  // A plain PDF: captured by hand from the upload, nothing from the mailbox.
  ASSERT_EQ(laufe("qpdf --empty " + (dir.path() / "leer.pdf").string()), 0);
  fs::create_directories(dir.path() / "b");
  fs::copy_file(dir.path() / "leer.pdf", dir.path() / "b/p1.pdf");
  auto m = ein("b/p1.pdf", "scan.PDF", true);
  EXPECT_TRUE(m.Unparsed);
  EXPECT_FALSE(m.OK);
  auto h = ein("b/p1.pdf", "scan.PDF");
  ASSERT_TRUE(h.OK) << h.Message;
  EXPECT_EQ(h.Message, "Rechnung erfasst. Bitte Daten manuell vervollständigen.");
  auto hp = e.db.queryRow("SELECT `invoice_number`, `source_format`, `currency`, `pdf_path` FROM `incoming_invoices` "
                          "WHERE `id` = ?",
                          {h.ID});
  EXPECT_EQ(hp.get<std::string>(0).substr(0, 4), "NEU-");
  EXPECT_EQ(hp.get<std::string>(0).size(), 18u);
  EXPECT_EQ(hp.get<std::string>(1) + "|" + hp.get<std::string>(2) + "|" + hp.get<std::string>(3), "pdf|EUR|b/p1.pdf");

  // A PDF with three e-invoices, one of them captured already.
  for (const auto& [n, x] : std::vector<std::pair<std::string, std::string>>{
           {"x1.xml", ubl("RE-2026-0017")}, {"x2.xml", ubl("RE-2026-0101")}, {"x3.xml", ubl("RE-2026-0102")}})
    schreibe(dir.path() / n, x);
  const std::string drei = (dir.path() / "c/drei.pdf").string();
  fs::create_directories(dir.path() / "c");
  ASSERT_EQ(laufe("cd " + dir.path().string() + " && qpdf leer.pdf --add-attachment x1.xml --key=x1.xml -- " +
                  "--add-attachment x2.xml --key=x2.xml -- --add-attachment x3.xml --key=x3.xml -- " + drei),
            0);
  auto z = ein("c/drei.pdf", "drei.pdf");
  EXPECT_TRUE(z.OK) << z.Message;
  EXPECT_EQ(z.Einzeln.size(), 3u);
  EXPECT_NE(z.Message.find("Die PDF enthielt 3 E-Rechnungen. 2 erfasst und automatisch ausgelesen"),
            std::string::npos)
      << z.Message;
  EXPECT_NE(z.Message.find("Bereits vorhanden: RE-2026-0017."), std::string::npos) << z.Message;
  EXPECT_TRUE(fs::exists(dir.path() / "c/drei_2.xml"));
  EXPECT_FALSE(fs::exists(dir.path() / "c/drei_1.xml"));

  // Storing uploads: the kind by content, private mode, no name collision.
  // Two different files of one name in the same second are both stored
  // whole, the second under the next free name; their contents are longer
  // than the part read to tell the kind, and a third takes the third name.
  uhr::FesteZeit zeit("2026-03-02 10:11:12");
  const std::string inhalt1 = "%PDF-1.7 eins " + std::string(70000, 'a'), inhalt2 = "%PDF-1.7 zwei " + std::string(200, 'b'),
                    inhalt5 = "%PDF-1.7 drei " + std::string(100, 'c');
  std::istringstream s1(inhalt1), s2(inhalt2), s3("<script>alert(1)</script>"), s4("#!/bin/sh\nrm -rf /\n"),
      s5(inhalt5);
  auto [rel1, hash1] = repo.SaveInvoiceFile("Rechnung März.html", s1);
  auto [rel2, hash2] = repo.SaveInvoiceFile("Rechnung März.html", s2);
  auto [rel5, hash5] = repo.SaveInvoiceFile("Rechnung März.html", s5);
  EXPECT_NE(rel1, rel2);
  EXPECT_NE(rel2.find("_2.pdf"), std::string::npos) << rel2;
  EXPECT_NE(rel5.find("_3.pdf"), std::string::npos) << rel5;
  EXPECT_EQ(testutil::readFile(uploadpath::Resolve(dir.path(), rel1)), inhalt1);
  EXPECT_EQ(testutil::readFile(uploadpath::Resolve(dir.path(), rel2)), inhalt2);
  EXPECT_EQ(testutil::readFile(uploadpath::Resolve(dir.path(), rel5)), inhalt5);
  EXPECT_EQ(hash2, sha256File(uploadpath::Resolve(dir.path(), rel2).string()));
  EXPECT_NE(hash1, hash2);
  EXPECT_EQ(rel1.substr(rel1.size() - 4), ".pdf");
  EXPECT_NE(rel1.find("rechnung-m-rz"), std::string::npos) << rel1;
  EXPECT_EQ(hash1, sha256File(uploadpath::Resolve(dir.path(), rel1).string()));
  struct stat st {};
  ASSERT_EQ(::stat(uploadpath::Resolve(dir.path(), rel1).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  auto [rel3, hash3] = repo.SaveInvoiceFile("x.pdf", s3);
  EXPECT_EQ(rel3.substr(rel3.size() - 4), ".xml");
  EXPECT_NE(meldung([&] { repo.SaveInvoiceFile("rechnung.pdf", s4); }).find("darf nicht hochgeladen werden"),
            std::string::npos);
}

// A read invoice whose number, supplier or code is longer than its column
// is refused with the field's message, before anything is stored (no
// supplier contact either); a line's free text is cut to its column and
// the result says so; a value at the limit is stored whole.
void zuLangeAngaben(Eingang& e) {
  testutil::TempDir dir;
  auto repo = NeuesIncomingInvoiceRepository(e.db, dir.path().string());
  auto zeichen = [](int64_t n) {
    std::string t;
    for (int64_t i = 0; i < n; ++i) t += "ß";
    return t;
  };
  const int64_t nummer = schema::Spaltenlaenge("incoming_invoices", "invoice_number");
  const int64_t lieferant = schema::Spaltenlaenge("incoming_invoices", "vendor_name");
  const int64_t text = schema::Spaltenlaenge("incoming_invoice_items", "description");
  ASSERT_GT(nummer, 0);
  ASSERT_GT(lieferant, 0);
  ASSERT_GT(text, 0);
  struct Fall {
    std::string nr, name, zeile;
    std::string meldung;  // empty: taken
  };
  const std::vector<Fall> faelle = {
      {zeichen(nummer + 1), "Holz AG", "Tisch",
       "„Rechnungsnummer“ (BT-1): «" + zeichen(60) + "…» ist zu lang (höchstens " + std::to_string(nummer) +
           " Zeichen)"},
      {"RE-L1", zeichen(lieferant + 1), "Tisch",
       "„Lieferant“ (BT-27): «" + zeichen(60) + "…» ist zu lang (höchstens " + std::to_string(lieferant) + " Zeichen)"},
      {zeichen(nummer), zeichen(lieferant), zeichen(text + 40), ""},
  };
  int n = 0;
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.meldung);
    auto d = erechnung::testbasis::rechnung();
    d.DocumentNumber = f.nr;
    d.Items[0].Name = f.zeile;
    auto v = erechnung::testbasis::verkaeufer();
    v.Name = f.name;
    v.LegalName = f.name;
    v.VatID = "DE13669597" + std::to_string(n);
    const std::string rel = "l/r" + std::to_string(++n) + ".xml";
    schreibe(dir.path() / rel, erechnung::GenerateXRechnungUBL(d, v, erechnung::testbasis::kaeufer(), ""));
    const int64_t rechnungen = testutil::zahl(e.db, "SELECT COUNT(*) FROM `incoming_invoices`");
    const int64_t kontakte = testutil::zahl(e.db, "SELECT COUNT(*) FROM `contacts`");
    IngestResult r;
    ASSERT_NO_THROW(r = repo.IngestFile(e.betrieb, (dir.path() / rel).string(), rel, "r.xml", false, 3));
    if (!f.meldung.empty()) {
      EXPECT_FALSE(r.OK);
      EXPECT_EQ(r.Message, "Die E-Rechnung wurde nicht übernommen – " + f.meldung + ".");
      EXPECT_EQ(testutil::zahl(e.db, "SELECT COUNT(*) FROM `incoming_invoices`"), rechnungen);
      EXPECT_EQ(testutil::zahl(e.db, "SELECT COUNT(*) FROM `contacts`"), kontakte);
      continue;
    }
    ASSERT_TRUE(r.OK) << r.Message;
    auto row = e.db.queryRow(
        "SELECT `invoice_number`, `vendor_name`, (SELECT `description` FROM `incoming_invoice_items` WHERE "
        "`incoming_invoice_id` = i.`id` AND `position` = 1) FROM `incoming_invoices` i WHERE `id` = ?",
        {r.ID});
    EXPECT_EQ(row.get<std::string>(0), f.nr);
    EXPECT_EQ(row.get<std::string>(1), f.name);
    EXPECT_EQ(row.get<std::string>(2), zeichen(text));
    // cut, but not without a word: the whole text stays in the file
    EXPECT_NE(r.Message.find("Position 1, Text länger als " + std::to_string(text) + " Zeichen"), std::string::npos)
        << r.Message;
  }
}

// Every value of a read e-invoice the intake stores (ERechnungsfelder),
// walked with the bad values of its column's kind: a value the column
// cannot take refuses the invoice naming the field, its business term and
// the value; a value the invoice's column keeps as the document states it
// (the seller's VAT id whose check fails) stays, marked and named, and the
// supplier's contact does not take it; another failing check digit, or a
// value only the supplier's contact cannot take, is left out and named; no
// bad value passes unnamed.
void jederWertNachSeinerRegel() {
  using kh::schema::testbasis::SchlechteWerte;
  using kh::schema::testbasis::SchlechteZahlen;
  kh::betriebe::ParsedIncomingInvoice basis;
  basis.InvoiceNumber = "RE-1";
  basis.InvoiceDate = "2026-02-12";
  basis.Currency = "EUR";
  basis.VendorName = "Holz AG";
  basis.TotalNet = 100;
  basis.TotalTax = 19;
  basis.TotalGross = 119;
  int abgelehnt = 0, ausgelassen = 0, markiert = 0;
  auto pruefe = [&](const std::string& was, kh::betriebe::ParsedIncomingInvoice p, const ERechnungsfeld& f) {
    SCOPED_TRACE(was);
    const std::string gegeben = f.text ? p.*(f.text) : "";
    std::vector<std::string> hinweise;
    const std::string grund = ERechnungPruefen(p, hinweise);
    const std::string name = "„" + std::string(f.label) + "“ (" + std::string(f.bt) + "): «";
    if (!grund.empty()) {
      ++abgelehnt;
      EXPECT_NE(grund.find(name), std::string::npos) << grund;
      return;
    }
    ASSERT_EQ(hinweise.size(), 1u) << "angenommen";
    EXPECT_TRUE(kh::startsWith(hinweise[0], name)) << hinweise[0];
    // the same value kept by a column of the invoice that records the
    // document as it reads
    const bool behalten = std::any_of(ERechnungsfelder().begin(), ERechnungsfelder().end(), [&](const auto& g) {
      return g.text == f.text && g.tabelle == "incoming_invoices" &&
             kh::schema::SpaltenRegel(g.tabelle, g.spalte)->belegBehaelt;
    });
    if (behalten) {
      ++markiert;
      EXPECT_TRUE(kh::endsWith(hinweise[0], " – so übernommen und als ungültig markiert, nicht beim Lieferanten gespeichert."))
          << hinweise[0];
      EXPECT_EQ(p.*(f.text), gegeben);
      return;
    }
    ++ausgelassen;
    EXPECT_TRUE(kh::endsWith(hinweise[0], " – nicht übernommen.")) << hinweise[0];
    EXPECT_EQ(p.*(f.text), "");
  };
  for (const auto& f : ERechnungsfelder()) {
    const kh::schema::Regel& r = *kh::schema::SpaltenRegel(f.tabelle, f.spalte);
    if (f.zahl) {
      for (double w : SchlechteZahlen(r)) {
        auto p = basis;
        p.*(f.zahl) = w;
        pruefe(std::string(f.spalte) + " " + std::to_string(w), p, f);
      }
      continue;
    }
    for (const auto& w : SchlechteWerte(r)) {
      if (kh::trim(w).empty()) continue;  // nothing given is nothing stored
      auto p = basis;
      p.*(f.text) = w;
      pruefe(std::string(f.tabelle) + "." + std::string(f.spalte) + " " + w.substr(0, 20), p, f);
    }
  }
  EXPECT_GT(abgelehnt, 40);
  EXPECT_GT(ausgelassen, 20);
  EXPECT_GE(markiert, 4);  // both bad VAT ids, through the invoice's field and the contact's
  // the lines, the VAT rows and the cash discount by their columns too
  auto p = basis;
  p.Items.push_back({1, "Tisch", 1, 100, 150, 100, 19});
  std::vector<std::string> h;
  EXPECT_EQ(ERechnungPruefen(p, h), "Position 1, „Steuersatz“: «150» muss zwischen 0 und 100 liegen");
  p = basis;
  p.Taxes.push_back({19, "S", 1e12, 19});
  EXPECT_TRUE(kh::startsWith(ERechnungPruefen(p, h), "Steuer 19,00 %, „Nettobetrag“: «")) << ERechnungPruefen(p, h);
  p = basis;
  p.Skonto = kh::betriebe::ParsedSkonto{150, 10, ""};
  EXPECT_NE(ERechnungPruefen(p, h).find("„Skonto %“: «150» muss zwischen 0 und 100 liegen"), std::string::npos);
}

// Through the intake: a failing check digit of the supplier's IBAN and an
// e-mail that is none are left out of the invoice and the new contact and
// named, the invoice is taken; a number past its column refuses the file
// and stores nothing, on both engines alike.
void geprueftUebernommen(Eingang& e) {
  testutil::TempDir dir;
  auto repo = NeuesIncomingInvoiceRepository(e.db, dir.path().string());
  auto ein = [&](const std::string& name, const std::string& xml) {
    const std::string rel = "l/" + name;
    schreibe(dir.path() / rel, xml);
    return repo.IngestFile(e.betrieb, (dir.path() / rel).string(), rel, name, false, 3);
  };
  auto d = erechnung::testbasis::rechnung();
  d.DocumentNumber = "RE-P1";
  auto v = erechnung::testbasis::verkaeufer();
  v.Email = "rechnung@holz.example";
  std::string xml = erechnung::GenerateXRechnungUBL(d, v, erechnung::testbasis::kaeufer(), "");
  for (const auto& [alt, neu] : {std::pair<std::string, std::string>{"DE02120300000000202051", "DE03120300000000202051"},
                                 {"rechnung@holz.example", "keine-mail"}}) {
    ASSERT_NE(xml.find(alt), std::string::npos) << alt;
    xml.replace(xml.find(alt), alt.size(), neu);
  }
  const auto r = ein("p1.xml", xml);
  ASSERT_TRUE(r.OK) << r.Message;
  EXPECT_NE(r.Message.find("„IBAN des Lieferanten“ (BT-84): «DE03120300000000202051» ist keine gültige IBAN "
                           "(Prüfziffer stimmt nicht) – nicht übernommen"),
            std::string::npos)
      << r.Message;
  EXPECT_NE(r.Message.find("„E-Mail des Lieferanten“ (BT-43): «keine-mail» ist keine gültige E-Mail-Adresse"),
            std::string::npos)
      << r.Message;
  const auto gespeichert = e.db.queryRow(
      "SELECT i.`vendor_iban`, c.`iban`, c.`email` FROM `incoming_invoices` i JOIN `contacts` c ON c.`id` = "
      "i.`contact_id` WHERE i.`id` = ?",
      {r.ID});
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(gespeichert.at(i).isNull()) << i;

  // The totals cannot pass their columns through a file (the reader stops
  // them first); the invoice's number can.
  std::string lang;
  for (int i = 0; i < 81; ++i) lang += "ä";
  d.DocumentNumber = lang;
  const std::string zuLang = erechnung::GenerateXRechnungUBL(d, erechnung::testbasis::verkaeufer(),
                                                             erechnung::testbasis::kaeufer(), "");
  const int64_t vorher = testutil::zahl(e.db, "SELECT COUNT(*) FROM `incoming_invoices`");
  const int64_t kontakte = testutil::zahl(e.db, "SELECT COUNT(*) FROM `contacts`");
  const auto abgelehnt = ein("p2.xml", zuLang);
  EXPECT_FALSE(abgelehnt.OK);
  EXPECT_TRUE(kh::startsWith(abgelehnt.Message, "Die E-Rechnung wurde nicht übernommen – „Rechnungsnummer“ (BT-1): «ää"))
      << abgelehnt.Message;
  EXPECT_NE(abgelehnt.Message.find("ist zu lang (höchstens 80 Zeichen)"), std::string::npos) << abgelehnt.Message;
  EXPECT_EQ(testutil::zahl(e.db, "SELECT COUNT(*) FROM `contacts`"), kontakte);
  EXPECT_EQ(testutil::zahl(e.db, "SELECT COUNT(*) FROM `incoming_invoices`"), vorher);
}

}  // namespace ein_einlesen

TEST(EingangEinlesen, JederWertNachSeinerRegel) { ein_einlesen::jederWertNachSeinerRegel(); }
TEST(EingangEinlesen, GeprueftUebernommenSQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_einlesen::geprueftUebernommen(e);
}
TEST(EingangEinlesen, GeprueftUebernommenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_einlesen::geprueftUebernommen(e);
}

TEST(EingangEinlesen, SQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_einlesen::einlesen(e);
}
TEST(EingangEinlesen, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_einlesen::einlesen(e);
}
TEST(EingangEinlesen, ZuLangeAngabenSQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_einlesen::zuLangeAngaben(e);
}
TEST(EingangEinlesen, ZuLangeAngabenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_einlesen::zuLangeAngaben(e);
}
