/*
 * Feeds the XRechnung reader small UBL texts built by string concatenation and full UBL and CII
 * documents produced by the generators in erechnung, then compares the returned record or the
 * thrown error text. The hand-built texts pin single rules such as credit-note signs, dates, cash
 * discount, exchange rate and refused input. Documents with one altered value check that the error
 * names the right field, and a last test reads generated invoices back and compares them with
 * their source data. The tests share no state, only the two text helpers.
 */
#include "betriebe/erkennung/xrechnung_reader.h"

#include <gtest/gtest.h>

#include "erechnung/erechnung.h"
#include "erechnung/erechnung_testbasis.h"

namespace kh::betriebe {
namespace {

// Builds a minimal document whose tax and net amounts are fixed at 19.00 and 100.00. Only the
// gross amount follows brutto, so a test can change it alone. The text in extra goes in between
// the type code and the tax total.
std::string ubl(const std::string& root, const std::string& typ, const std::string& extra = "",
                const std::string& brutto = "119.00") {
  // The element holding the type code is named after the root, so a credit note root needs the
  // other name.
  std::string code = root == "CreditNote" ? "CreditNoteTypeCode" : "InvoiceTypeCode";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root +
         " xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\" "
         "xmlns:cac=\"urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2\">"
         "<cbc:ID>R-1</cbc:ID><cbc:IssueDate>2025-01-30</cbc:IssueDate><cbc:" +
         code + ">" + typ + "</cbc:" + code + ">" + extra +
         "<cac:TaxTotal><cbc:TaxAmount currencyID=\"EUR\">19.00</cbc:TaxAmount><cac:TaxSubtotal>"
         "<cbc:TaxableAmount>100.00</cbc:TaxableAmount><cbc:TaxAmount>19.00</cbc:TaxAmount>"
         "<cac:TaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>19</cbc:Percent></cac:TaxCategory></cac:TaxSubtotal></cac:TaxTotal>"
         "<cac:LegalMonetaryTotal><cbc:LineExtensionAmount>100.00</cbc:LineExtensionAmount>"
         "<cbc:TaxExclusiveAmount>100.00</cbc:TaxExclusiveAmount><cbc:TaxInclusiveAmount>" +
         brutto + "</cbc:TaxInclusiveAmount></cac:LegalMonetaryTotal></" + root + ">";
}

TEST(XRechnungLeser, GutschriftenUndVorzeichen) {
  // The type code decides, not the root element: 381 counts as a credit note even under Invoice,
  // while 261 under CreditNote does not.
  struct Fall {
    std::string root, typ;
    bool gutschrift;
  } faelle[] = {{"CreditNote", "381", true}, {"CreditNote", "261", false}, {"Invoice", "381", true}, {"Invoice", "380", false}};
  for (const auto& f : faelle) {
    auto p = ParseXRechnungXML(ubl(f.root, f.typ));
    EXPECT_EQ(p.IsCreditNote, f.gutschrift) << f.root << f.typ;
    // The document always states 119.00; for a credit note the reader has to return -119, and the
    // tax amounts must turn negative along with it.
    EXPECT_EQ(p.TotalGross, f.gutschrift ? -119 : 119) << f.root << f.typ;
    EXPECT_EQ(p.Taxes.at(0).Tax, f.gutschrift ? -19 : 19);
    EXPECT_EQ(p.TotalTax, p.Taxes[0].Tax);
  }
  // Already negative amounts stay as they are.
  EXPECT_EQ(ParseXRechnungXML(ubl("CreditNote", "381", "", "-119.00")).TotalGross, -119);
}

TEST(XRechnungLeser, DatenSkontoKursRabatt) {
  EXPECT_EQ(xrNormalizeDate("20250315", "Datum"), "2025-03-15");
  EXPECT_EQ(xrNormalizeDate("2025-03-15+02:00", "Datum"), "2025-03-15");
  EXPECT_EQ(xrNormalizeDate("", "Datum"), "");
  EXPECT_THROW(xrNormalizeDate("15.03.2025", "Datum"), Error);
  EXPECT_THROW(xrNormalizeDate("20250231", "Datum"), Error);
  auto s = parseSkontoTerms("#SKONTO#TAGE=14#PROZENT=2.00#", "2025-01-30");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Pct, 2);
  EXPECT_EQ(s->Days, 14);
  // January 30 plus 14 days crosses the month end: one day to January 31, then 13 more to February
  // 13.
  EXPECT_EQ(s->Date, "2025-02-13");
  // A term of zero days yields no cash discount, although the percentage is valid.
  EXPECT_FALSE(parseSkontoTerms("#SKONTO#TAGE=0#PROZENT=2.00#", "2025-01-30"));
  auto frei = parseSkontoTerms("2 % Skonto bei Zahlung bis 20.03.2025, sonst bis 31.03.2025", "2025-03-01");
  ASSERT_TRUE(frei);
  // Of the two dates in the text the one tied to the discount counts, not the later final due
  // date. Days stays 0 because the term was given as a date.
  EXPECT_EQ(frei->Date, "2025-03-20");
  EXPECT_EQ(frei->Days, 0);
  // A percentage without any deadline is not enough, and neither is a rate with a number of days
  // when the text does not call it Skonto.
  EXPECT_FALSE(parseSkontoTerms("3 % Skonto", "2025-03-01"));
  EXPECT_FALSE(parseSkontoTerms("Zahlbar mit 3 % Abzug in 10 Tagen", "2025-03-01"));

  std::string usd = ubl("Invoice", "380",
                        "<cbc:DocumentCurrencyCode>USD</cbc:DocumentCurrencyCode><cac:TaxExchangeRate>"
                        "<cbc:SourceCurrencyCode>USD</cbc:SourceCurrencyCode><cbc:TargetCurrencyCode>EUR</cbc:TargetCurrencyCode>"
                        "<cbc:CalculationRate>0.8</cbc:CalculationRate></cac:TaxExchangeRate>");
  auto p = ParseXRechnungXML(usd);
  // The document states 0.8 EUR for one USD; the record holds the inverse, USD per EUR, so 1 / 0.8
  // = 1.25.
  EXPECT_EQ(p.ExchangeRate, 1.25);
  EXPECT_EQ(p.ExchangeRateSource, "xrechnung");
  // Without an exchange rate element the field keeps its default of 0, which therefore means "none
  // stated".
  EXPECT_EQ(ParseXRechnungXML(ubl("Invoice", "380")).ExchangeRate, 0);
  std::string rabatt = ubl("Invoice", "380");
  // The lengths 30 and 31 cover exactly the opening tag plus "100.00". Both must be adjusted if
  // the template's amounts change, or the replacement damages the XML.
  rabatt.replace(rabatt.find("<cbc:TaxExclusiveAmount>100.00"), 30, "<cbc:TaxExclusiveAmount>950.00");
  rabatt.replace(rabatt.find("<cbc:LineExtensionAmount>100.00"), 31, "<cbc:LineExtensionAmount>1000.00");
  // The discount is derived from the line total less the net amount, 1000 - 950 = 50; the document
  // carries no discount element of its own.
  EXPECT_EQ(ParseXRechnungXML(rabatt).DocumentDiscount, 50);
}

TEST(XRechnungLeser, UnsichereUndUnbekannteDokumente) {
  // EXPECT_THROW checks only the type, so the inner handler compares the message and then rethrows
  // for the outer check.
  EXPECT_THROW(
      {
        try {
          ParseXRechnungXML("<foo/>");
        } catch (const Error& e) {
          EXPECT_STREQ(e.what(), "Unbekanntes XML-Format – weder UBL (Invoice/CreditNote) noch CII Root-Element gefunden");
          throw;
        }
      },
      Error);
  const std::string feindlich[] = {
      // an external entity on a local file
      "<?xml version=\"1.0\"?><!DOCTYPE Invoice [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><Invoice>&x;</Invoice>",
      // an external DTD
      "<?xml version=\"1.0\"?><!DOCTYPE Invoice SYSTEM \"http://127.0.0.1:9/x.dtd\"><Invoice/>",
      // an entity bomb
      "<?xml version=\"1.0\"?><!DOCTYPE Invoice [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>"
      "<Invoice>&b;&b;&b;</Invoice>",
      // another encoding
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Invoice/>",
  };
  for (const auto& x : feindlich) {
    try {
      ParseXRechnungXML(x);
      ADD_FAILURE() << x;
    } catch (const Error& e) {
      // Searching backwards from position 0 can match only at the start, so this tests the prefix
      // and leaves the parser's own detail text open.
      EXPECT_EQ(std::string(e.what()).rfind("XML-Parsing fehlgeschlagen: ", 0), 0u) << e.what();
    }
  }
}

TEST(XRechnungLeser, TexteAlsUtf8Geprueft) {
  // Noncharacters and control characters leave the read text.
  std::string x = ubl("Invoice", "380");
  // The bytes are U+FFFE and U+0085. The literal is split before the "1" because that digit would
  // otherwise be read as part of the hex escape.
  x.replace(x.find("R-1"), 3, "R-\xEF\xBF\xBE" "1\xC2\x85");
  EXPECT_EQ(ParseXRechnungXML(x).InvoiceNumber, "R-1");
  // Bytes that are no UTF-8 refuse the file, naming the field.
  x = ubl("Invoice", "380");
  // The byte FF never occurs in UTF-8, so here the file is refused instead of the character being
  // dropped.
  x.replace(x.find("R-1"), 3, "R-1\xFF");
  try {
    ParseXRechnungXML(x);
    ADD_FAILURE() << "ungültiges UTF-8 angenommen";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(),
                 "XML-Parsing fehlgeschlagen: Feld „Rechnungsnummer“ enthält Zeichen, die kein gültiges UTF-8 sind");
  }
}

// The text of the first element of that (prefixed) name replaced.
std::string inhaltErsetzen(std::string xml, const std::string& name, const std::string& neu) {
  // This is a prefix search, so the name must not also begin an earlier, longer element name.
  // Attributes in the opening tag do no harm, because the content starts after the next ">".
  const size_t tag = xml.find("<" + name);
  if (tag == std::string::npos) ADD_FAILURE() << name << " fehlt";
  if (tag == std::string::npos) return xml;
  // The content ends at the next "<", so this suits elements holding plain text, not ones with
  // children.
  const size_t von = xml.find('>', tag) + 1, bis = xml.find('<', von);
  return xml.replace(von, bis - von, neu);
}

TEST(XRechnungLeser, UnmoeglicheBetraegeUndTageWerdenAbgelehnt) {
  auto d = erechnung::testbasis::rechnung();
  const std::string cii =
      erechnung::GenerateXRechnungCII(d, erechnung::testbasis::verkaeufer(), erechnung::testbasis::kaeufer(), "Hauptstraße 12a");
  const std::string ublDoc = ubl("Invoice", "380", "<cbc:DueDate>2025-02-28</cbc:DueDate>");
  // Both unaltered documents must be readable first; otherwise the refusals below could have a
  // cause other than the replaced value.
  ASSERT_NO_THROW(ParseXRechnungXML(cii));
  EXPECT_EQ(ParseXRechnungXML(ublDoc).DueDate, "2025-02-28");
  struct Fall {
    const std::string* xml;
    std::string element, feld;
  };
  // The element to alter and the name expected in the error can differ: for the CII date the text
  // sits in udt:DateTimeString, but the error names the enclosing ram:IssueDateTime.
  const std::vector<Fall> orte = {{&ublDoc, "cbc:DueDate", "cbc:DueDate"},
                                  {&ublDoc, "cbc:TaxInclusiveAmount", "cbc:TaxInclusiveAmount"},
                                  {&cii, "udt:DateTimeString", "ram:IssueDateTime"},
                                  {&cii, "ram:GrandTotalAmount", "ram:GrandTotalAmount"}};
  for (const auto& o : orte) {
    const bool datum = o.element.find("Date") != std::string::npos;
    // 92233720368547758.08 is 9223372036854775808 in cents, one more than a signed 64-bit integer
    // holds. The values 0.001 and -0.004 have more than two decimals and must be refused, not
    // rounded to zero.
    const std::vector<std::string> werte =
        datum ? std::vector<std::string>{"2026-02-31", "2026-13-01", "abc", "2026-12-11T00:00"}
              : std::vector<std::string>{"100000000000000000000.00", "92233720368547758.08", "0.001", "-0.004", "abc"};
    for (const auto& w : werte) {
      SCOPED_TRACE(o.element + " = " + w);
      try {
        ParseXRechnungXML(inhaltErsetzen(*o.xml, o.element, w));
        ADD_FAILURE() << "angenommen";
      } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(o.feld), std::string::npos) << e.what();
      }
    }
  }
}

TEST(XRechnungLeser, EigeneAusgabeUBLundCII) {
  auto d = erechnung::testbasis::rechnung();
  auto v = erechnung::testbasis::verkaeufer();
  auto k = erechnung::testbasis::kaeufer();
  double netto = 0, steuer = 0;
  for (const auto& it : d.Items) {
    netto += it.LineNet;
    steuer += it.LineTax;
  }
  // Both syntaxes come from the same source data and must lead to the same record, apart from the
  // format name.
  for (const auto& [format, xml] :
       {std::pair{std::string("xrechnung_ubl"), erechnung::GenerateXRechnungUBL(d, v, k, "Hauptstraße 12a")},
        std::pair{std::string("xrechnung_cii"), erechnung::GenerateXRechnungCII(d, v, k, "Hauptstraße 12a")}}) {
    auto p = ParseXRechnungXML(xml);
    EXPECT_EQ(p.Format, format);
    EXPECT_EQ(p.InvoiceNumber, d.DocumentNumber);
    EXPECT_EQ(p.InvoiceDate, d.DocumentDate);
    EXPECT_EQ(p.VendorName, v.LegalName);
    EXPECT_EQ(p.VendorVatID, v.VatID);
    // The expected totals are sums of doubles and may be off in the last bits, hence the
    // tolerance; the single line values below are compared exactly.
    EXPECT_NEAR(p.TotalNet, netto, 0.001) << format;
    EXPECT_NEAR(p.TotalTax, steuer, 0.001) << format;
    EXPECT_NEAR(p.TotalGross, netto + steuer, 0.001) << format;
    ASSERT_EQ(p.Items.size(), d.Items.size()) << format;
    for (size_t i = 0; i < d.Items.size(); ++i) {
      EXPECT_EQ(p.Items[i].Position, int(i + 1));
      EXPECT_EQ(p.Items[i].LineNet, d.Items[i].LineNet);
      EXPECT_EQ(p.Items[i].TaxRate, d.Items[i].TaxRate);
    }
    // The lines must collapse into one tax group, which holds only while the shared base invoice
    // uses the single rate of 19 percent.
    ASSERT_EQ(p.Taxes.size(), 1u) << format;
    EXPECT_EQ(p.Taxes[0].Rate, 19);
    EXPECT_FALSE(p.IsCreditNote);
  }
}

}  // namespace
}  // namespace kh::betriebe
