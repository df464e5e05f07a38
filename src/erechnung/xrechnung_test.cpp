// The XRechnung writers against the official rules: every case of the table
// in both syntaxes goes through the independent checker in one run.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdio>
#include <functional>
#include <map>

#include "common/error.h"
#include "contacts/contact.h"
#include "erechnung/erechnung.h"
#include "erechnung/erechnung_testbasis.h"
#include "testutil/testutil.h"

namespace kh::erechnung {
namespace {

using betriebe::Betrieb;
using betriebe::Customer;
using betriebe::Document;
using namespace testbasis;

// Syntax values other than "ubl" go to the CII writer. A customer without street or house number
// yields blanks here, not an error; xrDaten trims the first line of this address before using it
// as the buyer's street.
std::string schreiben(const std::string& syntax, const Document& d, const Betrieb& b, const Customer& k) {
  const std::string strasse = k.Street.value_or("") + " " + k.HouseNumber.value_or("");
  return syntax == "ubl" ? GenerateXRechnungUBL(d, b, k, strasse) : GenerateXRechnungCII(d, b, k, strasse);
}

// Runs the checker over all files at once (one start of the rules engine
// per syntax) and returns its line per file.
std::map<std::string, std::string> pruefen(const std::vector<std::string>& dateien, int& exitcode) {
  const std::string skript = pruefer();
  std::map<std::string, std::string> zeilen;
  // Without a checker script the map stays empty and the exit code is -1. The caller must test for
  // -1 before it loops over the map, because a loop over an empty map checks nothing and would
  // pass.
  if (skript.empty()) {
    exitcode = -1;
    return zeilen;
  }
  std::string cmd = "'" + skript + "'";
  for (const auto& d : dateien) cmd += " '" + d + "'";
  // Error output is merged into the same pipe, so a checker that breaks off leaves its reason in
  // out, where the fallback text below can show it.
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  // pclose waits for the command to end and returns its wait status, which has to be unpacked. A
  // failed popen or an end by signal both come out as -1, the same value as a missing script.
  const int st = p ? ::pclose(p) : -1;
  exitcode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  for (const auto& d : dateien) {
    // The path followed by ": " marks the start of a file's line, which runs to the next newline.
    // If the last line has none, the length becomes so large that substr simply takes the rest. A
    // file the checker did not mention gets the start of the whole output instead, at most 2000
    // characters.
    auto pos = out.find(d + ": ");
    zeilen[d] = pos == std::string::npos ? "keine Zeile: " + out.substr(0, 2000)
                                         : out.substr(pos, out.find('\n', pos) - pos);
  }
  return zeilen;
}

TEST(XRechnung, AlleFaelleBestehenDiePruefungInBeidenSyntaxen) {
  testutil::TempDir dir;
  std::vector<std::string> dateien;
  for (const auto& f : faelle()) {
    for (const std::string syntax : {"ubl", "cii"}) {
      // Built anew for each case and syntax, because anpassen changes all three in place and one
      // case must not leak into the next.
      Document d = rechnung();
      Betrieb b = verkaeufer();
      Customer k = kaeufer();
      f.anpassen(d, b, k);
      // Declared outside the macro, since ASSERT_NO_THROW runs its statement in a block of its
      // own.
      std::string xml;
      ASSERT_NO_THROW(xml = schreiben(syntax, d, b, k)) << f.name << " " << syntax;
      pugi::xml_document doc;
      ASSERT_TRUE(doc.load_string(xml.c_str())) << f.name << " " << syntax << " nicht wohlgeformt";
      // Case name plus syntax is the file name, so names in faelle() must be unique; a duplicate
      // would overwrite the earlier file before the checker sees it.
      dateien.push_back(dir.file(f.name + "_" + syntax + ".xml"));
      testutil::writeFile(dateien.back(), xml);
    }
  }
  int exitcode = 0;
  const auto ergebnis = pruefen(dateien, exitcode);
  ASSERT_NE(exitcode, -1) << "einvoice-check.sh fehlt oder lief nicht";
  for (const auto& [datei, zeile] : ergebnis)
    EXPECT_NE(zeile.find(": ok"), std::string::npos) << zeile;
  EXPECT_EQ(exitcode, 0);
}

// The payment method decides the payment means code (UNTDID 4461): a card
// or PayPal payment is no transfer.
TEST(XRechnung, ZahlungsmittelcodeNachZahlungsart) {
  struct Fall {
    const char *zahlweise, *code;
  } faelle[] = {{"", "58"},         {"bank_transfer", "58"}, {"cash", "10"},         {"paypal", "68"},
                {"PayPal", "68"},    {"sumup", "ZZZ"},        {"card", "ZZZ"},        {"credit_card", "ZZZ"},
                {"Kreditkarte", "ZZZ"}, {"credit", "97"}};
  for (const auto& f : faelle) {
    Document d = rechnung();
    d.PaymentMethod = f.zahlweise;
    pugi::xml_document u, c;
    ASSERT_TRUE(u.load_string(schreiben("ubl", d, verkaeufer(), kaeufer()).c_str()));
    ASSERT_TRUE(c.load_string(schreiben("cii", d, verkaeufer(), kaeufer()).c_str()));
    // pugixml does not resolve namespaces: the prefix is part of the name to look up. A missing
    // element reads as an empty string, so it shows up as a mismatch and not as a crash.
    EXPECT_STREQ(u.child("ubl:Invoice").child("cac:PaymentMeans").child_value("cbc:PaymentMeansCode"), f.code)
        << f.zahlweise;
    EXPECT_STREQ(c.select_node("//ram:SpecifiedTradeSettlementPaymentMeans/ram:TypeCode").node().child_value(), f.code)
        << f.zahlweise;
  }
}

// What the checker cannot see: the values land where the receiver reads them.
TEST(XRechnung, FeldinhalteStehenAnIhremPlatz) {
  Document d = rechnung();
  Betrieb b = verkaeufer();
  Customer k = kaeufer();
  d.LeitwegID = "04011000-1234512345-06";
  d.SkontoPct = 3;
  d.SkontoDays = 7;
  // These characters must be escaped in the XML; after parsing, the number has to read exactly as
  // entered.
  d.DocumentNumber = "RE <1> & 2";
  d.EAnlagen = {{"Anlage 1", "Aufmaß", "a.pdf", "application/pdf", "%PDF-1.4 Inhalt"}};

  pugi::xml_document u;
  ASSERT_TRUE(u.load_string(GenerateXRechnungUBL(d, b, k, "Hauptstraße 12a").c_str()));
  auto inv = u.child("ubl:Invoice");
  EXPECT_STREQ(inv.child_value("cbc:BuyerReference"), "04011000-1234512345-06");
  EXPECT_STREQ(inv.child_value("cbc:ID"), "RE <1> & 2");
  // The newlines on both sides belong to the expectation: the cash discount must stand on a line
  // of its own within the terms. 3 percent in 7 days becomes TAGE=7 and PROZENT=3.00.
  EXPECT_NE(std::string(inv.child("cac:PaymentTerms").child_value("cbc:Note")).find("\n#SKONTO#TAGE=7#PROZENT=3.00#\n"),
            std::string::npos);
  auto bin = inv.child("cac:AdditionalDocumentReference").child("cac:Attachment").child(
      "cbc:EmbeddedDocumentBinaryObject");
  // The 15 bytes of the attachment give 20 Base64 characters without padding.
  EXPECT_STREQ(bin.child_value(), "JVBERi0xLjQgSW5oYWx0");
  EXPECT_STREQ(bin.attribute("filename").value(), "a.pdf");
  // The cash discount set above does not lower this amount; xrDaten puts it into the payment terms
  // as text and leaves the totals alone.
  EXPECT_STREQ(inv.child("cac:LegalMonetaryTotal").child_value("cbc:PayableAmount"), "1698.73");

  pugi::xml_document c;
  ASSERT_TRUE(c.load_string(GenerateXRechnungCII(d, b, k, "Hauptstraße 12a").c_str()));
  auto tx = c.child("rsm:CrossIndustryInvoice").child("rsm:SupplyChainTradeTransaction");
  EXPECT_STREQ(tx.child("ram:ApplicableHeaderTradeAgreement").child_value("ram:BuyerReference"),
               "04011000-1234512345-06");
  EXPECT_STREQ(tx.child("ram:ApplicableHeaderTradeSettlement")
                   .child("ram:SpecifiedTradeSettlementHeaderMonetarySummation")
                   .child_value("ram:DuePayableAmount"),
               "1698.73");

  // Without Leitweg-ID the buyer's own reference is the buyer reference.
  d.LeitwegID.reset();
  pugi::xml_document u2;
  // An empty address is accepted, as the street is not among the mandatory buyer data.
  ASSERT_TRUE(u2.load_string(GenerateXRechnungUBL(d, b, k, "").c_str()));
  // xrDaten tries the customer's Leitweg-ID before the document's own reference, so kaeufer() must
  // not carry one for this to hold.
  EXPECT_STREQ(u2.child("ubl:Invoice").child_value("cbc:BuyerReference"), "Bestellung vom 20.02.");
}

// Missing mandatory data is refused with a German message naming it, never
// written as XML that breaks the rules.
TEST(XRechnung, FehlendePflichtangabenWerdenBenannt) {
  // Each entry damages an otherwise complete invoice and names a fragment of the message that must
  // result.
  struct Luecke {
    std::string erwartet;
    std::function<void(Document&, Betrieb&, Customer&)> anpassen;
  };
  const std::vector<Luecke> luecken{
      {"Telefonnummer des Verkäufers", [](Document&, Betrieb& b, Customer&) { b.Phone.reset(); }},
      {"elektronische Adresse des Verkäufers",
       [](Document&, Betrieb& b, Customer&) {
         // Clearing the e-mail also makes the contact e-mail count as missing. That does no harm
         // here: xrDaten collects all gaps into one message, and the test looks for its fragment
         // anywhere in it.
         b.Email = "";
         b.VatID.reset();
       }},
      {"elektronische Adresse des Käufers",
       [](Document&, Betrieb&, Customer& k) { k.Email.reset(); }},
      {"IBAN des Verkäufers (Überweisung)", [](Document&, Betrieb& b, Customer&) { b.BankIBAN = " "; }},
      {"Mandatsreferenz der SEPA-Lastschrift",
       [](Document& d, Betrieb&, Customer&) {
         // A direct debit needs creditor id, mandate reference and the debited IBAN. Two of them
         // are supplied, which leaves the mandate reference as the gap.
         d.PaymentMethod = "lastschrift";
         d.SepaCreditorID = "DE98ZZZ09999999999";
         d.SepaMandateIBAN = "DE89370400440532013000";
       }},
      {"USt-IdNr. des Käufers",
       [](Document& d, Betrieb&, Customer&) {
         // Category K demands a VAT id from both seller and buyer, so this case relies on
         // kaeufer() having none.
         d.TaxScheme = "intra_eu";
         d.Items = {zeile("Tisch", 1, 100, 0, "K")};
       }},
      {"Postleitzahl des Käufers", [](Document&, Betrieb&, Customer& k) { k.ZipCode.reset(); }},
  };
  for (const auto& l : luecken) {
    for (const std::string syntax : {"ubl", "cii"}) {
      Document d = rechnung();
      Betrieb b = verkaeufer();
      Customer k = kaeufer();
      l.anpassen(d, b, k);
      try {
        schreiben(syntax, d, b, k);
        // Reached when nothing was thrown. ADD_FAILURE does not end the test, so the remaining
        // gaps are still tried.
        ADD_FAILURE() << "kein Fehler für " << l.erwartet << " (" << syntax << ")";
      } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(l.erwartet), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("E-Rechnung nicht möglich"), std::string::npos) << e.what();
      }
    }
  }
}

TEST(XRechnung, SelbstfakturierungTauschtDieParteien) {
  Document d = rechnung();
  d.DocumentType = "self_billing";
  Betrieb b = verkaeufer();
  contacts::Contact c;
  c.Company = "Lieferant Kunz";
  c.Street = "Feldweg";
  c.HouseNumber = "1";
  c.ZipCode = "01067";
  c.City = "Dresden";
  c.Country = "DE";
  c.TaxID = "201/123/12345";
  c.IBAN = "DE44500105175407324931";
  Customer k = kaeufer();
  auto p = einvoiceParties(d, b, &k, "Hauptstraße 12a", &c);
  EXPECT_EQ(p.Verkaeufer.Name, "Lieferant Kunz");
  EXPECT_EQ(p.Verkaeufer.BankIBAN.value_or(""), "DE44500105175407324931");
  EXPECT_EQ(p.Kaeufer.CompanyName.value_or(""), "Tischlerei Holzwurm GmbH");
  // The address has two lines; xrDaten takes the first as the street and reads postcode and town
  // from their own fields.
  EXPECT_EQ(p.Strasse, "Werkstattweg 3\n10115 Berlin");
  // Any other document, or one without payee, keeps the parties.
  auto q = einvoiceParties(d, b, &k, "Hauptstraße 12a", nullptr);
  // The document is still of type self_billing here, so the missing contact alone keeps the
  // parties in place.
  EXPECT_EQ(q.Verkaeufer.Name, b.Name);
  EXPECT_EQ(q.Strasse, "Hauptstraße 12a");
}

}  // namespace
}  // namespace kh::erechnung
