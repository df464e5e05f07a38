/*
 * Checks the key-date figures of assets, stock and ledger against amounts worked out by hand, each
 * test once per database. The fixture's helpers write rows straight into the tables and return
 * ids, and the functions under test then read those rows back. Nothing is derived on the way in: a
 * stock level, a movement and a booking are separate rows, so a test has to insert every fact it
 * relies on. Figures later in a test build on the rows inserted before them, so the order of the
 * statements matters. The clock is fixed, which decides whether a key date counts as past.
 */
#include "finance/anlagen/vermoegen.h"

#include <gtest/gtest.h>

#include "common/uhr.h"
#include "finance/ledger_testbasis.h"

namespace kh::finance {
namespace {

using testbasis::Ledger;

// Assets, stock and ledger balances on SQLite and MariaDB; today is
// 2026-06-15.
class Vermoegen : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      // Only the MariaDB run asks for a server; the SQLite run has to work without one.
      KH_REQUIRE_MARIADB(srv);
      (void)srv;
    }
    l = std::make_unique<Ledger>(GetParam(), false);
    // Every asset from anlage() is hung on this one business, which is why the printed inventory
    // later has exactly one group.
    betrieb = l->betrieb("a");
  }
  // A disposal date sets the status to "disposed" as well, so the two columns cannot contradict
  // each other. The stored book value is simply the full cost, so an expected value below cost
  // proves that it was computed for the key date and not read from that column.
  int64_t anlage(const std::string& nr, const std::string& datum, double kosten, const std::string& methode,
                 int jahre, double rest = 0, const char* abgang = nullptr, const char* schluessel = nullptr) {
    l->db.exec("INSERT INTO `assets` (`inventory_number`, `name`, `acquisition_date`, `acquisition_cost`, "
               "`useful_life_years`, `depreciation_method`, `residual_value`, `current_book_value`, `betrieb_id`, "
               "`status`, `disposed_date`, `report_key`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               {nr, "Anlage " + nr, datum, kosten, jahre, methode, rest, kosten, betrieb,
                abgang ? "disposed" : "active", abgang ? db::Value(abgang) : db::Value(),
                schluessel ? db::Value(schluessel) : db::Value()});
    // The id is looked up by inventory number, so a number may be used only once within a test.
    return l->db.queryRow("SELECT `id` FROM `assets` WHERE `inventory_number` = ?", {nr}).get<int64_t>(0);
  }
  void bewertung(int64_t asset, const std::string& datum, double wert, const std::string& methode = "manual") {
    l->db.exec("INSERT INTO `asset_valuations` (`asset_id`, `valuation_date`, `value`, `method`) VALUES (?, ?, ?, ?)",
               {asset, datum, wert, methode});
  }
  Asset lesen(int64_t id) const { return AssetRepository(l->db).Get(id); }
  int64_t konto(const std::string& nr, const std::string& typ, const char* schluessel) {
    l->db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES "
               "(?, ?, ?, ?)",
               {nr, "Konto " + nr, typ, schluessel ? db::Value(schluessel) : db::Value()});
    return l->konto(nr);
  }
  // The counter is static, so booking numbers stay unique over all tests of the run. Every booking
  // is put into the fiscal year with the lowest id, whatever its date; what falls before or after
  // a key date is decided by the booking date alone.
  void buchung(const std::string& datum, int64_t soll, int64_t haben, double betrag, bool storniert = false) {
    static int n = 0;
    l->db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
               "`credit_account_id`, `amount`, `fiscal_year_id`, `is_cancelled`) VALUES (?, ?, 'T', ?, ?, ?, "
               "(SELECT MIN(`id`) FROM `fiscal_years`), ?)",
               {"VB-" + std::to_string(++n), datum, soll, haben, betrag, storniert ? 1 : 0});
  }
  // Creates a product, its one variant and the current quantity in the test warehouse. No movement
  // is written, so the quantity is what a rollback starts from. Without `preis` the purchase price
  // is NULL, not 0.
  int64_t variante(const std::string& sku, const char* zusatz, std::optional<double> preis, double bestand) {
    l->db.exec("INSERT INTO `products` (`sku`, `name`) VALUES (?, ?)", {"P" + sku, "Artikel " + sku});
    l->db.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `name_suffix`, `cost_price`) VALUES "
               "((SELECT `id` FROM `products` WHERE `sku` = ?), ?, ?, ?)",
               {"P" + sku, sku, zusatz ? db::Value(zusatz) : db::Value(), preis ? db::Value(*preis) : db::Value()});
    int64_t v = l->db.queryRow("SELECT `id` FROM `product_variants` WHERE `sku` = ?", {sku}).get<int64_t>(0);
    l->db.exec("INSERT INTO `stock_levels` (`variant_id`, `warehouse_id`, `quantity`) VALUES (?, ?, ?)",
               {v, lager(), bestand});
    return v;
  }
  int64_t lager() {
    // Created on first use: the insert below is followed by a second call, which finds the row and
    // ends the recursion.
    if (auto r = l->db.queryOpt("SELECT `id` FROM `warehouses` WHERE `code` = 'T'")) return r->get<int64_t>(0);
    l->db.exec("INSERT INTO `warehouses` (`code`, `name`) VALUES ('T', 'Testlager')");
    return lager();
  }
  // Records the movement only and leaves the quantity in `stock_levels` alone; the tests give the
  // current quantity to variante() as if the movement were already in it.
  void bewegung(int64_t variante, const std::string& typ, double menge, const std::string& zeit) {
    l->db.exec("INSERT INTO `stock_movements` (`variant_id`, `warehouse_id`, `movement_type`, `quantity`, "
               "`created_at`) VALUES (?, ?, ?, ?, ?)",
               {variante, lager(), typ, menge, zeit});
  }

  // Declared before the ledger, so the fixed time holds before the ledger is created in SetUp()
  // and until after it is destroyed.
  uhr::FesteZeit zeit{"2026-06-15 10:00:00"};
  std::unique_ptr<Ledger> l;
  int64_t betrieb = 0;
};

TEST_P(Vermoegen, AssetValuesAtKeyDates) {
  // The five assets stand for one rule each: straight-line depreciation, a pool that outlives its
  // disposal, a disposal on the key date itself, no depreciation with a residual value (600) above
  // the cost (500), and a financial asset by its report key.
  const int64_t linear = anlage("A-1", "2024-03-15", 1200, "linear", 3);
  const int64_t pool = anlage("A-2", "2022-01-10", 1000, "pool", 5, 0, "2023-05-01");
  const int64_t weg = anlage("A-3", "2022-01-10", 3000, "linear", 10, 0, "2024-12-31");
  const int64_t ohne = anlage("A-4", "2020-01-01", 500, "none", 1, 600);
  const int64_t finanz = anlage("A-5", "2021-01-01", 5000, "none", 1, 0, nullptr, "financial_assets");
  const Asset a1 = lesen(linear);
  struct Fall {
    int64_t id;
    const char* datum;
    double wert;
  } faelle[] = {
      // 1,200 over 36 months from March 2024: four months to June, ten to December.
      {linear, "2024-06-30", 1066.67}, {linear, "2024-12-31", 866.67}, {linear, "2024-03-14", 0},
      {pool, "2024-12-31", 400},       {weg, "2024-12-31", 0},         {weg, "2024-12-30", 2100},
      {ohne, "2024-12-31", 500},       {finanz, "2024-12-31", 5000},
  };
  // The pool loses 1,000 / 5 = 200 a year, so three years to 2024 leave 400 despite the disposal
  // in 2023. A-3 loses 300 a year and still has 3,000 - 900 = 2,100 on the day before its
  // disposal, then 0.
  for (const auto& f : faelle) EXPECT_NEAR(valuationAt(l->db, f.datum, lesen(f.id)), f.wert, 0.005) << f.id << " " << f.datum;
  EXPECT_NEAR(afaBookValueAt(a1, "2024-12-31"), 866.67, 0.005);

  // Manual valuations: the latest up to the key date; of one day the higher id.
  bewertung(linear, "2024-09-30", 900);
  // Same day as the row before and a higher id, so 950 has to win over 900.
  bewertung(linear, "2024-09-30", 950);
  bewertung(linear, "2025-01-15", 10);
  // Later than both September rows but not a manual valuation, so the value at the end of 2024
  // must stay 950 and not become 1.
  bewertung(linear, "2024-11-30", 1, "depreciation");
  EXPECT_EQ(valuationAt(l->db, "2024-12-31", a1), 950);
  EXPECT_EQ(valuationAt(l->db, "2025-01-15", a1), 10);
  // Before the first valuation the plan value applies again; a later valuation does not reach
  // back.
  EXPECT_NEAR(valuationAt(l->db, "2024-06-30", a1), 1066.67, 0.005);

  // Held at the key date: the disposed pool asset is not, the asset
  // disposed of on the key date neither.
  auto t = InventoryTotalsAt(l->db, "2024-12-31");
  std::vector<std::string> nummern;
  for (const auto& i : t.Items) nummern.push_back(i.InventoryNumber + ":" + i.Group);
  EXPECT_EQ(nummern, (std::vector<std::string>{"A-1:sachanlagen", "A-4:sachanlagen", "A-5:finanzanlagen"}));
  // A-1 counts with its manual 950, not its plan value of 866.67, and A-4 with 500.
  EXPECT_NEAR(t.Sachanlagen, 1450, 0.005);
  EXPECT_NEAR(t.Finanzanlagen, 5000, 0.005);

  // For print every asset with a value, the pool asset too.
  auto gruppen = InventoryReportData(l->db, "2024-12-31");
  // A-1, A-2, A-4 and A-5 remain, in the order of their numbers; A-3 is worth 0 on its disposal
  // date and has no row. The sum is 950 + 400 + 500 + 5,000 = 6,850.
  ASSERT_EQ(gruppen.size(), 1u);
  ASSERT_EQ(gruppen[0].Rows.size(), 4u);
  EXPECT_EQ(gruppen[0].Rows[1].Label, "A-2 – Anlage A-2 (Sachanlagen – Betriebs- und Geschäftsausstattung)");
  EXPECT_EQ(gruppen[0].Rows[1].Amount, "400,00 €");
  EXPECT_EQ(gruppen[0].Rows[3].Label, "A-5 – Anlage A-5 (Finanzanlagen / Beteiligungen)");
  EXPECT_NEAR(gruppen[0].Sum, 6850, 0.005);
}

TEST_P(Vermoegen, StockRolledBackToAPastDate) {
  const int64_t v1 = variante("V1", "rot", 10, 5);
  const int64_t v2 = variante("V2", nullptr, 7, 2);
  variante("V3", nullptr, std::nullopt, 9);  // no purchase price: worth nothing
  // The last second of the key date still belongs to it, so these 3 pieces must not be rolled
  // back.
  bewegung(v1, "in", 3, "2024-12-31 23:59:59");
  bewegung(v1, "in", 4, "2025-01-02 10:00:00");
  // A reservation moves no goods; were it rolled back, V1 would fall to 5 - 4 - 100 pieces.
  bewegung(v1, "reservation", 100, "2025-02-01 10:00:00");
  bewegung(v2, "in", 5, "2025-03-01 08:00:00");
  auto jetzt = BetriebeStockValue(l->db, "");
  EXPECT_FALSE(jetzt.Historical);
  // 5 × 10 for V1 and 2 × 7 for V2; V3 has 9 pieces but no price and adds nothing.
  EXPECT_NEAR(jetzt.Total, 64, 0.005);
  EXPECT_FALSE(BetriebeStockValue(l->db, "2026-06-15").Historical);
  auto damals = BetriebeStockValue(l->db, "2024-12-31");
  EXPECT_TRUE(damals.Historical);
  // V1 goes back from 5 to 5 - 4 = 1. V2 would go from 2 to 2 - 5 = -3 and is no position at all,
  // so it does not lower the total either.
  ASSERT_EQ(damals.Positions.size(), 1u);
  EXPECT_EQ(damals.Positions[0].SKU, "V1");
  EXPECT_EQ(damals.Positions[0].Name, "Artikel V1 rot");
  EXPECT_EQ(damals.Positions[0].Qty, 1);
  EXPECT_NEAR(damals.Total, 10, 0.005);
}

TEST_P(Vermoegen, NetWorthStatementAndFailedReaders) {
  anlage("A-1", "2024-03-15", 1200, "linear", 3);
  variante("V1", nullptr, 10, 5);
  const int64_t bank = konto("99001", "asset", "bank");
  const int64_t ohneSchluessel = konto("99002", "asset", nullptr);
  const int64_t bga = konto("99003", "asset", "fixed_equipment");
  const int64_t darlehen = konto("99004", "liability", "bank_loans");
  const int64_t fremd = konto("99005", "liability", "irgendwas");
  const int64_t kapital = konto("99006", "equity", nullptr);
  buchung("2024-05-01", bank, darlehen, 10000);
  buchung("2024-06-01", ohneSchluessel, bank, 250);
  buchung("2024-07-01", bga, bank, 1000);
  buchung("2024-08-01", bank, fremd, 300);
  buchung("2024-08-02", bank, kapital, 99, true);   // cancelled
  buchung("2025-01-05", bank, kapital, 5000);       // after the key date
  // The bank account ends at 10,000 - 250 - 1,000 + 300 = 9,050; the cancelled 99 and the 5,000 of
  // 2025 stay out.
  auto r = VermoegensbilanzData(l->db, "2024-12-31");
  EXPECT_EQ(r.Besitz.AnlageI.Value, 866.67);
  EXPECT_EQ(r.Besitz.UmlaufI.Value, 50);  // no movements: current stock
  EXPECT_EQ(r.Besitz.UmlaufIII.Label, "III. Kassenbestand und Bankguthaben");
  EXPECT_EQ(r.Besitz.UmlaufIII.Value, 9050);
  // An asset account without a report key is not lost but lands in this last group, as the
  // liability with an unknown key does in VerbVI.
  EXPECT_EQ(r.Besitz.UmlaufIV.Value, 250);
  // 866.67 + 50 + 9,050 + 250. Fixed assets enter with their register value; the 1,000 on the
  // equipment account is only compared with it, giving the difference of 133.33.
  EXPECT_EQ(r.BesitzTotal, 10216.67);
  EXPECT_EQ(r.Schuld.VerbI.Value, 10000);
  EXPECT_EQ(r.Schuld.VerbVI.Value, 300);
  EXPECT_EQ(r.SchuldTotal, 10300);
  EXPECT_EQ(r.Reinvermoegen, -83.33);
  EXPECT_EQ(r.FixedGL, 1000);
  EXPECT_EQ(r.FixedDiff, 133.33);

  // A reader that fails ends the statement with its error; no figures.
  struct Fall {
    const char* tabelle;
    const char* datum;
  } faelle[] = {{"asset_valuations", "2024-12-31"}, {"stock_movements", "2024-12-31"}, {"bookings", "2024-12-31"}};
  // Each table is renamed away and back again, so only one reader fails at a time. The key date
  // lies before the fixed today, since only a past date makes the stock reader need the movements.
  for (const auto& f : faelle) {
    l->db.exec(std::string("ALTER TABLE `") + f.tabelle + "` RENAME TO `weg_" + f.tabelle + "`");
    EXPECT_THROW(VermoegensbilanzData(l->db, f.datum), Error) << f.tabelle;
    l->db.exec(std::string("ALTER TABLE `weg_") + f.tabelle + "` RENAME TO `" + f.tabelle + "`");
  }
  l->db.exec("ALTER TABLE `asset_valuations` RENAME TO `weg`");
  // The asset is read before valuationAt() runs, and its plan value could be computed without the
  // table; the error must come through all the same.
  EXPECT_THROW(valuationAt(l->db, "2024-12-31", lesen(l->db.queryRow("SELECT MIN(`id`) FROM `assets`").get<int64_t>(0))),
               Error);
  EXPECT_THROW(InventoryReportData(l->db, "2024-12-31"), Error);
  l->db.exec("ALTER TABLE `weg` RENAME TO `asset_valuations`");
}

// Both key dates from one pass: each date sums only its own postings, a
// posting between two asset accounts moves value from one group to the
// other, a posting on one account against itself changes nothing, a
// liability booked on its debit side lowers it, and the dates come back in
// the order asked.
TEST_P(Vermoegen, BalancesOfSeveralKeyDatesInOnePass) {
  const int64_t bank = konto("99101", "asset", "bank");
  const int64_t forderung = konto("99102", "asset", "trade_receivables");
  const int64_t darlehen = konto("99103", "liability", "bank_loans");
  const int64_t lieferant = konto("99104", "liability", "trade_payables");
  const int64_t erloes = konto("99105", "revenue", nullptr);
  buchung("2024-03-01", bank, darlehen, 5000);
  buchung("2024-04-01", forderung, erloes, 1190.10);
  buchung("2024-05-01", bank, forderung, 400.05);  // asset to asset
  buchung("2024-06-01", bank, bank, 77);           // both sides on one account
  buchung("2024-12-31", lieferant, bank, 0.01);    // debit side of a liability, on the key date
  buchung("2025-02-01", darlehen, bank, 1000);     // repayment after the first date
  buchung("2025-03-01", bank, lieferant, 250, true);  // cancelled
  buchung("2025-03-02", forderung, erloes, 99.99);
  // The later date is asked for first, so a result sorted by date would fail the checks below.
  const auto r = VermoegensbilanzDataAt(l->db, {"2025-12-31", "2024-12-31"});
  ASSERT_EQ(r.size(), 2u);
  struct Fall {
    const VermoegensbilanzResult& v;
    const char* datum;
    // At the end of 2024 the bank holds 5,000 + 400.05 - 0.01 = 5,400.04, and the receivables
    // 1,190.10 - 400.05 = 790.05. In 2025 the repayment of 1,000 leaves 4,400.04 and a loan of
    // 4,000, and the receivables grow by 99.99 to 890.04.
    double bank, forderungen, kredit, lieferanten;
  } faelle[] = {{r[0], "2025-12-31", 4400.04, 890.04, 4000, -0.01}, {r[1], "2024-12-31", 5400.04, 790.05, 5000, -0.01}};
  for (const auto& f : faelle) {
    EXPECT_EQ(f.v.To, f.datum);
    EXPECT_DOUBLE_EQ(f.v.Besitz.UmlaufIII.Value, f.bank) << f.datum;
    EXPECT_DOUBLE_EQ(f.v.Besitz.UmlaufII.Value, f.forderungen) << f.datum;
    EXPECT_DOUBLE_EQ(f.v.Schuld.VerbI.Value, f.kredit) << f.datum;
    EXPECT_DOUBLE_EQ(f.v.Schuld.VerbII.Value, f.lieferanten) << f.datum;
    // The single-date statement reads the same figures.
    const auto einzeln = VermoegensbilanzData(l->db, f.datum);
    EXPECT_DOUBLE_EQ(einzeln.BesitzTotal, f.v.BesitzTotal) << f.datum;
    EXPECT_DOUBLE_EQ(einzeln.SchuldTotal, f.v.SchuldTotal) << f.datum;
  }
  // The index operator would give 0 for a missing key, which fails against these amounts, so the
  // check also proves that the key is there.
  EXPECT_DOUBLE_EQ(glBalancesByReportKey(l->db, "liability", "2024-12-31")["bank_loans"], 5000);
  EXPECT_DOUBLE_EQ(glBalancesByReportKey(l->db, "asset", "2024-12-31")["trade_receivables"], 790.05);
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, Vermoegen, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MariaDB" : "SQLite"; });

}  // namespace
}  // namespace kh::finance
