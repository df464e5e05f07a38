/*
 * Renders the VAT return, the asset register and the EÜR to PDF bytes, has them read back by
 * testhilfe::pdfLesen and checks page count, text and word positions. Where an expected string
 * spans several columns, runs of blanks are collapsed first, because the gaps between columns
 * vary. The position checks use the page and height of single words. The clock is fixed in the
 * tests that look for the printed creation time.
 */
#include <gtest/gtest.h>

#include "common/uhr.h"
#include "finance/berichte/berichte.h"
#include "finance/report_testhilfe.h"

using namespace kh;
using namespace kh::finance;
using testhilfe::enthaelt;

namespace {

// The tests look for these footer texts in the printed output, so a change here must be made in
// their expected strings too.
ReportLetterhead kopf() {
  ReportLetterhead lh;
  lh.Title = "Muster GmbH";
  lh.FooterLeft = "Sparkasse";
  lh.FooterCenter = "Amtsgericht";
  lh.FooterRight = "USt-IdNr.";
  return lh;
}

// The line of the sheet's text that starts with the KZ (blanks before it
// trimmed); empty when there is none.
std::string zeileMit(const std::string& text, const std::string& anfang) {
  // For "66 " and the text "81 …\n  66 Vorsteuer" the first line is cut off at the newline and
  // rejected; in the second the blanks are skipped and the result starts at "66". A last line
  // without a newline is still compared before the loop ends.
  std::size_t p = 0;
  while (p < text.size()) {
    std::size_t e = text.find('\n', p);
    std::string z = text.substr(p, e == std::string::npos ? std::string::npos : e - p);
    std::size_t a = z.find_first_not_of(' ');
    if (a != std::string::npos && z.compare(a, anfang.size(), anfang) == 0) return z.substr(a);
    if (e == std::string::npos) break;
    p = e + 1;
  }
  return "";
}

}  // namespace

TEST(VatReturnPDF, RowsFollowTheFieldsThatAreSet) {
  testutil::TempDir tmp;
  struct Fall {
    const char* name;
    vat::Result r;
    std::vector<std::string> zeilen;  // line beginnings that must print
    std::vector<std::string> fehlen;  // and those that must not
    const char* kz83;
  };
  // 1000 net at 19 % gives 190, and less 40 input tax 150 remain payable. "IST" in capitals is
  // expected to print as Soll-Besteuerung, since only the exact key "ist" selects the other
  // wording.
  vat::Result nurStandard;
  nurStandard.PeriodFrom = "2026-03-01", nurStandard.PeriodTo = "2026-03-31", nurStandard.TaxationType = "IST";
  nurStandard.NetStandard = 1000, nurStandard.TaxStandard = 190, nurStandard.OutputTaxTotal = 190;
  nurStandard.InputTax = nurStandard.InputTaxInvoices = 40, nurStandard.Payable = 150;
  // The acquisition tax of 19 + 7 = 26 counts as output tax and as input tax, so 26 − 326 = −300
  // and the refund wording is expected. "2026-13-31" has no valid month and must be printed
  // unchanged.
  vat::Result erwerb;
  erwerb.PeriodFrom = "2026-01-01", erwerb.PeriodTo = "2026-13-31", erwerb.TaxationType = "ist";
  erwerb.NetZero = 50, erwerb.IntraEuAcquisitionNet = 100, erwerb.IntraEuAcquisitionTax = 19;
  erwerb.IntraEuAcquisition7Net = 100, erwerb.IntraEuAcquisition7Tax = 7, erwerb.InputTax = 326;
  erwerb.InputTaxInvoices = 300, erwerb.InputTaxIntraEu = 26;
  erwerb.OutputTaxTotal = 26, erwerb.Payable = -300;
  vat::Result null;
  // The 7 % row is expected even at zero, whereas the rows "--", 89 and 61 appear only with their
  // figures set. A payable of exactly 0 keeps the wording of a payment, not of a refund.
  Fall faelle[] = {
      {"nur 19 %",
       nurStandard,
       {"81 Steuerpflichtige Umsätze 19 %", "86 Steuerpflichtige Umsätze 7 %", "Umsatzsteuer gesamt",
        "66 Vorsteuer aus Eingangsrechnungen", "Zeitraum: 01.03.2026 bis 31.03.2026 · Soll-Besteuerung"},
       {"--", "89 ", "61 ", "67 "},
       "Verbleibende USt-Vorauszahlung (KZ 83) 150,00 EUR"},
      {"Erwerbe",
       erwerb,
       {"-- Steuerfreie Umsätze (§ 19 / 0 %) 50,00 EUR 0,00 EUR", "89 Innergemeinschaftliche Erwerbe zu 19 %",
        "93 Innergemeinschaftliche Erwerbe zu 7 %", "66 Vorsteuer aus Eingangsrechnungen 300,00 EUR",
        "61 Vorsteuer aus innergem. Erwerben 26,00 EUR", "Abziehbare Vorsteuer gesamt 326,00 EUR",
        "Zeitraum: 01.01.2026 bis 2026-13-31 · Ist-Besteuerung"},
       {"67 ", "46 "},
       "Erstattungsanspruch (KZ 83) -300,00 EUR"},
      {"null", null, {"86 Steuerpflichtige Umsätze 7 % 0,00 EUR 0,00 EUR"}, {"--"},
       "Verbleibende USt-Vorauszahlung (KZ 83) 0,00 EUR"},
  };
  for (const auto& f : faelle) {
    auto g = testhilfe::pdfLesen(GenerateVatReturnPDF("Muster GmbH", "03/2026", f.r, kopf()), tmp);
    EXPECT_EQ(g.seiten, 1) << f.name;
    // Runs of blanks between the columns become one, for comparing.
    std::string t;
    // The first blank of each run is kept, so a line that starts with blanks still starts with
    // one; zeileMit skips it.
    for (char c : g.text)
      if (!(c == ' ' && !t.empty() && t.back() == ' ')) t.push_back(c);
    for (const auto& z : f.zeilen) EXPECT_TRUE(enthaelt(t, z)) << f.name << ": " << z << "\n" << t;
    // Compares line beginnings only, so a 67 inside an amount further along a line is not mistaken
    // for the row of that number.
    for (const auto& z : f.fehlen) EXPECT_EQ(zeileMit(t, z), "") << f.name << ": " << z;
    EXPECT_TRUE(enthaelt(t, f.kz83)) << f.name << "\n" << t;
    for (const char* s : {"Umsatzsteuer-Voranmeldung", "Muster GmbH — Zeitraum 03/2026", "Seite 1 von 1",
                          "Sparkasse", "Amtsgericht", "USt-IdNr.", "ELSTER"})
      EXPECT_TRUE(enthaelt(t, s)) << f.name << ": " << s;
  }
}

TEST(AssetRegisterPDF, LandscapeTableWithHeadOnEveryPage) {
  // The report shows the time one hour later than the fixed clock: 09:00 here is expected as 10:00
  // on the page.
  uhr::FesteZeit zeit("2026-02-01 09:00:00");
  testutil::TempDir tmp;
  std::vector<AssetRegisterDetailRow> rows;
  const char* methoden[] = {"linear", "degressive", "e_sonder", "gwg", "pool", "none", "anders"};
  // With the title block and head above them, the rows start at 35 mm; 25 rows of 6 mm begin
  // before 180 is passed, which leaves ten for page 2. Each of the seven keys occurs five times,
  // "anders" being one the report does not know.
  for (int i = 0; i < 35; ++i) {
    AssetRegisterDetailRow r;
    r.Anlage.InventoryNumber = "INV-" + std::to_string(i);
    // The arrow is expected as a dot in the printed text, while the ü comes out as it is.
    r.Anlage.Name = i == 0 ? "Laptop → Büro" : "Anlage" + std::to_string(i);
    r.Anlage.AcquisitionDate = "2024-06-30";
    r.Anlage.AcquisitionCost = 1200;
    r.BeginValue = 1000;
    // Rounds to zero cents and must be printed without a minus sign, which the check for "-0,00"
    // below covers.
    r.Depreciation = i == 1 ? -0.001 : 400;
    r.EndValue = -5.5;
    r.Anlage.DepreciationMethod = methoden[i % 7];
    rows.push_back(r);
  }
  // Matches the rows above: 35 × 1200 = 42000, 35 × 1000 = 35000, 34 × 400 = 13600 without the
  // tiny negative amount, and 35 × −5.5 = −192.5.
  AssetRegisterDetailSum sum{42000, 35000, 0, 0, 13600, -192.5};
  auto g = testhilfe::pdfLesen(GenerateAssetRegisterPDF(2026, rows, sum), tmp);
  EXPECT_TRUE(g.quer);
  EXPECT_EQ(g.seiten, 2);
  for (const char* s : {"Anlagenverzeichnis (AVEÜR) 2026", "Erstellt am: 01.02.2026 10:00", "AfA 2026",
                        "Buchwert 31.12.", "Laptop . Büro", "30.06.2024", "1.200,00", "-5,50", "Degressiv",
                        "E-Kfz 7(2a)", "Sammelposten", "Summe", "42.000,00", "-192,50"})
    EXPECT_TRUE(enthaelt(g.text, s)) << s << "\n" << g.text;
  EXPECT_FALSE(enthaelt(g.text, "-0,00"));
  // The head stands at the top of both pages; the rows of page 1 end
  // before the new page starts them below the head again.
  int koepfe = 0;
  double tiefste = 0;
  for (const auto& w : g.woerter) {
    if (w.text == "Inv.-Nr.") {
      ++koepfe;
      // The head's text must begin between 12 and 15 mm, directly under the 12 mm top margin.
      if (w.seite == 2) EXPECT_NEAR(w.yMin, 12 + 1.5, 1.5);
    }
    // rfind from position 0 tests for a prefix. The head "Inv.-Nr." does not match it, because the
    // case differs.
    if (w.seite == 1 && w.text.rfind("INV-", 0) == 0) tiefste = std::max(tiefste, w.yMax);
  }
  EXPECT_EQ(koepfe, 2);
  EXPECT_LT(tiefste, 195);
}

namespace {

// The text with runs of blanks made one, for comparing lines.
std::string einfach(const std::string& text) {
  std::string t;
  for (char c : text)
    if (!(c == ' ' && !t.empty() && t.back() == ' ')) t.push_back(c);
  return t;
}

// The totals fit together: 10000 + 500 + 1935 = 12435 income, less 4055 gives 8380, and 1935 −
// 2055 = −120 selects the refund wording. They are set by hand, so changing an expense line does
// not move them.
vat::EuerResult euerBeispiel() {
  vat::EuerResult r;
  r.TaxationType = "ist";
  r.NetStandard = 10000, r.NetReduced = 500, r.OutputTax = 1935, r.InputTax = 2055, r.VatPayable = -120;
  r.IncomeOfficial = 12435, r.ExpenseOfficial = 4055, r.ProfitOfficial = 8380, r.Profit = 8500;
  vat::EuerLine davon;
  davon.Line = 44, davon.Kennzahl = "280", davon.Label = "Aufwendungen für Fahrten", davon.Amount = 300;
  davon.Gross = 357, davon.DavonZeile = 42;
  vat::EuerLine bewirtung;
  bewirtung.Line = 63, bewirtung.Kennzahl = "175", bewirtung.Label = "Bewirtungsaufwendungen";
  bewirtung.Amount = 700, bewirtung.Gross = 833, bewirtung.NichtAbziehbar = 300, bewirtung.NichtAbziehbarKZ = "164";
  bewirtung.Parts = {{"Restaurant Krone", "bewirtung", 700, 833, 2, false}};
  // The explanation is expected to take the place of the Parts, so the label of the part below
  // must not appear.
  vat::EuerLine erklaert;
  erklaert.Line = 50, erklaert.Label = "Fahrten Wohnung–Betrieb", erklaert.Amount = 100;
  erklaert.NichtAbziehbar = 50, erklaert.Erlaeuterung = "Wird im Vordruck abgezogen";
  erklaert.Parts = {{"Teil, der nicht erscheinen darf", "x", 1, 1, 1, false}};
  vat::EuerLine ohneZeile;
  ohneZeile.Line = 0, ohneZeile.Label = std::string(30, 'L') + " mit einer sehr langen Bezeichnung, die über mehr "
                                       "als eine Zeile der Spalte hinaus reicht und umbricht";
  ohneZeile.Amount = 1000;
  r.Expenses = {davon, bewirtung, erklaert, ohneZeile};
  return r;
}

}  // namespace

TEST(EuerPDF, FormLinesMarksAndBlocks) {
  uhr::FesteZeit zeit("2026-02-01 09:00:00");
  testutil::TempDir tmp;
  auto r = euerBeispiel();
  auto g = testhilfe::pdfLesen(GenerateEuerPDF(false, "Muster GmbH", "Jahr 2025", r, kopf()), tmp);
  std::string t = einfach(g.text);
  for (const char* s :
       {"Einnahmen-Überschuss-Rechnung", "Betriebseinnahmen (Anlage EÜR 2026)", "Vorsteuer-Erstattung",
        "120,00 EUR", "44 / 280 Aufwendungen für Fahrten – davon-Angabe, in Zeile 42 enthalten, nicht in der",
        "Spalte \"nicht abziehbar\" (KZ 164) – mindert den Gewinn nicht", "Restaurant Krone 700,00 EUR",
        "Wird im Vordruck abgezogen", "23 / 159 Summe Betriebseinnahmen 12.435,00 EUR",
        "76 / 199 Summe Betriebsausgaben 4.055,00 EUR", "93 / 290 Korrigierter Gewinn/Verlust",
        "Umsatzsteuer im Zeitraum", "Gewinn nach Nettomethode (zur Information) 8.500,00 EUR",
        "Versteuerung (§ 20 UStG)", "Erstellt am: 01.02.2026 10:00", "Seite 1 von",
        "Sparkasse"})
    EXPECT_TRUE(enthaelt(t, s)) << s << "\n" << t;
  EXPECT_FALSE(enthaelt(t, "Teil, der nicht erscheinen darf"));
  EXPECT_FALSE(enthaelt(t, "Ergänzende Angaben"));
  EXPECT_FALSE(enthaelt(t, "(KZ 83)"));
  // The wrapped label keeps its amount on its first line, and the line
  // without form line has an empty first column.
  std::size_t p = t.find(std::string(30, 'L'));
  // Ends the test when the label is missing, because substr at npos would throw below.
  ASSERT_NE(p, std::string::npos);
  std::size_t zeilenEnde = t.find('\n', p);
  EXPECT_TRUE(enthaelt(t.substr(p, zeilenEnde - p), "1.000,00 EUR")) << t.substr(p, zeilenEnde - p);
  // What stands between the start of the line and the label is one collapsed blank, so the first
  // column holds nothing.
  EXPECT_EQ(t.substr(t.rfind('\n', p) + 1, p - t.rfind('\n', p) - 1), " ");

  // A small business: gross amounts, its own income line, no input tax and
  // no VAT block; the box still shows the VAT balance. Supplementary
  // figures when there are any.
  r.SmallBusinessLine12 = 5000;
  r.PrivateWithdrawal = 250;
  r.UnassignedCount = 2, r.UnassignedNet = 80;
  r.TaxationType = "IST";  // only the exact key means actual taxation
  // The same lines now appear with their gross amounts: 357 instead of 300 and 833 instead of 700,
  // each 19 % higher.
  g = testhilfe::pdfLesen(GenerateEuerPDF(true, "Klein", "2025", r, kopf()), tmp);
  t = einfach(g.text);
  for (const char* s : {"5.000,00 EUR", "Aufwendungen für Fahrten", "357,00 EUR", "833,00 EUR",
                        "Kleinunternehmer (§ 19 UStG) – Bruttowerte", "Ergänzende Angaben",
                        "107 / 122 Entnahmen", "Nicht zugeordnete Buchungen (2) – bitte einem Betrieb zuordnen",
                        "Vorsteuer-Erstattung", "Soll-Versteuerung"})
    EXPECT_TRUE(enthaelt(t, s)) << s << "\n" << t;
  for (const char* s : {"Umsatzsteuer im Zeitraum", "Vereinnahmte Umsatzsteuer", "Steuerpflichtige"})
    EXPECT_FALSE(enthaelt(t, s)) << s;
}

TEST(EuerPDF, RowsGoOnUnderAPositionBandAndAboveTheFooter) {
  testutil::TempDir tmp;
  auto r = euerBeispiel();
  r.Expenses.clear();
  for (int i = 0; i < 60; ++i) {
    vat::EuerLine l;
    l.Line = 30 + i, l.Label = "Ausgabe" + std::to_string(i), l.Amount = i;
    r.Expenses.push_back(l);
  }
  auto g = testhilfe::pdfLesen(GenerateEuerPDF(false, "Muster GmbH", "2025", r, kopf()), tmp);
  EXPECT_GE(g.seiten, 2);
  // With these start values a missing word fails the checks below: without a band on page 2 band2
  // stays 0 and misses 19, and without rows there erste2 stays 1000.
  double tiefste = 0, band2 = 0, erste2 = 1000;
  for (const auto& w : g.woerter) {
    if (w.text.rfind("Ausgabe", 0) == 0) tiefste = std::max(tiefste, w.yMax);
    if (w.seite == 2 && w.text == "Position") band2 = w.yMin;
    if (w.seite == 2 && w.text.rfind("Ausgabe", 0) == 0) erste2 = std::min(erste2, w.yMin);
  }
  // tiefste covers the rows of all pages, so this limit holds for each page and not just the last.
  EXPECT_LT(tiefste, 258);
  EXPECT_GT(band2, 19);
  EXPECT_GT(erste2, band2);
  EXPECT_LT(erste2, band2 + 9);
}
