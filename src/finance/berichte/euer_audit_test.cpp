/*
 * Runs the audit workbook against a scratch database and a hand-made statement and reads the
 * sheets back. As no bookings are entered, the listings consist of head, sum and notes, which
 * makes their row numbers predictable. The same result is then changed to check the optional
 * block, and finally a table is taken away to check that a failed read yields an error instead of
 * a file.
 */
#include <gtest/gtest.h>

#include "common/uhr.h"
#include "finance/berichte/berichte.h"
#include "finance/report_testhilfe.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"

using namespace kh;
using namespace kh::finance;
using testhilfe::odsZelle;

namespace {

vat::EuerResult ergebnis() {
  vat::EuerResult r;
  r.TaxationType = "soll";
  r.IncomeNet = 1000, r.ExpenseNet = 400, r.Profit = 600, r.ExpenseGross = 476, r.InputTax = 76;
  vat::EuerLine l;
  l.Line = 0, l.Label = "Ohne Zeile", l.Key = "unmapped", l.Amount = 100, l.Gross = 119, l.Count = 2;
  l.NichtAbziehbarKZ = "164";
  vat::EuerLine d;
  d.Line = 44, d.Kennzahl = "280", d.Label = "Fahrten", d.Key = "fahrten", d.Amount = 300, d.Gross = 357;
  d.DavonZeile = 42, d.NichtAbziehbar = 30;
  r.Expenses = {l, d};
  return r;
}

}  // namespace

TEST(EuerAuditODS, SixSheetsCompleteOrNone) {
  uhr::FesteZeit zeit("2026-02-01 09:00:00");
  testutil::SQLiteScratch s("e.db");
  pruefung::Install(s.db);
  testutil::TempDir tmp;
  vat::Repository repo(s.db);
  auto r = ergebnis();
  std::string ods = EuerAuditODS(repo, 1, "Muster GmbH", "2025-01-01", "2025-12-31", r);
  auto b = testhilfe::odsLesen(ods, tmp);
  std::vector<std::string> namen;
  for (const auto& x : b) namen.push_back(x.name);
  EXPECT_EQ(namen, (std::vector<std::string>{"Übersicht", "Einnahmen", "Ausgaben nach Kategorie",
                                             "Manuelle & Bankimport", "Ausgaben – Einzelbuchungen",
                                             "Nicht verwertete Buchungen"}));
  // Five heading rows, then groups of 3, 3, 3, 4, 2 and 3 rows, each preceded by an empty one: 5 +
  // 18 + 6 = 29.
  EXPECT_EQ(b[0].zeilen.size(), 29u);
  EXPECT_EQ(odsZelle(b[0], 5, 2).text, "01.02.2026 10:00");
  EXPECT_EQ(odsZelle(b[0], 24, 2).typ, "float");
  EXPECT_EQ(odsZelle(b[0], 29, 1).text, "   … davon NICHT verwertet (siehe Tab „Nicht verwertete Buchungen“)");
  // Accrual taxation: seven income columns, the sum row from D.
  EXPECT_EQ(odsZelle(b[1], 1, 7).text, "Brutto");
  EXPECT_EQ(odsZelle(b[1], 2, 4).text, "Summe");
  const auto& k = b[2];
  EXPECT_EQ(odsZelle(k, 2, 1).text, "—");
  EXPECT_EQ(odsZelle(k, 2, 5).wert, "19");
  EXPECT_EQ(odsZelle(k, 2, 9).text, "");  // a code without non-deductible amount stays out
  EXPECT_EQ(odsZelle(k, 3, 3).text, "Fahrten (davon-Angabe, in Zeile 42 enthalten – nicht in der Summe)");
  EXPECT_EQ(odsZelle(k, 3, 8).wert, "30");
  // The two expense lines fill rows 2 and 3, so the sum follows in 4, and its line number comes
  // from the form data.
  EXPECT_EQ(odsZelle(k, 4, 1).wert, "76");
  EXPECT_EQ(odsZelle(k, 4, 3).text, "Summe Betriebsausgaben (netto)");
  EXPECT_EQ(odsZelle(b[3], 2, 6).text, "Summe");
  EXPECT_EQ(odsZelle(b[3], 4, 1).text, "Erläuterung:");
  // No category has single bookings, so no section is written and the closing note takes the first
  // free row.
  EXPECT_EQ(odsZelle(b[4], 3, 1).text, "Hinweis:");
  EXPECT_EQ(odsZelle(b[5], 12, 5).text, "Summe");
  EXPECT_EQ(odsZelle(b[5], 13, 1).text, "Alle Doppik-Buchungen des Zeitraums wurden in der EÜR verwertet.");
  // LibreOffice opens the sheet with the ampersand in its name.
  std::string csv = testhilfe::libreOfficeCsv(ods, tmp, 4);
  // Sheets count from 1 in this export: number 4 is the one at index 3 above.
  EXPECT_TRUE(testhilfe::enthaelt(csv, "Buchungsnr.,Datum,Beschreibung,Aufwandskonto")) << csv;

  // Unassigned bookings add three rows before the counts.
  r.UnassignedCount = 2, r.UnassignedNet = 50;
  b = testhilfe::odsLesen(EuerAuditODS(repo, 1, "Muster GmbH", "2025-01-01", "2025-12-31", r), tmp);
  EXPECT_EQ(b[0].zeilen.size(), 32u);
  EXPECT_EQ(odsZelle(b[0], 27, 2).wert, "2");

  // The single expenses cannot be read: the error, and no workbook that
  // looks complete without them.
  s.db.exec("ALTER TABLE `incoming_invoices` RENAME TO `weg`");
  EXPECT_THROW(EuerAuditODS(repo, 1, "Muster GmbH", "2025-01-01", "2025-12-31", r), Error);
}
