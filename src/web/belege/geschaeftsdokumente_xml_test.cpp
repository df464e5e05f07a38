/*
 * Checks in which XML syntax a business document is exported, on which offer pages the export is
 * offered, and what the download routes answer. The test of the setting calls xmlStandardFormat
 * directly, while the other two send requests through u.chef and read page, headers, redirect and
 * flash. Every test builds its own BelegBasis. The download test ends by reading the audit log and
 * downloaded_at, so those checks rest on the requests of its table having run before, in table
 * order.
 */
#include <gtest/gtest.h>

#include "web/belege/beleg_testbasis.h"
#include "web/belege/geschaeftsdokumente_xml.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::BelegBasis;
using testbasis::flashText;

// The setting is compared exactly: "OPENTRANS" falls back to ubl, while "opentrans" is taken. A
// standard also has to suit the document type, so peppol holds for a delivery note but not for an
// offer, and the delivery note's setting has no effect on an invoice.
TEST(GeschaeftsdokumentXML, StandardNachEinstellungExakt) {
  BelegBasis u;
  struct Fall {
    const char* schluessel;
    const char* wert;
    const char* typ;
    const char* standard;
  } faelle[] = {{nullptr, nullptr, "offer", "ubl"},
                {"angebot_xml_standard", "OPENTRANS", "offer", "ubl"},
                {"angebot_xml_standard", "opentrans", "offer", "opentrans"},
                {"angebot_xml_standard", "peppol", "offer", "ubl"},
                {"lieferschein_xml_standard", "peppol", "delivery_note", "peppol"},
                {"lieferschein_xml_standard", "peppol", "invoice", "ubl"}};
  for (const auto& f : faelle) {
    // The cases share one database and several insert the same key, so the row of the case before
    // has to go first.
    u.db.exec("DELETE FROM `settings` WHERE `key` LIKE '%xml_standard'");
    // A null key stands for an installation without the setting, which has to give ubl.
    if (f.schluessel)
      u.db.exec("INSERT INTO `settings` (`key`, `value`) VALUES (?, ?)", {f.schluessel, f.wert});
    EXPECT_EQ(xmlStandardFormat(*u.srv, f.typ), f.standard) << (f.wert ? f.wert : "-") << " " << f.typ;
  }
}

// The business documents in XML are offered on the page of a business
// customer's offer only; a private customer's offer has no such choice.
TEST(GeschaeftsdokumentXML, NurFuerGeschaeftskunden) {
  BelegBasis u;
  const int64_t firma = u.beleg("offer", "AN-2026/7", false);
  const int64_t privat = u.beleg("offer", "AN-2026/8", false);
  u.db.exec("UPDATE `customers` SET `type` = 'person', `first_name` = 'Paula', `last_name` = 'Privat' "
            "WHERE `id` = (SELECT `customer_id` FROM `documents` WHERE `id` = ?)",
            {privat});
  // both documents share the fixture's customer: the company offer gets one of its own
  u.db.exec("UPDATE `documents` SET `customer_id` = ? WHERE `id` = ?", {u.neuerKunde({.firma = "Holzhandel AG"}), firma});
  for (const auto& [id, xml] : {std::pair{firma, true}, std::pair{privat, false}}) {
    const std::string seite = u.chef.get("/betriebe/offers/" + std::to_string(id)).body;
    EXPECT_EQ(enthaelt(seite, "action=\"/betriebe/offers/" + std::to_string(id) + "/xml\""), xml) << id;
    // The convert action is the control: it is on both pages, so a missing XML form comes from the
    // kind of customer and not from a page that failed to load.
    EXPECT_TRUE(enthaelt(seite, "action=\"/betriebe/offers/" + std::to_string(id) + "/convert\"")) << id;
  }
}

TEST(GeschaeftsdokumentXML, DownloadNachArtUndFormat) {
  BelegBasis u;
  const int64_t angebot = u.beleg("offer", "AN-2026/5", false);  // offers are final by their number
  const int64_t entwurf = u.beleg("offer", "E-2026-0001", false);
  // The number holds a space and a slash on purpose. Both turn into underscores in the file name,
  // so "LS 2026/3" is downloaded as lieferschein_LS_2026_3_ubl.xml.
  const int64_t lieferschein = u.beleg("delivery_note", "LS 2026/3", true);
  const std::string a = "/betriebe/offers/" + std::to_string(angebot);
  const std::string l = "/betriebe/delivery-notes/" + std::to_string(lieferschein);
  // The status decides what is compared: a 200 checks file name and root element, a 303 checks
  // target and flash. The 404 cases leave both strings empty because nothing reads them; they
  // cover an id of the other document type and an id that is no number.
  struct Fall {
    std::string pfad;
    int status;
    std::string ergebnis;  // file name, or where the redirect leads
    std::string inhalt;    // root element, or the flash
  } faelle[] = {
      {a + "/xml", 200, "angebot_AN-2026_5_ubl.xml", "Quotation"},
      {a + "/xml?format=opentrans", 200, "angebot_AN-2026_5_opentrans.xml", "<QUOTATION"},
      {a + "/xml?format=peppol", 303, a, "error: Unbekanntes Format „peppol“."},
      {l + "/xml", 200, "lieferschein_LS_2026_3_ubl.xml", "DeliveryNote"},
      {l + "/xml?format=peppol", 200, "lieferschein_LS_2026_3_peppol.xml", "DespatchAdvice"},
      {"/betriebe/offers/" + std::to_string(entwurf) + "/xml", 303, "/betriebe/offers/" + std::to_string(entwurf),
       "error: XML konnte nicht erzeugt werden: der Beleg muss finalisiert sein, bevor das XML erzeugt werden kann"},
      {"/betriebe/offers/" + std::to_string(lieferschein) + "/xml", 404, "", ""},
      {"/betriebe/delivery-notes/" + std::to_string(angebot) + "/xml", 404, "", ""},
      {"/betriebe/offers/x1/xml", 404, "", ""},
  };
  for (const auto& f : faelle) {
    Antwort x = u.chef.get(f.pfad);
    ASSERT_EQ(x.status, f.status) << f.pfad << x.body;
    if (f.status == 200) {
      EXPECT_EQ(x.header.get("Content-Type"), "application/xml; charset=UTF-8");
      const std::string cd = x.header.get("Content-Disposition");
      EXPECT_EQ(cd.rfind("attachment;", 0), 0u) << cd;
      // A file name may stand in the header bare or in quotes, and either form is accepted.
      EXPECT_TRUE(enthaelt(cd, "filename=" + f.ergebnis) || enthaelt(cd, "filename=\"" + f.ergebnis + "\"")) << cd;
      EXPECT_EQ(x.header.get("Content-Length"), std::to_string(x.body.size()));
      EXPECT_NE(x.body.find(f.inhalt), std::string::npos) << f.pfad;
    } else if (f.status == 303) {
      EXPECT_EQ(x.location(), f.ergebnis);
      EXPECT_EQ(flashText(u.chef), f.inhalt) << f.pfad;
    }
  }
  // Each download is recorded with the standard used; failures record nothing.
  auto formate = u.db.query(
      "SELECT `entity_id`, `new_values` FROM `audit_log` WHERE `action` = 'xml_generate' ORDER BY `id`");
  // Four cases of the table answer 200: the offer as ubl and opentrans, then the delivery note as
  // ubl and peppol. That is why entry 0 has to be ubl and entry 3 peppol; a new successful case
  // shifts these positions. The size is asserted because the lines below index into the result.
  ASSERT_EQ(formate.size(), 4u);
  EXPECT_EQ(formate[0].get<std::string>(0), std::to_string(angebot));
  EXPECT_NE(formate[0].get<std::string>(1).find("\"format\":\"ubl\""), std::string::npos);
  EXPECT_NE(formate[3].get<std::string>(1).find("\"format\":\"peppol\""), std::string::npos);
  // A successful download stamps the document, while the refused draft stays unstamped.
  EXPECT_NE(u.feld(lieferschein, "downloaded_at"), "");
  EXPECT_EQ(u.feld(entwurf, "downloaded_at"), "");
}

}  // namespace
}  // namespace kh::web
