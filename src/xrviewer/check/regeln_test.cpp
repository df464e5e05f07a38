// The rule ids Run reports against those the official rules checker
// (EN 16931 and XRechnung schematron) fails, over the rules both check, on
// the reader's test files and broken variants of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include "common/strings.h"
#include "pdfgen/testhilfe.h"
#include "testutil/testutil.h"
#include "xrviewer/check/check.h"
#include "xrviewer/parse/parse.h"

namespace kh::xrviewer::check {
namespace {

// Both sides are filtered by this set before they are compared, so a rule known to just one of the
// checkers causes no difference. A rule newly covered by Run is not compared until its id is added
// here.
const std::set<std::string> kGemeinsam = {"BR-02",    "BR-03",    "BR-05",    "BR-06",    "BR-07",    "BR-09",
                                          "BR-11",    "BR-15",    "BR-16",    "BR-CO-10", "BR-CO-11", "BR-CO-12",
                                          "BR-CO-13", "BR-CO-14", "BR-CO-15", "BR-CO-16", "BR-DE-1",  "BR-DE-2",
                                          "BR-DE-15", "BR-CO-26", "BR-CL-10", "BR-CL-13", "BR-CL-21"};

// Replaces the first occurrence only. A text that is not found fails the test instead of quietly
// handing back the unbroken file as a variant.
std::string ersetzt(std::string s, const std::string& von, const std::string& zu) {
  auto p = s.find(von);
  EXPECT_NE(p, std::string::npos) << von;
  if (p != std::string::npos) s.replace(p, von.size(), zu);
  return s;
}

// Without the first element that begins with "<tag" (and its content).
std::string ohne(std::string s, const std::string& tag) {
  // Matches opening tags without attributes, and the element ends at the first closing tag of that
  // name. The 3 stands for the characters "</" and ">": for cac:Contact, 11 + 3 = 14 characters of
  // closing tag are erased as well.
  auto a = s.find("<" + tag + ">");
  auto e = s.find("</" + tag + ">", a);
  EXPECT_NE(a, std::string::npos) << tag;
  if (a != std::string::npos && e != std::string::npos) s.erase(a, e + tag.size() + 3 - a);
  return s;
}

// The seller's identification in the UBL test file: identifier (BT-29),
// VAT id (BT-31) and legal registration (BT-30).
const char* const kUBLKennung =
    "<cac:PartyIdentification>\n        <cbc:ID>LIEF-123</cbc:ID>\n      </cac:PartyIdentification>";
// Line breaks and indentation must match the test file exactly. Reformatting the file makes the
// search in ersetzt fail.
const char* const kUBLUStId =
    "<cac:PartyTaxScheme>\n        <cbc:CompanyID>DE136695976</cbc:CompanyID>\n        <cac:TaxScheme>\n          "
    "<cbc:ID>VAT</cbc:ID>\n        </cac:TaxScheme>\n      </cac:PartyTaxScheme>";
const char* const kUBLRegister = "<cbc:CompanyID>HRB 12345</cbc:CompanyID>";

TEST(Regeln, WieDerOffiziellePruefer) {
  // Looks for the script beside the source tree first, then at a fixed path.
  auto skript = testutil::sourceDir().parent_path() / "shared" / "validators" / "einvoice-check.sh";
  if (!std::filesystem::exists(skript)) skript = "/work/shared/validators/einvoice-check.sh";
  // Without the script or Saxon there is nothing to compare with. A developer's machine skips the
  // test, while CI fails, so that the comparison cannot drop out there unnoticed.
  if (!std::filesystem::exists(skript) || !std::filesystem::exists("/usr/share/java/Saxon-HE.jar")) {
    if (std::getenv("CI")) FAIL() << "Regelprüfer fehlt: " << skript;
    GTEST_SKIP() << "Regelprüfer fehlt";
  }
  auto daten = testutil::sourceDir() / "src" / "xrviewer" / "testdaten";
  std::string ubl = testutil::readFile(daten / "ubl_xrechnung.xml");
  std::string cii = testutil::readFile(daten / "cii_xrechnung.xml");
  // The names do more than label: they become file names, and the end of the loop below decides by
  // them whether a case must break a rule.
  std::vector<std::pair<std::string, std::string>> faelle = {
      {"ubl", ubl},
      {"cii", cii},
      {"ubl_gutschrift", testutil::readFile(daten / "ubl_gutschrift.xml")},
      {"cii_facturx_en16931", testutil::readFile(daten / "cii_facturx_en16931.xml")},
      {"cii_facturx_extended", testutil::readFile(daten / "cii_facturx_extended.xml")},
      {"ubl_zeilensumme", ersetzt(ubl, ">1344.70</cbc:LineExtensionAmount>", ">1344.90</cbc:LineExtensionAmount>")},
      {"ubl_nachlaesse", ersetzt(ubl, ">25.40</cbc:AllowanceTotalAmount>", ">25.00</cbc:AllowanceTotalAmount>")},
      {"ubl_steuerzeile", ersetzt(ubl, ">238.37</cbc:TaxAmount>", ">238.39</cbc:TaxAmount>")},
      {"ubl_zahlbetrag", ersetzt(ubl, ">1473.00</cbc:PayableAmount>", ">1472.00</cbc:PayableAmount>")},
      {"ubl_kaeuferreferenz", ohne(ubl, "cbc:BuyerReference")},
      {"ubl_kontakt", ohne(ubl, "cac:Contact")},
      {"ubl_ohne_waehrung", ohne(ubl, "cbc:DocumentCurrencyCode")},
      {"ubl_nur_steuernummer", ersetzt(ersetzt(ersetzt(ubl, kUBLKennung, ""), kUBLUStId, ""), kUBLRegister, "")},
      {"ubl_kennung_genuegt", ersetzt(ersetzt(ubl, kUBLUStId, ""), kUBLRegister, "")},
      {"ubl_kennungsschema", ersetzt(ubl, "<cbc:ID>LIEF-123</cbc:ID>", "<cbc:ID schemeID=\"XY9\">LIEF-123</cbc:ID>")},
      {"ubl_artikelschema", ersetzt(ubl, "schemeID=\"0160\">4012345000016", "schemeID=\"9999\">4012345000016")},
      {"ubl_klassifikation", ersetzt(ubl, "listID=\"STI\"", "listID=\"QQQ\"")},
      {"cii_artikelschema", ersetzt(cii, "schemeID=\"0160\">4012345000016", "schemeID=\"0001\">4012345000016")},
      {"cii_klassifikation", ersetzt(cii, "listID=\"TST\"", "listID=\"XYZ\"")},
      {"cii_kennungsschema", ersetzt(cii, "schemeID=\"0088\">4000001000005", "schemeID=\"88\">4000001000005")},
      {"cii_zeilensumme", ersetzt(cii, ">1344.70</ram:LineTotalAmount>", ">1344.90</ram:LineTotalAmount>")},
      {"cii_steuerzeile", ersetzt(cii, ">238.37</ram:CalculatedAmount>", ">238.39</ram:CalculatedAmount>")},
      {"cii_kaeuferreferenz", ohne(cii, "ram:BuyerReference")},
      {"cii_kontakt", ohne(cii, "ram:DefinedTradeContact")},
      {"ubl_iban", ersetzt(ubl, "<cbc:ID>DE02120300000000202051</cbc:ID>", "<cbc:ID>DE02120300000000202015</cbc:ID>")},
  };
  testutil::TempDir tmp;
  std::string dateien;
  // All variants go to the checker in a single call; its output is taken apart per file
  // afterwards.
  for (const auto& [name, xml] : faelle) {
    testutil::writeFile(tmp.file(name + ".xml"), xml);
    dateien += " " + tmp.file(name + ".xml");
  }
  auto [rc, out] = pdfgen::testhilfe::ausfuehren("bash " + skript.string() + dateien + " 2>&1");
  // 1 is accepted because many variants are meant to break rules. With any other code the output
  // is not worth reading and is shown instead.
  ASSERT_TRUE(rc == 0 || rc == 1) << out;
  for (const auto& [name, xml] : faelle) {
    SCOPED_TRACE(name);
    std::set<std::string> offiziell;
    // The path with the colon ties a line of output to its file, so "ubl.xml" does not pick up the
    // lines of "ubl_kontakt.xml".
    std::string kopf = tmp.file(name + ".xml") + ": ";
    // A file the checker does not mention must not pass as one without violations.
    bool gefunden = false;
    for (const auto& zeile : split(out, '\n')) {
      if (!startsWith(zeile, kopf)) continue;
      gefunden = true;
      std::string rest = zeile.substr(kopf.size());
      // Rule ids after "(warnings" are no failures. A line "ok (warnings: BR-DE-19 …" shrinks to
      // "ok" and adds nothing.
      if (auto w = rest.find("(warnings"); w != std::string::npos) rest.resize(w);
      std::istringstream in(rest);
      // Splits at white space, and a word counts only if it equals a rule id as a whole. Words
      // such as "ok" fall out through the filter.
      for (std::string wort; in >> wort;)
        if (kGemeinsam.count(wort)) offiziell.insert(wort);
    }
    ASSERT_TRUE(gefunden) << out;
    // The document also carries the findings of reading, so a shared rule may be reported by
    // parse::Bytes or by Run.
    model::Document d = parse::Bytes(name + ".xml", xml);
    check::Run(d);
    // Errors only, matching the warnings cut off above.
    std::set<std::string> unsere;
    for (const auto& f : d.Findings)
      if (kGemeinsam.count(f.Rule) && f.Severity == model::SevError) unsere.insert(f.Rule);
    // Compared as sets: order and repeats do not matter here, unlike in the table test of Run.
    EXPECT_EQ(unsere, offiziell);
    // A wrong IBAN for a SEPA transfer is a warning on both sides.
    if (name == "ubl_iban") {
      // BR-DE-19 is outside the shared set and no error, so the comparison above cannot see it and
      // both sides are checked by hand.
      EXPECT_NE(out.find(kopf + "ok (warnings: BR-DE-19"), std::string::npos) << out;
      bool warnung = false;
      for (const auto& f : d.Findings) warnung = warnung || (f.Rule == "BR-DE-19" && f.Severity == model::SevWarning);
      EXPECT_TRUE(warnung);
      // This variant yields no official error, so the demand below would fail it.
      continue;
    }
    // A broken variant has to break a rule for the official checker too; otherwise two empty sets
    // would agree and prove nothing. Exempt are the unchanged files and the variant whose
    // remaining identifier is sufficient.
    if (name.find('_') != std::string::npos && name.find("facturx") == std::string::npos &&
        name != "ubl_gutschrift" && name.find("genuegt") == std::string::npos)
      EXPECT_FALSE(offiziell.empty());
  }
}

}  // namespace
}  // namespace kh::xrviewer::check
