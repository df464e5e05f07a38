/*
 * Writes an offer and a delivery note as XML in the formats listed here, parses the result again
 * with pugixml and compares root element, namespace, number, line count, first item name and file
 * name with the source document. A second test passes unusable input and compares the exact
 * exception text, then checks when an offer counts as final. Both take their documents from one
 * helper, whose markup characters and slashed numbers also put escaping and file naming to the
 * test.
 */
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "common/error.h"
#include "erechnung/erechnung.h"
#include "erechnung/erechnung_testbasis.h"

namespace kh::erechnung {
namespace {

using namespace testbasis;

// Turns the invoice fixture into a document of the given type; any type but "offer" gets the LS
// number. The fixture must bring at least one item, as the first one is written to directly. The
// item name comes back unchanged only if the writer escapes it.
betriebe::Document beleg(const std::string& typ) {
  auto d = rechnung();
  d.DocumentType = typ;
  d.DocumentNumber = typ == "offer" ? "AN 2026/7" : "LS 2026/7";
  d.OrderNumber = "PO-<77>";
  d.Items[0].Name = "Tisch <Eiche> & \"Nuss\"";
  d.Items[0].SKU = "T-1";
  d.EAnlagen = {{"Anlage 1", "Zeichnung", "z.pdf", "application/pdf", "%PDF-1.4"}};
  return d;
}

TEST(Geschaeftsdokumente, JederStandardWohlgeformtMitWurzelUndNamensraum) {
  struct Fall {
    // typ and key select the output, the other three say what it must contain. zeile goes into an
    // XPath as it stands, so it carries the prefix where the format uses one.
    std::string typ, key, wurzel, ns, zeile;
  };
  const std::vector<Fall> faelle{
      {"offer", "ubl", "Quotation", "urn:oasis:names:specification:ubl:schema:xsd:Quotation-2", "cac:QuotationLine"},
      {"offer", "opentrans", "QUOTATION", "http://www.opentrans.org/XMLSchema/2.1", "QUOTATION_ITEM"},
      {"delivery_note", "ubl", "DeliveryNote", "urn:oasis:names:specification:ubl:schema:xsd:DeliveryNote-2",
       "cac:DeliveryNoteLine"},
      {"delivery_note", "peppol", "DespatchAdvice", "urn:oasis:names:specification:ubl:schema:xsd:DespatchAdvice-2",
       "cac:DespatchLine"},
      {"delivery_note", "opentrans", "DISPATCHNOTIFICATION", "http://www.opentrans.org/XMLSchema/2.1",
       "DISPATCHNOTIFICATION_ITEM"},
  };
  const auto b = verkaeufer();
  const auto k = kaeufer();
  for (const auto& f : faelle) {
    const auto d = beleg(f.typ);
    const auto datei = GeschaeftsdokumentXML(&d, &b, &k, f.key);
    pugi::xml_document doc;
    // A parse failure has to end the test here, as the lookups below would then only report empty
    // strings.
    ASSERT_TRUE(doc.load_string(datei.XML.c_str())) << f.typ << " " << f.key;
    auto w = doc.document_element();
    EXPECT_EQ(std::string(w.name()), f.wurzel) << f.key;
    EXPECT_EQ(std::string(w.attribute("xmlns").value()), f.ns) << f.key;
    // read back: the number and every line with its name
    const bool ot = f.key == "opentrans";
    // The openTRANS path is put together from the root name, for an offer
    // QUOTATION_HEADER/QUOTATION_INFO/QUOTATION_ID, and is relative to the root.
    const std::string id = ot ? w.first_element_by_path((f.wurzel + "_HEADER/" + f.wurzel + "_INFO/" + f.wurzel + "_ID").c_str()).child_value()
                              : w.child_value("cbc:ID");
    EXPECT_EQ(id, d.DocumentNumber) << f.key;
    size_t zeilen = 0;
    for (auto n : doc.select_nodes(("//" + f.zeile).c_str())) {
      (void)n;
      ++zeilen;
    }
    EXPECT_EQ(zeilen, d.Items.size()) << f.key;
    // The first match is compared with the first item. In UBL the predicate takes only a name that
    // has a seller's item number as its sibling, so other cbc:Name elements are passed over.
    auto name = doc.select_node(ot ? "//*[local-name()='DESCRIPTION_SHORT']" : "//cbc:Name[../cac:SellersItemIdentification]");
    EXPECT_EQ(std::string(name.node().child_value()), d.Items[0].Name) << f.key;
    const std::string prefix = f.typ == "offer" ? "angebot_" : "lieferschein_";
    // The space and the slash both become underscores: "AN 2026/7" as ubl gives
    // angebot_AN_2026_7_ubl.xml.
    EXPECT_EQ(datei.DateiName, prefix + (f.typ == "offer" ? "AN_2026_7_" : "LS_2026_7_") + f.key + ".xml");
  }
}

TEST(Geschaeftsdokumente, Ablehnungen) {
  const auto b = verkaeufer();
  auto angebot = beleg("offer");
  auto entwurf = beleg("offer");
  // Type and lock are the same as in angebot, so the E- number alone makes this offer count as not
  // final.
  entwurf.DocumentNumber = "E-2026-0001";
  auto lieferschein = beleg("delivery_note");
  // Here the number is an ordinary one and the missing lock alone leads to the refusal.
  lieferschein.IsLocked = false;
  auto rechnungsbeleg = beleg("invoice");
  struct Fall {
    // Pointers, so that nullptr can stand for a missing argument; the documents above must outlive
    // the table.
    const betriebe::Document* d;
    const betriebe::Betrieb* b;
    std::string key, meldung;
  };
  const std::vector<Fall> faelle{
      {nullptr, &b, "ubl", "Beleg oder Betrieb fehlt"},
      {&angebot, nullptr, "ubl", "Beleg oder Betrieb fehlt"},
      {&rechnungsbeleg, &b, "ubl", "elektronische Geschäftsdokumente gibt es nur für Angebote und Lieferscheine"},
      {&entwurf, &b, "ubl", "der Beleg muss finalisiert sein, bevor das XML erzeugt werden kann"},
      {&lieferschein, &b, "ubl", "der Beleg muss finalisiert sein, bevor das XML erzeugt werden kann"},
      {&angebot, &b, "peppol", "unbekanntes Format \"peppol\" für diesen Beleg"},
  };
  for (const auto& f : faelle) {
    try {
      // The failure below is reached only if this call returns. An exception that is no Error
      // leaves the loop and fails the test too.
      GeschaeftsdokumentXML(f.d, f.b, nullptr, f.key);
      ADD_FAILURE() << "kein Fehler: " << f.meldung;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), f.meldung);
    }
  }
  // A final offer needs no lock, and the recipient may be absent.
  EXPECT_TRUE(GeschaeftsdokumentFinal(angebot));
  EXPECT_FALSE(GeschaeftsdokumentFinal(entwurf));
  EXPECT_NO_THROW(GeschaeftsdokumentXML(&angebot, &b, nullptr, "opentrans"));
}

}  // namespace
}  // namespace kh::erechnung
