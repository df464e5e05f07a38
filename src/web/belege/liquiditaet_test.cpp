/*
 * Checks the liquidity preview at two levels: the helpers for horizon, minimum balance and bar
 * heights with plain values, and the whole page through a browser session against a prepared
 * database. LiquiditaetUmgebung adds accounts, bank bookings and incoming invoices of two
 * businesses, dated relative to today, so the expected low points follow from the amounts. The
 * page test views the same data as an unrestricted and as a restricted user, and last with a table
 * renamed away.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <tuple>

#include "common/uhr.h"
#include "liquiditaet/liquiditaet.h"
#include "web/belege/angebote_testbasis.h"
#include "web/belege/liquiditaet.h"

namespace kh::web {
namespace {

TEST(Liquiditaet, ZeitraumMindestbestandUndBalken) {
  // The first entry names std::pair and so fixes the type of the bare braces after it.
  for (auto [wert, tage] : {std::pair{"45", 90}, {"", 90}, {"abc", 90}, {"30", 30}, {"180", 180}, {"365", 365}})
    EXPECT_EQ(liquiditaetTage(wert), tage) << wert;
  struct Fall {
    const char* wert;
    const char* einstellung;
    double ergebnis;
    const char* fehler;
  } faelle[] = {{"1.500,50", "9", 1500.5, ""},
                {"500 €", "9", 500, ""},
                {"", "250", 250, ""},
                {" ", "0", 0, ""},
                {"abc", "9", 9, "„Mindestbestand“: «abc» ist keine gültige Zahl."},
                {"", "kaputt", 0, ""}};
  // A setting of 9 beside a readable input shows that the input wins; with "abc" the 9 is used and
  // the message is set as well.
  for (const auto& f : faelle) {
    // Fresh for each case, as the function leaves the string alone on success.
    std::string fehler;
    EXPECT_DOUBLE_EQ(liquiditaetMindestbestand(f.wert, f.einstellung, &fehler), f.ergebnis) << f.wert;
    EXPECT_EQ(fehler, f.fehler) << f.wert;
  }

  EXPECT_EQ(liquiditaetHoehen({{0, 0, 0}, {0, 0, 0}}), (std::vector<int64_t>{0, 0}));
  // The scale is 1,000, so 500 / 1,000 * 140 = 70 and 250 / 1,000 * 140 = 35; the sign of -500
  // plays no part.
  EXPECT_EQ(liquiditaetHoehen({{1000, 10, 0}, {-500, 0, 20}, {250, 0, 0}}), (std::vector<int64_t>{140, 70, 35}));
  // A larger receipt sets the scale.
  EXPECT_EQ(liquiditaetHoehen({{1000, 2000, 0}}), (std::vector<int64_t>{70}));
}

// Overlapping hits count too, since the search goes on one character after the last hit: "aa" is
// found twice in "aaa".
size_t anzahl(const std::string& text, const std::string& teil) {
  size_t n = 0;
  for (size_t p = text.find(teil); p != std::string::npos; p = text.find(teil, p + 1)) ++n;
  return n;
}

// Two businesses with a bank balance each and an incoming invoice due
// shortly: all together 1,500 − 5,000 − 300, the first alone 1,000 − 5,000.
struct LiquiditaetUmgebung : angebotetest::AngebotUmgebung {
  // Set before the constructor body runs, which counts the booking and due dates from it.
  std::string heute = uhr::heuteISO();
  LiquiditaetUmgebung() {
    db.exec("INSERT INTO `chart_of_accounts` (`id`, `account_number`, `name`, `account_type`, `report_key`) VALUES "
            "(9001, '1200', 'Bank', 'asset', 'bank'), (9002, '8400', 'Erlöse', 'revenue', NULL)");
    const int64_t jahr = db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('Vorschau', "
                                 "'2000-01-01', '2099-12-31')")
                             .lastInsertId;
    const std::string vorher = liquiditaet::plusTage(heute, -5);
    int n = 0;
    for (auto [betrieb, betrag] : {std::pair{a, 1000.0}, {fremd, 500.0}})
      db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
              "`credit_account_id`, `amount`, `fiscal_year_id`, `betrieb_id`) VALUES (?, ?, 'Einlage', 9001, 9002, ?, "
              "?, ?)",
              {"LQ" + std::to_string(++n), vorher, betrag, jahr, betrieb});
    // Due tomorrow and the day after, so both fall inside the 30 days requested below.
    for (auto [betrieb, nummer, lieferant, tage, betrag] :
         {std::tuple{a, "E9", "Holzhandel Nord", 1, 5000.0}, {fremd, "E77", "Lieferant Fremd", 2, 300.0}})
      db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
              "`due_date`, `total_gross`, `status`, `source_format`) VALUES (?, ?, ?, ?, ?, ?, 'booked', 'manual')",
              {betrieb, lieferant, nummer, heute, liquiditaet::plusTage(heute, tage), betrag});
  }
};

TEST(Liquiditaet, SeiteZeigtWochenTiefstandUndHinweise) {
  LiquiditaetUmgebung u;
  u.db.exec("INSERT INTO `settings` (`key`, `value`) VALUES ('liquiditaet_mindestbestand', '2.500,00')");
  // The address has no mindestbestand, so the stored 2.500,00 applies and shows up in the input
  // field.
  auto a = u.chef.get("/finance/liquiditaet?tage=30");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(enthaelt(a.body, "<option value=\"30\" selected>30 Tage</option>"));
  EXPECT_TRUE(enthaelt(a.body, "value=\"2500,00\""));
  EXPECT_TRUE(enthaelt(a.body, "1200 Bank")) << a.body;
  EXPECT_TRUE(enthaelt(a.body, "Der Bestand wird voraussichtlich negativ – Tiefstand \u22123.800,00 € in der Woche bis "));
  EXPECT_TRUE(enthaelt(a.body, "Eingangsrechnung E9</a>"));
  EXPECT_TRUE(enthaelt(a.body, "href=\"/betriebe/incoming/"));
  EXPECT_TRUE(enthaelt(a.body, "Lieferant Fremd"));
  // From the Monday of this week to 30 days ahead: five or six weeks, each
  // in the table and as a bar; all below the minimum of 2,500.
  const auto tag = std::chrono::sys_days(std::chrono::year_month_day(
      std::chrono::year(std::stoi(u.heute.substr(0, 4))), std::chrono::month(unsigned(std::stoi(u.heute.substr(5, 2)))),
      std::chrono::day(unsigned(std::stoi(u.heute.substr(8, 2))))));
  // Counted from Monday: on a Monday (0 + 30) / 7 + 1 = 5 weeks, on a Sunday (6 + 30) / 7 + 1 = 6.
  const size_t wochen = (std::chrono::weekday(tag).iso_encoding() - 1 + 30) / 7 + 1;
  EXPECT_EQ(anzahl(a.body, "<td>KW "), wochen);
  EXPECT_EQ(anzahl(a.body, "class=\"flex-fill text-center\""), wochen);
  // On a Sunday both invoices fall due only in the following week, so one bar may lack the class.
  EXPECT_GE(anzahl(a.body, "bg-danger\" style=\"height:"), wochen - 1);

  // A user limited to the first business sees only its balance and items.
  u.benutzer("buero", R"({"finance.view":true,"betriebe.unit.)" + std::to_string(u.a) + R"(":true})");
  testbasis::Browser buero(u);
  ASSERT_EQ(buero.anmelden("buero").status, 303);
  buero.cookies[kBetriebCookie] = std::to_string(u.a);
  // The explicit 0 takes the place of the stored 2,500; 1,000 - 5,000 gives the expected -4,000.
  a = buero.get("/finance/liquiditaet?tage=30&mindestbestand=0");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(enthaelt(a.body, "Tiefstand \u22124.000,00 €")) << a.body;
  EXPECT_TRUE(enthaelt(a.body, "Holzhandel Nord"));
  EXPECT_FALSE(enthaelt(a.body, "Lieferant Fremd"));
  EXPECT_FALSE(enthaelt(a.body, "E77"));

  // A forecast that cannot be computed is an error, not an empty page.
  u.db.exec("ALTER TABLE `incoming_invoices` RENAME TO `weg_incoming_invoices`");
  EXPECT_EQ(u.chef.get("/finance/liquiditaet").status, 500);
  u.db.exec("ALTER TABLE `weg_incoming_invoices` RENAME TO `incoming_invoices`");
}

}  // namespace
}  // namespace kh::web
