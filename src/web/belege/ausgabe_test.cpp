/*
 * Fetches the PDFs and e-invoices of sales documents through the web handlers as a logged-in user
 * and reads them back with outside tools such as pdftotext, pdfdetach and xmllint. A test makes
 * documents with the shared fixture, requests their pages, writes the response bodies into the
 * fixture's folder and searches the text that ausfuehren returns for those paths. Order matters:
 * an issued document is expected to keep the bytes once delivered, so data that should show in a
 * file is written before its first fetch, and later changes serve to prove that nothing moves. The
 * two long scenarios are plain functions taking a server pointer, run with null and again with a
 * MariaDB server.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/beleg.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/stamm/betrieb.h"
#include "fmtde/fmtde.h"
#include "web/belege/ausgabe.h"
#include "web/betrieb_zugriff.h"
#include "web/belege/beleg_buchung_testbasis.h"
#include "web/belege/beleg_testbasis.h"
#include "shop/import.h"
#include "testutil/datenbank.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::Browser;
using Ausgabe = testbasis::BelegBasis;
using testbasis::ausfuehren;

// Needs no database or server: belegPdfDateiname and belegFinal work on the document's fields
// alone, so one struct is refilled for each case.
TEST(BelegAusgabe, DateinamenNachArtUndStand) {
  betriebe::Document d;
  // The id decides between the two credit note names. A parent cancelled by document 5 is
  // cancelled by this very document, giving "Stornorechnung_"; a parent cancelled by 9 was
  // cancelled by another one, so this stays a "Korrekturrechnung_".
  d.ID = 5;
  struct Fall {
    const char* typ;
    const char* nummer;
    bool final;
    // Goes into ParentCancelledByDocumentID. Empty means that the parent has not been cancelled,
    // or that there is no parent.
    std::optional<int64_t> storniertVon;
    const char* name;
  } faelle[] = {
      {"invoice", "RE 2026/17", true, {}, "Rechnung_RE_2026_17.pdf"},
      {"invoice", "E-0003", false, {}, "Rechnung_Entwurf_E-0003.pdf"},
      {"credit_note", "GS-1", true, 5, "Stornorechnung_GS-1.pdf"},
      {"credit_note", "GS-2", true, 9, "Korrekturrechnung_GS-2.pdf"},
      {"self_billing", "AG-1", true, {}, "Gutschrift_AG-1.pdf"},
      {"delivery_note", "LS\r\nX-Evil: 1", true, {}, "Lieferschein_LS_X-Evil_1.pdf"},
      {"offer", "AN-7", true, {}, "Angebot_AN-7.pdf"},
  };
  // The three fields that vary are overwritten in each round, the optional one included, so the 5
  // or 9 of a credit note cannot leak into the next case.
  for (const auto& f : faelle) {
    d.DocumentType = f.typ;
    d.DocumentNumber = f.nummer;
    d.ParentCancelledByDocumentID = f.storniertVon;
    // A run of forbidden characters becomes one underscore: in "LS\r\nX-Evil: 1" the CR and LF
    // together give one, the colon and blank another, hence "LS_X-Evil_1". The blank and the slash
    // of "RE 2026/17" stand apart and give one each.
    EXPECT_EQ(belegPdfDateiname(d, f.final), f.name) << f.nummer;
  }
  // An offer is final by its number alone.
  d.DocumentType = "offer";
  // IsLocked is left untouched here, so the result can come from the number only. The comparison
  // is made in lower case, which is why "E-2026-0001" counts as a draft just as "entwurf-3" does,
  // while "AN-2026-1" matches neither prefix.
  for (auto [nummer, final] : {std::pair{"E-2026-0001", false}, {"entwurf-3", false}, {"", false}, {"AN-2026-1", true}}) {
    d.DocumentNumber = nummer;
    EXPECT_EQ(belegFinal(d), final) << nummer;
  }
}

// The steps build on each other. The first invoice is fetched with no row for embed_xml_in_pdf and
// must carry the XML; the row '0' inserted afterwards stays in force to the end of the test and is
// what makes the later plain downloads plain.
TEST(BelegAusgabe, FinaleRechnungAlsZugferdPdfUndXRechnungInBeidenSyntaxen) {
  Ausgabe u;
  int64_t id = u.beleg("invoice", "RE 2026/17", true);
  Antwort pdf = u.chef.get("/betriebe/invoices/" + std::to_string(id) + "/pdf");
  ASSERT_EQ(pdf.status, 200) << pdf.body;
  EXPECT_EQ(pdf.header.get("Content-Type"), "application/pdf");
  EXPECT_NE(pdf.header.get("Content-Disposition").find("Rechnung_RE_2026_17.pdf"), std::string::npos);
  EXPECT_EQ(pdf.header.get("Cache-Control"), "private, max-age=0");
  // The handler sets the mark before it sends the bytes, and a failure to set it would only be
  // logged. The response alone would therefore not show it, so the column is read.
  EXPECT_NE(u.feld(id, "downloaded_at"), "");
  const std::string pfad = u.datei("r.pdf", pdf.body);
  EXPECT_NE(ausfuehren("pdfdetach -list " + pfad).find("xrechnung.xml"), std::string::npos);
  const std::string text = ausfuehren("pdftotext -layout " + pfad + " -");
  EXPECT_NE(text.find("Tisch aus Eiche"), std::string::npos) << text;
  EXPECT_NE(text.find("RE 2026/17"), std::string::npos);

  // The issued PDF is kept: a later change of the setting leaves it as it
  // is; an invoice issued without the setting is a plain PDF.
  u.db.exec("INSERT INTO `settings` (`key`, `value`) VALUES ('embed_xml_in_pdf', '0')");
  // The kept file of this invoice already contains its XML. Neither the changed setting nor the
  // explicit request may therefore alter a byte, and the whole bodies are compared.
  for (const char* query : {"", "?zugferd=1"}) {
    Antwort p = u.chef.get("/betriebe/invoices/" + std::to_string(id) + "/pdf" + query);
    ASSERT_EQ(p.status, 200);
    EXPECT_EQ(p.body, pdf.body) << query;
  }
  const int64_t ohne = u.beleg("invoice", "RE 2026/18", true);
  Antwort p = u.chef.get("/betriebe/invoices/" + std::to_string(ohne) + "/pdf");
  ASSERT_EQ(p.status, 200);
  const std::string schlicht = u.datei("z.pdf", p.body);
  EXPECT_EQ(ausfuehren("pdfdetach -list " + schlicht).find("xrechnung.xml"), std::string::npos);
  // Asked for later, the PDF kept plain gets its e-invoice: the same pages,
  // the kept XRechnung embedded as a PDF/A-3 with the Factur-X fields; the
  // kept file stays as it was issued.
  const std::string gespeichert = u.feld(ohne, "pdf_sha256");
  // With the setting at '0', only the query parameter makes the handler ask for the variant with
  // the e-invoice. This is the case where the delivered file differs from the kept one.
  Antwort zf = u.chef.get("/betriebe/invoices/" + std::to_string(ohne) + "/pdf?zugferd=1");
  ASSERT_EQ(zf.status, 200) << zf.body;
  const std::string hybrid = u.datei("zf.pdf", zf.body);
  EXPECT_NE(ausfuehren("pdfdetach -list " + hybrid).find("xrechnung.xml"), std::string::npos);
  // Comparing the extracted text of both files shows that embedding adds the attachment without
  // changing what the pages say. The bytes cannot be compared, since the hybrid file has to
  // differ.
  EXPECT_EQ(ausfuehren("pdftotext -layout " + hybrid + " -"), ausfuehren("pdftotext -layout " + schlicht + " -"));
  EXPECT_EQ(ausfuehren("qpdf --check " + hybrid).find("[exit-fehler]"), std::string::npos);
  const std::string meta = ausfuehren("pdfinfo -meta " + hybrid);
  EXPECT_NE(meta.find("<pdfaid:part>3</pdfaid:part>"), std::string::npos) << meta;
  EXPECT_NE(meta.find("<fx:ConformanceLevel>XRECHNUNG</fx:ConformanceLevel>"), std::string::npos) << meta;
  // Takes the first attachment out of the hybrid PDF, to be held against the CII download. The two
  // must match byte for byte, or the recipient would get two differing invoices under one number.
  ausfuehren("pdfdetach -save 1 -o " + u.dir.file("eingebettet.xml") + " " + hybrid);
  Antwort cii = u.chef.get("/betriebe/invoices/" + std::to_string(ohne) + "/xrechnung?syntax=cii");
  ASSERT_EQ(cii.status, 200);
  std::ifstream eingebettet(u.dir.file("eingebettet.xml"), std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(eingebettet)), std::istreambuf_iterator<char>()), cii.body);
  // The hash recorded before the hybrid was requested must still stand, and the plain link must
  // again deliver the first bytes. Storing the hybrid over the kept file would break both.
  EXPECT_EQ(u.feld(ohne, "pdf_sha256"), gespeichert);
  EXPECT_EQ(u.chef.get("/betriebe/invoices/" + std::to_string(ohne) + "/pdf").body, p.body);

  // A customer without an electronic address: no XML can be made, so the
  // ZUGFeRD link answers 400 with the reason, the plain download the PDF.
  testbasis::KundeDaten ohneAdresse;
  // The e-mail is emptied on purpose: it is the field whose absence the expected message reports
  // as the buyer's missing electronic address.
  ohneAdresse.firma = "Bar Zahler GmbH";
  ohneAdresse.email = "";
  const int64_t barKunde = u.neuerKunde(ohneAdresse);
  const int64_t bar = u.entwurf("invoice", {{"Tisch aus Eiche", 1, 1200, "", "", 19}}, 0, barKunde);
  u.nummerieren(bar, "RE 2026/19", true, "2026-03-16");
  Antwort abgelehnt = u.chef.get("/betriebe/invoices/" + std::to_string(bar) + "/pdf?zugferd=1");
  // The status 400 depends on the explicit request. The handler answers an Invalid error with 400
  // and its reason only if zugferd=1 was asked for; otherwise the same error would end in a 500.
  EXPECT_EQ(abgelehnt.status, 400);
  EXPECT_EQ(abgelehnt.body.rfind("ZUGFeRD-PDF konnte nicht erzeugt werden: E-Rechnung nicht möglich, es fehlt: "
                                 "elektronische Adresse des Käufers",
                                 0),
            0u)
      << abgelehnt.body;
  // Works because the setting is still '0': without the parameter the handler then asks for the
  // kept PDF alone and never needs the XML that cannot be made.
  Antwort ohneXML = u.chef.get("/betriebe/invoices/" + std::to_string(bar) + "/pdf");
  ASSERT_EQ(ohneXML.status, 200);
  EXPECT_EQ(ausfuehren("pdfdetach -list " + u.datei("bar.pdf", ohneXML.body)).find("xrechnung.xml"), std::string::npos);
  const std::string seite = u.chef.get("/betriebe/invoices/" + std::to_string(bar)).body;
  // The document page has to give the same reason beforehand and still offer the plain PDF link,
  // so that the user does not learn of it only from the 400.
  EXPECT_NE(seite.find("id=\"beleg-keine-erechnung\">Keine E-Rechnung (ZUGFeRD, XRechnung): E-Rechnung nicht "
                       "möglich, es fehlt: elektronische Adresse des Käufers"),
            std::string::npos);
  EXPECT_NE(seite.find("href=\"/betriebe/invoices/" + std::to_string(bar) + "/pdf\""), std::string::npos);

  // UBL by default and for unknown values, CII through syntax or format; the
  // public rules accept both.
  std::vector<std::string> dateien;
  // Each row gives the query, the syntax expected in the file name and a piece of the root
  // element. The value is trimmed and lowered, so "%20cii%20" and "CII" both count; format is read
  // only if syntax is empty, and anything but "cii" falls back to UBL.
  struct Fall {
    const char* query;
    const char* syntax;
    const char* wurzel;
  } faelle[] = {{"", "ubl", "ubl:schema:xsd:Invoice-2"},
                {"?format=CII", "cii", "CrossIndustryInvoice"},
                {"?syntax=%20cii%20", "cii", "CrossIndustryInvoice"},
                {"?syntax=xyz", "ubl", "ubl:schema:xsd:Invoice-2"}};
  for (const auto& f : faelle) {
    Antwort x = u.chef.get("/betriebe/invoices/" + std::to_string(id) + "/xrechnung" + f.query);
    ASSERT_EQ(x.status, 200) << f.query << x.body;
    EXPECT_EQ(x.header.get("Content-Type"), "application/xml; charset=UTF-8");
    EXPECT_NE(x.header.get("Content-Disposition").find(std::string("xrechnung_RE_2026_17_") + f.syntax + ".xml"),
              std::string::npos)
        << f.query;
    EXPECT_NE(x.body.find(f.wurzel), std::string::npos) << f.query;
    dateien.push_back(u.datei(std::string("x") + std::to_string(dateien.size()) + ".xml", x.body));
  }
  // Four downloads in two syntaxes leave one path, because the document's own earlier copy is
  // replaced. That is why the filed name has no syntax in it, unlike the download name. The folder
  // 2026/03 comes from the document date.
  EXPECT_EQ(u.feld(id, "xrechnung_path"), "uploads/betriebe/invoices/2026/03/xrechnung_RE_2026_17.xml");
  auto audit = u.db.queryRow(
      "SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'xrechnung_generate' AND `entity_id` = ? AND `new_values` "
      "LIKE '%cii%'",
      {std::to_string(id)});
  // Of the four downloads above two were CII, and the syntax is part of the logged values. The CII
  // download made earlier for the other invoice does not count, as the query is bound to this id.
  EXPECT_EQ(audit.get<int64_t>(0), 2);
  std::string cmd = "/work/shared/validators/einvoice-check.sh";
  // The first two rows of the table are one UBL and one CII file; the other two repeat these
  // syntaxes and would add nothing to the check.
  for (const auto& d : {dateien[0], dateien[1]}) cmd += " " + d;
  std::string pruefung = ausfuehren(cmd + " 2>&1");
  EXPECT_EQ(pruefung.find("[exit-fehler]"), std::string::npos) << pruefung;
}

// Shop orders priced in gross amounts, whose nets in fractions of a cent
// round line by line to other cents than the totals (3 × 9,99 € and
// 24,99 €; 6 × 1,99 €): finalised, the PDF, both e-invoice syntaxes, the
// ledger and the shop's order total agree to the cent, the e-invoice's line
// amounts are the PDF's and add up to its net, a full correction carries
// the same figures, and the public rules and the UBL schema accept the files.
void shopRechnungenStimmen(const testutil::MariaDBServer* maria) {
  // A null pointer gives the fixture without a MariaDB server; the second test passes one.
  // Statements in this function have to run on both.
  testbasis::BelegBuchung u(maria);
  const int64_t verbindung = u.db.exec("INSERT INTO `shop_connections` (`betrieb_id`, `name`, `platform`, "
                                       "`base_url`) VALUES (?, 'Laden', 'gambio', 'https://shop.example')",
                                       {u.a})
                                 .lastInsertId;
  // The import context keeps a pointer to this object, so it must live as long as k is used.
  const auto repo = u.repo();
  shop::ImportKontext k;
  k.DB = u.db;
  k.ConnectionID = verbindung;
  k.Customers = u.srv->Customers.get();
  k.Betrieb = betriebe::Repository(u.db).Get(u.a);
  k.Invoices = &repo;
  // Builds an order with quantity 1 on each line. The gross total is passed in, not added up,
  // because it stands for what the shop charged and the finalised document is measured against it.
  auto bestellung = [](const std::string& id, const std::vector<std::tuple<std::string, double, double>>& zeilen,
                       double summe) {
    shop::Order o;
    o.ExternalID = id;
    o.ExternalNumber = "N-" + id;
    o.OrderDate = "2026-03-01 10:00:00";
    o.Status = "pending";
    o.Currency = "EUR";
    o.PaymentMethod = "Vorkasse";
    o.Customer.ExternalID = "C" + id;
    o.Customer.FirstName = "Eva";
    o.Customer.LastName = "Muster";
    o.Customer.Email = "eva" + id + "@example.org";
    o.Customer.Addresses.Billing = {"Eva", "Muster", "", "Hauptstr.", "5", "10115", "Berlin", "", "DE", ""};
    for (const auto& [name, brutto, satz] : zeilen) {
      shop::OrderItem i;
      i.Name = name;
      i.Qty = 1;
      i.UnitPriceGross = brutto;
      i.TaxRate = satz;
      o.Items.push_back(i);
    }
    o.TotalGross = summe;
    return o;
  };
  // The prices are picked for their rounding. 9,99 at 19 % is 8,3950 net: three lines rounded
  // singly give 25,17, together 25,18. 1,99 is 1,6723 net: six lines rounded singly give 10,02,
  // together 10,03. Other prices may round evenly and would then prove nothing.
  const std::vector<shop::Order> bestellungen = {
      bestellung("1", {{"Tasse A", 9.99, 19}, {"Tasse B", 9.99, 19}, {"Tasse C", 9.99, 19}, {"Buch D", 24.99, 7}},
                 54.96),
      bestellung("2", {{"Karte 1", 1.99, 19}, {"Karte 2", 1.99, 19}, {"Karte 3", 1.99, 19}, {"Karte 4", 1.99, 19},
                       {"Karte 5", 1.99, 19}, {"Karte 6", 1.99, 19}},
                 11.94),
  };
  // Drops both separators and reads the rest as a number, so "1.234,56" and "1234.56" both give
  // 123456. This holds only for texts with exactly two decimals, which the patterns used here
  // demand; "12.5" would come out as 125. A minus sign survives.
  auto cent = [](const std::string& t) {
    std::string z;
    for (char c : t)
      if (c != '.' && c != ',') z += c;
    return std::stoll(z);
  };
  // The amounts of an element in document order, in cents.
  auto betraege = [&](const std::string& xml, const std::string& element) {
    std::vector<int64_t> out;
    // After the element name there must be either the closing bracket or a blank with attributes
    // such as a currency. Without that, an element whose name merely begins the same would be
    // counted too.
    const std::regex re("<" + element + "(?: [^>]*)?>(-?[0-9]+\\.[0-9]{2})</" + element + ">");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), re); it != std::sregex_iterator(); ++it)
      out.push_back(cent((*it)[1].str()));
    return out;
  };
  // Collects the paths of the files from both orders, so that the external checker is started once
  // at the end.
  std::string dateien;
  for (const auto& o : bestellungen) {
    SCOPED_TRACE(o.ExternalID);
    std::string fehler;
    const shop::ImportErgebnis e = shop::ImportOrder(k, verbindung, o, fehler);
    ASSERT_EQ(fehler, "");
    ASSERT_GT(e.DocumentID, 0);
    // The redirect alone proves little, since handlers here also answer a refusal with 303 and a
    // message. The document is therefore loaded again and must be locked before its figures are
    // used.
    ASSERT_EQ(u.chef.postForm(u.pfad(e.DocumentID, "finalize")).status, 303);
    const betriebe::Document d = u.laden(e.DocumentID);
    ASSERT_TRUE(d.IsLocked);
    // Amounts are compared as whole cents. Rounding after the multiplication removes the binary
    // fractions that would make equal sums of doubles differ.
    const int64_t brutto = std::llround(d.TotalGross * 100), netto = std::llround(d.SubtotalNet * 100),
                  steuer = std::llround(d.TaxTotal * 100);
    EXPECT_EQ(brutto, std::llround(o.TotalGross * 100)) << "wie im Shop bezahlt";
    // Sums what this document posted to the debit side of account 1400. It has to equal the gross
    // amount, so a cent lost between lines and totals would show in the ledger as well.
    EXPECT_EQ(u.zahl("SELECT CAST(ROUND(COALESCE(SUM(`amount`), 0) * 100) AS SIGNED) FROM `bookings` WHERE "
                     "`source_id` = ? AND `debit_account_id` = ?",
                     {e.DocumentID, u.k.konto("1400")}),
              brutto)
        << "Forderung im Hauptbuch";

    // The PDF: each line's amount as printed, and the totals.
    const std::string text = testbasis::ausfuehren("pdftotext -layout " +
                                                   u.datei(o.ExternalID + ".pdf", u.chef.get(u.pfad(e.DocumentID, "pdf?zugferd=1")).body) +
                                                   " -");
    std::vector<int64_t> pdfZeilen;
    for (const auto& z : o.Items) {
      const size_t pos = text.find(z.Name);
      ASSERT_NE(pos, std::string::npos) << text;
      // Cuts the text from the item's name to the end of its row. A row may print several amounts,
      // and the last one is taken as the line amount; this relies on that column standing furthest
      // right and on item names that occur nowhere earlier in the text.
      const std::string zeile = text.substr(pos, text.find('\n', pos) - pos);
      static const std::regex geld("(-?[0-9.]+,[0-9]{2}) €");
      std::string letzte;
      for (auto it = std::sregex_iterator(zeile.begin(), zeile.end(), geld); it != std::sregex_iterator(); ++it)
        letzte = (*it)[1].str();
      ASSERT_FALSE(letzte.empty()) << zeile;
      pdfZeilen.push_back(cent(letzte));
    }
    int64_t summe = 0;
    for (int64_t c : pdfZeilen) summe += c;
    // This is where the odd cent shows: lines rounded on their own would give 10,02 for the second
    // order, against a net total of 10,03.
    EXPECT_EQ(summe, netto) << "die Zeilen des PDF ergeben seine Nettosumme";
    EXPECT_NE(text.find(fmtde::Money(d.TotalGross)), std::string::npos) << text;
    // The document page prints the same line amounts.
    {
      const std::string seite = u.chef.get(u.pfad(e.DocumentID, "")).body;
      // The body is matched with [\s\S] because a dot does not match line breaks in this regex
      // dialect, and lazily, so that a match ends at the first closing row tag and does not
      // swallow the following items.
      static const std::regex zeile("<tr data-item-id=\"[0-9]+\">([\\s\\S]*?)</tr>");
      static const std::regex betrag("<td class=\"text-end\">(-?[0-9.]+,[0-9]{2})[^<]*</td>");
      std::vector<int64_t> seitenZeilen;
      for (auto it = std::sregex_iterator(seite.begin(), seite.end(), zeile); it != std::sregex_iterator(); ++it) {
        const std::string z = (*it)[1].str();
        std::string letzte;
        for (auto b = std::sregex_iterator(z.begin(), z.end(), betrag); b != std::sregex_iterator(); ++b)
          letzte = (*b)[1].str();
        // Rows without a matching amount cell are passed over. The comparison of the complete
        // lists afterwards still catches an item that lost its amount, as the list would be too
        // short.
        if (!letzte.empty()) seitenZeilen.push_back(cent(letzte));
      }
      EXPECT_EQ(seitenZeilen, pdfZeilen);
    }

    // Both syntaxes of a document carry these line amounts and totals
    // (a credit note in its own positive figures) and pass the UBL schema.
    auto xmlPruefen = [&](int64_t id, const std::string& name, const char* xsd) {
      // Used for the invoice and for its credit note alike. Both are held against the invoice's
      // PDF lines and totals, which works because a credit note's XML states positive figures
      // although the document is stored with negative ones.
      for (const char* syntax : {"ubl", "cii"}) {
        SCOPED_TRACE(name + " " + syntax);
        const std::string xml = u.chef.get(u.pfad(id, std::string("xrechnung?syntax=") + syntax)).body;
        const bool ubl = std::string(syntax) == "ubl";
        std::vector<int64_t> zeilen = betraege(xml, ubl ? "cbc:LineExtensionAmount" : "ram:LineTotalAmount");
        // The element for a line's net also holds the sum of the lines, hence one more value than
        // items: five for the first order. The sum comes before the lines in UBL and after them in
        // CII, so it is taken from the front or the back and then removed.
        ASSERT_EQ(zeilen.size(), o.Items.size() + 1) << xml;
        const int64_t bt106 = ubl ? zeilen.front() : zeilen.back();
        zeilen.erase(ubl ? zeilen.begin() : zeilen.end() - 1);
        EXPECT_EQ(zeilen, pdfZeilen) << xml;
        EXPECT_EQ(bt106, netto);
        EXPECT_EQ(betraege(xml, ubl ? "cbc:TaxExclusiveAmount" : "ram:TaxBasisTotalAmount"), std::vector<int64_t>{netto});
        EXPECT_EQ(betraege(xml, ubl ? "cbc:TaxInclusiveAmount" : "ram:GrandTotalAmount"), std::vector<int64_t>{brutto});
        EXPECT_EQ(betraege(xml, ubl ? "cbc:PayableAmount" : "ram:DuePayableAmount"), std::vector<int64_t>{brutto});
        // In UBL the first tax amount is the document's total and the amounts per rate follow, so
        // adding starts at the second; including the first would double the tax. The CII element
        // occurs per rate only, so there the sum starts at the first.
        const auto steuern = betraege(xml, ubl ? "cbc:TaxAmount" : "ram:CalculatedAmount");
        int64_t gruppen = 0;
        for (size_t i = ubl ? 1 : 0; i < steuern.size(); ++i) gruppen += steuern[i];
        EXPECT_EQ(gruppen, steuer) << xml;
        dateien += " " + u.datei(name + "_" + syntax + ".xml", xml);
      }
      // Only the UBL file is checked against a schema. The text "validates" is a sound sign of
      // success, since xmllint reports a failure as "fails to validate", which does not contain
      // it.
      EXPECT_TRUE(enthaelt(testbasis::ausfuehren(std::string("xmllint --noout --schema "
                                                             "/work/shared/data/ubl-2.1/xsd/maindoc/") +
                                                 xsd + " " + u.dir.file(name + "_ubl.xml") + " 2>&1"),
                           "validates"));
    };
    xmlPruefen(e.DocumentID, o.ExternalID, "UBL-Invoice-2.1.xsd");

    // Every line taken back on the correction form: the credit note is the
    // invoice to the cent, with the same line amounts in its e-invoice.
    std::string form = "document_date=" + u.feld(e.DocumentID, "document_date");
    // The field names carry the item id in encoded brackets, as in credit_item[12]=1. The ids come
    // from the document loaded after finalising, and the quantity 1 takes back the whole line
    // because the orders have one piece per line.
    for (const auto& z : d.Items) {
      const std::string n = std::to_string(z.ID);
      form += "&credit_item%5B" + n + "%5D=1&credit_mode%5B" + n + "%5D=qty&credit_qty%5B" + n + "%5D=1";
    }
    ASSERT_EQ(u.chef.postForm(u.pfad(e.DocumentID, "credit"), form).status, 303);
    // The form answers with a redirect, so the credit note is found as the newest child of the
    // invoice. COALESCE turns "none" into 0, and the assertion then fails with the page's message
    // instead of loading a missing document.
    const int64_t gs = u.zahl("SELECT COALESCE(MAX(`id`), 0) FROM `documents` WHERE `document_type` = 'credit_note' "
                              "AND `parent_document_id` = ?",
                              {e.DocumentID});
    ASSERT_GT(gs, 0) << u.meldung();
    const betriebe::Document g = u.laden(gs);
    // The stored credit note is negative. Gross and tax must be the exact negatives of the
    // invoice, without rounding the lines afresh, or the pair would leave a cent open.
    EXPECT_EQ(std::llround(g.TotalGross * 100), -brutto);
    EXPECT_EQ(std::llround(g.TaxTotal * 100), -steuer);
    xmlPruefen(gs, o.ExternalID + "_gutschrift", "UBL-CreditNote-2.1.xsd");
  }
  // Two orders, each with an invoice and a credit note in two syntaxes, make eight files in this
  // call.
  const std::string pruefung = testbasis::ausfuehren("/work/shared/validators/einvoice-check.sh" + dateien + " 2>&1");
  EXPECT_EQ(pruefung.find("[exit-fehler]"), std::string::npos) << pruefung;
}

// A down payment at 19 % and 7 % (1.000,00 and 500,00 net), paid in full:
// its final invoice deducts it per rate on the PDF, in the e-invoice's note
// and against the breakdown per rate, and the public rules accept both
// syntaxes of it.
void gemischteAnzahlung(const testutil::MariaDBServer* maria) {
  using betriebe::testbasis::fzCent;
  testbasis::BelegBuchung u(maria);
  // Net 1.000,00 at 19 % gives 190,00 tax and net 500,00 at 7 % gives 35,00, so the down payment
  // is 1.725,00 gross, the amount paid three steps further on.
  const int64_t dp = u.k.entwurf({{1000, 19}, {500, 7}});
  betriebe::RechnungsartSetzen(u.k.repo, dp, "down_payment");
  ASSERT_EQ(u.chef.postForm(u.pfad(dp, "finalize")).status, 303);
  u.k.repo.RecordPayment(dp, "2026-03-15", 1725, u.k.bank, 1);
  // 3.000,00 at 19 % is 3.570,00 gross and 1.000,00 at 7 % is 1.070,00, together 4.640,00. Less
  // the 1.725,00 paid in advance, 2.915,00 remains due; the figures expected below follow from
  // this.
  const int64_t schluss = u.k.entwurf({{3000, 19}, {1000, 7}});
  ASSERT_EQ(u.chef.postForm(u.pfad(schluss, "deduct-down-payments"), "down_payment_ids%5B%5D=" + std::to_string(dp))
                .status,
            303);
  const std::string seite = u.chef.get(u.pfad(schluss, "")).body;
  EXPECT_NE(seite.find("225,00 € (19 %: 190,00 €); (7 %: 35,00 €)"), std::string::npos) << seite;
  ASSERT_EQ(u.chef.postForm(u.pfad(schluss, "finalize")).status, 303) << u.meldung();
  ASSERT_TRUE(u.laden(schluss).IsLocked) << u.meldung();
  const std::string nr = u.laden(dp).DocumentNumber;
  // Once it is deducted in a finalised invoice, the down payment's own page must say that it
  // cannot be cancelled. Otherwise the final invoice would deduct an amount that no longer exists.
  EXPECT_TRUE(enthaelt(u.chef.get(u.pfad(dp, "")).body, "id=\"beleg-storno-gesperrt\">In einer Schlussrechnung verrechnet"));

  const std::string text =
      ausfuehren("pdftotext -layout " + u.datei("schluss.pdf", u.chef.get(u.pfad(schluss, "pdf")).body) + " -");
  EXPECT_NE(text.find("netto 1.000,00 €, USt 19 %: 190,00 €"), std::string::npos) << text;
  EXPECT_NE(text.find("netto 500,00 €, USt 7 %: 35,00 €"), std::string::npos) << text;
  // 225,00 tax on 1.500,00 net would be 15 % on average. That rate must appear nowhere, as it
  // would show that the two rates were merged into one.
  EXPECT_EQ(text.find("15 %"), std::string::npos) << text;

  std::string dateien;
  for (const char* syntax : {"ubl", "cii"}) {
    SCOPED_TRACE(syntax);
    Antwort x = u.chef.get(u.pfad(schluss, std::string("xrechnung?syntax=") + syntax));
    ASSERT_EQ(x.status, 200) << x.body;
    EXPECT_NE(x.body.find("Abzug Anzahlung " + nr + " vom 10.03.2026: 1.725,00 EUR (netto 1.000,00 EUR, USt 19 %: "
                          "190,00 EUR; netto 500,00 EUR, USt 7 %: 35,00 EUR)"),
              std::string::npos)
        << x.body;
    // The breakdown per rate of the whole work, with the deducted gross as
    // prepaid.
    for (const char* satz : {">19.00<", ">7.00<"})
      EXPECT_NE(x.body.find(satz), std::string::npos) << satz;
    EXPECT_NE(x.body.find(">1725.00<"), std::string::npos);
    EXPECT_NE(x.body.find(">2915.00<"), std::string::npos);  // 3.570,00 + 1.070,00 less 1.725,00 due
    dateien += " " + u.datei(std::string("schluss_") + syntax + ".xml", x.body);
  }

  // Cancelled, the final invoice is mirrored by its credit note: the total,
  // the deduction and the amount due, each negated, in the PDF, in BT-113
  // and BT-115 and in the notes; its postings move the receivable by that
  // amount and no more, the cancelled final invoice has nothing open and
  // the down payment can be deducted again.
  const int64_t forderungVorher = fzCent(u.k.saldo("1400"));
  // Read before the cancellation as the starting point: 4.640,00 less 1.725,00. If the deduction
  // had not reached the ledger, the balance would be 464000 and the comparisons below would mean
  // nothing.
  ASSERT_EQ(forderungVorher, 291500);
  ASSERT_EQ(u.chef.postForm(u.pfad(schluss, "cancel"), "reason=Falscher+Auftrag").status, 303) << u.meldung();
  const int64_t gs = u.zahl("SELECT COALESCE(MAX(`id`), 0) FROM `documents` WHERE `document_type` = 'credit_note' AND "
                            "`parent_document_id` = ?",
                            {schluss});
  ASSERT_GT(gs, 0) << u.meldung();
  // Debits less credits on account 1400 for the credit note's own postings, without those marked
  // cancelled. Looking at the document alone shows that it takes back 2.915,00 and not the full
  // 4.640,00, which the account balance by itself would not attribute to it.
  const int64_t bewegung = fzCent(
      u.db.queryRow("SELECT COALESCE(SUM(CASE WHEN b.`debit_account_id` = c.`id` THEN b.`amount` ELSE 0 END), 0) - "
                    "COALESCE(SUM(CASE WHEN b.`credit_account_id` = c.`id` THEN b.`amount` ELSE 0 END), 0) FROM "
                    "`bookings` b JOIN `chart_of_accounts` c ON c.`account_number` = '1400' WHERE b.`source_id` = ? AND "
                    "COALESCE(b.`is_cancelled`, 0) = 0",
                    {gs})
          .get<double>(0));
  EXPECT_EQ(bewegung, -291500) << "die Stornorechnung nimmt die Forderung der Schlussrechnung zurück";
  EXPECT_EQ(fzCent(u.k.saldo("1400")), 0);
  const betriebe::Document f = u.laden(schluss);
  EXPECT_EQ(f.Status, "cancelled");
  // Gross less paid is the open amount. The invoice counts as settled though nobody paid it,
  // because the credit note was set against it.
  EXPECT_EQ(fzCent(f.TotalGross - f.PaidAmount), 0) << "die stornierte Schlussrechnung ist nicht mehr offen";
  const betriebe::Document g = u.laden(gs);
  EXPECT_EQ(fzCent(g.TotalGross), -464000);
  EXPECT_EQ(fzCent(g.PrepaidAmount), -172500);
  // The credit note's gross is negative while its paid amount is positive, so the sign is removed
  // before the two are compared.
  EXPECT_EQ(fzCent(std::fabs(g.TotalGross) - g.PaidAmount), 0) << "mit der Schlussrechnung verrechnet";
  const auto frei = betriebe::AvailableDownPayments(u.k.repo, u.k.betrieb, u.k.kunde, 0);
  // Cancelling the final invoice must release the down payment again; if it stayed tied, the
  // customer's 1.725,00 could not be deducted from a corrected invoice.
  EXPECT_TRUE(std::any_of(frei.begin(), frei.end(), [&](const betriebe::Document& x) { return x.ID == dp; }));

  const std::string gsText =
      ausfuehren("pdftotext -layout " + u.datei("storno.pdf", u.chef.get(u.pfad(gs, "pdf")).body) + " -");
  // The mirrored figures add up among themselves: -4.640,00 less -1.725,00 is -2.915,00.
  for (const char* teil : {"-4.640,00", "-1.725,00", "-2.915,00"})
    EXPECT_NE(gsText.find(teil), std::string::npos) << teil << "\n" << gsText;
  EXPECT_NE(gsText.find("netto 500,00 €, USt 7 %: 35,00 €"), std::string::npos) << gsText;
  std::string gsDateien;
  for (const char* syntax : {"ubl", "cii"}) {
    SCOPED_TRACE(std::string("Stornorechnung ") + syntax);
    Antwort x = u.chef.get(u.pfad(gs, std::string("xrechnung?syntax=") + syntax));
    ASSERT_EQ(x.status, 200) << x.body;
    const bool ubl = std::string(syntax) == "ubl";
    // Returns the first amount of the element in cents, or -1 if there is none, which cannot equal
    // one of the positive amounts expected below. Signs are let through by the pattern, so a
    // negative figure in the XML would be noticed and not skipped.
    auto betrag = [&](const std::string& tag) {
      const std::regex re("<" + tag + "[^>]*>([0-9.-]+)</" + tag + ">");
      std::smatch m;
      return std::regex_search(x.body, m, re) ? std::llround(std::stod(m[1].str()) * 100) : int64_t(-1);
    };
    EXPECT_EQ(betrag(ubl ? "cbc:TaxInclusiveAmount" : "ram:GrandTotalAmount"), 464000) << x.body;
    EXPECT_EQ(betrag(ubl ? "cbc:PrepaidAmount" : "ram:TotalPrepaidAmount"), 172500) << x.body;
    EXPECT_EQ(betrag(ubl ? "cbc:PayableAmount" : "ram:DuePayableAmount"), 291500) << x.body;
    EXPECT_NE(x.body.find("Die Rechnung zog die Anzahlung(en) " + nr), std::string::npos) << x.body;
    gsDateien += " " + u.datei(std::string("storno_") + syntax + ".xml", x.body);
  }
  EXPECT_TRUE(enthaelt(ausfuehren("xmllint --noout --schema /work/shared/data/ubl-2.1/xsd/maindoc/UBL-CreditNote-2.1.xsd " +
                                  u.dir.file("storno_ubl.xml") + " 2>&1"),
                       "validates"));
  const std::string pruefung = ausfuehren("/work/shared/validators/einvoice-check.sh" + dateien + gsDateien + " 2>&1");
  EXPECT_EQ(pruefung.find("[exit-fehler]"), std::string::npos) << pruefung;
}

TEST(BelegAusgabe, GemischteAnzahlungProSatzAbgezogen) { gemischteAnzahlung(nullptr); }

// The same scenario on MariaDB, where types, rounding and SQL functions may behave differently.
// The macro supplies the server under the name given to it.
TEST(BelegAusgabe, GemischteAnzahlungProSatzAbgezogenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  gemischteAnzahlung(&srv);
}

TEST(BelegAusgabe, ShopRechnungenStimmenMitPdfXmlBuchungUndShop) { shopRechnungenStimmen(nullptr); }

TEST(BelegAusgabe, ShopRechnungenStimmenMitPdfXmlBuchungUndShopMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  shopRechnungenStimmen(&srv);
}

// The recipient field of every kind names the customer's firm above its
// street, once.
// A further business made on the page prints only its own data: the form
// carries no footer of another business, the footers are built from the
// new business's fields as saved, its first invoice's PDF shows them; a
// footer naming another VAT id is named on the business's page.
TEST(BelegAusgabe, NeuerBetriebDrucktNurSeineFusszeile) {
  Ausgabe u;
  // The installation's company is the first business, with its footer.
  for (auto [k, v] : {std::pair{"org_name", "Tischlerei Holzwurm GmbH"}, {"org_street", "Werkstattweg"},
                      {"org_house_number", "3"}, {"org_zip_code", "10115"}, {"org_city", "Berlin"},
                      {"org_managing_director", "Erika Span"}, {"org_vat_id", "DE136695976"},
                      {"org_register_court", "Amtsgericht Berlin"}, {"org_register_number", "HRB 4711"},
                      {"org_bank_iban", "DE02120300000000202051"}, {"org_tax_number", "27/123/45678"}})
    u.setzen(k, v);
  // The first business gets a footer with its own details, so that there is something which could
  // wrongly be copied into the next one.
  u.db.exec("UPDATE `betriebe` SET `pdf_footer_center` = 'Geschäftsführung: Erika Span', `pdf_footer_right` = "
            "'IBAN DE02 1203 0000 0000 2020 51\nUSt-IdNr.: DE136695976\nAmtsgericht Berlin HRB 4711' WHERE `id` = ?",
            {u.a});
  // Texts that identify the first business. The IBAN stands here both grouped and ungrouped,
  // because a form field and a printed footer may write it differently and a leak must be found in
  // either form.
  const std::vector<std::string> ersterBetrieb = {"Holzwurm", "Erika Span", "DE136695976", "HRB 4711",
                                                  "DE02 1203", "DE02120300000000202051", "27/123/45678"};

  auto form = u.chef.get("/betriebe/new");
  ASSERT_EQ(form.status, 200);
  EXPECT_FALSE(enthaelt(form.body, "name=\"pdf_footer_"));
  size_t versteckt = 0;
  // Walks through the hidden inputs, cutting each from its type attribute to the end of the tag.
  // Hidden fields matter most because the user would send them along without seeing them.
  for (size_t p = form.body.find("type=\"hidden\""); p != std::string::npos;
       p = form.body.find("type=\"hidden\"", p + 1)) {
    const std::string feld = form.body.substr(p, form.body.find('>', p) - p);
    ++versteckt;
    for (const auto& t : ersterBetrieb) EXPECT_FALSE(enthaelt(feld, t)) << feld;
  }
  // Makes sure that the loop looked at something; with no hidden field on the page the checks
  // inside it would pass without having run.
  EXPECT_GT(versteckt, 0u);

  // The user fills in the new business's own data over the pre-filled one.
  auto r = u.chef.postForm(
      "/betriebe/new",
      testbasis::formular({{"name", "Tischlerei Klein"}, {"legal_name", "Tischlerei Klein"},
                           {"address_line1", "Lindenweg 7"}, {"postal_code", "34117"}, {"city", "Kassel"},
                           {"country", "DE"}, {"phone", "+49 561 987654"}, {"email", "info@klein.example"},
                           {"website", ""}, {"contact_name", "Peter Klein"}, {"tax_number", "26/234/56789"},
                           {"vat_id", ""}, {"tax_scheme", "small_business"}, {"bank_name", "Commerzbank"},
                           {"bank_account_holder", "Peter Klein"}, {"bank_iban", "DE89370400440532013000"},
                           {"bank_bic", "COBADEFFXXX"}, {"is_active", "1"}, {"_tab", "tab-stamm"}}));
  ASSERT_EQ(r.status, 303) << r.body.substr(0, 500);
  const int64_t neu = u.zahl("SELECT `id` FROM `betriebe` WHERE `name` = 'Tischlerei Klein'");
  std::string fuss;
  // The three columns are joined with a bar between them, so that the end of one and the start of
  // the next cannot form a match together.
  for (const char* spalte : {"pdf_footer_left", "pdf_footer_center", "pdf_footer_right"})
    fuss += u.wert(std::string("SELECT `") + spalte + "` FROM `betriebe` WHERE `id` = ?", {neu}) + "|";
  // The address and bank details sent in the form have to come back in the footers. The IBAN was
  // sent without blanks and is expected in groups of four.
  for (const char* t : {"Tischlerei Klein", "Lindenweg 7", "34117 Kassel", "Inhaber: Peter Klein",
                        "IBAN DE89 3704 0044 0532 0130 00", "Steuernummer: 26/234/56789"})
    EXPECT_TRUE(enthaelt(fuss, t)) << t << " in " << fuss;
  for (const auto& t : ersterBetrieb) EXPECT_FALSE(enthaelt(fuss, t)) << t << " in " << fuss;

  // Its first invoice, read back by poppler.
  const int64_t kunde = u.neuerKunde({"Kunde von Klein", "k@klein.example", "", neu});
  // The line has a tax rate of 0, in keeping with the small_business scheme chosen for this
  // business.
  const int64_t id = u.entwurf("invoice", {{"Regal aus Buche", 1, 300, "C62", "", 0}}, neu, kunde);
  u.nummerieren(id, "RK-1", true, "2026-03-16");
  Antwort pdf = u.chef.get("/betriebe/invoices/" + std::to_string(id) + "/pdf");
  ASSERT_EQ(pdf.status, 200) << pdf.body.substr(0, 300);
  const std::string text = ausfuehren("pdftotext -layout " + u.datei("klein.pdf", pdf.body) + " -");
  for (const char* t : {"Regal aus Buche", "Inhaber: Peter Klein", "IBAN DE89 3704 0044 0532 0130 00"})
    EXPECT_TRUE(enthaelt(text, t)) << t << "\n" << text;
  for (const auto& t : ersterBetrieb) EXPECT_FALSE(enthaelt(text, t)) << t << "\n" << text;

  // A footer that names another business's VAT id gets a warning on the
  // business's page; the first business's own footer none.
  EXPECT_FALSE(enthaelt(u.chef.get("/betriebe/" + std::to_string(neu) + "/edit").body, "kh-fusszeile-fremd"));
  // Writes the first business's VAT id into the new business's footer by SQL, past the form. The
  // page was free of the warning just before, so the warning can only stem from this change.
  u.db.exec("UPDATE `betriebe` SET `pdf_footer_right` = 'USt-IdNr.: DE136695976' WHERE `id` = ?", {neu});
  auto seite = u.chef.get("/betriebe/" + std::to_string(neu) + "/edit");
  EXPECT_TRUE(enthaelt(seite.body, "kh-fusszeile-fremd"));
  EXPECT_TRUE(enthaelt(seite.body, "Die PDF-Fußzeile nennt die USt-IdNr. „DE136695976“"));
  // The first business's footer contains the same VAT id, but there it is its own. The warning
  // must depend on whose number it is, not on a number being present.
  EXPECT_FALSE(enthaelt(u.chef.get("/betriebe/" + std::to_string(u.a) + "/edit").body, "kh-fusszeile-fremd"));
}

TEST(BelegAusgabe, AnschriftfeldMitFirma) {
  Ausgabe u;
  for (auto [typ, pfad] : {std::pair{"invoice", "invoices"}, {"offer", "offers"}, {"delivery_note", "delivery-notes"}}) {
    int64_t id = u.beleg(typ, std::string("NR-") + typ, true);
    Antwort p = u.chef.get(std::string("/betriebe/") + pfad + "/" + std::to_string(id) + "/pdf");
    ASSERT_EQ(p.status, 200) << typ << p.body;
    // Run without the layout option, so the address lines follow each other directly and can be
    // searched as one block. With the option, padding could stand between them.
    const std::string text = ausfuehren("pdftotext " + u.datei(std::string(typ) + ".pdf", p.body) + " -");
    const size_t firma = text.find("Müller & Söhne KG\nHauptstraße 12a\n80331 München");
    EXPECT_NE(firma, std::string::npos) << typ << "\n" << text;
    // The second search starts one character after the first hit, so a firm printed again, for
    // instance as a contact line, is found.
    EXPECT_EQ(text.find("Müller & Söhne KG", firma + 1), std::string::npos) << typ << "\n" << text;
  }
}

TEST(BelegAusgabe, EntwurfUndFehlerfaelle) {
  Ausgabe u;
  int64_t entwurf = u.beleg("invoice", "E-0003", false);
  Antwort p = u.chef.get("/betriebe/invoices/" + std::to_string(entwurf) + "/pdf");
  ASSERT_EQ(p.status, 200);
  EXPECT_NE(p.header.get("Content-Disposition").find("Rechnung_Entwurf_E-0003.pdf"), std::string::npos);
  // No setting switches embedding off here. The XML is missing because the invoice is a draft,
  // which shows that the draft state outranks the setting.
  EXPECT_EQ(ausfuehren("pdfdetach -list " + u.datei("e.pdf", p.body)).find("xrechnung.xml"), std::string::npos);
  // A fetched draft takes the other path, entwurfAusgegeben, which notes it for a shop order. The
  // download mark is kept for final documents.
  EXPECT_EQ(u.feld(entwurf, "downloaded_at"), "");

  // An unlocked invoice has no XRechnung yet: back to its page, no file.
  Antwort x = u.chef.get("/betriebe/invoices/" + std::to_string(entwurf) + "/xrechnung");
  EXPECT_EQ(x.status, 303);
  EXPECT_EQ(x.location(), "/betriebe/invoices/" + std::to_string(entwurf));
  EXPECT_EQ(u.feld(entwurf, "xrechnung_path"), "");

  // A number with a line break never reaches a header as such.
  int64_t boese = u.beleg("invoice", "RE-9\r\nSet-Cookie: x=1", true);
  Antwort b = u.chef.get("/betriebe/invoices/" + std::to_string(boese) + "/pdf");
  ASSERT_EQ(b.status, 200);
  // Only the injected value is looked for, since a response may well set a cookie of its own.
  EXPECT_EQ(b.header.get("Set-Cookie").find("x=1"), std::string::npos);
  const std::string cd = b.header.get("Content-Disposition");
  EXPECT_EQ(cd.find_first_of("\r\n"), std::string::npos);
  EXPECT_NE(cd.find("Rechnung_RE-9_Set-Cookie_x_1.pdf"), std::string::npos) << cd;

  // The preview names the file by the number as it stands, inline, encoded
  // for the header, and marks nothing downloaded.
  int64_t schraeg = u.beleg("invoice", "RE 2026/17", true);
  // The mark is checked on the second invoice only: the first was fetched through the normal PDF
  // link above and carries a download mark already.
  for (int64_t id : {boese, schraeg}) {
    Antwort v = u.chef.get("/betriebe/invoices/" + std::to_string(id) + "/pdf-preview");
    ASSERT_EQ(v.status, 200);
    const std::string h = v.header.get("Content-Disposition");
    EXPECT_EQ(h.rfind("inline;", 0), 0u) << h;
    EXPECT_EQ(h.find_first_of("\r\n"), std::string::npos) << h;
    EXPECT_EQ(v.header.get("Set-Cookie").find("x=1"), std::string::npos);
    EXPECT_EQ(u.feld(schraeg, "downloaded_at"), "");
  }
  // The preview does not clean the number: blank and slash stay in the name, where the download of
  // the same number says "Rechnung_RE_2026_17.pdf".
  EXPECT_NE(u.chef.get("/betriebe/invoices/" + std::to_string(schraeg) + "/pdf-preview")
                .header.get("Content-Disposition")
                .find("Rechnung_RE 2026/17.pdf"),
            std::string::npos);

  // Bad ids, another business's document, and a user without the kind's
  // permission.
  int64_t fremd = u.beleg("invoice", "RE-F1", true, u.fremd);
  int64_t angebot = u.beleg("offer", "AN-1", true);
  // The user may see this one business and its delivery notes, but has been given nothing for
  // invoices or offers. The business id is spliced into the permission key between two raw
  // strings.
  u.benutzer("lager", R"({"betriebe.view":true,"betriebe.delivery_notes":true,"betriebe.unit.)" +
                          std::to_string(u.a) + R"(":true})");
  Browser lager{u};
  ASSERT_EQ(lager.anmelden("lager").status, 303);
  // Unreadable and unknown ids give 404, a lack of rights 403. The last two rows request the same
  // offer as different users, so the 403 is due to the user and not to the document.
  struct Fall {
    Browser* b;
    std::string pfad;
    int status;
  } faelle[] = {{&u.chef, "/betriebe/invoices/abc/pdf", 404},
                {&u.chef, "/betriebe/invoices/999999/pdf", 404},
                {&lager, "/betriebe/invoices/" + std::to_string(fremd) + "/pdf", 403},
                {&lager, "/betriebe/invoices/" + std::to_string(boese) + "/pdf", 403},
                {&lager, "/betriebe/invoices/" + std::to_string(boese) + "/xrechnung", 403},
                {&lager, "/betriebe/offers/" + std::to_string(angebot) + "/pdf", 403},
                {&u.chef, "/betriebe/offers/" + std::to_string(angebot) + "/pdf", 200}};
  for (const auto& f : faelle) EXPECT_EQ(f.b->get(f.pfad).status, f.status) << f.pfad;
  // The refused XRechnung request must also have left no trace: the copy is filed only after the
  // access check has passed.
  EXPECT_EQ(u.feld(boese, "xrechnung_path"), "");

  // A final offer carries its business-document XML versions; switched off
  // by the setting, none.
  Antwort ap = u.chef.get("/betriebe/offers/" + std::to_string(angebot) + "/pdf");
  ASSERT_EQ(ap.status, 200);
  const std::string liste = ausfuehren("pdfdetach -list " + u.datei("angebot.pdf", ap.body));
  EXPECT_NE(liste.find(".xml"), std::string::npos) << liste;
  EXPECT_EQ(liste.find("xrechnung.xml"), std::string::npos) << liste;
  u.db.exec("INSERT INTO `settings` (`key`, `value`) VALUES ('geschaeftsdokument_xml_in_pdf', '0')");
  // This offer was first fetched in the table above, before the setting existed, so it must keep
  // its attachments. A second offer is needed to see the setting take effect.
  EXPECT_EQ(u.chef.get("/betriebe/offers/" + std::to_string(angebot) + "/pdf").body, ap.body) << "wie ausgestellt";
  const int64_t angebot2 = u.beleg("offer", "AN-2", true);
  Antwort ohne = u.chef.get("/betriebe/offers/" + std::to_string(angebot2) + "/pdf");
  EXPECT_EQ(ausfuehren("pdfdetach -list " + u.datei("angebot0.pdf", ohne.body)).find(".xml"), std::string::npos);
}

TEST(BelegAusgabe, GutschriftGehtAnDenZahlungsempfaenger) {
  Ausgabe u;
  int64_t ohne = u.beleg("self_billing", "AG-1", true);
  int64_t mit = u.beleg("self_billing", "AG-2", true);
  int64_t kontakt = u.db.exec("INSERT INTO `contacts` (`contact_number`, `company`, `first_name`, `last_name`, "
                              "`street`, `house_number`, `zip_code`, `city`, `vat_id`, `email`, `phone`, `iban`) VALUES ('L-1', "
                              "'Forst Eibe KG', 'Jan', 'Eibe', 'Waldweg', '4', '01067', 'Dresden', 'DE811907980', "
                              "'info@eibe.example', '+49 351 123', 'DE89370400440532013000')")
                          .lastInsertId;
  // The payee is added by SQL once the document is final, before its first fetch. The PDF and the
  // XRechnung requested further down are therefore expected to show it.
  testutil::ohneKorrekturschutz(u.db, [&] {
    u.db.exec("UPDATE `documents` SET `contact_id` = ?, `reference` = 'Abrechnung März' WHERE `id` = ?", {kontakt, mit});
  });
  // With embedding off, the plain PDF link asks for no e-invoice. That lets the self-billing
  // document without a payee be printed although one party of an e-invoice would be missing.
  u.db.exec("INSERT INTO `settings` (`key`, `value`) VALUES ('embed_xml_in_pdf', '0')");

  // Without a payee the address stays empty, never the customer's.
  Antwort p = u.chef.get("/betriebe/invoices/" + std::to_string(ohne) + "/pdf");
  ASSERT_EQ(p.status, 200) << p.body;
  EXPECT_NE(p.header.get("Content-Disposition").find("Gutschrift_AG-1.pdf"), std::string::npos);
  // Looks for the customer's street, since the fixture's document does have a customer. Falling
  // back to that address would send a payee's credit to the wrong person.
  EXPECT_EQ(ausfuehren("pdftotext " + u.datei("g1.pdf", p.body) + " -").find("Hauptstraße"), std::string::npos);

  // With one, the PDF is addressed to the payee and its XRechnung names the
  // payee as seller and the business as buyer.
  p = u.chef.get("/betriebe/invoices/" + std::to_string(mit) + "/pdf");
  ASSERT_EQ(p.status, 200) << p.body;
  EXPECT_NE(ausfuehren("pdftotext " + u.datei("g2.pdf", p.body) + " -").find("Forst Eibe KG"), std::string::npos);
  Antwort x = u.chef.get("/betriebe/invoices/" + std::to_string(mit) + "/xrechnung?syntax=cii");
  ASSERT_EQ(x.status, 200);
  const auto verkaeufer = x.body.find("SellerTradeParty"), kaeufer = x.body.find("BuyerTradeParty");
  ASSERT_NE(verkaeufer, std::string::npos);
  ASSERT_NE(kaeufer, std::string::npos);
  // Cuts out the part between the two party elements, relying on the seller standing first, as in
  // CII. A search in the whole file would also succeed with the roles swapped, which is the very
  // mistake to be caught.
  EXPECT_NE(x.body.substr(verkaeufer, kaeufer - verkaeufer).find("Forst Eibe KG"), std::string::npos);
  EXPECT_NE(x.body.substr(kaeufer).find("Holzwurm"), std::string::npos);
}

// A direct-debit invoice is completed for output with the creditor id of the
// business's main bank account and the customer's newest active mandate;
// the public rules accept its XRechnung. The PDF of an open invoice prints
// the payment link and the down payments it deducts.
TEST(BelegAusgabe, LastschriftZahlungslinkUndAnzahlungen) {
  Ausgabe u;
  int64_t id = u.beleg("invoice", "RE-2026-40", true);
  int64_t ueberweisung = u.beleg("invoice", "RE-2026-41", true);
  int64_t anzahlung = u.beleg("invoice", "AZ-2026-1", true);
  // Written with capitals and a trailing blank on purpose: the method has to be recognised as
  // direct debit in this form too. A later invoice uses the plain 'direct_debit'.
  u.db.exec("UPDATE `documents` SET `payment_method` = 'SEPA_Direct_Debit ' WHERE `id` = ?", {id});
  u.db.exec("UPDATE `documents` SET `payment_method` = 'bank_transfer' WHERE `id` = ?", {ueberweisung});
  auto konto = [&](const char* iban, const char* glaeubiger, int standard) {
    return u.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `is_default`, "
                     "`sepa_creditor_id`) VALUES ('Konto', ?, 'Holzwurm', ?, ?)",
                     {iban, standard, glaeubiger})
        .lastInsertId;
  };
  // Each account would win under a different rule: the first is a default with a creditor id, the
  // second has the business's IBAN written with blanks, the third is no default but is made the
  // main account, and the fourth is a default without a creditor id. Only the third may be used
  // while it is the main account.
  konto("DE89370400440532013000", "DE11ZZZ00000000001", 1);
  konto("DE02 1203 0000 0000 2020 51", "DE22ZZZ00000000002", 1);
  int64_t haupt = konto("DE75512108001245126199", "DE98ZZZ09999999999", 0);
  konto("DE44500105175407324931", "", 1);
  u.db.exec("UPDATE `betriebe` SET `main_db_bank_account_id` = ? WHERE `id` = ?", {haupt, u.a});
  // M-NEU must be chosen: M-ALT is active but older, and M-WIDERRUFEN has the latest date but is
  // revoked. Picking by date alone or by status alone could therefore give a wrong mandate.
  for (auto [ref, iban, datum, status] :
       {std::tuple{"M-ALT", "DE89370400440532013000", "2025-01-10", "active"},
        std::tuple{"M-NEU", "DE12500105170648489890", "2026-01-10", "active"},
        std::tuple{"M-WIDERRUFEN", "DE44500105175407324931", "2026-02-10", "revoked"}})
    u.db.exec("INSERT INTO `customer_sepa_mandates` (`customer_id`, `betrieb_id`, `mandate_reference`, `iban`, "
              "`account_holder`, `sign_date`, `status`) VALUES (?, 0, ?, ?, 'Müller', ?, ?)",
              {u.kunde, ref, iban, datum, status});

  Antwort x = u.chef.get("/betriebe/invoices/" + std::to_string(id) + "/xrechnung?syntax=cii");
  ASSERT_EQ(x.status, 200) << x.body << u.chef.cookies["flash"];
  EXPECT_NE(x.body.find("DE98ZZZ09999999999"), std::string::npos) << x.body;
  EXPECT_NE(x.body.find("M-NEU"), std::string::npos);
  EXPECT_NE(x.body.find("DE12500105170648489890"), std::string::npos);
  Antwort ubl = u.chef.get("/betriebe/invoices/" + std::to_string(id) + "/xrechnung");
  ASSERT_EQ(ubl.status, 200);
  const std::string pruefung = ausfuehren("/work/shared/validators/einvoice-check.sh " + u.datei("sepa.xml", x.body) +
                                          " " + u.datei("sepa_ubl.xml", ubl.body) + " 2>&1");
  EXPECT_EQ(pruefung.find("[exit-fehler]"), std::string::npos) << pruefung;

  // Without the main account the account with the business's IBAN wins
  // (for an invoice issued then; the first keeps what it was issued with).
  u.db.exec("UPDATE `betriebe` SET `main_db_bank_account_id` = NULL");
  // The first invoice's XML was already made, so removing the main account must not change it. The
  // new rule can be seen only on an invoice fetched for the first time afterwards.
  EXPECT_EQ(u.chef.get("/betriebe/invoices/" + std::to_string(id) + "/xrechnung?syntax=cii").body, x.body);
  const int64_t spaeter = u.beleg("invoice", "RE-2026-42", true);
  u.db.exec("UPDATE `documents` SET `payment_method` = 'direct_debit' WHERE `id` = ?", {spaeter});
  x = u.chef.get("/betriebe/invoices/" + std::to_string(spaeter) + "/xrechnung?syntax=cii");
  EXPECT_NE(x.body.find("DE22ZZZ00000000002"), std::string::npos);

  // Paid by transfer: no creditor id, no mandate.
  x = u.chef.get("/betriebe/invoices/" + std::to_string(ueberweisung) + "/xrechnung?syntax=cii");
  ASSERT_EQ(x.status, 200);
  // The creditor ids entered above all contain "ZZZ", so one search rules out all three.
  EXPECT_EQ(x.body.find("ZZZ"), std::string::npos);
  EXPECT_EQ(x.body.find("M-NEU"), std::string::npos);

  u.db.exec("UPDATE `betriebe` SET `paypal_link_enabled` = 1");
  u.db.exec("INSERT INTO `paypal_accounts` (`name`, `betrieb_id`, `paypal_email`, `payment_link_enabled`) VALUES "
            "('PayPal', ?, 'kasse@holzwurm.example', 1)",
            {u.a});
  // Link settings and the deduction are written after the invoice was numbered but before its PDF
  // is requested for the first time, so the rendering still picks them up. Fetching the PDF
  // earlier in this test would freeze it without them.
  u.db.exec("INSERT INTO `document_down_payments` (`final_document_id`, `down_payment_document_id`, `net_amount`, "
            "`vat_amount`, `vat_rate`) VALUES (?, ?, 100, 19, 19)",
            {ueberweisung, anzahlung});
  Antwort p = u.chef.get("/betriebe/invoices/" + std::to_string(ueberweisung) + "/pdf");
  ASSERT_EQ(p.status, 200);
  const std::string text = ausfuehren("pdftotext " + u.datei("az.pdf", p.body) + " -");
  EXPECT_NE(text.find("abzüglich Anzahlung AZ-2026-1"), std::string::npos) << text;
  EXPECT_NE(text.find("Bequem online bezahlen"), std::string::npos) << text;
}

}  // namespace
}  // namespace kh::web
