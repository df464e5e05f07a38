/*
 * Checks the per diem exports by reading the finished files back: the spreadsheet cell by cell
 * with text, type and value, and the PDF by its text, words and page count. Both tests draw their
 * entries from reisen, whose first three rows differ on purpose-relevant fields while later ones
 * repeat a pattern. The totals are passed in separately, so a test can tell them from sums over
 * the rows.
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

// Row 0 is a partial day of 8.5 hours, row 1 is the only booked one and has a time after its day,
// and row 2 has an unknown rate type and no traveler type. The expectations below rest on these
// positions.
std::vector<PerDiemFilteredEntry> reisen(int n) {
  std::vector<PerDiemFilteredEntry> v;
  for (int i = 0; i < n; ++i) {
    PerDiemFilteredEntry e;
    e.ID = i + 1;
    e.TravelerType = i % 3 == 0 ? "arbeitnehmer" : i % 3 == 1 ? "unternehmer" : "";
    e.TravelerName = "Name" + std::to_string(i);
    // The remainder keeps the last digit between 1 and 9, so the day stays valid for any n.
    e.TravelDate = i == 1 ? "2026-01-05 08:00" : "2026-01-0" + std::to_string(1 + i % 9);
    e.AbsenceHours = i == 0 ? 8.5 : 24;
    e.RateType = i == 2 ? "halb" : i % 2 ? "full" : "partial";
    e.Amount = i == 0 ? 14 : 28;
    e.BookingID = i == 1 ? 7 : 0;
    e.BookingNumber = i == 1 ? "B-7" : "";
    e.AppointmentTitle = "Kunde → Termin " + std::to_string(i);
    e.AppointmentLocation = "Ort";
    v.push_back(e);
  }
  return v;
}

}  // namespace

TEST(PerDiemODS, OverviewEntriesAndSums) {
  // Fixes the clock for the "Erstellt am" row. The sheet is expected to show 10:00 for this 09:00,
  // one hour later.
  uhr::FesteZeit zeit("2026-02-01 09:00:00");
  testutil::TempDir tmp;
  auto rows = reisen(3);
  std::string ods = PerDiemODS(rows, "Muster GmbH", "", "2026-01-01", "2026-01-31", 42, 28, "");
  auto b = testhilfe::odsLesen(ods, tmp);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].name, "Übersicht");
  EXPECT_EQ(b[1].name, "Verpflegungsmehraufwand");
  // Row numbers hold for a call without a search term. The duration is 8.5 + 24 + 24 = 56.5 hours,
  // shown as "56:30 h".
  struct {
    int zeile;
    const char* a;
    const char* b;
  } uebersicht[] = {{1, "Angabe", "Wert"},
                    {4, "Zeitraum", "01.01.2026 bis 31.01.2026"},
                    {5, "Einträge", "3"},
                    {6, "Summe gesamt", "70,00 €"},
                    {7, "Gesamtdauer", "56:30 h"},
                    {8, "davon gebucht", "28,00 €"},
                    {10, "Erstellt am", "01.02.2026 10:00"}};
  for (const auto& u : uebersicht) {
    EXPECT_EQ(odsZelle(b[0], u.zeile, 1).text, u.a);
    EXPECT_EQ(odsZelle(b[0], u.zeile, 2).text, u.b);
  }
  // Counts, sums and the moment are what they say: numbers and a date.
  EXPECT_EQ(odsZelle(b[0], 5, 2).typ, "float");
  EXPECT_EQ(odsZelle(b[0], 6, 2).typ, "currency");
  EXPECT_EQ(odsZelle(b[0], 6, 2).wert, "70.00");
  EXPECT_EQ(odsZelle(b[0], 10, 2).typ, "date");
  const auto& e = b[1];
  EXPECT_EQ(odsZelle(e, 1, 6).text, "Dauer (Stunden)");
  EXPECT_EQ(odsZelle(e, 2, 1).text, "01.01.2026");
  EXPECT_EQ(odsZelle(e, 2, 1).typ, "date");
  EXPECT_EQ(odsZelle(e, 2, 4).text, "Teiltag (> 8 h / An- oder Abreise)");
  EXPECT_EQ(odsZelle(e, 2, 5).text, "8:30 h");
  EXPECT_EQ(odsZelle(e, 2, 6).typ, "float");
  EXPECT_EQ(odsZelle(e, 2, 6).wert, "8.5");
  EXPECT_EQ(odsZelle(e, 2, 7).text, "Angestellte");
  EXPECT_EQ(odsZelle(e, 2, 10).text, "offen");
  EXPECT_EQ(odsZelle(e, 3, 1).text, "05.01.2026");
  EXPECT_EQ(odsZelle(e, 3, 7).text, "Unternehmer");
  EXPECT_EQ(odsZelle(e, 3, 10).text, "gebucht");
  EXPECT_EQ(odsZelle(e, 3, 11).text, "B-7");
  // A rate type without a label of its own comes through as its raw text.
  EXPECT_EQ(odsZelle(e, 4, 4).text, "halb");
  EXPECT_EQ(odsZelle(e, 4, 7).text, "");
  EXPECT_EQ(odsZelle(e, 5, 4).text, "Summe");
  EXPECT_EQ(odsZelle(e, 5, 9).typ, "float");
  EXPECT_EQ(odsZelle(e, 5, 9).wert, "70");
  // LibreOffice opens the entries sheet and shows the same rows.
  std::string csv = testhilfe::libreOfficeCsv(ods, tmp, 2);
  EXPECT_TRUE(enthaelt(csv, "Datum,Termin,Ort,Pauschale,Dauer,Dauer (Stunden)")) << csv;
  EXPECT_TRUE(enthaelt(csv, "Summe")) << csv;

  // With a search term and a view label; no rows.
  b = testhilfe::odsLesen(PerDiemODS({}, "", "Offene Pauschalen", "2026-01-01", "2026-01-31", 0, 0, "Messe"), tmp);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[1].name, "Offene Pauschalen");
  // The search term takes row 5 and moves the rest down by one, so row 6 is the count and row 8
  // the duration, which reads "–" for zero hours.
  EXPECT_EQ(odsZelle(b[0], 5, 2).text, "Messe");
  EXPECT_EQ(odsZelle(b[0], 6, 2).text, "0");
  EXPECT_EQ(odsZelle(b[0], 8, 2).text, "–");
  EXPECT_EQ(odsZelle(b[1], 2, 4).text, "Summe");
}

TEST(PerDiemPDF, LandscapeTableOverPages) {
  testutil::TempDir tmp;
  // The totals are 1000 + 120.5 = 1120.5, while the 40 rows add up to 1106, so the text found
  // shows that the PDF prints the caller's sums.
  auto g = testhilfe::pdfLesen(
      PerDiemPDF(reisen(40), "Muster GmbH", "", "2026-01-01", "2026-01-31", 1000, 120.5, "Kunde"), tmp);
  EXPECT_TRUE(g.quer);
  // The rows start at 52, below title and headings. The 25th would start at 184, past the limit of
  // 180, so 24 rows stand on the first page and 16 on the second.
  EXPECT_EQ(g.seiten, 2);
  for (const char* s : {"Verpflegungsmehraufwand –", "Zeitraum: 01.01.2026 bis 31.01.2026", "Betrieb: Muster GmbH",
                        "Suchbegriff: Kunde", "Kunde . Termin 39", "Summe (40 Einträge)", "1.120,50",
                        "davon gebucht: 120,50 EUR · offen: 1.000,00 EUR", "8:30 h"})
    EXPECT_TRUE(enthaelt(g.text, s)) << s << "\n" << g.text;
  // The heading "Pauschale" occurs once per page, so two finds mean that the headings were
  // repeated after the break.
  int koepfe = 0;
  for (const auto& w : g.woerter) koepfe += w.text == "Pauschale";
  EXPECT_EQ(koepfe, 2);
}
