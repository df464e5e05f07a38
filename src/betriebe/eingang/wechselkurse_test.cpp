/*
 * Runs the monthly average against a fake web server that hands out small rate files built here,
 * once per database dialect. The steps build on each other: the euro and the refused inputs come
 * first, while the server must not have seen a request, then one download fills the table, and
 * later calls either use those rows or ask for something not yet stored. Changing the order or the
 * months changes which calls reach the server. The last part fixes the clock to check where the
 * future begins.
 */
#include "betriebe/eingang/wechselkurse.h"

#include <gtest/gtest.h>

#include "betriebe/eingang/eingang_testbasis.h"
#include "common/uhr.h"
#include "finance/provider/provider_testserver.h"
#include "settings/settings.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

namespace ein_kurse {

// Puts JPY before USD on each day, so a reader that took the first rate without looking at the
// currency would store 160.12.
std::string ecbXml(const std::vector<std::pair<std::string, std::string>>& tage) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gesmes:Envelope xmlns:gesmes=\"http://www.gesmes.org/xml/"
      "2002-08-01\" xmlns=\"http://www.ecb.int/vocabulary/2002-08-01/eurofxref\"><gesmes:subject>Reference "
      "rates</gesmes:subject><Cube>";
  for (const auto& [tag, usd] : tage)
    s += "<Cube time=\"" + tag + "\"><Cube currency=\"JPY\" rate=\"160.12\"/><Cube currency=\"USD\" rate=\"" + usd +
         "\"/></Cube>";
  return s + "</Cube></gesmes:Envelope>";
}

void kurse(const db::DB& db) {
  finance::providertest::FakeServer srv(boost::json::object{});
  // Builds a fresh configuration with a single path each time.
  auto datei = [&](const std::string& pfad, const std::string& text) {
    boost::json::object files, cfg;
    files[pfad] = text;
    cfg["files"] = files;
    srv.konfigurieren(cfg);
  };
  settings::Set(db, kEcbBasisSetting, srv.basis());
  // EUR needs no network; bad codes and dates are refused.
  auto eur = FetchMonthlyAverage(db, "eur", "2026-03-05", srv.ca());
  EXPECT_EQ(eur.Rate, 1);
  EXPECT_EQ(eur.DaysUsed, 0);
  // A digit, a fourth letter, and an umlaut that takes two bytes in UTF-8 and so makes the code
  // four bytes long.
  for (const char* c : {"U5D", "USDX", "\xC3\x9CSD"})
    EXPECT_NE(meldung([&] { FetchMonthlyAverage(db, c, "2026-03-05", srv.ca()); }).find("ungültiger Währungscode"),
              std::string::npos);
  EXPECT_EQ(meldung([&] { FetchMonthlyAverage(db, "USD", "05.03.2026", srv.ca()); }), "ungültiges Bezugsdatum");
  const std::string zukunft = meldung([&] { FetchMonthlyAverage(db, "USD", "2999-01-01", srv.ca()); });
  EXPECT_NE(zukunft.find("Zukunft"), std::string::npos) << zukunft;
  // None of the calls so far may have gone to the server: validation comes before any download.
  EXPECT_TRUE(srv.anfragen().empty());

  // An old month comes from the full history; 1.0851, 1.0862, 1.0857 → 1.085667.
  datei("/stats/eurofxref/eurofxref-hist.xml",
            ecbXml({{"2025-04-01", "1.0851"}, {"2025-04-02", "1.0862"}, {"2025-04-03", "1.0857"},
                    {"2025-05-02", "1.2"}}));
  auto r = FetchMonthlyAverage(db, "usd", "2025-04-15", srv.ca());
  // Compared as a whole number of millionths, so the last bits of the double do not matter.
  EXPECT_EQ(std::llround(r.Rate * 1e6), 1085667);
  EXPECT_EQ(r.DaysUsed, 3);
  EXPECT_EQ(r.Month, "2025-04");
  EXPECT_EQ(r.Source, "ecb_monthly_average");
  ASSERT_EQ(srv.anfragen().size(), 1u);
  EXPECT_EQ(srv.anfragen()[0]["path"].as_string(), "/stats/eurofxref/eurofxref-hist.xml");
  EXPECT_EQ(srv.anfragen()[0]["headers"].as_object().at("User-Agent").as_string(),
            "KontorBuchhaus/1.0 (+exchange-rate-lookup)");
  // The month is over and stored: no second download.
  FetchMonthlyAverage(db, "USD", "2025-04-30", srv.ca());
  EXPECT_EQ(srv.anfragen().size(), 1u);
  // Three rows, not four: the May day of the same file was outside the range and was not stored.
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `exchange_rates`").get<int64_t>(0), 3);

  // A currency the ECB does not publish.
  EXPECT_NE(meldung([&] { FetchMonthlyAverage(db, "XYZ", "2025-04-15", srv.ca()); }).find("liegen keine EZB-Kurse vor"),
            std::string::npos);
  // An unreadable file.
  datei("/stats/eurofxref/eurofxref-hist.xml", "<kein xml");
  // CHF in February has no rows yet; with stored rows for that finished month the broken file
  // would never be requested.
  EXPECT_EQ(meldung([&] { FetchMonthlyAverage(db, "CHF", "2025-02-15", srv.ca()); }),
            "die von der EZB gelieferten Kursdaten konnten nicht gelesen werden");

  // At 00:30 in Berlin, 23:30 UTC, the business day is already the 10th:
  // it is today, not the future; the 11th is.
  uhr::FesteZeit mitternacht("2026-03-09 23:30:00");
  // The call may still fail for lack of a rate file, so only the absence of the future message is
  // checked.
  EXPECT_EQ(meldung([&] { FetchMonthlyAverage(db, "USD", "2026-03-10", srv.ca()); }).find("Zukunft"),
            std::string::npos);
  EXPECT_NE(meldung([&] { FetchMonthlyAverage(db, "USD", "2026-03-11", srv.ca()); }).find("Zukunft"),
            std::string::npos);
}

}  // namespace ein_kurse

TEST(EingangKurse, SQLite) {
  Frisch f;
  ein_kurse::kurse(f.db);
}
TEST(EingangKurse, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  ein_kurse::kurse(f.db);
}
