/*
 * Tests the generated name table and the element-name check on small parsed documents. The check
 * helper parses a string, runs CheckNames on the tree and collects the findings in report order
 * for the tests to compare. The cases cover declared, misspelt, extension and foreign names, and
 * the switch from single findings to a summary.
 */
#include "xrviewer/schema/schema.h"

#include <gtest/gtest.h>

namespace kh::xrviewer::schema {
namespace {

constexpr const char* kopf =
    "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\" "
    "xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\" "
    "xmlns:cac=\"urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2\" "
    "xmlns:ext=\"urn:oasis:names:specification:ubl:schema:xsd:CommonExtensionComponents-2\">\n";

// r stays in scope during the walk because it holds the tree the nodes live in.
std::vector<model::Finding> check(const std::string& xml) {
  xmlx::Result r = xmlx::Parse(xml);
  std::vector<model::Finding> out;
  CheckNames(r.Root, [&](model::Finding f) { out.push_back(std::move(f)); });
  return out;
}

TEST(Schema, GeneratedTableIsSortedAndComplete) {
  const auto& t = generatedNames();
  ASSERT_EQ(t.size(), 10u);
  // Declared uses a binary search, which needs this order.
  for (const auto& s : t) EXPECT_TRUE(std::is_sorted(s.Names.begin(), s.Names.end())) << s.Namespace;
  EXPECT_EQ(Declared("urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2",
                     "AccountingSupplierParty"),
            true);
  EXPECT_EQ(Declared("urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2", "EndDate"), true);
  EXPECT_EQ(Declared("urn:oasis:names:specification:ubl:schema:xsd:CommonExtensionComponents-2", "UBLExtensions"),
            true);
  EXPECT_EQ(Declared("http://www.w3.org/2000/09/xmldsig#", "X509SKI"), true);
  EXPECT_EQ(Declared("urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100", "Anything"), std::nullopt);
}

TEST(Schema, ReportsUnknownNamesWithPathAndLine) {
  // Only IssueDat is reported: ID is declared, Quatsch and Wirr sit below UBLExtensions, and
  // urn:eigen is not in the table.
  auto f = check(std::string(kopf) +
                 "<cbc:ID>1</cbc:ID>\n<cbc:IssueDat>2024-01-01</cbc:IssueDat>\n"
                 "<ext:UBLExtensions><ext:UBLExtension><cbc:Quatsch/><ext:Wirr/></ext:UBLExtension></ext:UBLExtensions>"
                 "<foo:Eigen xmlns:foo=\"urn:eigen\"/></Invoice>");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].Severity, model::SevWarning);
  EXPECT_EQ(f[0].Rule, "LSPT-SCHEMA");
  EXPECT_EQ(f[0].Path, "/Invoice/IssueDat");
  EXPECT_EQ(f[0].Line, 3);
  EXPECT_EQ(f[0].Message,
            "Das Element „IssueDat“ ist im Standard nicht vorgesehen; sein Inhalt erscheint unter „Weitere Angaben“.");
  // A CreditNote root in the Invoice namespace is unknown there.
  auto cn = check("<CreditNote xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\"/>");
  ASSERT_EQ(cn.size(), 1u);
  EXPECT_EQ(cn[0].Path, "/CreditNote");
  // CII is never checked.
  EXPECT_TRUE(check("<rsm:CrossIndustryInvoice xmlns:rsm=\"urn:un:unece:uncefact:data:standard:"
                    "CrossIndustryInvoice:100\"><rsm:Quatsch/></rsm:CrossIndustryInvoice>")
                  .empty());
}

TEST(Schema, SummaryAfterFiftyFindings) {
  struct Fall {
    int unbekannt;
    size_t findings;
    std::string summary;
  };
  // 50 unknown names give 50 single findings. With 51 the last is only counted, giving 50 + 1
  // summary = 51; with 120 it is still 51, and the message says 120 - 50 = 70.
  for (const Fall& fall : {Fall{50, 50, ""}, Fall{51, 51, "Weitere 1 nicht vorgesehene Elemente."},
                           Fall{120, 51, "Weitere 70 nicht vorgesehene Elemente."}}) {
    std::string xml = kopf;
    for (int i = 0; i < fall.unbekannt; ++i) xml += "<cbc:Falsch/>";
    xml += "</Invoice>";
    auto f = check(xml);
    ASSERT_EQ(f.size(), fall.findings) << fall.unbekannt;
    if (!fall.summary.empty()) {
      EXPECT_EQ(f.back().Message, fall.summary);
      EXPECT_EQ(f.back().Path, "");
      EXPECT_EQ(f.back().Line, 0);
    } else {
      EXPECT_EQ(f.back().Path, "/Invoice/Falsch");
    }
  }
}

}  // namespace
}  // namespace kh::xrviewer::schema
