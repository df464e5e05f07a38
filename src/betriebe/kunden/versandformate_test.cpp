/*
 * Pins down the format lists per document type, the checks and names built on them, and the choice
 * stored with a customer. The expectations spell out the keys literally and in order, so adding,
 * renaming or moving an entry in the lists has to be followed here. No database is needed, as the
 * customer is filled in memory.
 */
#include <gtest/gtest.h>

#include "betriebe/kunden/kunden.h"
#include "betriebe/kunden/versandformate.h"

namespace kh::betriebe {
namespace {

// Reduces a list to its keys, so that content and order are compared in one step and a failure
// prints readable keys.
std::vector<std::string> werte(const std::vector<Versandformat>& l) {
  std::vector<std::string> w;
  for (const auto& f : l) w.push_back(f.Wert);
  return w;
}

TEST(Versandformate, ListenJeBelegart) {
  using V = std::vector<std::string>;
  EXPECT_EQ(werte(VersandformateFuer("offer")), (V{"pdf+ubl", "pdf+opentrans", "pdf"}));
  EXPECT_EQ(werte(VersandformateFuer("delivery_note")), (V{"pdf+ubl", "pdf+peppol", "pdf+opentrans", "pdf"}));
  const V rechnung{"zugferd", "xrechnung_ubl", "xrechnung_cii", "pdf+xrechnung_ubl", "pdf+xrechnung_cii", "pdf"};
  // Any type that is not an offer or delivery note, even the empty one, gets the invoice list.
  for (const char* art : {"invoice", "credit_note", "self_billing", ""})
    EXPECT_EQ(werte(VersandformateFuer(art)), rechnung) << art;

  // The business-document entries carry the standard's name and hint.
  const auto lieferschein = VersandformateFuer("delivery_note");
  // Index 1 is the Peppol entry both here and in the list of standards, since the send formats
  // keep that order.
  EXPECT_EQ(lieferschein[1].Name, "PDF + Peppol Lieferavis (BIS Despatch Advice 3)");
  EXPECT_EQ(lieferschein[1].Hinweis, LieferscheinXMLFormate()[1].Beschreibung);
  EXPECT_EQ(lieferschein.back().Name, "Nur PDF");
  EXPECT_EQ(lieferschein.back().Hinweis, "");
}

TEST(Versandformate, SchluesselPruefenBenennenZerlegen) {
  struct Fall {
    std::string art, key;
    bool gueltig;
    std::string name, xml;
  };
  // The second case mixes types: peppol exists for delivery notes only, so for an offer the key is
  // invalid and serves as its own name. Splitting off the XML part still works, because it looks
  // at the prefix and not at the type.
  const std::vector<Fall> faelle{
      {"offer", "pdf+opentrans", true, "PDF + openTRANS 2.1 (QUOTATION)", "opentrans"},
      {"offer", "pdf+peppol", false, "pdf+peppol", "peppol"},
      {"delivery_note", "pdf", true, "Nur PDF", ""},
      {"invoice", "zugferd", true, "ZUGFeRD-PDF (XRechnung eingebettet)", ""},
      {"invoice", "pdf+xrechnung_cii", true, "PDF + XRechnung CII (getrennte Dateien)", "xrechnung_cii"},
      {"invoice", "fax", false, "fax", ""},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(VersandformatGueltig(f.art, f.key), f.gueltig) << f.art << " " << f.key;
    EXPECT_EQ(VersandformatName(f.art, f.key), f.name) << f.art << " " << f.key;
    EXPECT_EQ(VersandformatXML(f.key), f.xml) << f.key;
  }
  EXPECT_EQ(GeschaeftsdokumentVersandformat(""), "pdf");
  EXPECT_EQ(GeschaeftsdokumentVersandformat("peppol"), "pdf+peppol");
  EXPECT_TRUE(XMLFormatGueltig("delivery_note", "peppol"));
  EXPECT_FALSE(XMLFormatGueltig("offer", "peppol"));
  // Invoices have no XML standards in this sense, so even a key known to both other types is
  // refused.
  EXPECT_FALSE(XMLFormatGueltig("invoice", "ubl"));
  EXPECT_EQ(XMLFormatName("offer", "ubl"), "UBL 2.5 (Quotation)");
  EXPECT_EQ(XMLFormatName("offer", "xyz"), "xyz");
}

TEST(Versandformate, KundenVersandformatNurWennGueltig) {
  Customer k;
  k.InvoiceFormat = "xrechnung_cii";
  k.OfferFormat = "zugferd";  // stale: not an offer format
  k.DeliveryNoteFormat = "pdf+peppol";
  EXPECT_EQ(k.KundenVersandformat("invoice"), "xrechnung_cii");
  // A credit note has no setting of its own and reads the invoice format.
  EXPECT_EQ(k.KundenVersandformat("credit_note"), "xrechnung_cii");
  EXPECT_EQ(k.KundenVersandformat("offer"), "");
  EXPECT_EQ(k.KundenVersandformat("delivery_note"), "pdf+peppol");
  // With nothing stored the result is "" and not a default format.
  EXPECT_EQ(Customer{}.KundenVersandformat("invoice"), "");
}

}  // namespace
}  // namespace kh::betriebe
