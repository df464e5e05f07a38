/*
 * Checks the reading of CII invoices: the line tree, the settlement block and a damaged
 * attachment. Most tests build a small XML text, pass it to Bytes and compare the resulting
 * document with what is expected; the test for the line limit calls buildLineTree directly, so
 * that it can choose the limit itself. Trees are compared as short strings and findings as message
 * texts filtered by rule, so a change to the German wording or to the nesting limit of 33 shows up
 * here.
 */
#include <gtest/gtest.h>

#include "xrviewer/parse/internal.h"
#include "xrviewer/parse/testbasis.h"

namespace kh::xrviewer::parse {
namespace {

using namespace testbasis;

// A CII invoice whose lines give these IDs and parents ("" for none).
std::string cii(const std::vector<std::pair<std::string, std::string>>& lines, const std::string& settlement = "") {
  // IDs, parents and settlement go into the text unescaped. That lets a test pass whole elements
  // as settlement, but an ID containing "<" or "&" would break the XML.
  std::string xml =
      "<rsm:CrossIndustryInvoice xmlns:rsm=\"urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100\" "
      "xmlns:ram=\"urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:100\">"
      "<rsm:SupplyChainTradeTransaction>";
  for (const auto& [id, parent] : lines) {
    xml += "<ram:IncludedSupplyChainTradeLineItem><ram:AssociatedDocumentLineDocument><ram:LineID>" + id +
           "</ram:LineID>";
    // A line without parent gets no ParentLineID element at all, not an empty one.
    if (!parent.empty()) xml += "<ram:ParentLineID>" + parent + "</ram:ParentLineID>";
    xml += "</ram:AssociatedDocumentLineDocument></ram:IncludedSupplyChainTradeLineItem>";
  }
  xml += "<ram:ApplicableHeaderTradeSettlement>" + settlement +
         "</ram:ApplicableHeaderTradeSettlement></rsm:SupplyChainTradeTransaction></rsm:CrossIndustryInvoice>";
  return xml;
}

std::string baum(const std::vector<model::Line>& ls) {
  std::string out;
  for (const auto& l : ls) {
    if (!out.empty()) out += " ";
    out += l.ID;
    if (!l.Sub.empty()) out += "(" + baum(l.Sub) + ")";
  }
  return out;
}

// Gives the messages of one rule in the order they were added, so that findings of other rules
// don't disturb a comparison.
std::vector<std::string> meldungen(const model::Document& d, std::string_view rule) {
  std::vector<std::string> out;
  for (const auto& f : d.Findings) {
    if (f.Rule == rule) out.push_back(f.Message);
  }
  return out;
}

// Counts levels, not edges: an empty list has depth 0, a line without children 1.
int tiefe(const std::vector<model::Line>& ls) {
  int t = 0;
  for (const auto& l : ls) t = std::max(t, 1 + tiefe(l.Sub));
  return t;
}

TEST(CIILines, Tree) {
  struct Fall {
    std::vector<std::pair<std::string, std::string>> lines;
    std::string baum;
    std::vector<std::string> meldungen;
  };
  // Each case gives the lines in document order, the expected tree and the expected messages. A
  // line whose parent doesn't exist stays at the top level with a finding, and so does a line that
  // names itself.
  const std::vector<Fall> faelle = {
      {{{"1", ""}, {"2", "1"}, {"3", "1"}}, "1(2 3)", {}},
      {{{"1", ""}, {"2", "9"}, {"3", ""}},
       "1 2 3",
       {"Position 2 verweist auf eine nicht vorhandene übergeordnete Position 9."}},
      {{{"1", "1"}}, "1", {"Position 1 verweist auf eine nicht vorhandene übergeordnete Position 1."}},
      // Two lines naming each other: left out, and said so.
      {{{"1", ""}, {"A", "B"}, {"B", "A"}},
       "1",
       {"Die Positionen A, B werden nicht angezeigt: ihre übergeordneten Positionen verweisen im Kreis oder sind "
        "tiefer als 33 Ebenen verschachtelt."}},
      // Lines sharing an ID each get every child of that ID.
      {{{"1", ""}, {"1", ""}, {"2", "1"}}, "1(2) 1(2)", {}},
  };
  for (const Fall& f : faelle) {
    model::Document d = Bytes("x.xml", cii(f.lines));
    EXPECT_EQ(baum(d.Lines), f.baum);
    // The expected tree is printed on failure, since the loop would not show otherwise which case
    // failed.
    EXPECT_EQ(meldungen(d, "LSPT-LINE"), f.meldungen) << f.baum;
  }
}

TEST(CIILines, ChainOfFortyKeepsThirtyThreeLevels) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (int i = 1; i <= 40; ++i) lines.push_back({std::to_string(i), i == 1 ? "" : std::to_string(i - 1)});
  model::Document d = Bytes("x.xml", cii(lines));
  EXPECT_EQ(tiefe(d.Lines), 33);
  // AllLines also counts nested lines; with one line on each level the count equals the depth.
  EXPECT_EQ(d.AllLines().size(), 33u);
  EXPECT_EQ(meldungen(d, "LSPT-LINE"),
            (std::vector<std::string>{"Die Positionen 34, 35, 36, 37, 38, 39, 40 werden nicht angezeigt: ihre "
                                      "übergeordneten Positionen verweisen im Kreis oder sind tiefer als 33 Ebenen "
                                      "verschachtelt."}));
}

TEST(CIILines, RepeatedIDsStopAtTheLineLimit) {
  // Lines that name each other's shared IDs would build a tree of 10^33
  // lines; the tree stops at its limit, or after a bounded number of copies,
  // with one warning.
  std::vector<model::Line> lines = {model::Line{.ID = "0"}};
  // Runs parallel to lines: parents[i] is the parent ID of lines[i], so both vectors must grow
  // together.
  std::vector<std::string> parents = {""};
  for (int i = 0; i < 10; ++i) {
    // Ten rounds give ten lines "a" under "0", ten "a" under "b" and ten "b" under "a", with the
    // root 31 lines. Below the first level of "a" each line has ten children, so every further
    // level is ten times as large.
    for (auto [id, parent] : {std::pair{"a", "0"}, std::pair{"a", "b"}, std::pair{"b", "a"}}) {
      lines.push_back(model::Line{.ID = id});
      parents.push_back(parent);
    }
  }
  // The first run ends at the limit of 5000 that it passes in. The second has the regular limit
  // and ends earlier, once MaxCopiedLines copies have joined the 31 given lines.
  for (auto [limit, built] : {std::pair<size_t, size_t>{5000, 5000}, {MaxTreeLines, 31 + MaxCopiedLines}}) {
    model::Document d;
    mapper m{d};
    // Both runs use the same lines and parents, so the call must leave them unchanged. The
    // document is new for each run, otherwise lines and findings would add up.
    buildLineTree(m, lines, parents, d, limit);
    EXPECT_EQ(d.AllLines().size(), built);
    EXPECT_EQ(tiefe(d.Lines), 33);
    EXPECT_EQ(meldungen(d, "LSPT-LINE"),
              (std::vector<std::string>{"Die Positionen verweisen so oft aufeinander, dass nur die ersten " +
                                        std::to_string(built) + " Positionen angezeigt werden."}));
  }
}

TEST(CIIReader, SettlementDetails) {
  // Three payment means in a row: a card without type code, code 58 with an account, and code 30
  // with both card and account. Their order matters for the expectations below.
  std::string settlement =
      "<ram:InvoiceCurrencyCode>EUR</ram:InvoiceCurrencyCode>"
      "<ram:SpecifiedTradeSettlementPaymentMeans><ram:Information>ohne Code</ram:Information>"
      "<ram:ApplicableTradeSettlementFinancialCard><ram:ID>4111</ram:ID><ram:CardholderName>A</ram:CardholderName>"
      "</ram:ApplicableTradeSettlementFinancialCard></ram:SpecifiedTradeSettlementPaymentMeans>"
      "<ram:SpecifiedTradeSettlementPaymentMeans><ram:TypeCode>58</ram:TypeCode>"
      "<ram:PayerPartyDebtorFinancialAccount><ram:IBANID>DE01</ram:IBANID></ram:PayerPartyDebtorFinancialAccount>"
      "</ram:SpecifiedTradeSettlementPaymentMeans>"
      "<ram:SpecifiedTradeSettlementPaymentMeans><ram:TypeCode>30</ram:TypeCode>"
      "<ram:ApplicableTradeSettlementFinancialCard><ram:ID>5500</ram:ID></ram:ApplicableTradeSettlementFinancialCard>"
      "<ram:PayerPartyDebtorFinancialAccount><ram:IBANID>DE02</ram:IBANID></ram:PayerPartyDebtorFinancialAccount>"
      "</ram:SpecifiedTradeSettlementPaymentMeans>"
      "<ram:ApplicableTradeTax><ram:TaxPointDate><udt:DateString xmlns:udt=\"u\">2026-01-31</udt:DateString>"
      "</ram:TaxPointDate></ram:ApplicableTradeTax>"
      "<ram:SpecifiedTradeAllowanceCharge><ram:ChargeIndicator><udt:Indicator xmlns:udt=\"u\">TRUE</udt:Indicator>"
      "</ram:ChargeIndicator></ram:SpecifiedTradeAllowanceCharge>"
      "<ram:SpecifiedTradeAllowanceCharge><ram:ChargeIndicator><udt:Indicator xmlns:udt=\"u\">1</udt:Indicator>"
      "</ram:ChargeIndicator></ram:SpecifiedTradeAllowanceCharge>"
      "<ram:SpecifiedTradeSettlementHeaderMonetarySummation><ram:TaxTotalAmount currencyID=\"EUR\">19.00"
      "</ram:TaxTotalAmount><ram:TaxTotalAmount currencyID=\"USD\">20,5</ram:TaxTotalAmount>"
      "</ram:SpecifiedTradeSettlementHeaderMonetarySummation>";
  model::Document d = Bytes("x.xml", cii({}, settlement));
  // The means without code leaves the primary slot to the next one.
  EXPECT_EQ(d.Payment.MeansCode, "58");
  EXPECT_EQ(d.Payment.MeansText, "");
  // Code 30 comes after the primary slot is taken and becomes an alternative. Card and debit
  // account still show the later values, 5500 instead of 4111 and DE02 instead of DE01.
  ASSERT_EQ(d.Payment.Alternatives.size(), 1u);
  EXPECT_EQ(d.Payment.Alternatives[0].MeansCode, "30");
  EXPECT_EQ(d.Payment.CardInfo, "5500");
  EXPECT_EQ(d.Payment.DebitIBAN, "DE02");
  // The tax total in USD differs from the invoice currency EUR and is listed as a reference, while
  // the EUR amount becomes the tax total.
  EXPECT_EQ(refs(d.References), (std::vector<std::string>{"Steuerdatum=31.01.2026 [BT-7]",
                                                          "Umsatzsteuer in Steuerwährung=20,50 USD [BT-111]"}));
  ASSERT_EQ(d.DocAllowances.size(), 2u);
  EXPECT_TRUE(d.DocAllowances[0].Charge);
  EXPECT_FALSE(d.DocAllowances[1].Charge);
  EXPECT_EQ(d.Totals.TaxTotal.String(), "19.00");
  // The amount "20,5" with its decimal comma is reported and still read as 20,50.
  EXPECT_EQ(regeln(d), (std::vector<std::string>{
                           "LSPT-NUM@/CrossIndustryInvoice/SupplyChainTradeTransaction/ApplicableHeaderTradeSettlement/"
                           "SpecifiedTradeSettlementHeaderMonetarySummation/TaxTotalAmount:1"}));
  EXPECT_EQ(d.Kind, model::KindInvoice);
  EXPECT_EQ(d.Standard, "EN 16931 (CII)");
}

TEST(CIIReader, BrokenBase64KeepsTheAttachment) {
  std::string xml =
      "<rsm:CrossIndustryInvoice xmlns:rsm=\"urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100\" "
      "xmlns:ram=\"r\"><rsm:SupplyChainTradeTransaction><ram:ApplicableHeaderTradeAgreement>\n"
      "<ram:AdditionalReferencedDocument><ram:IssuerAssignedID>A-1</ram:IssuerAssignedID><ram:TypeCode>916"
      "</ram:TypeCode>\n<ram:AttachmentBinaryObject mimeCode=\"text/plain\" filename=\"a.txt\">SGFs\nbG8h*==="
      "</ram:AttachmentBinaryObject></ram:AdditionalReferencedDocument></ram:ApplicableHeaderTradeAgreement>"
      "</rsm:SupplyChainTradeTransaction></rsm:CrossIndustryInvoice>";
  model::Document d = Bytes("x.xml", xml);
  // ASSERT ends the test here if the attachment is missing, before the next check indexes the list
  // and dereferences Data.
  ASSERT_EQ(d.Attachments.size(), 1u);
  // The bytes decoded before the fault stay.
  EXPECT_EQ(*d.Attachments[0].Data, "Hallo!");
  ASSERT_EQ(d.Findings.size(), 1u);
  EXPECT_EQ(d.Findings[0].Message, "Anhang „A-1“ ist nicht korrekt Base64-kodiert und kann nicht geöffnet werden.");
  EXPECT_EQ(d.Findings[0].Line, 3);
}

}  // namespace
}  // namespace kh::xrviewer::parse
