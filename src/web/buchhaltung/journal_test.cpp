/*
 * Checks the journal page, its spreadsheet export and the small helpers behind them. The helpers
 * are tested with tables of inputs and expected results. The page tests build the Journal fixture,
 * request a URL as one of its users and judge row order by where each description stands in the
 * HTML. The export tests read the file back, either with ReadODS or through LibreOffice as CSV.
 * The tests that need LibreOffice skip themselves where soffice is not installed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "odswriter/odswriter.h"
#include "testutil/ods_blaetter.h"
#include "testutil/testutil.h"
#include "web/buchhaltung/buchhaltung_testbasis.h"
#include "web/buchhaltung/buchung_ansicht.h"
#include "web/buchhaltung/buchung_neu.h"
#include "web/buchhaltung/journal.h"

namespace kh::web::buchhaltungtest {
namespace {

TEST(BuchhaltungHelfer, DateinamenDatumUndRuecksprung) {
  // Only the first element names std::pair; the bare braces after it take their type from it. A
  // run of unsuitable characters becomes one underscore, so the space, dash and space in "1200 –
  // Bank" give "1200_Bank", and underscores at the ends go. Greek letters have no Latin spelling
  // here and drop out, which leaves "7".
  for (auto [ein, aus] : {std::pair{"1200 – Bank", "1200_Bank"}, {"a_ b", "a_b"}, {"__RE-1__", "RE_1"},
                          {"–––", ""}, {"Kasse\"\r\nX: y", "Kasse_X_y"},
                          // umlauts written out, never lost
                          {"Holzwerkstatt Krüger", "Holzwerkstatt_Krueger"}, {"Straße Café Ørsted", "Strasse_Cafe_Orsted"},
                          {"Ελλάδα 7", "7"}})
    EXPECT_EQ(sanitizeFilenamePart(ein), aus) << ein;
  // Unlike sanitizeFilenamePart, this keeps hyphens and does not merge underscores: "a_ b" becomes
  // "a__b" and "__RE-1__" becomes "RE-1", where the other gives "a_b" and "RE_1".
  for (auto [ein, aus] : {std::pair{"a_ b", "a__b"}, {"RE 2026/0001", "RE_2026_0001"}, {"__RE-1__", "RE-1"},
                          {"///", ""}, {"Ä-1", "Ae-1"}})
    EXPECT_EQ(sanitizeDocumentNumber(ein), aus) << ein;
  EXPECT_EQ(journalDateiname("1200 – Bank", "2026-01-01", "2026-12-31"),
            "buchungsjournal_1200_Bank_20260101_20261231.ods");
  // An empty label takes its underscore with it, so the name has no double underscore before the
  // first date.
  EXPECT_EQ(journalDateiname("", "2026-01-01", "2026-03-31"), "buchungsjournal_20260101_20260331.ods");

  // Shape and calendar both count: 2024-02-29 passes as a leap day, 2026-02-29 does not, and
  // "2026-5-1" fails for its missing zeros. Blanks around a good date are trimmed. The fallback
  // "X" is no date itself, so it is handed back unchecked.
  for (auto [ein, aus] : {std::pair{"2026-02-28", "2026-02-28"}, {"2024-02-29", "2024-02-29"}, {"2026-02-29", "X"},
                          {"2026-13-01", "X"}, {" 2026-05-01 ", "2026-05-01"}, {"2026-5-1", "X"},
                          {"2026-01-01\"; x=\"", "X"}, {"", "X"}})
    EXPECT_EQ(datumOder(ein, "X"), aus) << ein;

  // A leading slash alone is not enough. Browsers read "//host" as another site, and they treat a
  // backslash like a slash, so both forms end at the fallback. A query string on a local path
  // survives.
  for (auto [ziel, aus] : {std::pair{"/finance?page=2", "/finance?page=2"}, {" /finance ", "/finance"},
                           {"//boese.example/x", "/finance"}, {"/a\\b", "/finance"}, {"https://x.example/", "/finance"},
                           {"", "/finance"}})
    EXPECT_EQ(internerRuecksprung(ziel, "/finance"), aus) << ziel;

  EXPECT_EQ(lastDayOfMonth(2024, 2), "2024-02-29");
  EXPECT_EQ(lastDayOfMonth(2026, 2), "2026-02-28");
  EXPECT_EQ(lastDayOfMonth(2026, 12), "2026-12-31");
  for (auto [satz, text] : {std::pair{19.0, "19"}, {5.5, "5.5"}, {7.0, "7"}, {0.25, "0.25"}}) EXPECT_EQ(satzText(satz), text);
  // satzAnzeige writes a decimal comma and rounds to two places, while satzText above uses a
  // point. 16.125 is exact in binary and thus a true tie, so "16,13" pins rounding away from zero;
  // ties to even would give "16,12".
  for (auto [satz, text] : {std::pair{19.0, "19"}, {5.5, "5,5"}, {7.004, "7"}, {16.125, "16,13"}})
    EXPECT_EQ(satzAnzeige(satz), text);
  // The ending is taken from the last path segment and its case is ignored. In "bild.png/datei"
  // the dot belongs to a directory, so the name counts as having no ending and gets the PDF icon.
  for (auto [datei, icon] : {std::pair{"a/b/foto.JPG", "bi-file-earmark-image"}, {"x.heic", "bi-file-earmark-image"},
                             {"rechnung.pdf", "bi-file-earmark-pdf"}, {"ohne", "bi-file-earmark-pdf"},
                             {"bild.png/datei", "bi-file-earmark-pdf"}})
    EXPECT_EQ(dateiSymbolFuer(datei), icon) << datei;
  EXPECT_EQ(financeNormalizeIban(" de89 3704 0044 0532 0130 00 "), "DE89370400440532013000");
  // Recipient and IBAN keep their lines even when empty, then with a dash. The lines for BIC, bank
  // and source appear only when they have a value.
  EXPECT_EQ(financeBuildTransferNote("Max", "DE89", "", "", ""), "SEPA-Überweisung vorgemerkt\nEmpfänger: Max\nIBAN: DE89");
  EXPECT_EQ(financeBuildTransferNote("", "", "BIC1", "Bank X", "Lieferant"),
            "SEPA-Überweisung vorgemerkt\nEmpfänger: –\nIBAN: –\nBIC: BIC1\nBank: Bank X\nÜbernommen von: Lieferant");
}

TEST(BuchhaltungHelfer, KostenstellenZeitraum) {
  const std::string jahr = todayISO().substr(0, 4);
  // The expected values are those after limiting and swapping. The year is held between 2000 and
  // 2100, and an unreadable one ends at 2000. A missing month_to means 12, but an empty one counts
  // as 1: month_from=3 with an empty month_to gives 3 to 1, swapped to 1 to 3. Months compare as
  // numbers, since as text "10" would sort before "3" and stay unswapped.
  struct Fall {
    const char* query;
    int jahr, von, bis;
    const char* erster;
    const char* letzter;
  } faelle[] = {
      {"year=1999", 2000, 1, 12, "2000-01-01", "2000-12-31"},
      {"year=abc", 2000, 1, 12, "2000-01-01", "2000-12-31"},
      {"year=2300", 2100, 1, 12, "2100-01-01", "2100-12-31"},
      {"year=2024&month_from=5&month_to=2", 2024, 2, 5, "2024-02-01", "2024-05-31"},
      {"year=2024&month_from=2&month_to=2", 2024, 2, 2, "2024-02-01", "2024-02-29"},
      {"year=2026&month_from=3&month_to=", 2026, 1, 3, "2026-01-01", "2026-03-31"},
      {"year=2026&month_from=13", 2026, 12, 12, "2026-12-01", "2026-12-31"},
      {"year=2026&month_from=10&month_to=3", 2026, 3, 10, "2026-03-01", "2026-10-31"},
  };
  for (const auto& f : faelle) {
    auto r = httpd::newRequest("GET", std::string("/costcenters?") + f.query, "");
    const auto z = costCenterPeriodFromRequest(*r);
    EXPECT_EQ(z.Jahr, f.jahr) << f.query;
    EXPECT_EQ(z.MonatVon, f.von) << f.query;
    EXPECT_EQ(z.MonatBis, f.bis) << f.query;
    EXPECT_EQ(z.Von, f.erster) << f.query;
    EXPECT_EQ(z.Bis, f.letzter) << f.query;
  }
  // A request without any year gets the current one, unlike year=abc, which ends at 2000.
  auto r = httpd::newRequest("GET", "/costcenters", "");
  EXPECT_EQ(costCenterPeriodFromRequest(*r).Jahr, std::stoi(jahr));
}

// Three bookings of 2026 (two of the first business, one of the second)
// and one of 2025.
struct Journal : Buchhaltung {
  int64_t b1 = 0, b2 = 0, fremd = 0, alt = 0;
  Journal() {
    // The arguments run business, debit account, credit account, amount, date and text. The three
    // amounts of 2026 add up to 77.5, which the export tests expect as the sum.
    b1 = buchung(a, aufwand, bank, 50, "2026-03-10", "Papier");
    b2 = buchung(a, erloes, bank, 20, "2026-04-01", "Gutschrift Kunde");
    fremd = buchung(b, porto, bank, 7.5, "2026-05-02", "Briefmarken Fremd");
    alt = buchung(a, aufwand, bank, 3, "2025-06-01", "Altes Jahr");
  }
};

TEST(Journal, ZeitraumSortierungUndBlaettern) {
  Journal u;
  const std::string jahr = todayISO().substr(0, 4);
  auto s = u.chef.get("/finance");
  ASSERT_EQ(s.status, 200) << s.body;
  // Without dates the form is filled with the whole current year. The fixture's bookings have
  // fixed dates, so the row checks below name their period themselves.
  EXPECT_TRUE(enthaelt(s.body, "value=\"" + jahr + "-01-01\""));
  EXPECT_TRUE(enthaelt(s.body, "value=\"" + jahr + "-12-31\""));
  // Newest first: May before April before March; the 2025 row is outside.
  s = u.chef.get("/finance?date_from=2026-01-01&date_to=2026-12-31");
  ASSERT_EQ(s.status, 200) << s.body;
  const auto mai = s.body.find("Briefmarken Fremd"), april = s.body.find("Gutschrift Kunde"),
             maerz = s.body.find("Papier");
  // This one check covers all three positions: find returns npos, the largest value, for a missing
  // text, so once March is found the two comparisons below fail if April or May is absent.
  ASSERT_NE(maerz, std::string::npos);
  EXPECT_LT(mai, april);
  EXPECT_LT(april, maerz);
  EXPECT_FALSE(enthaelt(s.body, "Altes Jahr"));

  // dir=ASC counts as ascending; the link of the current column flips it.
  s = u.chef.get("/finance?sort=amount&dir=ASC&date_from=2026-01-01&date_to=2026-12-31");
  // Amounts ascending are 7.5, 20 and 50, which is the same row order as newest first. The links
  // checked next show which column and direction are in force.
  EXPECT_LT(s.body.find("Briefmarken Fremd"), s.body.find("Gutschrift Kunde"));
  EXPECT_LT(s.body.find("Gutschrift Kunde"), s.body.find("Papier"));
  EXPECT_TRUE(enthaelt(s.body, "href=\"/finance?date_from=2026-01-01&amp;date_to=2026-12-31&amp;dir=desc&amp;sort=amount\""))
      << s.body;
  // The link of another column does not flip: booking_date is offered ascending while the list is
  // already sorted ascending by amount.
  EXPECT_TRUE(enthaelt(s.body, "href=\"/finance?date_from=2026-01-01&amp;date_to=2026-12-31&amp;dir=asc&amp;sort=booking_date\""));
  // An unknown sort key and dir=up: booking date, descending.
  s = u.chef.get("/finance?sort=evil;DROP&dir=up&date_from=2026-01-01&date_to=2026-12-31");
  EXPECT_LT(s.body.find("Briefmarken Fremd"), s.body.find("Papier"));
  // An account filter and the search narrow the list.
  s = u.chef.get("/finance?date_from=2026-01-01&date_to=2026-12-31&account_id=" + std::to_string(u.erloes));
  EXPECT_TRUE(enthaelt(s.body, "Gutschrift Kunde"));
  EXPECT_FALSE(enthaelt(s.body, "Papier"));
  EXPECT_TRUE(enthaelt(s.body, "Soll-Summe (Zeitraum)"));
  // The period reaches back to 2025 so that "Altes Jahr" can be found at all; Papier lies inside
  // it too and is removed by the search alone.
  s = u.chef.get("/finance?date_from=2025-01-01&date_to=2026-12-31&search=Altes");
  EXPECT_TRUE(enthaelt(s.body, "Altes Jahr"));
  EXPECT_FALSE(enthaelt(s.body, "Papier"));
  // A bad date falls back to the current year.
  s = u.chef.get("/finance?date_from=2026-02-30");
  EXPECT_TRUE(enthaelt(s.body, "value=\"" + jahr + "-01-01\""));
}

TEST(Journal, EingeschraenkterNutzerSiehtNurSeineBetriebe) {
  Journal u;
  auto s = u.eigen.get("/finance?date_from=2026-01-01&date_to=2026-12-31");
  ASSERT_EQ(s.status, 200);
  EXPECT_TRUE(enthaelt(s.body, "Papier"));
  EXPECT_FALSE(enthaelt(s.body, "Briefmarken Fremd"));
  // The export is a route of its own, so the limit to the user's businesses has to hold there as
  // well as on the page.
  auto x = u.eigen.get("/finance/journal/export?date_from=2026-01-01&date_to=2026-12-31");
  ASSERT_EQ(x.status, 200);
  // An ODS file is a zip archive, so a search in the raw body would prove nothing about a missing
  // row. The cells are read out and joined first.
  std::string alles;
  for (const auto& z : odswriter::ReadODS(x.body))
    for (const auto& c : z) alles += c + "|";
  EXPECT_TRUE(enthaelt(alles, "Papier"));
  EXPECT_FALSE(enthaelt(alles, "Briefmarken Fremd"));
}

TEST(Journal, ExportMitKontoUndSicheremDateinamen) {
  Journal u;
  auto x = u.chef.get("/finance/journal/export?account_id=" + std::to_string(u.bank) +
                      "&date_from=2026-01-01&date_to=2026-12-31");
  ASSERT_EQ(x.status, 200) << x.body;
  EXPECT_EQ(x.header.get("Content-Type"), "application/vnd.oasis.opendocument.spreadsheet");
  EXPECT_EQ(x.header.get("Content-Disposition"),
            "attachment; filename=\"buchungsjournal_1200_Bank_20260101_20261231.ods\"");
  EXPECT_EQ(x.header.get("Content-Length"), std::to_string(x.body.size()));
  // With an account the first sheet holds its debit rows.
  const auto soll = odswriter::ReadODS(x.body);
  ASSERT_GT(soll.size(), 4u);
  EXPECT_EQ(soll[0][0], "Buchungsjournal – Export");
  EXPECT_EQ(soll[2][0], "Konto");
  EXPECT_EQ(soll[2][1], "1200 – Bank");
  EXPECT_EQ(soll[4][0], "Buchungen mit 1200 – Bank im SOLL");

  // Date parameters that try to reach the header are replaced by the year.
  const std::string jahr = todayISO().substr(0, 4);
  // Decoded, date_from carries a quote, a line break and "X-Boese: 1". Copied into
  // Content-Disposition it would close the file name and begin a header of its own. Neither date
  // is valid, so the first and last day of the current year take their place.
  x = u.chef.get("/finance/journal/export?date_from=2026-01-01%22%0d%0aX-Boese:%201&date_to=x");
  ASSERT_EQ(x.status, 200);
  EXPECT_EQ(x.header.get("Content-Disposition"),
            "attachment; filename=\"buchungsjournal_" + jahr + "0101_" + jahr + "1231.ods\"");
  EXPECT_TRUE(x.header.get("X-Boese").empty());

  // Without an account: one sheet with every row and the sum.
  x = u.chef.get("/finance/journal/export?date_from=2026-01-01&date_to=2026-12-31&sort=amount&dir=asc");
  const auto rows = odswriter::ReadODS(x.body);
  std::vector<std::string> texte;
  std::string summe;
  for (const auto& z : rows) {
    // Column 2 holds the description and column 5 the amount. The size checks come first because
    // title and period rows may have fewer cells.
    if (z.size() > 2 && (z[2] == "Papier" || z[2] == "Gutschrift Kunde" || z[2] == "Briefmarken Fremd")) texte.push_back(z[2]);
    if (z.size() > 5 && z[0].starts_with("Summe (")) summe = z[0] + "=" + z[5];
  }
  // The export follows the sort of the request: 7.5, 20, 50.
  EXPECT_EQ(texte, (std::vector<std::string>{"Briefmarken Fremd", "Gutschrift Kunde", "Papier"}));
  EXPECT_EQ(summe, "Summe (3 Buchungen)=77,5");
}

// The journal export opened by LibreOffice and saved as CSV: the rows, the
// amounts as numbers and the sum.
TEST(Journal, LibreOfficeLiestDenExport) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice fehlt";
  Journal u;
  auto x = u.chef.get("/finance/journal/export?date_from=2026-01-01&date_to=2026-12-31&sort=amount&dir=asc");
  ASSERT_EQ(x.status, 200);
  testutil::TempDir dir;
  {
    // The inner block closes the stream at its end, so the whole file is written before soffice
    // opens it.
    std::ofstream out(dir.file("journal.ods"), std::ios::binary);
    out << x.body;
  }
  // A profile inside the temporary directory keeps this run apart from any other LibreOffice of
  // the same user. If the time limit strikes, timeout returns a non-zero status and the assertion
  // below fails instead of the test hanging.
  const std::string cmd = "cd '" + dir.file("") + "' && timeout 180 soffice -env:UserInstallation=file://" +
                          dir.file("profil") +
                          " --headless --norestore --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' --outdir '" +
                          dir.file("csv") + "' journal.ods >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir.file("csv/journal.csv"));
  std::stringstream csv;
  csv << in.rdbuf();
  const std::string t = csv.str();
  EXPECT_TRUE(enthaelt(t, "Buchungsjournal – Export")) << t;
  EXPECT_TRUE(enthaelt(t, "Datum,Buchungs-Nr.,Beschreibung,Soll-Konto,Haben-Konto,Betrag,Referenz,Bankkonto")) << t;
  EXPECT_TRUE(enthaelt(t, "Briefmarken Fremd,4910 Porto,1200 Bank,")) << t;
  EXPECT_TRUE(enthaelt(t, "Summe (3 Buchungen),")) << t;
  // The locale of the LibreOffice installation decides between point and comma, so either is
  // accepted.
  EXPECT_TRUE(enthaelt(t, "77.50") || enthaelt(t, "77,50")) << t;
  EXPECT_LT(t.find("Briefmarken Fremd"), t.find("Papier")) << t;
}

// The two layouts of the journal spreadsheet, each sheet read by LibreOffice.
TEST(Journal, TabelleMitUndOhneKonto) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice fehlt";
  // Account 7 is the till "1000 Kasse". Any other debit account has only a name and any other
  // credit account only a number, so the rows also show how a label with one part missing looks:
  // "4930 " keeps its space, "Bürobedarf" has none.
  auto buchung = [](const char* datum, const char* nr, int64_t soll, int64_t haben, double betrag) {
    finance::Booking b;
    b.BookingDate = datum;
    b.BookingNumber = nr;
    b.Description = "Text";
    b.DebitAccountID = soll;
    b.DebitNumber = soll == 7 ? "1000" : "";
    b.DebitName = soll == 7 ? "Kasse" : "Bürobedarf";
    b.CreditAccountID = haben;
    b.CreditNumber = haben == 7 ? "1000" : "4930";
    b.CreditName = haben == 7 ? "Kasse" : "";
    b.Amount = betrag;
    b.Reference = "R";
    return b;
  };
  finance::ListFilter f;
  f.DateFrom = "2026-01-01";
  f.DateTo = "2026-12-31";

  // No bookings: header and a sum row of none.
  auto leer = testutil::odsBlaetterAlsCSV(journalTabelle({}, f, "", "", ""));
  ASSERT_EQ(leer.size(), 1u);
  const auto& j = leer.at("Journal");
  // The six rows are title, period, creation time, a blank row, the column heads and the sum.
  // Short rows are filled with commas to the width of the table.
  ASSERT_EQ(j.size(), 6u);
  EXPECT_EQ(j[0], "Buchungsjournal – Export,,,,,,,");
  EXPECT_EQ(j[1], "Zeitraum,01.01.2026 bis 31.12.2026,,,,,,");
  EXPECT_TRUE(j[2].starts_with("Erstellt am,")) << j[2];
  EXPECT_EQ(j[4], "Datum,Buchungs-Nr.,Beschreibung,Soll-Konto,Haben-Konto,Betrag,Referenz,Bankkonto");
  EXPECT_EQ(j[5], "Summe (0 Buchungen),,,,,0.00,,");

  // Account 7: 0.1 + 0.2 in debit against 0.3 in credit, and a transfer
  // from the account to itself on both sheets.
  const std::vector<finance::Booking> rows = {buchung("2026-03-05", "B-1", 7, 9, 0.1),
                                              buchung("kein Tag", "B-2", 7, 9, 0.2),
                                              buchung("2026-03-07", "B-3", 8, 7, 0.3),
                                              buchung("2026-03-08", "B-4", 7, 7, 5)};
  f.AccountID = 7;
  // The search text appears in the head with its blanks as typed. It filters nothing here: the
  // rows all read "Text" and still appear, since journalTabelle expects rows that are already
  // filtered.
  f.Search = " Papier ";
  const std::string datei = journalTabelle(rows, f, "1000 – Kasse", "", "");
  // With false the numbers come out as stored, such as 0.1 and 5, and not in the cell's format as
  // with 0.00 above.
  const auto blaetter = testutil::odsBlaetterAlsCSV(datei, false);
  std::vector<std::string> namen;
  for (const auto& [n, z] : blaetter) namen.push_back(n);
  EXPECT_EQ(namen, (std::vector<std::string>{"Haben-Buchungen", "Soll-Buchungen"}));
  const auto& soll = blaetter.at("Soll-Buchungen");
  // Eight rows of head, three bookings, their sum, a blank row and three totals make 16. The
  // credit sheet has two bookings and so 15.
  ASSERT_EQ(soll.size(), 16u);
  EXPECT_EQ(soll[3], "Suche, Papier ,,,,,");
  EXPECT_EQ(soll[6], "Buchungen mit 1000 – Kasse im SOLL,,,,,,");
  EXPECT_EQ(soll[7], "Datum,Buchungs-Nr.,Beschreibung,Gegenkonto (Haben),Betrag,Referenz,Bankkonto");
  // The days are date cells, which LibreOffice writes in its own locale; a
  // text that is no day stays as it stands.
  EXPECT_EQ(soll[8], "03/05/2026,B-1,Text,4930 ,0.1,R,");
  EXPECT_EQ(soll[9], "kein Tag,B-2,Text,4930 ,0.2,R,");
  EXPECT_EQ(soll[10], "03/08/2026,B-4,Text,1000 Kasse,5,R,");
  // 0.1 + 0.2 + 5. The transfer of 5 also counts in credit, as 0.3 + 5, so it cancels out in the
  // balance.
  EXPECT_EQ(soll[11], "Summe Soll (3 Buchungen),,,,5.3,,");
  EXPECT_EQ(soll[13], "Summe Soll,,,,5.3,,");
  EXPECT_EQ(soll[14], "Summe Haben,,,,5.3,,");
  EXPECT_EQ(soll[15], "Saldo (Soll − Haben),,,,0,,");
  const auto& haben = blaetter.at("Haben-Buchungen");
  ASSERT_EQ(haben.size(), 15u);
  EXPECT_EQ(haben[7], "Datum,Buchungs-Nr.,Beschreibung,Gegenkonto (Soll),Betrag,Referenz,Bankkonto");
  EXPECT_EQ(haben[8], "03/07/2026,B-3,Text,Bürobedarf,0.3,R,");
  EXPECT_EQ(haben[9], "03/08/2026,B-4,Text,1000 Kasse,5,R,");
  EXPECT_EQ(haben[10], "Summe Haben (2 Buchungen),,,,5.3,,");
  EXPECT_EQ(haben[14], "Saldo (Soll − Haben),,,,0,,");

  // Without the transfer the debit sum stays unrounded beside the rounded
  // balance.
  const auto ohne = testutil::odsBlaetterAlsCSV(
      journalTabelle({rows[0], rows[1], rows[2]}, f, "1000 – Kasse", "", ""), false);
  const auto& s2 = ohne.at("Soll-Buchungen");
  ASSERT_EQ(s2.size(), 15u);
  // In doubles 0.1 + 0.2 is slightly more than 0.3, and the plain difference would be about
  // 5.6e-17. The 0 here therefore depends on the balance being rounded.
  EXPECT_EQ(s2[14], "Saldo (Soll − Haben),,,,0,,");
}

}  // namespace
}  // namespace kh::web::buchhaltungtest
