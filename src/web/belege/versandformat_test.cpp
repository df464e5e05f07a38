/*
 * Checks the choice of the send format and the files each format makes, against a real database
 * and server object from BelegBasis. Most cases are table rows: the test writes a row's settings,
 * customer and document to the database, loads them back and compares the result. The attachment
 * tests look into the files themselves, partly with an external PDF tool. Rows share one customer
 * or one document, so each pass has to reset or reload what the one before may have changed.
 */
#include <gtest/gtest.h>

#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "web/belege/belegmail_testbasis.h"
#include "web/belege/beleg_vorbereitung.h"
#include "web/belege/versandformat.h"

namespace kh::web {
namespace {

using testbasis::ausfuehren;


// Covers the order customer, Leitweg-ID, system, and the cases where a source is present but does
// not count, such as an invoice preference "pdf+ubl" or a Leitweg-ID of spaces.
TEST(Versandformat, WahlNachKundeLeitwegUndSystem) {
  testbasis::BelegBasis u;
  struct Fall {
    const char* name;
    const char* typ;
    const char* kundeFormat;   // invoice_format or offer_format of the customer
    const char* belegLeitweg;  // on the document
    const char* kundeLeitweg;
    const char* xrechnungFormat;  // setting, nullptr: unset
    // An empty string is not the same as nullptr: it is stored as a value and turns embedding off,
    // while a missing setting leaves it on.
    const char* einbetten;        // setting embed_xml_in_pdf, nullptr: unset
    const char* format;
    const char* quelle;
  } faelle[] = {
      {"nichts gesetzt", "invoice", nullptr, nullptr, nullptr, nullptr, nullptr, "zugferd", "system"},
      {"Kundenvorgabe", "invoice", "pdf", nullptr, nullptr, nullptr, nullptr, "pdf", "kunde"},
      {"Kunde schlägt Leitweg", "invoice", "pdf", "991-12345-67", nullptr, nullptr, nullptr, "pdf", "kunde"},
      {"veraltete Vorgabe", "invoice", "pdf+ubl", nullptr, nullptr, nullptr, nullptr, "zugferd", "system"},
      {"Leitweg am Beleg", "invoice", nullptr, " 991-1 ", nullptr, " cii ", nullptr, "xrechnung_cii", "leitweg"},
      {"Leitweg am Kunden", "credit_note", nullptr, nullptr, "04011000-1234512345-06", "xyz", nullptr,
       "xrechnung_ubl", "leitweg"},
      {"Leitweg nur Leerzeichen", "invoice", nullptr, "   ", nullptr, nullptr, nullptr, "zugferd", "system"},
      {"ohne Einbettung", "invoice", nullptr, nullptr, nullptr, "CII", "", "pdf+xrechnung_cii", "system"},
      {"Angebot mit Leitweg", "offer", nullptr, "991-1", nullptr, nullptr, nullptr, "pdf+ubl", "system"},
      {"Angebot Kundenvorgabe", "offer", "pdf+opentrans", nullptr, nullptr, nullptr, nullptr, "pdf+opentrans",
       "kunde"},
  };
  // Settings and customer outlive a pass, so both are put back first; otherwise the "pdf" of one
  // row would decide the next.
  for (const auto& f : faelle) {
    u.db.exec("DELETE FROM `settings` WHERE `key` IN ('xrechnung_format', 'embed_xml_in_pdf')");
    if (f.xrechnungFormat) u.setzen("xrechnung_format", f.xrechnungFormat);
    if (f.einbetten) u.setzen("embed_xml_in_pdf", f.einbetten);
    // The column follows the document type; the credit note reads its preference from the invoice
    // column.
    const std::string spalte = std::string(f.typ) == "offer" ? "offer_format" : "invoice_format";
    // The Leitweg-ID is written in every pass, as NULL where the row has none, which also clears
    // the value of the row before.
    u.db.exec("UPDATE `customers` SET `invoice_format` = NULL, `offer_format` = NULL, `leitweg_id` = ? WHERE `id` = ?",
              {f.kundeLeitweg ? db::Value(std::string(f.kundeLeitweg)) : db::Value(), u.kunde});
    if (f.kundeFormat)
      u.db.exec("UPDATE `customers` SET `" + spalte + "` = ? WHERE `id` = ?", {std::string(f.kundeFormat), u.kunde});
    int64_t id = u.beleg(f.typ, std::string("B-") + f.name, true);
    if (f.belegLeitweg) u.db.exec("UPDATE `documents` SET `leitweg_id` = ? WHERE `id` = ?", {std::string(f.belegLeitweg), id});
    // Document and customer are loaded only after all updates, since the function under test works
    // on these objects and not on the rows.
    auto d = u.laden(id);
    auto k = u.srv->Customers->Get(u.kunde, betriebe::BetriebFreigabe::Alle());
    auto w = versandformatFuer(*u.srv, d, &k);
    EXPECT_EQ(w.Format, f.format) << f.name;
    EXPECT_EQ(w.Quelle, f.quelle) << f.name;
  }
  // Without a customer there is no preference; the Leitweg-ID of the document still counts.
  u.db.exec("DELETE FROM `settings` WHERE `key` IN ('xrechnung_format', 'embed_xml_in_pdf')");
  // The customer still holds the values of the last row, but passing nullptr below keeps them out
  // of the choice.
  int64_t id = u.beleg("invoice", "B-2", true);
  u.db.exec("UPDATE `documents` SET `leitweg_id` = '991-2' WHERE `id` = ?", {id});
  EXPECT_EQ(versandformatFuer(*u.srv, u.laden(id), nullptr).Format, "xrechnung_ubl");

  // The customer form: the lists and the names of the defaults.
  u.setzen("lieferschein_xml_standard", "peppol");
  // The two invoice settings were deleted above, so the invoice default expected here is ZUGFeRD;
  // only the delivery note's standard is set.
  auto auswahl = versandformatAuswahl(*u.srv);
  EXPECT_EQ(auswahl.Rechnung.size(), 6u);
  EXPECT_EQ(auswahl.RechnungVorgabe, "ZUGFeRD-PDF (XRechnung eingebettet)");
  EXPECT_EQ(auswahl.Lieferschein.size(), 4u);
  // A default missing from the list would come back as its key, which starts with "pdf+" in lower
  // case. The capital prefix thus also proves that the name was found.
  EXPECT_EQ(auswahl.LieferscheinVorgabe.rfind("PDF + ", 0), 0u) << auswahl.LieferscheinVorgabe;
  EXPECT_NE(auswahl.LieferscheinVorgabe.find("Peppol"), std::string::npos) << auswahl.LieferscheinVorgabe;
}

// Puts phrase and XML check side by side because they differ on odd keys: a bare "pdf+" reads as a
// plain PDF, yet counts as carrying XML for an invoice. "pdf+opentrans" does so for an invoice but
// not for an offer, where only UBL takes attachments in.
TEST(Versandformat, BeschreibungUndXMLTraeger) {
  struct Fall {
    const char* format;
    const char* phrase;
    bool rechnungMitXML;
    bool angebotMitXML;
  } faelle[] = {
      {"pdf", "als PDF-Datei", false, false},
      {"zugferd", "als ZUGFeRD-PDF (mit eingebetteter XRechnung)", true, false},
      {"xrechnung_ubl", "als XRechnung (XML)", true, false},
      {"pdf+xrechnung_cii", "als PDF-Datei und als XRechnung (XML)", true, false},
      {"pdf+ubl", "als PDF-Datei und als XML-Datei", true, true},
      {"pdf+opentrans", "als PDF-Datei und als XML-Datei", true, false},
      {"pdf+", "als PDF-Datei", true, false},
      {"", "als PDF-Datei", false, false},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(versandformatBeschreibung(f.format), f.phrase) << f.format;
    EXPECT_EQ(versandformatMitXML("invoice", f.format), f.rechnungMitXML) << f.format;
    EXPECT_EQ(versandformatMitXML("offer", f.format), f.angebotMitXML) << f.format;
  }
}

TEST(Versandformat, RechnungsanhaengeJeFormat) {
  testbasis::BelegBasis u;
  // Spaces and slash are there on purpose: the XML names below expect "RE_2026_17", with the outer
  // spaces gone.
  int64_t id = u.beleg("invoice", " RE 2026/17 ", true);
  auto b = betriebForPdf(*u.srv, u.laden(id));
  auto k = u.srv->Customers->Get(u.kunde, betriebe::BetriebFreigabe::Alle());
  struct Fall {
    const char* format;
    std::vector<std::string> namen;
    bool zugferd;  // the PDF carries the XRechnung
    // Text that must occur in the last attachment; empty for formats without a separate XML file.
    const char* xmlWurzel;
  } faelle[] = {
      // A final invoice issued as ZUGFeRD goes out as such where the format
      // embeds; "Nur PDF" and the formats with a separate XML send its pages
      // without the embedded e-invoice.
      {"pdf", {"R.pdf"}, false, ""},
      {"zugferd", {"R.pdf"}, true, ""},
      {"gibt-es-nicht", {"R.pdf"}, true, ""},
      {"xrechnung_ubl", {"xrechnung_RE_2026_17_ubl.xml"}, false, "ubl:schema:xsd:Invoice-2"},
      {"xrechnung_cii", {"xrechnung_RE_2026_17_cii.xml"}, false, "CrossIndustryInvoice"},
      {"pdf+xrechnung_ubl", {"R.pdf", "xrechnung_RE_2026_17_ubl.xml"}, false, "ubl:schema:xsd:Invoice-2"},
      {"pdf+xrechnung_cii", {"R.pdf", "xrechnung_RE_2026_17_cii.xml"}, false, "CrossIndustryInvoice"},
  };
  for (const auto& f : faelle) {
    // Loaded afresh for each format, because rechnungsAnhaenge takes the document by non-const
    // reference and may change it.
    auto d = u.laden(id);
    auto anhaenge = rechnungsAnhaenge(*u.srv, d, b, &k, "Müller & Söhne KG", f.format, "R.pdf");
    std::vector<std::string> namen;
    for (const auto& a : anhaenge) namen.push_back(a.Name);
    // Compares order as well as names: the PDF has to come before the XML.
    EXPECT_EQ(namen, f.namen) << f.format;
    // An empty list has already failed the comparison above; going on would read namen[0] and
    // back() of empty vectors.
    if (namen.empty()) continue;
    if (namen[0] == "R.pdf") {
      EXPECT_EQ(anhaenge[0].Data.rfind("%PDF", 0), 0u);
      // pdfdetach lists the files embedded in a PDF, so it must be installed where the tests run.
      // It reads from disk, hence the detour through a file.
      const std::string liste = ausfuehren("pdfdetach -list " + u.datei("r.pdf", anhaenge[0].Data));
      // Checked both ways: the embedded XML must be there for ZUGFeRD and must be gone for the
      // other formats, although the same invoice is sent.
      EXPECT_EQ(liste.find("xrechnung.xml") != std::string::npos, f.zugferd) << f.format << liste;
    }
    // The XML is appended last, so back() finds it with and without a PDF in front.
    if (*f.xmlWurzel) EXPECT_NE(anhaenge.back().Data.find(f.xmlWurzel), std::string::npos) << f.format;
  }
}

TEST(Versandformat, ZugferdOhneSchreibbareXMLScheitertMitGrund) {
  testbasis::BelegBasis u;
  // Without the seller's VAT id and tax number the XRechnung cannot be written.
  u.db.exec("UPDATE `betriebe` SET `vat_id` = NULL, `tax_number` = NULL WHERE `id` = ?", {u.a});
  int64_t id = u.beleg("invoice", "RE-5", true);
  auto b = betriebForPdf(*u.srv, u.laden(id));
  auto k = u.srv->Customers->Get(u.kunde, betriebe::BetriebFreigabe::Alle());
  auto d = u.laden(id);
  try {
    rechnungsAnhaenge(*u.srv, d, b, &k, "", "zugferd", "R.pdf");
    // Reached only when nothing was thrown; without it a silent success would pass the test.
    ADD_FAILURE() << "kein Fehler";
  } catch (const Error& e) {
    // The prefix tells the failure of the XML from that of the PDF, which has a wording of its
    // own.
    EXPECT_EQ(std::string(e.what()).rfind("ZUGFeRD-XML konnte nicht erzeugt werden: ", 0), 0u) << e.what();
  }
  // A plain PDF still goes out for the format that asks for nothing more.
  EXPECT_EQ(rechnungsAnhaenge(*u.srv, d, b, &k, "", "pdf", "R.pdf").size(), 1u);
}

TEST(Versandformat, GeschaeftsdokumentMitXMLUndEAnlagen) {
  testbasis::BelegBasis u;
  int64_t fin = u.beleg("offer", "AN-2026-1", true);
  int64_t entwurf = u.beleg("offer", "E-2026-0001", false);
  auto b = betriebForPdf(*u.srv, u.laden(fin));
  auto k = u.srv->Customers->Get(u.kunde, betriebe::BetriebFreigabe::Alle());
  // Adds the attachment to the loaded object only, not to the database. Each block needs its own
  // copy, as the call under test can empty the list.
  auto mitAnlage = [&](int64_t id) {
    auto d = u.laden(id);
    d.EAnlagen.push_back({"Anlage 1", "Plan", "plan.png", "image/png", "PNGDATEN"});
    return d;
  };
  auto namen = [](const std::vector<mail::Attachment>& l) {
    std::vector<std::string> n;
    for (const auto& a : l) n.push_back(a.Name);
    return n;
  };
  {
    auto d = mitAnlage(fin);
    auto l = geschaeftsdokumentAnhaenge(*u.srv, d, b, &k, "", "pdf+opentrans", "Angebot_AN-2026-1.pdf");
    // ASSERT rather than EXPECT, because the lines below index up to l[2].
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0].Name, "Angebot_AN-2026-1.pdf");
    EXPECT_EQ(l[1].Name, "plan.png");
    EXPECT_NE(l[2].Data.find("QUOTATION"), std::string::npos);
    // The attachment went out as a file, so it must no longer be in the document.
    EXPECT_TRUE(d.EAnlagen.empty());
  }
  {
    // With UBL the attachment stays in the XML.
    auto d = mitAnlage(fin);
    auto l = geschaeftsdokumentAnhaenge(*u.srv, d, b, &k, "", "pdf+ubl", "A.pdf");
    ASSERT_EQ(l.size(), 2u) << ::testing::PrintToString(namen(l));
    // Only two files came back, so the file name inside the XML is the proof that the attachment
    // was not lost.
    EXPECT_NE(l[1].Data.find("plan.png"), std::string::npos);
  }
  {
    // A draft offer goes out as the PDF alone (its attachments as files).
    auto d = mitAnlage(entwurf);
    auto l = geschaeftsdokumentAnhaenge(*u.srv, d, b, &k, "", "pdf+ubl", "A.pdf");
    // No XML appears although the format asks for UBL, and the attachment falls back to a file of
    // its own.
    EXPECT_EQ(namen(l), (std::vector<std::string>{"A.pdf", "plan.png"}));
  }
}

}  // namespace
}  // namespace kh::web
