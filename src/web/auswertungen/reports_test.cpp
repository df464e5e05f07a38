// The report pages through the real router: period choice, the annual
// statement and its download, the net-worth statement and the two PDFs,
// the forward to the consolidated EÜR, and the business scope.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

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
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    rc = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  rc = pclose(p);
  return out;
}

// The PDF passes qpdf's structure check; its text as pdftotext reads it.
std::string pdfText(Buchhaltung& u, const std::string& pdf) {
  const std::string pfad = u.dir.file("bericht.pdf");
  std::ofstream(pfad, std::ios::binary) << pdf;
  int rc = 0;
  ausfuehren("qpdf --check '" + pfad + "' >/dev/null 2>&1", rc);
  EXPECT_EQ(rc, 0) << "qpdf --check";
  return ausfuehren("pdftotext -layout '" + pfad + "' - 2>/dev/null", rc);
}

TEST(Berichte, ZeitraumAusDerAnfrage) {
  Buchhaltung u;
  const std::string jahr = todayISO().substr(0, 4);
  struct Fall {
    std::string query, dateiname;
  };
  const std::vector<Fall> faelle = {
      {"year=2025&month_from=13&through_month=0", "Jahresabschluss_2025_M01-12.html"},
      {"year=2025&month_from=10&through_month=3", "Jahresabschluss_2025_M03-10.html"},
      {"year=2025&month_from=1&through_month=3", "Jahresabschluss_2025_M01-03.html"},
      {"year=abc&month_from=2&through_month=2", "Jahresabschluss_" + jahr + "_M02-02.html"},
      {"year=-5", "Jahresabschluss_" + jahr + "_M01-12.html"},
  };
  for (const auto& f : faelle) {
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
  u.buchung(u.a, u.bank, u.erloes, 1000, "2026-03-10", "Erlös");
  u.buchung(u.a, u.aufwand, u.bank, 200, "2026-03-11", "Miete");

  auto seite = u.chef.get("/reports/annual?year=2026");
  ASSERT_EQ(seite.status, 200);
  EXPECT_TRUE(enthaelt(seite.body, "Periodenüberschuss"));
  EXPECT_TRUE(enthaelt(seite.body, "800,00"));
  EXPECT_FALSE(enthaelt(seite.body, "<script>alert(1)"));

  auto dl = u.chef.get("/reports/annual/download?year=2026");
  ASSERT_EQ(dl.status, 200);
  EXPECT_EQ(dl.header.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(dl.body.starts_with("<!DOCTYPE html><html lang='de'>"));
  EXPECT_EQ(dl.body.find('\n'), std::string::npos);
  EXPECT_TRUE(enthaelt(dl.body, "&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_FALSE(enthaelt(dl.body, "<script>"));
  EXPECT_TRUE(enthaelt(dl.body, "<tr><th>Summe Erträge</th><th class='text-end'>1.000,00 €</th></tr>"));
  EXPECT_TRUE(enthaelt(dl.body, "<td>Laufender Periodenüberschuss</td>"));
  // No opening balances: the difference is reported as a hint.
  EXPECT_FALSE(enthaelt(dl.body, "<strong>Hinweis:</strong>"));
}

TEST(Berichte, LeereListenUndFehlbetrag) {
  finance::AnnualReport rep;
  rep.From = "2025-01-01";
  rep.To = "2025-12-31";
  rep.PeriodResult = -5;
  rep.BalanceDifference = 0.01;
  const std::string h = reportsAnnualHTML(rep, 2025);
  EXPECT_TRUE(enthaelt(h, "<tr><td colspan='2' class='muted'>Keine Positionen vorhanden.</td></tr>"));
  EXPECT_TRUE(enthaelt(h, "<td>Laufender Periodenfehlbetrag</td>"));
  EXPECT_TRUE(enthaelt(h, "<th>Periodenfehlbetrag</th>"));
  EXPECT_TRUE(enthaelt(h, "<strong>Hinweis:</strong>"));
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
  EXPECT_EQ(a.location(),
            "/betriebe/statistics?betrieb=all&date_from=2025-01-01&date_to=2025-02-28&tab=euer&year=2025");
}

TEST(Berichte, NurDieBuchungenDerEigenenBetriebe) {
  Buchhaltung u;
  u.buchung(u.a, u.bank, u.erloes, 100, "2026-03-10");
  u.buchung(u.b, u.bank, u.erloes, 5000, "2026-03-10");
  auto eigen = u.eigen.get("/reports/annual?year=2026");
  ASSERT_EQ(eigen.status, 200);
  EXPECT_TRUE(enthaelt(eigen.body, "100,00"));
  EXPECT_FALSE(enthaelt(eigen.body, "5.100,00"));
  EXPECT_FALSE(enthaelt(eigen.body, "5.000,00"));
  auto chef = u.chef.get("/reports/annual?year=2026");
  EXPECT_TRUE(enthaelt(chef.body, "5.100,00"));
  // Net worth and inventory value the whole installation.
  for (const char* p : {"/reports/vermoegen", "/reports/vermoegen/pdf", "/reports/inventory"})
    EXPECT_EQ(u.eigen.get(p).status, 403) << p;
  EXPECT_EQ(u.leser.get("/reports").status, 403);
}

TEST(Berichte, VermoegensuebersichtUndPdfs) {
  Buchhaltung u;
  u.buchung(u.a, u.bank, u.erloes, 1000, "2026-03-10");
  auto seite = u.chef.get("/reports/vermoegen?year=2026&through_month=6");
  ASSERT_EQ(seite.status, 200);
  // The comparison is the close of the previous year, not June.
  EXPECT_TRUE(enthaelt(seite.body, "Vergleichswert: Geschäftsjahresbeginn 31.12.2025"));
  EXPECT_TRUE(enthaelt(seite.body, "Überleitung des Reinvermögens"));

  auto pdf = u.chef.get("/reports/vermoegen/pdf?year=2026&through_month=6");
  ASSERT_EQ(pdf.status, 200);
  EXPECT_EQ(pdf.header.get("Content-Type"), "application/pdf");
  EXPECT_EQ(disposition(pdf), "attachment; filename=Vermoegensbilanz_2026.pdf");
  const std::string text = pdfText(u, pdf.body);
  EXPECT_TRUE(enthaelt(text, "Vermögensübersicht 2026"));
  EXPECT_TRUE(enthaelt(text, "Stichtag: 30.06.2026"));
  EXPECT_TRUE(enthaelt(text, "Eigenkapital (Reinvermögen)"));

  auto inv = u.chef.get("/reports/inventory?year=2026");
  ASSERT_EQ(inv.status, 200);
  EXPECT_EQ(disposition(inv), "attachment; filename=Inventar-Report_2026.pdf");
  const std::string invText = pdfText(u, inv.body);
  EXPECT_TRUE(enthaelt(invText, "Keine Anlagen zum Stichtag vorhanden."));
  EXPECT_FALSE(enthaelt(invText, "Gesamtwert Inventar"));
}

TEST(Berichte, PrivatentnahmenWerdenNieNegativ) {
  Buchhaltung u;
  u.db.exec("UPDATE `chart_of_accounts` SET `account_type` = 'equity', `report_key` = 'private_withdrawal' "
            "WHERE `account_number` = '1800'");
  const int64_t privat = u.konto("1800");
  // More reversals than withdrawals: a credit balance shows 0.
  u.buchung(u.a, privat, u.bank, 100, "2026-02-01");
  u.buchung(u.a, u.bank, privat, 300, "2026-02-02");
  EXPECT_EQ(reportsEquityFlow(u.db, "private_withdrawal", "2026-01-01", "2026-12-31"), 0);
  u.buchung(u.a, privat, u.bank, 450, "2026-02-03");
  EXPECT_DOUBLE_EQ(reportsEquityFlow(u.db, "private_withdrawal", "2026-01-01", "2026-12-31"), 250);
  EXPECT_DOUBLE_EQ(reportsPeriodResult(u.db, "2026-01-01", "2026-12-31"), 0);
}

TEST(Berichte, JahreAusGeschaeftsjahrenUndBuchungen) {
  Buchhaltung u;
  u.buchung(u.a, u.bank, u.erloes, 10, "2026-03-10");
  auto seite = u.chef.get("/reports");
  ASSERT_EQ(seite.status, 200);
  for (const char* j : {"2025", "2026", "2027"}) EXPECT_TRUE(enthaelt(seite.body, std::string("<option value=\"") + j));
  EXPECT_TRUE(enthaelt(seite.body, "data-no-pjax"));
  EXPECT_TRUE(enthaelt(seite.body, "formaction=\"/reports/euer-all\""));
}

}  // namespace
}  // namespace kh::web
