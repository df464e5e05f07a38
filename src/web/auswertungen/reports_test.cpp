// The report pages through the real router: period choice, the annual
// statement and its download, the net-worth statement and the two PDFs,
// the forward to the consolidated EÜR, and the business scope.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "common/uhr.h"
#include "finance/berichtssummen.h"
#include "testutil/testutil.h"
#include "web/auswertungen/reports.h"
#include "web/buchhaltung/buchhaltung_testbasis.h"
#include "web/buchhaltung/journal.h"

namespace kh::web {
namespace {

using buchhaltungtest::Buchhaltung;

std::string disposition(const testbasis::Antwort& a) { return a.header.get("Content-Disposition"); }

// A command's standard output (tests only run fixed tool names).
std::string ausfuehren(const std::string& cmd, int& rc) {
  std::string out;
  // popen hands the command to a shell, which is what makes the quotes and redirections in the
  // callers work. Failure to start is reported as rc -1 with empty output.
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    rc = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The output has been read to its end before closing, so the command is not cut off while
  // writing. pclose returns a wait status and not the bare exit code; comparing it with 0 still
  // tests for a normal exit with code 0.
  rc = pclose(p);
  return out;
}

// The PDF passes qpdf's structure check; its text as pdftotext reads it.
std::string pdfText(testbasis::Umgebung& u, const std::string& pdf) {
  // The name is fixed, so a second call in the same test overwrites the first PDF. That is fine
  // because the text has already been returned by then.
  const std::string pfad = u.dir.file("bericht.pdf");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before qpdf opens it. Binary mode keeps the bytes unchanged.
  std::ofstream(pfad, std::ios::binary) << pdf;
  int rc = 0;
  // qpdf also exits with a nonzero code for mere warnings, so a PDF that it has to repair fails
  // here as well.
  ausfuehren("qpdf --check '" + pfad + "' >/dev/null 2>&1", rc);
  EXPECT_EQ(rc, 0) << "qpdf --check";
  // The "-" sends the text to standard output, and -layout keeps label and amount of a row on one
  // line. If the tool fails, the text is empty and the callers' searches for expected text fail.
  return ausfuehren("pdftotext -layout '" + pfad + "' - 2>/dev/null", rc);
}

TEST(Berichte, ZeitraumAusDerAnfrage) {
  Buchhaltung u;
  // Missing parts as every year's report opens: on 15 June the running year
  // through June, any other year whole.
  uhr::FesteZeit zeit("2026-06-15 10:00:00");
  struct Fall {
    std::string query, dateiname;
  };
  // Month 13 and month 0 fall back to 1 and 12, the full span of a past year. Months in the wrong
  // order are swapped, so 10 to 3 becomes 03-10. An unreadable or negative year becomes the
  // running year 2026, whose open end is June under the fixed clock.
  const std::vector<Fall> faelle = {
      {"year=2025&month_from=13&through_month=0", "Jahresabschluss_2025_M01-12.html"},
      {"year=2025&month_from=10&through_month=3", "Jahresabschluss_2025_M03-10.html"},
      {"year=2025&month_from=1&through_month=3", "Jahresabschluss_2025_M01-03.html"},
      {"year=abc&month_from=2&through_month=2", "Jahresabschluss_2026_M02-02.html"},
      {"year=-5", "Jahresabschluss_2026_M01-06.html"},
      {"year=2026", "Jahresabschluss_2026_M01-06.html"},
      {"year=2025", "Jahresabschluss_2025_M01-12.html"},
  };
  for (const auto& f : faelle) {
    // The download is asked because its file name shows the year and both months as resolved, so
    // one header proves the whole choice of period.
    auto a = u.chef.get("/reports/annual/download?" + f.query);
    ASSERT_EQ(a.status, 200) << f.query;
    EXPECT_EQ(disposition(a), "attachment; filename=\"" + f.dateiname + "\"") << f.query;
  }
  // February of a leap year ends on the 29th.
  auto feb = u.chef.get("/reports/annual?year=2028&month_from=2&through_month=2");
  ASSERT_EQ(feb.status, 200);
  EXPECT_TRUE(enthaelt(feb.body, "Bilanzstichtag: 29.02.2028")) << feb.body.substr(0, 400);
}

TEST(Berichte, JahresabschlussSeiteUndDownload) {
  Buchhaltung u;
  // An account whose name is markup must arrive as text in both answers.
  u.db.exec("UPDATE `chart_of_accounts` SET `name` = '<script>alert(1)</script>' WHERE `id` = ?", {u.erloes});
  // The debit account comes before the credit account: 1000 of revenue into the bank, then 200 of
  // expense out of it. That leaves the surplus of 800,00 expected on the page.
  u.buchung(u.a, u.bank, u.erloes, 1000, "2026-03-10", "Erlös");
  u.buchung(u.a, u.aufwand, u.bank, 200, "2026-03-11", "Miete");

  auto seite = u.chef.get("/reports/annual?year=2026");
  ASSERT_EQ(seite.status, 200);
  EXPECT_TRUE(enthaelt(seite.body, "Periodenüberschuss"));
  EXPECT_TRUE(enthaelt(seite.body, "800,00"));
  // The page is searched for the injected call alone, whereas the download, which is built without
  // any script, must not contain the tag at all.
  EXPECT_FALSE(enthaelt(seite.body, "<script>alert(1)"));

  auto dl = u.chef.get("/reports/annual/download?year=2026");
  ASSERT_EQ(dl.status, 200);
  EXPECT_EQ(dl.header.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(dl.body.starts_with("<!DOCTYPE html><html lang='de'>"));
  // Holds the download to its form as a single line; a line break added to reportsAnnualHTML would
  // fail here.
  EXPECT_EQ(dl.body.find('\n'), std::string::npos);
  EXPECT_TRUE(enthaelt(dl.body, "&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_FALSE(enthaelt(dl.body, "<script>"));
  EXPECT_TRUE(enthaelt(dl.body, "<tr><th>Summe Erträge</th><th class='text-end'>1.000,00 €</th></tr>"));
  EXPECT_TRUE(enthaelt(dl.body, "<td>Laufender Periodenüberschuss</td>"));
  // No opening balances: the difference is reported as a hint.
  EXPECT_FALSE(enthaelt(dl.body, "<strong>Hinweis:</strong>"));
}

TEST(Berichte, LeereListenUndFehlbetrag) {
  // The report is filled by hand and needs no database. Its account lists stay empty, so the
  // tables show the placeholder row.
  finance::AnnualReport rep;
  rep.From = "2025-01-01";
  rep.To = "2025-12-31";
  rep.PeriodResult = -5;
  // One cent is the smallest difference that must print the hint, just above the limit of 0.009.
  rep.BalanceDifference = 0.01;
  const std::string h = reportsAnnualHTML(rep, 2025);
  EXPECT_TRUE(enthaelt(h, "<tr><td colspan='2' class='muted'>Keine Positionen vorhanden.</td></tr>"));
  EXPECT_TRUE(enthaelt(h, "<td>Laufender Periodenfehlbetrag</td>"));
  EXPECT_TRUE(enthaelt(h, "<th>Periodenfehlbetrag</th>"));
  EXPECT_TRUE(enthaelt(h, "<strong>Hinweis:</strong>"));
  // Zero is the other side of both decisions: a result of 0 is worded as a surplus, and a
  // difference of 0 prints no hint.
  rep.PeriodResult = 0;
  rep.BalanceDifference = 0;
  const std::string null = reportsAnnualHTML(rep, 2025);
  EXPECT_TRUE(enthaelt(null, "<td>Laufender Periodenüberschuss</td>"));
  EXPECT_FALSE(enthaelt(null, "Hinweis:"));
}

TEST(Berichte, EuerAllerBetriebeLeitetWeiter) {
  Buchhaltung u;
  auto a = u.chef.get("/reports/euer-all?year=2025&month_from=1&through_month=2");
  EXPECT_EQ(a.status, 303);
  // The period arrives as full dates, with February 2025 ending on the 28th.
  EXPECT_EQ(a.location(),
            "/betriebe/statistics?betrieb=all&date_from=2025-01-01&date_to=2025-02-28&tab=euer&year=2025");
}

TEST(Berichte, NurDieBuchungenDerEigenenBetriebe) {
  Buchhaltung u;
  // The same accounts are used for both businesses, so nothing but the business of a booking can
  // keep the two amounts apart.
  u.buchung(u.a, u.bank, u.erloes, 100, "2026-03-10");
  u.buchung(u.b, u.bank, u.erloes, 5000, "2026-03-10");
  auto eigen = u.eigen.get("/reports/annual?year=2026");
  ASSERT_EQ(eigen.status, 200);
  // "100,00" is also the tail of "5.100,00", so this check alone would pass for the unscoped sum.
  // The two negative checks after it are what prove the restriction.
  EXPECT_TRUE(enthaelt(eigen.body, "100,00"));
  EXPECT_FALSE(enthaelt(eigen.body, "5.100,00"));
  EXPECT_FALSE(enthaelt(eigen.body, "5.000,00"));
  auto chef = u.chef.get("/reports/annual?year=2026");
  EXPECT_TRUE(enthaelt(chef.body, "5.100,00"));
  // The reading user of the fixture is turned away from the report overview altogether.
  EXPECT_EQ(u.leser.get("/reports").status, 403);
}

// Net worth and inventory of a user restricted to business a: the bank
// balance, the financial assets, the stock and its movements of a and of no
// business; b's appear only to the administrator.
template <class U>
void eigenesVermoegen(U& u) {
  // The amounts are chosen so that each mix of businesses has its own sum: a with none is 133.45,
  // a with b is 6912.46, and all three are 6922.46.
  u.buchung(u.a, u.bank, u.erloes, 123.45, "2025-03-10");
  u.buchung(u.b, u.bank, u.erloes, 6789.01, "2025-03-10");
  u.buchung(0, u.bank, u.erloes, 10, "2025-03-10");
  // Method 'none' with equal cost and book value keeps the asset at the given value. Bought on
  // 2024-01-01, it exists at both key dates of the 2025 report.
  auto anlage = [&](const char* nr, const char* name, int64_t betrieb, double wert) {
    u.db.exec("INSERT INTO `assets` (`inventory_number`, `name`, `acquisition_date`, `acquisition_cost`, "
              "`useful_life_years`, `depreciation_method`, `current_book_value`, `betrieb_id`, `status`, `report_key`) "
              "VALUES (?, ?, '2024-01-01', ?, 1, 'none', ?, ?, 'active', 'financial_assets')",
              {nr, name, wert, wert, betrieb});
  };
  anlage("INV-A", "Eigene Beteiligung", u.a, 1000);
  anlage("INV-B", "Fremde Beteiligung", u.b, 2000);
  auto lager = [&](const char* code, db::Value betrieb) {
    return u.db.exec("INSERT INTO `warehouses` (`code`, `name`, `betrieb_id`) VALUES (?, ?, ?)", {code, code, betrieb})
        .lastInsertId;
  };
  // An empty db::Value stores NULL, which makes LZ the central warehouse that belongs to no
  // business.
  const int64_t la = lager("LA", u.a), lb = lager("LB", u.b), zentral = lager("LZ", db::Value());
  // The cost price is fixed at 2, so a stock value is twice the quantity.
  auto variante = [&](const char* sku, const char* name) {
    const int64_t p =
        u.db.exec("INSERT INTO `products` (`sku`, `name`) VALUES (?, ?)", {std::string("P") + sku, name}).lastInsertId;
    return u.db
        .exec("INSERT INTO `product_variants` (`product_id`, `sku`, `cost_price`, `is_default`) VALUES (?, ?, 2, 1)",
              {p, sku})
        .lastInsertId;
  };
  const int64_t eigen = variante("V-E", "Eigener Artikel"), fremd = variante("V-F", "Fremder Artikel");
  auto bestand = [&](int64_t v, int64_t l, double menge) {
    u.db.exec("INSERT INTO `stock_levels` (`variant_id`, `warehouse_id`, `quantity`) VALUES (?, ?, ?)", {v, l, menge});
  };
  // The restricted user may count 10 and 5 of the own article, 15 pieces worth 30. The 4 and the 7
  // in b's warehouse must stay out.
  bestand(eigen, la, 10);
  bestand(eigen, zentral, 5);
  bestand(eigen, lb, 4);
  bestand(fremd, lb, 7);
  // Four of the own article came into b's warehouse after the key date:
  // rolled back for the administrator, never seen by the restricted user.
  u.db.exec("INSERT INTO `stock_movements` (`variant_id`, `warehouse_id`, `movement_type`, `quantity`) VALUES (?, ?, "
            "'in', 4)",
            {eigen, lb});

  const std::string q = "?year=2025&month_from=1&through_month=12";
  auto seite = u.eigen.get("/reports/vermoegen" + q);
  ASSERT_EQ(seite.status, 200) << seite.body.substr(0, 300);
  EXPECT_TRUE(enthaelt(seite.body, "Eigene Beteiligung (INV-A)"));
  EXPECT_TRUE(enthaelt(seite.body, "Eigener Artikel"));
  EXPECT_TRUE(enthaelt(seite.body, "15,00"));  // 10 in a's warehouse, 5 in the central one
  EXPECT_TRUE(enthaelt(seite.body, "30,00"));
  EXPECT_TRUE(enthaelt(seite.body, "133,45"));  // the bank of a and of no business
  // The amounts are the ones a leak would produce: b's bank booking alone, the bank of all three,
  // the bank of a and b, and b's asset.
  for (const char* fremdText : {"Fremde Beteiligung", "Fremder Artikel", "6.789,01", "6.922,46", "6.912,46", "2.000,00"})
    EXPECT_FALSE(enthaelt(seite.body, fremdText)) << fremdText;
  auto alles = u.chef.get("/reports/vermoegen" + q);
  ASSERT_EQ(alles.status, 200);
  // 44,00 is the stock at the key date: 15 of the own article after the 4 later pieces are taken
  // back, plus 7 of the other, 22 pieces at 2. Without the rollback it would be 52,00.
  for (const char* text : {"Fremde Beteiligung", "Fremder Artikel", "6.922,46", "44,00"})
    EXPECT_TRUE(enthaelt(alles.body, text)) << text;

  // The PDFs load their figures in handlers of their own, so the scope has to be proved again for
  // them.
  auto pdf = u.eigen.get("/reports/vermoegen/pdf" + q);
  ASSERT_EQ(pdf.status, 200);
  const std::string text = pdfText(u, pdf.body);
  EXPECT_TRUE(enthaelt(text, "133,45")) << text;
  EXPECT_FALSE(enthaelt(text, "6.922,46"));
  auto inv = u.eigen.get("/reports/inventory" + q);
  ASSERT_EQ(inv.status, 200);
  const std::string invText = pdfText(u, inv.body);
  EXPECT_TRUE(enthaelt(invText, "INV-A – Eigene Beteiligung")) << invText;
  EXPECT_TRUE(enthaelt(invText, "Warenbestand der Betriebe")) << invText;
  // The stock line of the summary holds the same 30 as the page, from a's warehouse and the
  // central one.
  EXPECT_TRUE(enthaelt(invText, "30,00 €")) << invText;
  EXPECT_FALSE(enthaelt(invText, "Fremde Beteiligung"));
  EXPECT_FALSE(enthaelt(invText, "Fremder Artikel"));
}

TEST(Berichte, VermoegenUndInventarDerEigenenBetriebe) {
  Buchhaltung u;
  eigenesVermoegen(u);
}

TEST(Berichte, VermoegenUndInventarDerEigenenBetriebeMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  // Runs the same scenario against the MariaDB server srv, since the queries behind the reports
  // have to give the same figures there.
  buchhaltungtest::BuchhaltungMaria u(srv);
  eigenesVermoegen(u);
}

TEST(Berichte, VermoegensuebersichtUndPdfs) {
  Buchhaltung u;
  u.buchung(u.a, u.bank, u.erloes, 1000, "2026-03-10");
  // The start month is left out, and the end of June fixes the key date that the PDF below prints
  // as 30.06.2026.
  auto seite = u.chef.get("/reports/vermoegen?year=2026&through_month=6");
  ASSERT_EQ(seite.status, 200);
  // The comparison is the close of the previous year, not June.
  EXPECT_TRUE(enthaelt(seite.body, "Vergleichswert: Geschäftsjahresbeginn 31.12.2025"));
  EXPECT_TRUE(enthaelt(seite.body, "Überleitung des Reinvermögens"));

  auto pdf = u.chef.get("/reports/vermoegen/pdf?year=2026&through_month=6");
  ASSERT_EQ(pdf.status, 200);
  EXPECT_EQ(pdf.header.get("Content-Type"), "application/pdf");
  EXPECT_EQ(disposition(pdf), "attachment; filename=\"Vermoegensbilanz_2026.pdf\"");
  const std::string text = pdfText(u, pdf.body);
  EXPECT_TRUE(enthaelt(text, "Vermögensübersicht 2026"));
  EXPECT_TRUE(enthaelt(text, "Stichtag: 30.06.2026"));
  EXPECT_TRUE(enthaelt(text, "Eigenkapital (Reinvermögen)"));

  // No asset was entered, so the inventory takes its branch without groups: the single line about
  // missing assets and no total. The bank balance of 1000 is not part of an inventory.
  auto inv = u.chef.get("/reports/inventory?year=2026");
  ASSERT_EQ(inv.status, 200);
  EXPECT_EQ(disposition(inv), "attachment; filename=\"Inventar-Report_2026.pdf\"");
  const std::string invText = pdfText(u, inv.body);
  EXPECT_TRUE(enthaelt(invText, "Keine Anlagen zum Stichtag vorhanden."));
  EXPECT_FALSE(enthaelt(invText, "Gesamtwert Inventar"));
}

TEST(Berichte, PrivatentnahmenWerdenNieNegativ) {
  Buchhaltung u;
  // Turns an existing account into a withdrawal account, since PrivateBewegungen selects by report
  // key. Debits to it count as withdrawals and credits as reversals.
  u.db.exec("UPDATE `chart_of_accounts` SET `account_type` = 'equity', `report_key` = 'private_withdrawal' "
            "WHERE `account_number` = '1800'");
  const int64_t privat = u.konto("1800");
  // More reversals than withdrawals: a credit balance shows 0.
  u.buchung(u.a, privat, u.bank, 100, "2026-02-01");
  // 100 withdrawn and 300 returned would be -200, which is reported as 0.
  u.buchung(u.a, u.bank, privat, 300, "2026-02-02");
  EXPECT_EQ(finance::PrivateBewegungen(u.db, "private_withdrawal", "2026-01-01", "2026-12-31"), 0);
  u.buchung(u.a, privat, u.bank, 450, "2026-02-03");
  // The 0 before was a floor on the result and not a reset: all three bookings count again, 100 -
  // 300 + 450 = 250.
  EXPECT_DOUBLE_EQ(finance::PrivateBewegungen(u.db, "private_withdrawal", "2026-01-01", "2026-12-31"), 250);
  // Between two withdrawal accounts one side adds and the other takes away;
  // a cancelled withdrawal, one after the period and one of another business
  // for a user restricted to a count nothing.
  u.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES "
            "('1801', 'Privat 2', 'equity', 'private_withdrawal')");
  // Debits 1801 and credits 1800 with 80, so the sum over both withdrawal accounts stays at 250.
  u.buchung(u.a, u.konto("1801"), privat, 80, "2026-03-01");
  const int64_t storniert = u.buchung(u.a, privat, u.bank, 500, "2026-03-02");
  u.db.exec("UPDATE `bookings` SET `is_cancelled` = 1 WHERE `id` = ?", {storniert});
  u.buchung(u.a, privat, u.bank, 700, "2027-01-02");
  u.buchung(u.b, privat, u.bank, 60, "2026-03-03");
  const finance::Betriebsbereich nurA{true, {u.a}};
  // Of the bookings added since, the transfer cancels itself out, the 500 is cancelled, the 700
  // lies in 2027 and the 60 belongs to b. For a alone the figure stays at 250.
  EXPECT_DOUBLE_EQ(finance::PrivateBewegungen(u.db, "private_withdrawal", "2026-01-01", "2026-12-31", nurA), 250);
  // Without a scope the 60 of business b counts too, which makes 310.
  EXPECT_DOUBLE_EQ(finance::PrivateBewegungen(u.db, "private_withdrawal", "2026-01-01", "2026-12-31"), 310);
  // Private movements touch equity and bank accounts but neither revenue nor expense, so they
  // leave the result at 0.
  EXPECT_DOUBLE_EQ(finance::Periodenergebnis(u.db, "2026-01-01", "2026-12-31"), 0);
}

TEST(Berichte, JahreAusGeschaeftsjahrenUndBuchungen) {
  Buchhaltung u;
  u.buchung(u.a, u.bank, u.erloes, 10, "2026-03-10");
  auto seite = u.chef.get("/reports");
  ASSERT_EQ(seite.status, 200);
  // The search text stops right after the year, so it matches whatever else follows in the option
  // tag.
  for (const char* j : {"2025", "2026", "2027"}) EXPECT_TRUE(enthaelt(seite.body, std::string("<option value=\"") + j));
  EXPECT_TRUE(enthaelt(seite.body, "data-no-pjax"));
  // formaction lets one button send the shared period form to another address than the form's own,
  // which is how the consolidated EÜR gets the chosen period.
  EXPECT_TRUE(enthaelt(seite.body, "formaction=\"/reports/euer-all\""));
}

}  // namespace
}  // namespace kh::web
