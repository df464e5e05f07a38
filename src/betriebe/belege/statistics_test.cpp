/*
 * Checks the sales statistics by writing a small set of rows to a fresh database and comparing the
 * result with figures worked out by hand. The insert helpers write documents, their lines and
 * payments directly as SQL, so totals and status are exactly what a test passes in and nothing is
 * derived from the lines. One shared scenario runs on both SQLite and MariaDB to hold the two to
 * the same numbers. The remaining tests cover period limits and stock, the merging of two results
 * built in memory, and the restriction to a given list of businesses.
 */
#include <gtest/gtest.h>

#include "betriebe/stamm/betriebe_testbasis.h"
#include "betriebe/belege/umsatzstatistik.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

// Filled by position in the tests, so the field order is part of the contract: type, date, status,
// net, gross, locked, due date. Trailing fields may be left out and keep their defaults.
struct StBeleg {
  std::string typ = "invoice", datum, status = "open";
  double netto = 0, brutto = 0;
  bool gesperrt = true;
  std::string faellig;
};

int64_t stBeleg(const db::DB& db, int64_t betrieb, int64_t kunde, const StBeleg& b) {
  // Counts on across calls and tests in the same process, so document numbers never repeat within
  // a run.
  static int n = 0;
  return db
      .exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `customer_id`, `status`, "
            "`document_date`, `due_date`, `subtotal_net`, `tax_total`, `total_gross`, `is_locked`) VALUES (?, ?, ?, ?, "
            "?, ?, ?, ?, ?, ?, ?)",
            {betrieb, b.typ, "ST-" + std::to_string(++n), kunde, b.status, b.datum,
             b.faellig.empty() ? db::Value(db::Null{}) : db::Value(b.faellig), b.netto, b.brutto - b.netto, b.brutto,
             b.gesperrt ? 1 : 0})
      .lastInsertId;
}

// An empty sku is stored as NULL while an empty name stays an empty string. The article labels
// depend on which of variant, name and sku are present.
void stZeile(const db::DB& db, int64_t beleg, const db::Value& variante, const std::string& name,
             const std::string& sku, double menge, double netto) {
  db.exec("INSERT INTO `document_items` (`document_id`, `variant_id`, `name`, `sku`, `quantity`, `line_net`, "
          "`line_gross`) VALUES (?, ?, ?, ?, ?, ?, ?)",
          {beleg, variante, name, sku.empty() ? db::Value(db::Null{}) : db::Value(sku), menge, netto, netto * 1.19});
}

// Writes only the payment row. The document keeps its status, so a fully paid invoice can still be
// "open".
void stZahlung(const db::DB& db, int64_t beleg, const std::string& datum, double betrag) {
  db.exec("INSERT INTO `payments` (`document_id`, `payment_date`, `amount`, `method`) VALUES (?, ?, ?, 'bank')",
          {beleg, datum, betrag});
}

void kennzahlen(const db::DB& db) {
  const int64_t b = neuerBetrieb(db, "Zahlen GmbH");
  const int64_t k = neuerKunde(db, "K1", "", "Max", "Muster");
  const int64_t kat = db.exec("INSERT INTO `product_categories` (`name`) VALUES ('Werkzeug')").lastInsertId;
  const int64_t p = db.exec("INSERT INTO `products` (`sku`, `name`, `category_id`) VALUES ('H1', 'Hammer', ?)", {kat})
                        .lastInsertId;
  const int64_t v = db.exec("INSERT INTO `product_variants` (`product_id`, `sku`) VALUES (?, 'H1-V')", {p}).lastInsertId;

  // The three lines add up to the net of 100 and cover the label cases: with a variant, with only
  // a sku, and with neither.
  const int64_t re = stBeleg(db, b, k, {"invoice", "2024-01-10", "open", 100, 119});
  stZeile(db, re, v, "egal", "", 2, 60);
  stZeile(db, re, db::Null{}, "", "ART-9", 1, 30);
  stZeile(db, re, db::Null{}, "", "", 1, 10);
  stBeleg(db, b, k, {"credit_note", "2024-01-20", "open", -15.97, -19});
  const int64_t karte = stBeleg(db, b, k, {"invoice", "2024-02-01", "paid", 0, 0});
  // If this line were counted, the hammer quantity below would be 7 instead of 2.
  stZeile(db, karte, v, "", "", 5, 0);
  // a card payment of the payment provider belongs to this invoice
  const int64_t imp =
      db.exec("INSERT INTO `sumup_imports` (`betrieb_id`, `source`) VALUES (?, 'csv')", {b}).lastInsertId;
  db.exec("INSERT INTO `sumup_transactions` (`import_id`, `betrieb_id`, `tx_date`, `amount_gross`, `amount_net`, "
          "`document_id`) VALUES (?, ?, '2024-02-01 10:00:00', 0, 0, ?)",
          {imp, b, karte});
  // The next three documents must stay out of the period totals: one cancelled, one draft, one
  // dated before the period. The last is the only one with a due date, the day before the
  // reference date 2024-03-01.
  stBeleg(db, b, k, {"invoice", "2024-01-15", "cancelled", 500, 595});
  stBeleg(db, b, k, {"invoice", "2024-01-16", "draft", 300, 357, false});
  stBeleg(db, b, k, {"invoice", "2023-06-01", "open", 50, 59.5, true, "2024-02-29"});
  stZahlung(db, re, "2024-01-25", 50);
  stZahlung(db, re, "2024-02-03", 69);
  stZahlung(db, karte, "2024-02-01", 0);

  const auto s = ComputeStatistics(db, b, "2024-01-01", "2024-02-29", "2024-03-01");
  EXPECT_EQ(s.KPI.InvoiceCount, 2);
  EXPECT_EQ(s.KPI.CreditCount, 1);
  // 119 from the first invoice, minus 19 from the credit note, plus 0 from the card invoice. The
  // average divides this 100 by the 2 invoices, leaving the credit note out of the count.
  EXPECT_NEAR(s.KPI.Gross, 100, 1e-9);
  EXPECT_NEAR(s.KPI.Net, 84.03, 1e-9);
  EXPECT_NEAR(s.KPI.AvgInvoice, 50, 1e-9);
  // Goes by status, not by payments: the first invoice counts with its full 119 although 50 + 69
  // has been paid, and the credit note does not reduce it.
  EXPECT_NEAR(s.KPI.Open, 119, 1e-9);
  EXPECT_EQ(s.KPI.OverdueCount, 1);
  ASSERT_TRUE(s.KPI.AvgPayDays);
  // The first payment of an invoice decides: 15 days from January 10 to 25, and 0 days for the
  // card invoice, so 15 / 2 = 7.5. Using the last payment would give 12.
  EXPECT_DOUBLE_EQ(*s.KPI.AvgPayDays, 7.5);
  ASSERT_EQ(s.Months.size(), 2u);
  EXPECT_EQ(s.Months[0].Label, "Jan 24");
  EXPECT_EQ(s.Months[0].Count, 2);
  EXPECT_NEAR(s.Months[0].Gross, 100, 1e-9);
  // Years reach beyond the requested period, so the 2023 invoice shows up here.
  ASSERT_EQ(s.Years.size(), 2u);
  EXPECT_EQ(s.Years[0].Label, "2023");
  EXPECT_NEAR(s.Years[1].Gross, 100, 1e-9);
  // articles: the catalogue name, the article number of a free line, "Freitext"; not the card-payment invoice
  ASSERT_EQ(s.Articles.size(), 3u);
  EXPECT_EQ(s.Articles[0].Label, "Hammer");
  EXPECT_EQ(s.Articles[0].ProductID, p);
  EXPECT_EQ(s.Articles[0].SKU.value_or(""), "H1-V");
  EXPECT_DOUBLE_EQ(s.Articles[0].Qty, 2);
  EXPECT_EQ(s.Articles[1].Label, "ART-9");
  EXPECT_EQ(s.Articles[2].Label, "Freitext");
  EXPECT_NEAR(s.ArticleNetTotal, 100, 1e-9);
  ASSERT_EQ(s.Categories.size(), 2u);
  EXPECT_EQ(s.Categories[0].Label, "Werkzeug");
  EXPECT_EQ(s.Categories[1].Label, "ohne Kategorie / Freitext");
  ASSERT_EQ(s.Customers.size(), 1u);
  EXPECT_EQ(s.Customers[0].Name, "Max Muster");
  EXPECT_EQ(s.Customers[0].Count, 3);
  ASSERT_EQ(s.Payments.size(), 2u);
  // Payments are grouped by their own date: February holds the 69 for the January invoice and the
  // card invoice's 0.
  EXPECT_EQ(s.Payments[1].Count, 2);
  EXPECT_NEAR(s.PaymentTotal, 119, 1e-9);
}

}  // namespace

TEST(Umsatzstatistik, KennzahlenSQLite) {
  Frisch f;
  kennzahlen(f.db);
}

TEST(Umsatzstatistik, KennzahlenMariaDB) {
  // Has to come first, since the fixture on the next line is built on srv.
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch m(srv);
  kennzahlen(m.db);
}

TEST(Umsatzstatistik, ZeitraumUndLager) {
  Frisch f;
  const int64_t b = neuerBetrieb(f.db, "Lager GmbH");
  const auto s = ComputeStatistics(f.db, b, "2024-11-15", "2025-02-10");
  std::vector<std::string> monate, quartale;
  for (const auto& m : s.Months) monate.push_back(m.YM + " " + m.Label);
  for (const auto& q : s.Quarters) quartale.push_back(q.Label);
  // The business has no documents, yet each month touched by the period gets an entry, including
  // the partly covered first and last.
  EXPECT_EQ(monate, (std::vector<std::string>{"2024-11 Nov 24", "2024-12 Dez 24", "2025-01 Jan 25", "2025-02 Feb 25"}));
  EXPECT_EQ(quartale, (std::vector<std::string>{"2024 Q4", "2025 Q1"}));
  EXPECT_EQ(s.Payments.size(), 4u);
  // A reversed period gives empty lists and no exception, unlike the malformed dates below.
  const auto leer = ComputeStatistics(f.db, b, "2025-02-10", "2024-11-15");
  EXPECT_TRUE(leer.Months.empty());
  EXPECT_TRUE(leer.Payments.empty());
  for (const auto& [von, bis, fehler] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"2024-13-01", "2024-12-01", "ungültiges Startdatum"}, {"2024-01-01", "1.2.2024", "ungültiges Enddatum"}}) {
    try {
      ComputeStatistics(f.db, b, von, bis);
      ADD_FAILURE() << von;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), fehler);
    }
  }

  // stock: a variant without stock and minimum is left out, one below its minimum is low
  const int64_t lager =
      f.db.exec("INSERT INTO `warehouses` (`code`, `name`, `betrieb_id`) VALUES ('L', 'Lager', ?)", {b}).lastInsertId;
  const int64_t p = f.db.exec("INSERT INTO `products` (`sku`, `name`, `track_stock`, `min_stock`, `cost_price`, "
                              "`price_net`) VALUES ('P', 'Pumpe', 1, 5, 10, 20)")
                        .lastInsertId;
  const int64_t q = f.db.exec("INSERT INTO `products` (`sku`, `name`, `track_stock`) VALUES ('Q', 'Quirl', 1)").lastInsertId;
  const int64_t v1 = f.db.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `name_suffix`) VALUES (?, 'P-1', "
                               "' groß ')",
                               {p})
                         .lastInsertId;
  f.db.exec("INSERT INTO `product_variants` (`product_id`, `sku`) VALUES (?, 'P-2')", {p});
  const int64_t v3 = f.db.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `cost_price`) VALUES (?, 'Q-1', 2)",
                               {q})
                         .lastInsertId;
  f.db.exec("INSERT INTO `product_variants` (`product_id`, `sku`) VALUES (?, 'Q-2')", {q});
  f.db.exec("INSERT INTO `stock_levels` (`variant_id`, `warehouse_id`, `quantity`) VALUES (?, ?, 3), (?, ?, 100)",
            {v1, lager, v3, lager});
  const auto st = ComputeStatistics(f.db, b, "2024-01-01", "2024-01-31").Stock;
  std::vector<std::string> labels;
  for (const auto& it : st.Items) labels.push_back(it.Label + (it.IsLow ? " low" : ""));
  // P-2 has no stock row but a minimum of 5, so it is listed as low; Q-2 has neither and is
  // missing. The suffix is trimmed before it joins the name.
  EXPECT_EQ(labels, (std::vector<std::string>{"Quirl", "Pumpe – groß low", "Pumpe low"}));
  EXPECT_EQ(st.LowStock, 2);
  // 3 pumps at the product's cost of 10 plus 100 at the variant's own cost of 2. The margin is 3 *
  // (20 - 10) = 30 for the pumps and -200 for Quirl, which has no sales price.
  EXPECT_DOUBLE_EQ(st.TotalValue, 230);
  EXPECT_DOUBLE_EQ(st.Margin, -170);
}

TEST(Umsatzstatistik, Zusammenfuehren) {
  auto seite = [](int64_t n, std::optional<double> tage, int artikelAb) {
    auto s = std::make_shared<Statistics>();
    s->KPI.InvoiceCount = n;
    s->KPI.Gross = double(n) * 10;
    s->KPI.AvgPayDays = tage;
    s->Stock.LowStock = 1;
    for (int i = 0; i < 15; ++i) s->Articles.push_back({0, "A" + std::to_string(artikelAb + i), {}, 1, double(artikelAb + i), 0});
    s->Months.push_back({"2024-02", "Feb 24", 1, 0, 1, 1});
    return s;
  };
  struct Fall {
    std::optional<double> a, b, erwartet;
  };
  // The average is weighted by invoice count: (10 * 10 + 30 * 20) / 40 = 17.5. A side without a
  // value carries no weight, so the other side's value stays unchanged.
  for (const auto& fall : std::vector<Fall>{{10.0, 20.0, 17.5}, {10.0, std::nullopt, 10.0}, {std::nullopt, 20.0, 20.0},
                                            {std::nullopt, std::nullopt, std::nullopt}}) {
    auto m = MergeStatistics(seite(10, fall.a, 0), seite(30, fall.b, 10));
    EXPECT_EQ(m->KPI.AvgPayDays, fall.erwartet);
    EXPECT_EQ(m->KPI.InvoiceCount, 40);
    EXPECT_DOUBLE_EQ(m->KPI.AvgInvoice, 10);
    // 25 distinct articles (10 to 14 on both sides) keep the 20 largest
    ASSERT_EQ(m->Articles.size(), 20u);
    EXPECT_EQ(m->Articles[0].Label, "A14");  // 14 on both sides
    double summe = 0;
    for (const auto& a : m->Articles) summe += a.Net;
    // The total covers just the 20 kept articles, not the 5 that were cut off.
    EXPECT_DOUBLE_EQ(m->ArticleNetTotal, summe);
    EXPECT_EQ(m->Months.size(), 1u);
    EXPECT_EQ(m->Months[0].Count, 2);
    // Merging two results drops the stock figures; with one side null, the other keeps its own, as
    // checked below.
    EXPECT_EQ(m->Stock.LowStock, 0);
  }
  EXPECT_EQ(MergeStatistics(nullptr, nullptr), nullptr);
  EXPECT_EQ(MergeStatistics(seite(1, 3.0, 0), nullptr)->Stock.LowStock, 1);
}

TEST(Umsatzstatistik, NurErlaubteBetriebe) {
  Frisch f;
  const int64_t k = neuerKunde(f.db, "K1", "Kunde");
  const int64_t eigen = neuerBetrieb(f.db, "Eigen"), fremd = neuerBetrieb(f.db, "Fremd");
  stBeleg(f.db, eigen, k, {"invoice", "2024-01-10", "open", 100, 119});
  stBeleg(f.db, fremd, k, {"invoice", "2024-01-10", "open", 1000, 1190});
  auto s = StatistikAllerBetriebe(f.db, {eigen}, "2024-01-01", "2024-01-31");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->KPI.InvoiceCount, 1);
  EXPECT_DOUBLE_EQ(s->KPI.Gross, 119);
  EXPECT_DOUBLE_EQ(StatistikAllerBetriebe(f.db, {eigen, fremd}, "2024-01-01", "2024-01-31")->KPI.Gross, 1309);
  // An empty list means no business, not all of them, and callers must expect a null result.
  EXPECT_EQ(StatistikAllerBetriebe(f.db, {}, "2024-01-01", "2024-01-31"), nullptr);
}
