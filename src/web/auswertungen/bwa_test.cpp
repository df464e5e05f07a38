// The BWA downloads: the monthly course, the business choice, the file
// names, the readers of the files, and the refusal of an incomplete sum.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "fmtde/fmtde.h"
#include "web/auswertungen/bwa.h"
#include "web/belege/beleg_testbasis.h"
#include "web/buchhaltung/buchhaltung_testbasis.h"
#include "web/zugriff.h"

namespace kh::web {
namespace {

using buchhaltungtest::Buchhaltung;

// Writes the bytes into the test's directory and returns the path. The temporary stream is closed
// before the return, so outside programs can read the file.
std::string speichern(Buchhaltung& u, const std::string& name, const std::string& bytes) {
  const std::string p = u.dir.file(name);
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

// Checks the cut of the months at both ends of the range, the split between costs and material,
// the table on the page and the limits of the course.
TEST(Bwa, Monatsverlauf) {
  Buchhaltung u;
  // Dated one day before the range starts; the booking of 11 May lies one day after its end.
  // Neither may count, though both fall into months the course shows.
  u.buchung(u.a, u.bank, u.erloes, 119, "2026-03-14", "vor dem Zeitraum");
  u.buchung(u.a, u.bank, u.erloes, 238, "2026-03-20", "März");
  u.buchung(u.a, u.aufwand, u.bank, 50, "2026-04-02", "April");
  u.buchung(u.a, u.bank, u.erloes, 119, "2026-05-11", "nach dem Zeitraum");
  const auto m = bwaMonths(*u.srv, {u.a}, false, "2026-03-15", "2026-05-10");
  ASSERT_EQ(m.size(), 3u);
  const std::vector<std::tuple<std::string, std::string, std::string>> teile = {
      {"03/2026", "2026-03-15", "2026-03-31"}, {"04/2026", "2026-04-01", "2026-04-30"},
      {"05/2026", "2026-05-01", "2026-05-10"}};
  for (size_t i = 0; i < teile.size(); ++i) {
    EXPECT_EQ(m[i].Label, std::get<0>(teile[i]));
    EXPECT_EQ(m[i].From, std::get<1>(teile[i]));
    EXPECT_EQ(m[i].To, std::get<2>(teile[i]));
  }
  EXPECT_GT(m[0].Erloese, 0);
  // April has only the expense of 50, so it must appear as a month with costs and without revenue.
  EXPECT_DOUBLE_EQ(m[1].Erloese, 0);
  EXPECT_GT(m[1].Kosten, 0);
  // Goods bought in April are material: the month's costs stay those the
  // card "Gesamtkosten" shows, the goods lower the gross profit.
  u.buchung(u.a, u.konto("3400"), u.bank, 1100, "2026-04-03", "Ware");
  const auto mit = bwaMonths(*u.srv, {u.a}, false, "2026-03-15", "2026-05-10");
  ASSERT_EQ(mit.size(), 3u);
  EXPECT_DOUBLE_EQ(mit[1].Kosten, m[1].Kosten);
  // The goods of 1100 lower the gross profit by their full amount. The tolerance of half a cent
  // allows for floating-point sums.
  EXPECT_NEAR(mit[1].Rohertrag, m[1].Rohertrag - 1100, 0.005);
  const std::string seite =
      u.chef.get("/betriebe/statistics?tab=bwa&betrieb=" + std::to_string(u.a) + "&date_from=2026-03-15&date_to=2026-05-10")
          .body;
  const std::string zelle = "</td><td class=\"text-end\">";
  // Compares a whole table row: month, revenue, gross profit, costs. The costs are those from
  // before the goods were booked.
  EXPECT_TRUE(enthaelt(seite, "<td>04/2026" + zelle + fmtde::Money(0) + zelle + fmtde::Money(mit[1].Rohertrag) + zelle +
                                  fmtde::Money(m[1].Kosten) + "</td>"))
      << seite.substr(seite.find("bwa-monate"), 3000);
  EXPECT_DOUBLE_EQ(m[2].Erloese, 0);
  // One day: no course; four years: 36 months, then the course ends.
  EXPECT_TRUE(bwaMonths(*u.srv, {u.a}, false, "2026-03-15", "2026-03-15").empty());
  EXPECT_TRUE(bwaMonths(*u.srv, {u.a}, false, "2026-03-15", "kein Tag").empty());
  const auto lang = bwaMonths(*u.srv, {u.a}, false, "2024-01-01", "2027-12-31");
  // The range spans 48 months; counted from January 2024, the 36th and last is December 2026.
  ASSERT_EQ(lang.size(), 36u);
  EXPECT_EQ(lang.back().Label, "12/2026");
}

TEST(Bwa, DownloadsMitNamenUndLesern) {
  Buchhaltung u;
  u.buchung(u.a, u.bank, u.erloes, 1190, "2026-02-10", "Erlös");
  const std::string id = std::to_string(u.a);
  auto ods = u.chef.get("/betriebe/statistics/bwa.ods?betrieb=" + id + "&year=2026");
  ASSERT_EQ(ods.status, 200) << ods.body;
  EXPECT_EQ(ods.header.get("Content-Type"), "application/vnd.oasis.opendocument.spreadsheet");
  // A year without dates stands for 1 January to 31 December, and the name carries both days.
  EXPECT_EQ(ods.header.get("Content-Disposition"), R"(attachment; filename="BWA_2026-01-01_bis_2026-12-31.ods")");
  const std::string pfad = speichern(u, "BWA.ods", ods.body);
  // Changes into the test's directory first, as the converter writes BWA.csv into the working
  // directory. A readable CSV shows that LibreOffice accepts the spreadsheet.
  ASSERT_EQ(std::system(("cd '" + u.dir.path().string() +
                         "' && soffice --headless --convert-to csv BWA.ods >/dev/null 2>&1")
                            .c_str()),
            0);
  std::ifstream csv(u.dir.file("BWA.csv"));
  const std::string text((std::istreambuf_iterator<char>(csv)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(enthaelt(text, "01.01.2026 bis 31.12.2026")) << text;

  auto pdf = u.chef.get("/betriebe/statistics/bwa.pdf?betrieb=" + id + "&date_from=2026-02-01&date_to=2026-03-31");
  ASSERT_EQ(pdf.status, 200);
  EXPECT_EQ(pdf.header.get("Content-Disposition"), R"(attachment; filename="BWA_2026-02-01_bis_2026-03-31.pdf")");
  const std::string p = speichern(u, "BWA.pdf", pdf.body);
  EXPECT_TRUE(enthaelt(testbasis::ausfuehren("qpdf --check " + p), "No syntax or stream encoding errors"));
  // Here the period comes from the two dates, and the text of the PDF has to show it in German
  // notation.
  EXPECT_TRUE(enthaelt(testbasis::ausfuehren("pdftotext " + p + " -"), "01.02.2026 bis 31.03.2026"));
}

// Checks which businesses a value of "betrieb" selects, read from the label of the result.
TEST(Bwa, Betriebswahl) {
  Buchhaltung u;
  auto name = [&](int64_t id) {
    return u.db.queryRow("SELECT `name` FROM `betriebe` WHERE `id` = ?", {id}).get<std::string>(0);
  };
  const std::string na = name(u.a), nb = name(u.b);
  auto label = [&](const std::string& q) {
    // bwaFromRequest is called directly, past the router and the login, so the user and the cookie
    // are put into the request by hand.
    auto req = httpd::newRequest("GET", "/betriebe/statistics/bwa.ods?" + q, "");
    const int64_t uid = u.db.queryRow("SELECT `id` FROM `users` WHERE `username` = 'chef'").get<int64_t>(0);
    withUser(*req, u.auth->FindUserByID(uid));
    // The cookie always names the second business. A label with the first one therefore proves
    // that the parameter wins over the cookie.
    req->header.set("Cookie", std::string(kBetriebCookie) + "=" + std::to_string(u.b));
    return bwaFromRequest(*u.srv, *req, false).Label;
  };
  EXPECT_EQ(label("betrieb=all"), "Alle Betriebe");
  EXPECT_EQ(label("betrieb=" + std::to_string(u.a)), na);
  EXPECT_EQ(label("betrieb=99"), nb);  // unknown id: the cookie's business
  // Giving both businesses the same tax number makes them a group. Its key is built from the
  // smaller of the two ids, and the label lists the names in alphabetical order.
  u.db.exec("UPDATE `betriebe` SET `tax_number` = '12/345/67890', `vat_id` = 'DE123456789'");
  EXPECT_EQ(label("betrieb=gruppe-" + std::to_string(std::min(u.a, u.b))),
            "St.-Nr. 12/345/67890: " + (na < nb ? na + ", " + nb : nb + ", " + na));
  u.db.exec("UPDATE `betriebe` SET `is_active` = 0 WHERE `id` = ?", {u.b});
  EXPECT_EQ(label("betrieb=all"), na);  // "all" with one business is that business
}

TEST(Bwa, FehlendeEuerScheitertStattLeererBwa) {
  Buchhaltung u;
  // Renaming the table makes every EÜR query fail while the list of businesses still loads, so the
  // error arises in the calculation and not in the selection.
  u.db.exec("ALTER TABLE `bookings` RENAME TO `bookings_weg`");
  for (const std::string& q : {std::string("betrieb=all"), "betrieb=" + std::to_string(u.a)}) {
    auto ods = u.chef.get("/betriebe/statistics/bwa.ods?" + q);
    // The failure must show as 500 with a general text, for one business as for all, and never as
    // a file with zeros.
    EXPECT_EQ(ods.status, 500) << q;
    EXPECT_EQ(ods.body, "Datei konnte nicht erzeugt werden\n");
    auto pdf = u.chef.get("/betriebe/statistics/bwa.pdf?" + q);
    EXPECT_EQ(pdf.status, 500) << q;
    EXPECT_EQ(pdf.body, "PDF konnte nicht erzeugt werden\n");
  }
}

}  // namespace
}  // namespace kh::web
