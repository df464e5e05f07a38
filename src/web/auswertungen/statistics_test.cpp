// The statistics page: business choice (single, tax group, all), the EÜR
// and BWA tabs, the PDF and the spreadsheet of one business.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "testutil/ods_blaetter.h"
#include "web/auswertungen/statistics.h"
#include "web/buchhaltung/buchhaltung_testbasis.h"
#include "web/buchhaltung/journal.h"
#include "web/steuer/steuergruppen.h"

namespace kh::web {
namespace {

using buchhaltungtest::Buchhaltung;

// An empty tax number or VAT ID leaves the field unset, so the tests can tell a business without a
// number from one that has it.
betriebe::Betrieb betrieb(int64_t id, const std::string& name, const std::string& stnr, const std::string& ustid) {
  betriebe::Betrieb b;
  b.ID = id;
  b.Name = name;
  if (!stnr.empty()) b.TaxNumber = stnr;
  if (!ustid.empty()) b.VatID = ustid;
  return b;
}

// Süd and Nord write the same two numbers differently: "12/345/67890" against "12 345 67890", and
// "de 123456789" against "DE123456789". They must still form one group. A business that lacks one
// of the numbers, or shares them with nobody, stays single and gets a hint that says why.
TEST(Steuergruppen, GruppenUndHinweise) {
  const std::vector<betriebe::Betrieb> liste = {
      betrieb(7, "Süd", "12/345/67890", "de 123456789"), betrieb(3, "Nord", "12 345 67890", "DE123456789"),
      betrieb(4, "Ost", "", "DE999"),                     betrieb(5, "West", "99/1", ""),
      betrieb(6, "Mitte", "", ""),                        betrieb(8, "Allein", "11/1", "DE111")};
  const auto [gruppen, einzeln] = steuerGruppen(liste);
  ASSERT_EQ(gruppen.size(), 1u);
  // The group is keyed by id 3, the lowest of its members 3 and 7. Nord leads the names although
  // Süd comes first in the list, and the tax number shown is Nord's, in Nord's own spelling.
  EXPECT_EQ(gruppen[0].Param, "gruppe-3");
  EXPECT_EQ(gruppen[0].Namen(), "Nord, Süd");
  EXPECT_EQ(gruppen[0].Steuernummer, "12 345 67890");
  ASSERT_EQ(einzeln.size(), 4u);
  // The hints stand in the order of the list, so the index ties them to their business: Ost lacks
  // the tax number, West the VAT ID, Mitte both, and Allein has both but no partner.
  const std::vector<std::string> hinweise = {"keine Steuernummer hinterlegt", "keine USt-IdNr. hinterlegt",
                                             "weder Steuernummer noch USt-IdNr. hinterlegt",
                                             "keine weiteren Betriebe mit derselben Steuernummer und USt-IdNr."};
  for (size_t i = 0; i < hinweise.size(); ++i) EXPECT_EQ(einzeln[i].Hinweis, hinweise[i]) << i;
  EXPECT_TRUE(steuerGruppeAusParam(liste, "gruppe-3"));
  // A group is found by its own key only. The id of another member (7), a prefix without an id, an
  // id without the prefix and "all" give no group.
  for (const char* p : {"gruppe-7", "gruppe-", "3", "all"}) EXPECT_FALSE(steuerGruppeAusParam(liste, p)) << p;
}

TEST(Statistik, OdsDateiname) {
  struct Fall {
    std::string slug;
    int64_t id;
    std::string name;
  };
  // Outer spaces are trimmed, and an empty slug gives way to the id. A quote, a carriage return
  // and a line feed each become an underscore, so a"b\r\nc turns into a_b__c and cannot break out
  // of the header. In "../.." the leading dots are dropped and the slash becomes an underscore,
  // which leaves "_..".
  for (const auto& f : std::vector<Fall>{{" nord ", 1, "statistik_nord_2025.ods"},
                                         {"", 4, "statistik_4_2025.ods"},
                                         {"a\"b\r\nc", 2, "statistik_a_b__c_2025.ods"},
                                         {"../..", 9, "statistik__.._2025.ods"}}) {
    betriebe::Betrieb b;
    b.ID = f.id;
    b.Slug = f.slug;
    EXPECT_EQ(statisticsOdsName(b, 2025), f.name) << f.slug;
  }
}

// Walks through the choice of business as the list of active ones changes: the page accepts "all",
// the exports do not. The second business is switched off for the first request and on again
// afterwards, because the later requests need both.
TEST(Statistik, BetriebswahlUndExporte) {
  Buchhaltung u;
  // One business in the list: "all" falls back to single mode.
  u.db.exec("UPDATE `betriebe` SET `is_active` = 0 WHERE `id` = ?", {u.b});
  auto einer = u.chef.get("/betriebe/statistics?betrieb=all&year=2026");
  ASSERT_EQ(einer.status, 200);
  // No banner together with the ODS download is the mark of single mode.
  EXPECT_FALSE(enthaelt(einer.body, "id=\"stat-banner\""));
  EXPECT_TRUE(enthaelt(einer.body, "Als ODS herunterladen"));
  u.db.exec("UPDATE `betriebe` SET `is_active` = 1 WHERE `id` = ?", {u.b});

  // With two active businesses the same parameter gives the consolidated view. It breaks the
  // result down by business and does not offer the EÜR check file.
  auto alle = u.chef.get("/betriebe/statistics?betrieb=all&year=2026&tab=euer");
  ASSERT_EQ(alle.status, 200);
  EXPECT_TRUE(enthaelt(alle.body, "Gesamtes Unternehmen"));
  EXPECT_TRUE(enthaelt(alle.body, "Zusammensetzung nach Betrieben"));
  EXPECT_FALSE(enthaelt(alle.body, "EÜR-Prüfung (.ods)"));

  // Exports take one business only.
  for (const char* q : {"betrieb=all", "betrieb=gruppe-1", "betrieb=abc", "betrieb=99999"}) {
    // A choice that cannot be exported must end in 400. If it fell back to the cookie or to the
    // first business, the user would download the figures of a business they did not ask for.
    auto a = u.chef.get(std::string("/betriebe/statistics/ods?") + q);
    EXPECT_EQ(a.status, 400) << q;
    EXPECT_TRUE(enthaelt(a.body, "Bitte zuerst einen Betrieb anlegen und aktivieren.")) << q;
  }
  // A business of another user is no choice for a restricted one.
  EXPECT_EQ(u.eigen.get("/betriebe/statistics/pdf?betrieb=" + std::to_string(u.b)).status, 403);
  // This user may not open even the page without parameters.
  EXPECT_EQ(u.leser.get("/betriebe/statistics").status, 403);
}

// One booking brings 1190 into the bank, another pays 300 of rent out of it, so both tabs have
// income and an expense to show for 2026.
TEST(Statistik, EuerUndBwaReiter) {
  Buchhaltung u;
  u.buchung(u.a, u.bank, u.erloes, 1190, "2026-02-10", "Erlös");
  u.buchung(u.a, u.aufwand, u.bank, 300, "2026-03-11", "Miete");
  auto euer = u.chef.get("/betriebe/statistics?betrieb=" + std::to_string(u.a) + "&year=2026&tab=euer");
  ASSERT_EQ(euer.status, 200);
  EXPECT_TRUE(enthaelt(euer.body, "Einnahmen-Überschuss-Rechnung (§ 4 Abs. 3 EStG)"));
  EXPECT_TRUE(enthaelt(euer.body, "EÜR-Prüfung (.ods)"));
  EXPECT_TRUE(enthaelt(euer.body, "id=\"euer-gewinn\""));

  auto bwa = u.chef.get("/betriebe/statistics?betrieb=" + std::to_string(u.a) + "&year=2026&tab=bwa");
  ASSERT_EQ(bwa.status, 200);
  // With no dates in the request the period is the whole selected year.
  EXPECT_TRUE(enthaelt(bwa.body, "Kurzfristige Erfolgsrechnung · 01.01.2026 bis 31.12.2026"));
  EXPECT_TRUE(enthaelt(bwa.body, "id=\"bwa-monate\""));
  // The cards' shares are German numbers like the table's.
  EXPECT_TRUE(enthaelt(bwa.body, ",0 % der Gesamtleistung")) << bwa.body;
  EXPECT_FALSE(enthaelt(bwa.body, ".0 % der Gesamtleistung"));
  EXPECT_FALSE(enthaelt(bwa.body, "Keine Daten für den gewählten Zeitraum."));
  // The links carry the business, the year and only complete date ranges.
  auto nurVon = u.chef.get("/betriebe/statistics?betrieb=" + std::to_string(u.a) + "&year=2026&date_from=2026-02-01");
  // A start date without an end date stays in its input field, but it does not narrow the period
  // and is not passed on in the links.
  EXPECT_TRUE(enthaelt(nurVon.body, "value=\"2026-02-01\""));
  EXPECT_TRUE(enthaelt(nurVon.body, "Zeitraum: 01.01.2026 bis 31.12.2026"));
  EXPECT_FALSE(enthaelt(nurVon.body, "date_from=2026-02-01"));

  // An expense line opens its bookings of the chosen period, not of the year.
  u.buchung(u.a, u.aufwand, u.bank, 50, "2026-05-11", "Miete Mai");
  // The rent of May lies in the same year and on the same account as the one of March. A link that
  // carried only the year would therefore bring it up as well.
  auto maerz = u.chef.get("/betriebe/statistics?betrieb=" + std::to_string(u.a) +
                          "&year=2026&tab=euer&date_from=2026-03-01&date_to=2026-03-31");
  const size_t a = maerz.body.find("href=\"/finance/euer/category?");
  // Stops here when the page has no such link, since the substring below would otherwise start
  // from a position that does not exist.
  ASSERT_NE(a, std::string::npos) << maerz.body;
  // The 6 is the length of href=" and moves the start to the first character of the address. The
  // length then runs up to the closing quote.
  std::string ziel = maerz.body.substr(a + 6, maerz.body.find('"', a + 6) - a - 6);
  EXPECT_TRUE(enthaelt(ziel, "&amp;date_from=2026-03-01&amp;date_to=2026-03-31")) << ziel;
  // Undoes the HTML escaping so that the request carries real separators. Each replacement
  // shortens the text by four characters, so the loop comes to an end.
  for (size_t p; (p = ziel.find("&amp;")) != std::string::npos;) ziel.replace(p, 5, "&");
  auto detail = u.chef.get(ziel);
  ASSERT_EQ(detail.status, 200) << ziel;
  EXPECT_TRUE(enthaelt(detail.body, "Zeitraum 01.03.2026 – 31.03.2026")) << detail.body;
  EXPECT_TRUE(enthaelt(detail.body, "Miete"));
  // "Miete" is also part of "Miete Mai", so the check before it would pass with either booking.
  // This one proves that the May booking is left out.
  EXPECT_FALSE(enthaelt(detail.body, "Miete Mai"));
}

// Builds the workbook from a record filled by hand, without a database, and reads it back through
// LibreOffice. That shows a real spreadsheet program can open the file and how it displays the
// numbers. Without LibreOffice the test is skipped.
TEST(Statistik, TabelleNeunBlaetterDurchLibreOffice) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice ist nicht installiert";
  betriebe::Statistics st;
  st.KPI.InvoiceCount = 3;
  st.KPI.Net = 1234.5;
  st.KPI.AvgPayDays = 12.5;
  st.Months.push_back({"2024-01", "01/2024", 100, 19, 119, 2});
  // The article has no SKU, which must give an empty cell and not shift the columns after it:
  // "Schraube,,3.00".
  st.Articles.push_back({1, "Schraube", std::nullopt, 3, 30, 35.7});
  st.Customers.push_back({1, "Berger Bau", std::string("K-7"), 2, 100, 119, 19});
  st.Stock.Items.push_back({1, "Schraube", std::nullopt, 10, 1.23456, 12.3456, 2, 20, 5, false});
  st.Stock.TotalQty = 10;
  st.Stock.TotalValue = 12.3456;
  st.Stock.TotalRetail = 20;
  const std::string datei = StatisticsODS(st, "Nord GmbH", "2024-01-01", "2024-12-31");
  const auto voll = testutil::odsBlaetterAlsCSV(datei);
  std::vector<std::string> namen;
  for (const auto& [n, z] : voll) namen.push_back(n);
  // The sheets come back sorted by the bytes of their names, not in workbook order. "Überblick" is
  // last because its first letter lies beyond ASCII.
  EXPECT_EQ(namen, (std::vector<std::string>{"Artikel", "Kunden", "Umsatz nach Jahr", "Umsatz nach Monat",
                                             "Umsatz nach Quartal", "Warenbestand", "Warengruppen",
                                             "Zahlungseingänge", "Überblick"}));
  const auto& ueb = voll.at("Überblick");
  ASSERT_EQ(ueb.size(), 12u);
  EXPECT_EQ(ueb[0], "Kennzahl,Wert");
  EXPECT_EQ(ueb[1], "Zeitraum,01.01.2024 bis 31.12.2024");
  EXPECT_EQ(ueb[2], "Rechnungen,3");
  // The displayed number has a comma for the thousands, so the CSV puts it in quotes.
  EXPECT_EQ(ueb[4], "Umsatz netto,\"1,234.50\"");
  EXPECT_EQ(ueb[10], "Ø Zahlungsziel (Tage),12.50");
  EXPECT_EQ(voll.at("Umsatz nach Monat"),
            (std::vector<std::string>{"Monat,Netto,USt,Brutto,Anzahl", "01/2024,100.00,19.00,119.00,2"}));
  EXPECT_EQ(voll.at("Artikel")[1], "Schraube,,3.00,30.00,35.70");
  EXPECT_EQ(voll.at("Kunden")[1], "Berger Bau,K-7,2,100.00,119.00,19.00");
  // Unit prices with four decimals; the value column as the record holds
  // it, unrounded.
  EXPECT_EQ(voll.at("Warenbestand"),
            (std::vector<std::string>{
                "Artikel,SKU,Bestand,Ø EK/Stk,Bestandswert (EK),VK netto/Stk,Verkaufswert,Mindestbestand",
                "Schraube,,10.00,1.2346,12.35,2.0000,20.00,5.00", "Summe,,10.00,,12.35,,20.00,"}));
  // Read with false, the cells give their stored values. The unit price is already rounded in the
  // file, 1.23456 to 1.2346, while 12.3456 was shortened to 12.35 only for display.
  EXPECT_EQ(testutil::odsBlaetterAlsCSV(datei, false).at("Warenbestand")[1], "Schraube,,10,1.2346,12.3456,2,20,5");

  // An empty record: every sheet with its header, the stock sum in row 2,
  // no average payment time as a dash.
  const auto leer = testutil::odsBlaetterAlsCSV(StatisticsODS(betriebe::Statistics{}, "", "2024-01-01", "2024-12-31"));
  ASSERT_EQ(leer.size(), 9u);
  EXPECT_EQ(leer.at("Überblick")[10], "Ø Zahlungsziel (Tage),—");
  EXPECT_EQ(leer.at("Zahlungseingänge"), std::vector<std::string>{"Monat,Zahlungseingänge,Anzahl"});
  EXPECT_EQ(leer.at("Warenbestand")[1], "Summe,,0.00,,0.00,,0.00,");
}

// Fetches both exports over HTTP and checks the files themselves as well as the headers. It needs
// qpdf and pdftotext on the machine.
TEST(Statistik, PdfUndTabelle) {
  Buchhaltung u;
  auto pdf = u.chef.get("/betriebe/statistics/pdf?betrieb=" + std::to_string(u.a) + "&year=2025");
  ASSERT_EQ(pdf.status, 200);
  EXPECT_EQ(pdf.header.get("Content-Disposition"), "attachment; filename=\"Statistik.pdf\"");
  const std::string pfad = u.dir.file("statistik.pdf");
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before qpdf opens it.
  std::ofstream(pfad, std::ios::binary) << pdf.body;
  EXPECT_EQ(std::system(("qpdf --check '" + pfad + "' >/dev/null 2>&1").c_str()), 0);
  const std::string txt = u.dir.file("statistik.txt");
  // Without the text file the checks below have nothing to read, so a failure ends the test here.
  ASSERT_EQ(std::system(("pdftotext -layout '" + pfad + "' '" + txt + "'").c_str()), 0);
  std::ifstream in(txt);
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(enthaelt(text, "Kennzahlen"));
  EXPECT_TRUE(enthaelt(text, "Zeitraum: 01.01.2025 bis 31.12.2025"));
  EXPECT_TRUE(enthaelt(text, "—"));  // no paid invoice: no average payment time

  // The stored slug has spaces around it, and the download name must come without them.
  u.db.exec("UPDATE `betriebe` SET `slug` = ' nord ' WHERE `id` = ?", {u.a});
  auto ods = u.chef.get("/betriebe/statistics/ods?betrieb=" + std::to_string(u.a) + "&year=1989");
  ASSERT_EQ(ods.status, 200);
  EXPECT_EQ(ods.header.get("Content-Disposition"), "attachment; filename=\"statistik_nord_1989.ods\"");
  EXPECT_EQ(ods.header.get("Content-Type"), "application/vnd.oasis.opendocument.spreadsheet");
  EXPECT_EQ(ods.header.get("Cache-Control"), "no-store");
  // An ODS file is a ZIP archive, and those begin with the letters PK.
  EXPECT_TRUE(ods.body.starts_with("PK"));
}

}  // namespace
}  // namespace kh::web
