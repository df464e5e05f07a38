/*
 * Checks the two renderings of the BWA report, PDF and ODS, by generating them from one hand-made
 * result and reading the finished bytes back. Both tests build the data through the same fixture,
 * run once with income and once without, and compare what a reader would see: words on the page,
 * or text, type and value of single cells. The clock is fixed first, because both reports print
 * the moment of their creation.
 */
#include <gtest/gtest.h>

#include "common/uhr.h"
#include "finance/berichte/berichte.h"
#include "finance/report_testhilfe.h"

using namespace kh;
using namespace kh::finance;
using testhilfe::enthaelt;
using testhilfe::odsZelle;

namespace {

// Without income, just the total output and the two ratios drop to 0; the rows keep 10000 and
// their 100 percent. A dash in the percent column therefore has to come from the missing total
// output, not from the row's own figure.
vat::BWAResult bwa(bool mitEinnahmen) {
  vat::BWAResult r;
  r.TaxationType = "ist";
  r.Gesamtleistung = mitEinnahmen ? 10000 : 0;
  r.Rohertrag = 8000, r.Gesamtkosten = 3000, r.VorlaeufigesErg = 5000;
  r.Rohertragsquote = mitEinnahmen ? 80 : 0, r.Umsatzrentabilita = mitEinnahmen ? -4 : 0;
  r.UStZahllast = 1200;
  r.Rows = {{"Umsatzerlöse", 10000, 100, "detail", {}, ""},
            {"Gesamtleistung", 10000, 100, "subtotal", {}, ""},
            {"Raumkosten", 1000, 10, "detail", {{"Miete Büro", "miete", 1000, 1}}, ""},
            {"Sonstige Kosten mit einer Bezeichnung, die so lang ist, dass sie in der Spalte der Position nicht "
             "auf eine Zeile passt und umbrechen muss",
             2000, 20, "detail", {}, ""},
            {"Vorläufiges Ergebnis", 5000, 50, "result", {}, "Notiz, die nie erscheint"}};
  return r;
}

}  // namespace

TEST(BwaPDF, RowsPercentsAndSections) {
  uhr::FesteZeit zeit("2026-02-01 09:00:00");
  testutil::TempDir tmp;
  ReportLetterhead lh;
  lh.Title = "Muster GmbH";
  auto r = bwa(true);
  // The two months add up to the fixture's totals: 4000 + 6000 = 10000 revenue, 1000 + 2000 = 3000
  // costs, 3000 + 2000 = 5000 result and 3500 + 4500 = 8000 gross profit.
  r.Monate = {{"Jan 2026", "2026-01-01", "2026-01-31", 4000, 1000, 3000, 3500},
              {"Feb 2026", "2026-02-01", "2026-02-28", 6000, 2000, 2000, 4500}};
  r.UnassignedCount = 3, r.UnassignedNet = 45;
  auto g = testhilfe::pdfLesen(GenerateBWAPDF("Muster GmbH", "Q1 2026", r, lh), tmp);
  // "umbrechen muss" is the tail of the overlong label, so finding it proves that the label wraps
  // instead of being cut.
  for (const char* s : {"Betriebswirtschaftliche Auswertung", "Besteuerung: Ist-Versteuerung (§ 20 UStG)",
                        "Erstellt am: 01.02.2026", "Vorläufiges Ergebnis", "10.000,00 EUR", "100,0 %",
                        "Miete Büro", "umbrechen muss", "Rohertragsquote", "80,0 %", "-4,0 %", "Monatsverlauf",
                        "Feb 2026", "Nicht zugeordnete Buchungen (3)", "Seite 1 von 1"})
    EXPECT_TRUE(enthaelt(g.text, s)) << s << "\n" << g.text;
  // The last field of a row is a note that must not reach the page.
  EXPECT_FALSE(enthaelt(g.text, "Notiz"));

  // Without income every row's percent is a dash; no monthly course for one
  // month, no unassigned line.
  r = bwa(false);
  r.Monate = {{"Jan 2026", "2026-01-01", "2026-01-31", 0, 0, 0, 0}};
  g = testhilfe::pdfLesen(GenerateBWAPDF("Muster GmbH", "Q1 2026", r, lh), tmp);
  EXPECT_FALSE(enthaelt(g.text, "100,0 %"));
  EXPECT_FALSE(enthaelt(g.text, "Monatsverlauf"));
  EXPECT_FALSE(enthaelt(g.text, "Nicht zugeordnete"));
  // One dash for each of the five rows; the item "Miete Büro" below Raumkosten adds none.
  int striche = 0;
  for (const auto& w : g.woerter) striche += w.text == "–";
  EXPECT_EQ(striche, 5);
}

TEST(BwaODS, SheetsCaptionsAndNumbers) {
  uhr::FesteZeit zeit("2026-02-01 09:00:00");
  testutil::TempDir tmp;
  auto r = bwa(true);
  r.SmallBusiness = true;
  r.Monate = {{"Jan 2026", "", "", 4000, 1000, 3000, 3500}, {"Feb 2026", "", "", 6000, 2000, 2000, 4500}};
  auto blaetter = testhilfe::odsLesen(GenerateBWAODS("Muster GmbH", "Q1 2026", r), tmp);
  ASSERT_EQ(blaetter.size(), 3u);
  EXPECT_EQ(blaetter[0].name, "BWA");
  EXPECT_EQ(blaetter[1].name, "Kennzahlen");
  EXPECT_EQ(blaetter[2].name, "Monatsverlauf");
  const auto& b = blaetter[0];
  EXPECT_EQ(odsZelle(b, 6, 1).text, "Hinweis");
  // The clock stands at 09:00 and the cell shows 10:00: the stamp is shifted by one hour for
  // display.
  EXPECT_EQ(odsZelle(b, 7, 2).text, "01.02.2026 10:00");
  // The small business moves the table one row down: head in row 9.
  EXPECT_EQ(odsZelle(b, 9, 3).text, "% Gesamtleistung");
  EXPECT_EQ(odsZelle(b, 10, 2).typ, "currency");
  EXPECT_EQ(odsZelle(b, 10, 2).wert, "10000.00");
  EXPECT_EQ(odsZelle(b, 10, 3).text, "100,0 %");
  // Shares and ratios are percentages, the moment a date: a sheet sorts and
  // computes with them.
  EXPECT_EQ(odsZelle(b, 10, 3).typ, "percentage");
  EXPECT_EQ(odsZelle(b, 10, 3).wert, "1");
  EXPECT_EQ(odsZelle(b, 7, 2).typ, "date");
  EXPECT_EQ(odsZelle(blaetter[1], 16, 2).typ, "percentage");
  // A ratio of -4 is stored as -0.04 and displayed as -4,0 %, so the cell value is the ratio
  // divided by 100.
  EXPECT_EQ(odsZelle(blaetter[1], 16, 2).wert, "-0.04");
  // Data starts in row 10, Raumkosten is the third row in 12, and its item follows in 13, indented
  // by four spaces.
  EXPECT_EQ(odsZelle(b, 13, 1).text, "    Miete Büro");
  EXPECT_EQ(odsZelle(blaetter[1], 9, 2).wert, "5000.00");
  EXPECT_EQ(odsZelle(blaetter[1], 16, 2).text, "-4,0 %");
  EXPECT_EQ(odsZelle(blaetter[1], 22, 2).wert, "1200.00");
  EXPECT_EQ(odsZelle(blaetter[1], 23, 1).text, "");
  // Months: revenue, gross profit, costs, result.
  EXPECT_EQ(odsZelle(blaetter[2], 3, 3).wert, "4500.00");
  EXPECT_EQ(odsZelle(blaetter[2], 3, 5).wert, "2000.00");

  // Without income the percent column stays empty; one month: two sheets.
  r = bwa(false);
  blaetter = testhilfe::odsLesen(GenerateBWAODS("B", "P", r), tmp);
  ASSERT_EQ(blaetter.size(), 2u);
  // This result is no small business, so the head is back in row 8 and the data starts in 9.
  EXPECT_EQ(odsZelle(blaetter[0], 9, 3).typ, "");
  EXPECT_EQ(odsZelle(blaetter[0], 9, 1).text, "Umsatzerlöse");
}
