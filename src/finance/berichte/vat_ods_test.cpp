/*
 * Checks the day format and the two VAT spreadsheets by reading the finished files back and
 * comparing sheets, cell types and values. The audit export runs against a scratch database
 * because it fetches its own rows, while the detail export gets its rows as arguments. Expected
 * row numbers follow from the order in which the exports write, so a line added there shifts them
 * here.
 */
#include <gtest/gtest.h>

#include "finance/berichte/berichte.h"
#include "finance/report_testhilfe.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"

using namespace kh;
using namespace kh::finance;
using testhilfe::odsZelle;

// A valid ISO day at the start is turned round and what follows it is dropped. Anything else comes
// back whole: "2026-3-5" is too short, and "2026-02-30 x" keeps its tail because there is no such
// day.
TEST(EuerODSDate, FirstTenCharacters) {
  struct {
    const char* ein;
    const char* aus;
  } faelle[] = {{"2026-03-05", "05.03.2026"}, {"2026-03-05 10:15:00", "05.03.2026"}, {"2026-3-5", "2026-3-5"},
                {"31.12.2025", "31.12.2025"},  {"", ""},                          {"2026-02-30 x", "2026-02-30 x"}};
  for (const auto& f : faelle) EXPECT_EQ(euerODSDate(f.ein), f.aus) << f.ein;
}

TEST(VatReturnAuditODS, SheetsOfAnEmptyPeriodAndAFailedReader) {
  testutil::SQLiteScratch s("v.db");
  pruefung::Install(s.db);
  testutil::TempDir tmp;
  vat::Repository repo(s.db);
  vat::Result r;
  // The export prints these figures as they are handed over and computes none of them from
  // another, so each can be looked up in its own cell.
  r.NetStandard = 100, r.TaxStandard = 19, r.IntraEuAcquisitionTax = 1.5, r.IntraEuAcquisition7Tax = 0.25;
  r.NetOther = 300, r.TaxOther = 16.5;
  r.OutputTaxTotal = 35.5, r.InputTax = r.InputTaxIntraEu = 1.75, r.Payable = 33.75;
  auto b = testhilfe::odsLesen(
      VatReturnAuditODS(repo, 1, "Muster GmbH", "2026-01-01", "2026-03-31", "SOLL", "31.03.2026 10:00", r), tmp);
  std::vector<std::string> namen;
  for (const auto& x : b) namen.push_back(x.name);
  // "Sonstige Buchungen" is absent because that sheet is made only when there are bookings to
  // list.
  EXPECT_EQ(namen, (std::vector<std::string>{"Übersicht", "Ausgangsrechnungen", "Eingangsrechnungen",
                                             "UStVA-Kennzahlen"}));
  // The argument was "SOLL"; whatever is not exactly "ist" gets the Soll text.
  EXPECT_EQ(odsZelle(b[0], 3, 2).text, "Soll-Besteuerung (nach Rechnungsdatum)");
  EXPECT_EQ(odsZelle(b[0], 8, 2).wert, "33.75");
  // No invoices: the sum row is row 2.
  EXPECT_EQ(odsZelle(b[1], 2, 6).text, "Summe");
  EXPECT_EQ(odsZelle(b[1], 2, 7).typ, "float");
  EXPECT_EQ(odsZelle(b[1], 2, 7).wert, "0");
  const auto& k = b[3];
  EXPECT_EQ(k.zeilen.size(), 20u);
  // the other rates' sales beside 86, with their tax
  EXPECT_EQ(odsZelle(k, 4, 1).text, "35/36");
  EXPECT_EQ(odsZelle(k, 4, 3).wert, "300");
  EXPECT_EQ(odsZelle(k, 4, 4).wert, "16.5");
  EXPECT_EQ(odsZelle(k, 5, 1).text, "–");
  EXPECT_EQ(odsZelle(k, 5, 4).typ, "float");
  EXPECT_EQ(odsZelle(k, 17, 4).wert, "1.75");
  EXPECT_EQ(odsZelle(k, 19, 2).text, "Abziehbare Vorsteuer gesamt");
  EXPECT_EQ(odsZelle(k, 19, 4).wert, "1.75");
  EXPECT_EQ(odsZelle(k, 20, 1).text, "83");
  EXPECT_EQ(odsZelle(k, 20, 3).typ, "");  // an empty text is an empty cell

  // A reader that fails: its error, no file.
  s.db.exec("ALTER TABLE `documents` RENAME TO `weg`");
  // Only the type of the error is checked. The rows are read before the spreadsheet is begun.
  EXPECT_THROW(VatReturnAuditODS(repo, 1, "M", "2026-01-01", "2026-03-31", "ist", "", r), Error);
}

TEST(VatReturnDetailODS, FourSheetsRatesAndSums) {
  testutil::TempDir tmp;
  std::vector<vat::BookingRow> buchungen;
  // 5.5 and 6.5 are both ties between whole numbers, and 0 stands for a booking without a rate.
  for (double satz : {19.0, 10.7, 5.5, 6.5, 0.0}) {
    vat::BookingRow x;
    x.BookingNumber = "B" + std::to_string(int(satz * 10));
    x.BookingDate = "2026-02-03 00:00:00";
    x.DebitAccount = "1200", x.CreditAccount = "8400";
    x.Net = 10.005, x.Tax = 1.1, x.Rate = satz;
    buchungen.push_back(x);
  }
  vat::IncomingRow ein;
  ein.InvoiceNumber = "=HYPERLINK(\"http://x\")", ein.InvoiceDate = "2026-02-01", ein.Net = 5, ein.Gross = 5.95;
  auto b = testhilfe::odsLesen(VatReturnDetailODS("Muster GmbH", "KZ 81", "2026-02-01", "2026-02-28", "02/2026",
                                                  "Soll-Versteuerung", "01.03.2026 09:00", {}, {ein}, buchungen),
                               tmp);
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b[3].name, "Buchungen");
  EXPECT_EQ(odsZelle(b[0], 4, 2).text, "01.02.2026 bis 28.02.2026");
  EXPECT_EQ(odsZelle(b[1], 2, 2).text, "Summe");
  // A text that looks like a formula stays text.
  EXPECT_EQ(odsZelle(b[2], 2, 1).typ, "string");
  EXPECT_EQ(odsZelle(b[2], 2, 1).text, "=HYPERLINK(\"http://x\")");
  EXPECT_EQ(odsZelle(b[2], 2, 2).text, "01.02.2026");
  EXPECT_EQ(odsZelle(b[2], 2, 2).typ, "date");
  // Ties go to the even neighbour, so 5.5 and 6.5 both become 6, while 10.7 becomes 11.
  const char* saetze[] = {"19 %", "11 %", "6 %", "6 %", "–"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(odsZelle(b[3], 2 + i, 6).text, saetze[i]) << i;
  // The rates are percentages (as whole numbers), the days dates.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(odsZelle(b[3], 2 + i, 6).typ, "percentage") << i;
  // The cell stores the fraction, so 19 % is held as 0.19.
  EXPECT_EQ(odsZelle(b[3], 2, 6).wert, "0.19");
  EXPECT_EQ(odsZelle(b[3], 6, 6).typ, "string");
  EXPECT_EQ(odsZelle(b[3], 2, 2).text, "03.02.2026");
  EXPECT_EQ(odsZelle(b[3], 2, 2).typ, "date");
  EXPECT_EQ(odsZelle(b[0], 7, 2).typ, "date");
  EXPECT_EQ(odsZelle(b[3], 7, 4).text, "Summe");
  // Five times 10.005 is 50.025, rounded once to 50.03. The five bookings fill rows 2 to 6, which
  // puts the sum in row 7.
  EXPECT_EQ(odsZelle(b[3], 7, 5).wert, "50.03");
  EXPECT_EQ(odsZelle(b[3], 7, 7).wert, "5.5");
}
