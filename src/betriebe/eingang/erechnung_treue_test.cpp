/*
 * Checks that what an electronic invoice states arrives unchanged in the stored record, from the
 * file on disk to the row read back. Small builders put together UBL and CII documents as text;
 * the shared body writes them into a temporary upload directory, passes them to IngestFile and
 * compares the result of Get with the expected fields. One repository and one database serve the
 * whole body, so later blocks see the invoices and suppliers of earlier ones. The two tests at the
 * end run that body once on SQLite and once on MariaDB.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "betriebe/eingang/eingang_testbasis.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

namespace ein_treue {

namespace fs = std::filesystem;

// %ROOT% stands twice, as the element name and inside its namespace: with "CreditNote" the
// namespace ends in "CreditNote-2". Both must agree, or the root is not a UBL element. The root is
// left open here and closed at the end of ubl().
const char* const kUBLKopf =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<%ROOT% "
    "xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:%ROOT%-2\" "
    "xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\" "
    "xmlns:cac=\"urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2\">";

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. An empty replacement deletes the text, which the undated invoice below uses.
// The searched text must not be empty: it would be found at each position and the loop would not
// end.
std::string ersetze(std::string s, const std::string& was, const std::string& durch) {
  for (size_t p = s.find(was); p != std::string::npos; p = s.find(was, p + durch.size())) s.replace(p, was.size(), durch);
  return s;
}

// A UBL invoice or credit note with the parts that decide what is stored:
// currency, the seller's VAT id and tax number, the delivery date, the
// due date (in the payment means for a credit note, as UBL has it) and the
// totals down to the amount due.
std::string ubl(bool gutschrift, const std::string& nr, const std::string& waehrung, const std::string& steuerSchemata,
                const std::string& summen) {
  // The root name is needed twice, in the head and in the closing tag. The strings passed in are
  // pasted unescaped, so they must already be well-formed XML.
  const std::string root = gutschrift ? "CreditNote" : "Invoice";
  std::string x = ersetze(kUBLKopf, "%ROOT%", root);
  x += "<cbc:CustomizationID>urn:cen.eu:en16931:2017</cbc:CustomizationID><cbc:ID>" + nr +
       "</cbc:ID><cbc:IssueDate>2026-02-12</cbc:IssueDate>";
  if (!gutschrift) x += "<cbc:DueDate>2026-03-14</cbc:DueDate>";
  x += gutschrift ? "<cbc:CreditNoteTypeCode>381</cbc:CreditNoteTypeCode>" : "<cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode>";
  x += "<cbc:DocumentCurrencyCode>" + waehrung + "</cbc:DocumentCurrencyCode><cbc:BuyerReference>04011000-1234512345-06</cbc:BuyerReference>";
  x += "<cac:AccountingSupplierParty><cac:Party><cac:PostalAddress><cbc:CityName>Köln</cbc:CityName><cac:Country>"
       "<cbc:IdentificationCode>DE</cbc:IdentificationCode></cac:Country></cac:PostalAddress>" +
       steuerSchemata +
       "<cac:PartyLegalEntity><cbc:RegistrationName>Treue Lieferant " + nr +
       " GmbH</cbc:RegistrationName></cac:PartyLegalEntity></cac:Party></cac:AccountingSupplierParty>";
  x += "<cac:Delivery><cbc:ActualDeliveryDate>2026-02-10</cbc:ActualDeliveryDate></cac:Delivery>";
  x += "<cac:PaymentMeans><cbc:PaymentMeansCode>58</cbc:PaymentMeansCode>";
  if (gutschrift) x += "<cbc:PaymentDueDate>2026-03-31</cbc:PaymentDueDate>";
  x += "</cac:PaymentMeans>";
  x += "<cac:TaxTotal><cbc:TaxAmount currencyID=\"" + waehrung +
       "\">19.00</cbc:TaxAmount><cac:TaxSubtotal><cbc:TaxableAmount currencyID=\"" + waehrung +
       "\">100.00</cbc:TaxableAmount><cbc:TaxAmount currencyID=\"" + waehrung +
       "\">19.00</cbc:TaxAmount><cac:TaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>19</cbc:Percent><cac:TaxScheme>"
       "<cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:TaxCategory></cac:TaxSubtotal></cac:TaxTotal>";
  x += "<cac:LegalMonetaryTotal><cbc:LineExtensionAmount currencyID=\"" + waehrung +
       "\">100.00</cbc:LineExtensionAmount><cbc:TaxExclusiveAmount currencyID=\"" + waehrung +
       "\">100.00</cbc:TaxExclusiveAmount><cbc:TaxInclusiveAmount currencyID=\"" + waehrung +
       "\">119.00</cbc:TaxInclusiveAmount>" + summen + "</cac:LegalMonetaryTotal>";
  x += "</" + root + ">";
  return x;
}

// UBL tells the two numbers apart by the scheme: "VAT" marks the VAT id, "FC" the national tax
// number. Results can be joined, since a party may carry more than one such element.
std::string schema(const std::string& id, const std::string& schema) {
  return "<cac:PartyTaxScheme><cbc:CompanyID>" + id + "</cbc:CompanyID><cac:TaxScheme><cbc:ID>" + schema +
         "</cbc:ID></cac:TaxScheme></cac:PartyTaxScheme>";
}

// CII uses one root for both kinds, so the type code alone (380 invoice, 381 credit note) tells
// them apart. Dates carry format 102, which is YYYYMMDD: 20260212 must come back as 2026-02-12.
std::string cii(const std::string& typ, const std::string& nr, const std::string& waehrung,
                const std::string& register_, const std::string& summen) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rsm:CrossIndustryInvoice "
         "xmlns:rsm=\"urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100\" "
         "xmlns:ram=\"urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:100\" "
         "xmlns:udt=\"urn:un:unece:uncefact:data:standard:UnqualifiedDataType:100\">"
         "<rsm:ExchangedDocument><ram:ID>" +
         nr + "</ram:ID><ram:TypeCode>" + typ +
         "</ram:TypeCode><ram:IssueDateTime><udt:DateTimeString format=\"102\">20260212</udt:DateTimeString>"
         "</ram:IssueDateTime></rsm:ExchangedDocument><rsm:SupplyChainTradeTransaction>"
         "<ram:ApplicableHeaderTradeAgreement><ram:SellerTradeParty><ram:Name>Treue Lieferant " +
         nr + " AG</ram:Name>" + register_ +
         "</ram:SellerTradeParty></ram:ApplicableHeaderTradeAgreement><ram:ApplicableHeaderTradeDelivery>"
         "<ram:ActualDeliverySupplyChainEvent><ram:OccurrenceDateTime><udt:DateTimeString format=\"102\">20260210"
         "</udt:DateTimeString></ram:OccurrenceDateTime></ram:ActualDeliverySupplyChainEvent>"
         "</ram:ApplicableHeaderTradeDelivery><ram:ApplicableHeaderTradeSettlement><ram:InvoiceCurrencyCode>" +
         waehrung +
         "</ram:InvoiceCurrencyCode><ram:ApplicableTradeTax><ram:CalculatedAmount>19.00</ram:CalculatedAmount>"
         "<ram:TypeCode>VAT</ram:TypeCode><ram:BasisAmount>100.00</ram:BasisAmount><ram:CategoryCode>S</ram:CategoryCode>"
         "<ram:RateApplicablePercent>19</ram:RateApplicablePercent></ram:ApplicableTradeTax>"
         "<ram:SpecifiedTradePaymentTerms><ram:DueDateDateTime><udt:DateTimeString format=\"102\">20260331"
         "</udt:DateTimeString></ram:DueDateDateTime></ram:SpecifiedTradePaymentTerms>"
         "<ram:SpecifiedTradeSettlementHeaderMonetarySummation><ram:LineTotalAmount>100.00</ram:LineTotalAmount>"
         "<ram:TaxBasisTotalAmount>100.00</ram:TaxBasisTotalAmount><ram:TaxTotalAmount currencyID=\"" +
         waehrung + "\">19.00</ram:TaxTotalAmount><ram:GrandTotalAmount>119.00</ram:GrandTotalAmount>" + summen +
         "</ram:SpecifiedTradeSettlementHeaderMonetarySummation></ram:ApplicableHeaderTradeSettlement>"
         "</rsm:SupplyChainTradeTransaction></rsm:CrossIndustryInvoice>";
}

// The scheme is "VA" for a VAT id here, not "VAT" as in UBL; "FC" is the tax number in both. The
// underscore in the name is needed because register is a C++ keyword.
std::string register_(const std::string& id, const std::string& schema) {
  return "<ram:SpecifiedTaxRegistration><ram:ID schemeID=\"" + schema + "\">" + id +
         "</ram:ID></ram:SpecifiedTaxRegistration>";
}

// The return type must stay void, as the ASSERT macros leave the function with a plain return. The
// directory is declared before the repository, so it is destroyed after it.
void treue(Eingang& e) {
  testutil::TempDir dir;
  auto repo = NeuesIncomingInvoiceRepository(e.db, dir.path().string());
  auto ein = [&](const std::string& name, const std::string& inhalt) {
    const std::string rel = "betriebe/incoming/" + name;
    fs::create_directories(dir.path() / "betriebe/incoming");
    // The stream is a temporary and closes at the end of this statement, so the content is written
    // out before IngestFile opens the file. Binary mode keeps the bytes as they were built.
    std::ofstream(dir.path() / rel, std::ios::binary) << inhalt;
    // The absolute path is for reading, the relative one is what the record keeps; the openTRANS
    // block checks it in XMLPath.
    return repo.IngestFile(e.betrieb, (dir.path() / rel).string(), rel, name, false, 3);
  };
  // Every field the file states, as the record must hold it.
  struct Fall {
    std::string was, datei, xml;
    std::string nummer, waehrung, ust, faellig, lieferung;
    // Credit notes are expected with a negative gross. For an invoice, paid is gross minus the
    // amount due, not the prepaid amount as written: in the CHF case 119.00 - 99.01 gives 1999
    // cents although 20.00 was prepaid, because the rounding of 0.01 is part of the amount due. An
    // overpayment works the same way: 119.00 - (-11.00) gives 13000.
    int64_t brutto, bezahlt;  // cents; open is the difference
  };
  const std::vector<Fall> faelle = {
      {"UBL-Rechnung, Vorauszahlung deckt alles, USD", "u1.xml",
       ubl(false, "TR-U1", "USD", schema("DE123456788", "VAT") + schema("215/5810/0456", "FC"),
           "<cbc:PrepaidAmount currencyID=\"USD\">119.00</cbc:PrepaidAmount><cbc:PayableAmount "
           "currencyID=\"USD\">0.00</cbc:PayableAmount>"),
       "TR-U1", "USD", "DE123456788", "2026-03-14", "2026-02-10", 11900, 11900},
      {"UBL-Rechnung überzahlt, nur Steuernummer", "u2.xml",
       ubl(false, "TR-U2", "EUR", schema("215/5810/0457", "FC"),
           "<cbc:PrepaidAmount currencyID=\"EUR\">130.00</cbc:PrepaidAmount><cbc:PayableAmount "
           "currencyID=\"EUR\">-11.00</cbc:PayableAmount>"),
       "TR-U2", "EUR", "", "2026-03-14", "2026-02-10", 11900, 13000},
      {"UBL-Gutschrift mit Fälligkeit in den Zahlungsmitteln", "u3.xml",
       ubl(true, "TR-U3", "EUR", schema("DE123456788", "VAT"),
           "<cbc:PayableAmount currencyID=\"EUR\">119.00</cbc:PayableAmount>"),
       "TR-U3", "EUR", "DE123456788", "2026-03-31", "2026-02-10", -11900, 0},
      {"CII-Rechnung, Vorauszahlung und Rundung, CHF, nur Steuernummer (FC)", "c1.xml",
       cii("380", "TR-C1", "CHF", register_("215/5810/0458", "FC"),
           "<ram:RoundingAmount>0.01</ram:RoundingAmount><ram:TotalPrepaidAmount>20.00</ram:TotalPrepaidAmount>"
           "<ram:DuePayableAmount>99.01</ram:DuePayableAmount>"),
       "TR-C1", "CHF", "", "2026-03-31", "2026-02-10", 11900, 1999},
      {"CII-Gutschrift", "c2.xml",
       cii("381", "TR-C2", "EUR", register_("DE123456788", "VA") + register_("215/5810/0459", "FC"),
           "<ram:DuePayableAmount>119.00</ram:DuePayableAmount>"),
       "TR-C2", "EUR", "DE123456788", "2026-03-31", "2026-02-10", -11900, 0},
  };
  for (const auto& f : faelle) {
    const auto res = ein(f.datei, f.xml);
    ASSERT_TRUE(res.OK) << f.was << ": " << res.Message;
    const auto inv = repo.Get(res.ID);
    EXPECT_EQ(inv.InvoiceNumber, f.nummer) << f.was;
    EXPECT_EQ(inv.InvoiceDate, "2026-02-12") << f.was;
    EXPECT_EQ(inv.Currency, f.waehrung) << f.was;
    // A missing VAT id and an empty one compare alike. The cases that state just a tax number
    // expect "" here: that number must not slip into the VAT id field.
    EXPECT_EQ(inv.VendorVatID.value_or(""), f.ust) << f.was;
    EXPECT_EQ(inv.DueDate, f.faellig) << f.was;
    EXPECT_EQ(inv.DeliveryDate, f.lieferung) << f.was;
    EXPECT_EQ(cent(inv.TotalGross), f.brutto) << f.was;
    EXPECT_EQ(cent(inv.PaidAmount), f.bezahlt) << f.was;
    // The start alone is compared, because the UBL builder ends the name in GmbH and the CII
    // builder in AG. Several cases share one VAT id, yet each record must keep the name its own
    // file states.
    EXPECT_TRUE(inv.VendorName.starts_with("Treue Lieferant " + f.nummer)) << f.was << ": " << inv.VendorName;
  }

  // A file without an issue date keeps none: no day of the upload in its
  // place, the list still shows it (after the dated ones), and booking asks
  // for the date instead of inventing one.
  {
    const auto ohne = ein("u0.xml", ersetze(ubl(false, "TR-U0", "EUR", schema("DE123456788", "VAT"),
                                                "<cbc:PayableAmount currencyID=\"EUR\">119.00</cbc:PayableAmount>"),
                                            "<cbc:IssueDate>2026-02-12</cbc:IssueDate>", ""));
    ASSERT_TRUE(ohne.OK) << ohne.Message;
    // Read from the column itself: Get() turns NULL into an empty text, so it alone could not show
    // that NULL was stored.
    EXPECT_TRUE(e.db.queryRow("SELECT `invoice_date` FROM `incoming_invoices` WHERE `id` = ?", {ohne.ID}).at(0).isNull());
    EXPECT_EQ(repo.Get(ohne.ID).InvoiceDate, "");
    IncomingListFilter l;
    l.Betriebe = {e.betrieb};
    const auto liste = repo.ListFiltered(l);
    ASSERT_FALSE(liste.Rows.empty());
    EXPECT_EQ(liste.Rows.back().Invoice.ID, ohne.ID);
    l.Suche = "TR-U0";
    EXPECT_EQ(repo.ListFiltered(l).Total, 1);
    try {
      repo.Book(ohne.ID, 3);
      ADD_FAILURE() << "gebucht ohne Rechnungsdatum";
    } catch (const std::exception& x) {
      EXPECT_NE(std::string(x.what()).find("bitte zuerst das Rechnungsdatum eintragen"), std::string::npos) << x.what();
    }
    // The refused booking must leave the invoice open, so that it can still be booked once the
    // date is entered.
    EXPECT_EQ(repo.Get(ohne.ID).Status, "new");
  }

  // Two suppliers paid through one provider's IBAN: the VAT ids keep them
  // apart, and the second intake says why.
  auto mitIBAN = [&](const std::string& nr, const std::string& ust) {
    return ersetze(ubl(false, nr, "EUR", schema(ust, "VAT"), "<cbc:PayableAmount currencyID=\"EUR\">119.00</cbc:PayableAmount>"),
                   "<cbc:PaymentMeansCode>58</cbc:PaymentMeansCode>",
                   "<cbc:PaymentMeansCode>58</cbc:PaymentMeansCode><cac:PayeeFinancialAccount><cbc:ID>"
                   "DE44500105175407324931</cbc:ID></cac:PayeeFinancialAccount>");
  };
  const auto erster = ein("i1.xml", mitIBAN("TR-I1", "DE111111117"));
  const auto zweiter = ein("i2.xml", mitIBAN("TR-I2", "DE222222220"));
  ASSERT_TRUE(erster.OK && zweiter.OK) << erster.Message << " / " << zweiter.Message;
  EXPECT_NE(repo.Get(erster.ID).ContactID, repo.Get(zweiter.ID).ContactID);
  EXPECT_NE(zweiter.Message.find("Hinweis: Die IBAN gehört auch zum Lieferanten \u201ETreue Lieferant TR-I1 GmbH\u201C"),
            std::string::npos)
      << zweiter.Message;

  // openTRANS: the viewer's reader fills the record, the supplier is found
  // or created, the amounts are those of the file.
  const char* quelle = std::getenv("KH_SOURCE_DIR");
  ASSERT_NE(quelle, nullptr);
  std::ifstream f(fs::path(quelle) / "src/xrviewer/testdaten/opentrans_rechnung.xml", std::ios::binary);
  // The extra parentheses around the first iterator matter: without them the line would declare a
  // function. A file that cannot be opened yields an empty text, which the next check reports.
  const std::string ot((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(ot.empty());
  const auto res = ein("ot.xml", ot);
  ASSERT_TRUE(res.OK) << res.Message;
  const auto inv = repo.Get(res.ID);
  EXPECT_EQ(inv.InvoiceNumber, "OT-R-1");
  EXPECT_EQ(inv.InvoiceDate, "2026-04-20");
  EXPECT_EQ(inv.VendorVatID.value_or(""), "DE136695976");
  EXPECT_GT(inv.ContactID.value_or(0), 0);
  EXPECT_EQ(inv.VendorName, "Werkzeug Schmidt GmbH");
  EXPECT_EQ(cent(inv.TotalNet), 16400);
  EXPECT_EQ(cent(inv.TotalTax), 2516);
  EXPECT_EQ(cent(inv.TotalGross), 18916);
  EXPECT_EQ(inv.VendorIBAN, "DE02120300000000202051");
  EXPECT_EQ(inv.DueDate, "2026-05-20");
  EXPECT_EQ(inv.XMLPath, "betriebe/incoming/ot.xml");
  EXPECT_NE(res.Message.find("automatisch ausgelesen"), std::string::npos) << res.Message;
  EXPECT_EQ(repo.Items(inv.ID).size(), 2u);
}

}  // namespace ein_treue

TEST(EingangERechnungTreue, SQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_treue::treue(e);
}
TEST(EingangERechnungTreue, MariaDB) {
  // The macro provides srv; the rest is the SQLite test with another database, so both must give
  // the same results.
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_treue::treue(e);
}
