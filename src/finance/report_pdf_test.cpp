/*
 * Tests the formatting helpers, the generated report and the letterhead settings. The report tests
 * render real PDFs, read them back through pdfLesen and check page count, text and word positions
 * in millimetres. Their row counts are chosen to force page breaks, so changed heights or margins
 * in the generator show up here. The settings test works on a scratch database and adds one
 * setting after another, each step building on those before.
 */
#include "finance/report_pdf.h"

#include <gtest/gtest.h>

#include "common/uhr.h"
#include "finance/report_testhilfe.h"
#include "pruefung/pruefung.h"
#include "settings/settings.h"
#include "testutil/datenbank.h"

using namespace kh;
using namespace kh::finance;
using testhilfe::enthaelt;

TEST(ReportFormat, AmountsDatesAndTimestamp) {
  struct {
    double v;
    // The first amount rounds to zero and must lose its minus sign, the third must keep it.
    const char* text;
  } betraege[] = {{-0.001, "0,00 EUR"}, {1234567.891, "1.234.567,89 EUR"}, {-12.3, "-12,30 EUR"}, {0, "0,00 EUR"}};
  for (const auto& b : betraege) EXPECT_EQ(germanEUR(b.v), b.text) << b.v;
  struct {
    const char* ein;
    // The 30th of February and "31.01.2026" have the ten characters of an ISO date but are none,
    // so they get past the length check and must still come back unchanged.
    const char* aus;
  } daten[] = {{"2026-01-31", "31.01.2026"}, {"2026-02-30", "2026-02-30"},
               {"2026-01-31 10:00:00", "2026-01-31 10:00:00"}, {"31.01.2026", "31.01.2026"}, {"", ""}};
  for (const auto& d : daten) EXPECT_EQ(fmtDateDE(d.ein), d.aus) << d.ein;
  uhr::FesteZeit zeit("2026-01-31 13:05:09");  // 14:05 in Berlin
  EXPECT_EQ(ReportTimestamp(), "31.01.2026 14:05");
}

namespace {

// The spaces around the city must be trimmed, the centre footer of spaces must be skipped, and the
// line break in the left footer gives two lines whose distance is measured.
ReportLetterhead kopf() {
  ReportLetterhead lh;
  lh.Title = "Muster GmbH";
  lh.Lines = {"Hauptstraße 1"};
  lh.City = "  Musterstadt ";
  lh.FooterLeft = "Bank: Sparkasse\nIBAN DE02";
  lh.FooterCenter = "   ";
  lh.FooterRight = "HRB 12345";
  return lh;
}

}  // namespace

TEST(SimpleReport, LetterheadOnEveryPageAndSectionsBreakBelowIt) {
  uhr::FesteZeit zeit("2026-01-31 10:00:00");
  testutil::TempDir tmp;
  // The empty labels make the table head fall back to "Position" and "Betrag".
  ReportPdfSection lang{"Konten", "Alle Konten des Jahres", "", "", {}};
  // With 6 mm rows, page one holds 28 below the titles and each following page 40 between 24.04
  // and 270 mm, so 185 rows need five pages. The last amount is 185 × 10.5 = 1942.50.
  for (int i = 1; i <= 185; ++i) lang.Rows.push_back({"Zeile" + std::to_string(i), germanEUR(i * 10.5)});
  // The arrow does not exist in code page 1252 and is expected as a dot in the text read back.
  lang.Rows[3].Label = "Kasse → Bank";
  ReportPdfSection leer{"Ohne Zeilen", "", "Konto", "Saldo", {}};
  std::string pdf = GenerateSimpleReportPDF("Kontensalden 2026", {"Erstellt am: 31.01.2026 11:00", "   "},
                                            {leer, lang}, kopf());
  auto g = testhilfe::pdfLesen(pdf, tmp);
  EXPECT_EQ(g.seiten, 5);
  EXPECT_FALSE(g.quer);
  for (const char* t : {"Muster GmbH", "Hauptstraße 1", "Musterstadt, den 31.01.2026", "Kontensalden 2026",
                        "Ohne Zeilen", "Position", "Betrag", "Zeile185", "1.942,50 EUR", "Kasse . Bank",
                        "Seite 1 von 5", "Seite 3 von 5", "Seite 5 von 5", "Bank: Sparkasse", "IBAN DE02",
                        "HRB 12345"})
    EXPECT_TRUE(enthaelt(g.text, t)) << t << "\n" << g.text;
  // The section without rows has no head row: "Konto" and "Saldo" never print.
  EXPECT_FALSE(enthaelt(g.text, "Saldo"));
  // The start values make a missing word fail the checks: 1000 lies beyond the page, and two zeros
  // give no line distance.
  double ersteZeileSeite2 = 1000, tiefsterInhalt = 0, bankY = 0, ibanY = 0;
  for (const auto& w : g.woerter) {
    if (w.seite == 2 && w.text.rfind("Zeile", 0) == 0) ersteZeileSeite2 = std::min(ersteZeileSeite2, w.yMin);
    if (w.text.rfind("Zeile", 0) == 0) tiefsterInhalt = std::max(tiefsterInhalt, w.yMax);
    if (w.seite == 1 && w.text == "Bank:") bankY = w.yMin;
    if (w.seite == 1 && w.text == "IBAN") ibanY = w.yMin;
  }
  // Title 12–19, one line 19–24.04: the continued rows start right below it.
  EXPECT_GT(ersteZeileSeite2, 24.04);
  // Less than one row height below the header, so no row was lost or gap left at the break.
  EXPECT_LT(ersteZeileSeite2, 24.04 + 6);
  // No row reaches the page number at 270.2 mm.
  EXPECT_LT(tiefsterInhalt, 270.2);
  EXPECT_NEAR(ibanY - bankY, 3.52, 0.2);
}

TEST(SimpleReport, WithoutLetterheadTheNextPageStartsAtTheTopMargin) {
  testutil::TempDir tmp;
  ReportPdfSection s{"Lang", "", "", "", {}};
  // The table head ends at 78 mm, which leaves room for 32 rows on page one; the other 28 go to
  // page two.
  for (int i = 0; i < 60; ++i) s.Rows.push_back({"Posten" + std::to_string(i), "1,00 EUR"});
  ReportLetterhead ohne;
  ohne.City = "   ";
  auto g = testhilfe::pdfLesen(GenerateSimpleReportPDF("Liste", {}, {s}, ohne), tmp);
  EXPECT_EQ(g.seiten, 2);
  EXPECT_FALSE(enthaelt(g.text, ", den "));
  EXPECT_TRUE(enthaelt(g.text, "Seite 2 von 2"));
  double oben = 1000;
  for (const auto& w : g.woerter)
    if (w.seite == 2 && w.text.rfind("Posten", 0) == 0) oben = std::min(oben, w.yMin);
  // The first row on page two has to lie within the 6 mm below the top margin of 12 mm, as no
  // header pushes it down.
  EXPECT_GT(oben, 12);
  EXPECT_LT(oben, 18);
}

TEST(ReportLetterheadSettings, SenderBlockAndBusinessFallBack) {
  testutil::SQLiteScratch s("l.db");
  pruefung::Install(s.db);
  ReportBusiness b{"Muster GmbH", "Weg 2, 12345 Ort"};
  // Nothing set: the business makes the title.
  auto lh = reportLetterhead(s.db, b);
  EXPECT_EQ(lh.Title, "Muster GmbH · Weg 2, 12345 Ort");
  EXPECT_TRUE(lh.Lines.empty());
  EXPECT_EQ(reportLetterhead(s.db, std::nullopt).Title, "");
  // A sender block wins over the business; its further lines are the lines.
  settings::Set(s.db, "pdf_sender_block", " Absender AG\nPostfach 1\n");
  settings::Set(s.db, "org_city", "Ort");
  settings::Set(s.db, "pdf_footer_right", "USt-IdNr. DE1");
  lh = reportLetterhead(s.db, b);
  EXPECT_EQ(lh.Title, "Absender AG");
  EXPECT_EQ(lh.Lines, (std::vector<std::string>{"Postfach 1"}));
  EXPECT_EQ(lh.City, "Ort");
  EXPECT_EQ(lh.FooterRight, "USt-IdNr. DE1");
  // Header texts set: they are title and lines.
  settings::Set(s.db, "pdf_header_left", "Kopf KG ");
  settings::Set(s.db, "pdf_header_text", "Zeile A\nZeile B");
  // The sender block is still stored, so this also shows that the header texts take precedence
  // over it.
  lh = reportLetterhead(s.db, b);
  EXPECT_EQ(lh.Title, "Kopf KG");
  EXPECT_EQ(lh.Lines, (std::vector<std::string>{"Zeile A", "Zeile B"}));
}
