// One order per shop system, pulled from its fake and imported: the invoice
// draft's total is the shop's grand total to the cent, on SQLite and
// MariaDB, for gross and net shops, two rates, split shipping, fees and
// discounts.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "betriebe/belege/belege.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/stamm/betriebe_testbasis.h"
#include "shop/motoren_testbasis.h"
#include "betriebe/stamm/nummernkreise.h"
#include "finance/kontenrahmen.h"
#include "money/money.h"
#include "shop/connection.h"
#include "shop/gambio.h"
#include "shop/import.h"
#include "shop/magento.h"
#include "shop/shopware.h"
#include "shop/testfake.h"
#include "shop/woocommerce.h"

namespace kh::shop::durchgangtest {
namespace {

namespace json = boost::json;
using test::FakeShop;

json::object satz(int id, double p) { return {{"rate_id", id}, {"rate_percent", p}}; }
json::object steuer(int id, const char* t) { return {{"id", id}, {"total", t}}; }

// WooCommerce: lines at 19 and 7 %, shipping spread over both, a fee.
Order wooBestellung() {
  json::object o{
      {"id", 501}, {"number", "501"}, {"status", "processing"}, {"total", "63.92"}, {"customer_id", 4},
      {"billing", json::object{{"first_name", "Eva"}, {"last_name", "Woo"}, {"email", "eva@woo.example"},
                               {"address_1", "Hauptstraße 5a"}, {"postcode", "50667"}, {"city", "Köln"}}},
      {"tax_lines", json::array{satz(1, 19), satz(2, 7)}},
      {"line_items", json::array{json::object{{"id", 1}, {"sku", "T"}, {"name", "Tasse"}, {"quantity", 2}, {"total", "20.00"},
                                              {"total_tax", "3.80"}, {"taxes", json::array{steuer(1, "3.80")}}},
                                 json::object{{"id", 2}, {"sku", "B"}, {"name", "Buch"}, {"quantity", 1}, {"total", "20.00"},
                                              {"total_tax", "1.40"}, {"taxes", json::array{steuer(2, "1.40")}}}}},
      {"shipping_lines", json::array{json::object{{"id", 3}, {"method_title", "DHL"}, {"total", "15.01"}, {"total_tax", "1.65"},
                                                  {"taxes", json::array{steuer(2, "0.70"), steuer(1, "0.95")}}}}},
      {"fee_lines", json::array{json::object{{"id", 4}, {"name", "Nachnahme"}, {"total", "1.80"}, {"total_tax", "0.26"},
                                             {"taxes", json::array{steuer(1, "0.26")}}}}}};
  FakeShop f("fake_woo.py", json::object{{"key", "k"}, {"secret", "s"}, {"orders", json::array{o}}});
  Credentials c;
  c.InnenErlaubt = true;  // the fake listens on 127.0.0.1
  c.BaseURL = f.url();
  c.ConsumerKey = "k";
  c.ConsumerSecret = "s";
  OrderFilters fl;
  fl.ExactNumber = "501";
  auto orders = WooCommerceAdapter(30, c).PullOrders(fl, 5);
  EXPECT_EQ(orders.size(), 1u);
  return orders.empty() ? Order{} : orders[0];
}

json::object swPreis(double unit, double total, json::array anteile) {
  return {{"unitPrice", unit}, {"totalPrice", total}, {"calculatedTaxes", std::move(anteile)}};
}
json::object swAnteil(double s, double t, double p) { return {{"taxRate", s}, {"tax", t}, {"price", p}}; }

// Shopware in gross or net mode: two rates, a promotion over both, shipping.
Order shopwareBestellung(bool netto) {
  json::object o{
      {"id", netto ? "swn" : "swb"},
      {"orderNumber", netto ? "20002" : "20001"},
      {"taxStatus", netto ? "net" : "gross"},
      {"orderDateTime", "2026-07-01T10:00:00.000+00:00"},
      {"orderCustomer", json::object{{"customerId", netto ? "c2" : "c1"}, {"firstName", "Eva"}, {"lastName", "Ware"},
                                     {"email", netto ? "n@sw.example" : "b@sw.example"}}},
      {"billingAddress", json::object{{"street", "Am Markt 3"}, {"zipcode", "10115"}, {"city", "Berlin"}}}};
  if (!netto) {
    o["amountTotal"] = 67.4;
    o["lineItems"] = json::array{
        json::object{{"id", "l1"}, {"type", "product"}, {"label", "Tasse"}, {"quantity", 3},
                     {"price", swPreis(9.99, 29.97, json::array{swAnteil(19, 4.79, 29.97)})}},
        json::object{{"id", "l2"}, {"type", "product"}, {"label", "Buch"}, {"quantity", 1},
                     {"price", swPreis(32.1, 32.1, json::array{swAnteil(7, 2.1, 32.1)})}},
        json::object{{"id", "l3"}, {"type", "promotion"}, {"label", "Aktion"}, {"quantity", 1},
                     {"price", swPreis(-4.9, -4.9, json::array{swAnteil(19, -0.37, -2.3), swAnteil(7, -0.17, -2.6)})}}};
    o["shippingCosts"] = swPreis(10.23, 10.23, json::array{swAnteil(19, 1.63, 10.23)});
  } else {
    o["amountTotal"] = 63.49;
    o["lineItems"] = json::array{
        json::object{{"id", "l1"}, {"type", "product"}, {"label", "Tasse"}, {"quantity", 3},
                     {"price", swPreis(8.4, 25.2, json::array{swAnteil(19, 4.79, 25.2)})}},
        json::object{{"id", "l2"}, {"type", "product"}, {"label", "Buch"}, {"quantity", 1},
                     {"price", swPreis(30, 30, json::array{swAnteil(7, 2.1, 30)})}}};
    o["shippingCosts"] = swPreis(1.18, 1.18, json::array{swAnteil(19, 0.22, 1.18)});
  }
  FakeShop f("fake_shopware.py", json::object{{"client_id", "i"}, {"client_secret", "s"},
                                              {"entities", json::object{{"order", json::array{o}}}}});
  Credentials c;
  c.InnenErlaubt = true;  // the fake listens on 127.0.0.1
  c.BaseURL = f.url();
  c.ConsumerKey = "i";
  c.ConsumerSecret = "s";
  auto orders = ShopwareAdapter(30, c).PullOrders(OrderFilters{}, 0);
  EXPECT_EQ(orders.size(), 1u);
  return orders.empty() ? Order{} : orders[0];
}

// Magento: discounts on lines of two rates and taxed shipping.
Order magentoBestellung() {
  auto posten = [](int id, const char* sku, double row, double tax, double satz, double rabatt, double rabattSteuer) {
    return json::object{{"item_id", id}, {"sku", sku}, {"name", sku}, {"qty_ordered", 1}, {"price", row},
                        {"row_total", row}, {"row_total_incl_tax", row + tax}, {"tax_amount", tax - rabattSteuer},
                        {"tax_percent", satz}, {"discount_amount", rabatt}, {"discount_tax_compensation_amount", 0}};
  };
  json::object o{{"entity_id", 77},
                 {"increment_id", "000000077"},
                 {"status", "pending"},
                 {"created_at", "2026-07-01 10:00:00"},
                 {"customer_email", "m@mg.example"},
                 {"customer_firstname", "Eva"},
                 {"customer_lastname", "Mage"},
                 {"billing_address", json::object{{"street", json::array{"Ring 4"}}, {"postcode", "20095"}, {"city", "Hamburg"},
                                                  {"country_id", "DE"}}},
                 {"items", json::array{posten(1, "A", 50, 9.5, 19, 5, 0.95), posten(2, "B", 20, 1.4, 7, 2, 0.14)}},
                 {"shipping_amount", 4.2},
                 {"shipping_tax_amount", 0.8},
                 {"grand_total", 77.81}};
  FakeShop f("fake_magento.py", json::object{{"integration_token", "t"}, {"orders", json::array{o}}});
  Credentials c;
  c.InnenErlaubt = true;  // the fake listens on 127.0.0.1
  c.BaseURL = f.url();
  c.APIToken = "t";
  auto orders = MagentoAdapter(30, c).PullOrders(OrderFilters{}, 0);
  EXPECT_EQ(orders.size(), 1u);
  return orders.empty() ? Order{} : orders[0];
}

// Gambio: the bridge sends the records as they are.
Order gambioBestellung() {
  json::object o{{"external_id", "9001"},
                 {"external_number", "9001"},
                 {"order_date", "2026-07-01 10:00:00"},
                 {"status", "1"},
                 {"currency", "EUR"},
                 {"total_gross", 45.6},
                 {"customer", json::object{{"external_id", "g1"}, {"first_name", "Eva"}, {"last_name", "Gambio"},
                                           {"email", "g@gm.example"},
                                           {"addresses", json::object{{"billing", json::object{{"street", "Weg"}, {"house_number", "1"},
                                                                                                {"zip_code", "80331"}, {"city", "München"},
                                                                                                {"country", "DE"}}}}}}},
                 {"items", json::array{json::object{{"external_id", "1"}, {"name", "Tasse"}, {"qty", 3}, {"unit_price_gross", 11.9},
                                                    {"tax_rate", 19}, {"line_gross", 35.7}},
                                       json::object{{"external_id", "v"}, {"name", "Versandkosten"}, {"qty", 1}, {"unit_code", "LS"},
                                                    {"unit_price_gross", 9.9}, {"tax_rate", 19}, {"line_gross", 9.9}}}}};
  FakeShop f("fake_gambio.py", json::object{{"orders", json::array{o}}});
  Credentials c;
  c.InnenErlaubt = true;  // the fake listens on 127.0.0.1
  c.BaseURL = f.url("/bridge");
  auto orders = GambioAdapter(c).PullOrders(OrderFilters{}, 0);
  EXPECT_EQ(orders.size(), 1u);
  return orders.empty() ? Order{} : orders[0];
}

// Pulls one order of the given shape from the system's fake.
Order wooAbruf(json::object o) {
  FakeShop f("fake_woo.py", json::object{{"key", "k"}, {"secret", "s"}, {"orders", json::array{o}}});
  Credentials c;
  c.InnenErlaubt = true;  // the fake listens on 127.0.0.1
  c.BaseURL = f.url();
  c.ConsumerKey = "k";
  c.ConsumerSecret = "s";
  OrderFilters fl;
  fl.ExactNumber = json::value_to<std::string>(o.at("number"));
  auto orders = WooCommerceAdapter(30, c).PullOrders(fl, 5);
  EXPECT_EQ(orders.size(), 1u);
  return orders.empty() ? Order{} : orders[0];
}

Order shopwareAbruf(json::object o) {
  FakeShop f("fake_shopware.py", json::object{{"client_id", "i"}, {"client_secret", "s"},
                                              {"entities", json::object{{"order", json::array{o}}}}});
  Credentials c;
  c.InnenErlaubt = true;  // the fake listens on 127.0.0.1
  c.BaseURL = f.url();
  c.ConsumerKey = "i";
  c.ConsumerSecret = "s";
  auto orders = ShopwareAdapter(30, c).PullOrders(OrderFilters{}, 0);
  EXPECT_EQ(orders.size(), 1u);
  return orders.empty() ? Order{} : orders[0];
}

Order magentoAbruf(json::object o) {
  FakeShop f("fake_magento.py", json::object{{"integration_token", "t"}, {"orders", json::array{o}}});
  Credentials c;
  c.InnenErlaubt = true;  // the fake listens on 127.0.0.1
  c.BaseURL = f.url();
  c.APIToken = "t";
  auto orders = MagentoAdapter(30, c).PullOrders(OrderFilters{}, 0);
  EXPECT_EQ(orders.size(), 1u);
  return orders.empty() ? Order{} : orders[0];
}

Order gambioAbruf(json::object o) {
  FakeShop f("fake_gambio.py", json::object{{"orders", json::array{o}}});
  Credentials c;
  c.InnenErlaubt = true;  // the fake listens on 127.0.0.1
  c.BaseURL = f.url("/bridge");
  auto orders = GambioAdapter(c).PullOrders(OrderFilters{}, 0);
  EXPECT_EQ(orders.size(), 1u);
  return orders.empty() ? Order{} : orders[0];
}

json::object wooPosten(int id, const char* name, int menge, const char* netto, const char* ust, int satzID) {
  return {{"id", id},       {"sku", name}, {"name", name}, {"quantity", menge}, {"total", netto},
          {"total_tax", ust}, {"taxes", json::array{steuer(satzID, ust)}}};
}

// Orders of gross-priced shops whose line gross amounts add up to the
// shop's total while our rounding of the VAT from the nets misses it by a
// cent: 3 × 9,99 at 19 % (no net in cents gives 29,97), 24,99 at 7 %.
std::vector<std::pair<std::string, Order>> rundungsBestellungen() {
  std::vector<std::pair<std::string, Order>> out;
  // WooCommerce: nets and VAT rounded per line, two rates and shipping.
  out.emplace_back(
      "woocommerce",
      wooAbruf(json::object{
          {"id", 601}, {"number", "601"}, {"status", "processing"}, {"total", "56.45"}, {"customer_id", 6},
          {"billing", json::object{{"first_name", "Eva"}, {"last_name", "Woo"}, {"email", "r@woo.example"},
                                   {"address_1", "Hauptstraße 5a"}, {"postcode", "50667"}, {"city", "Köln"}}},
          {"tax_lines", json::array{satz(1, 19), satz(2, 7)}},
          {"line_items", json::array{wooPosten(1, "Tasse", 2, "21.83", "4.15", 1), wooPosten(2, "Buch", 1, "23.36", "1.63", 2)}},
          {"shipping_lines", json::array{json::object{{"id", 3}, {"method_title", "DHL"}, {"total", "4.61"},
                                                      {"total_tax", "0.87"}, {"taxes", json::array{steuer(1, "0.87")}}}}}}));
  // Shopware in gross mode, and in net mode where the shop's total is the
  // one of the nets and needs no alignment.
  auto sw = [](const char* id, const char* status, double summe, double einzel, double zeile, double ust) {
    return shopwareAbruf(json::object{
        {"id", id},
        {"orderNumber", id},
        {"taxStatus", status},
        {"orderDateTime", "2026-07-01T10:00:00.000+00:00"},
        {"orderCustomer", json::object{{"customerId", id}, {"firstName", "Eva"}, {"lastName", "Ware"},
                                       {"email", std::string(id) + "@sw.example"}}},
        {"billingAddress", json::object{{"street", "Am Markt 3"}, {"zipcode", "10115"}, {"city", "Berlin"}}},
        {"amountTotal", summe},
        {"lineItems", json::array{json::object{{"id", "l1"}, {"type", "product"}, {"label", "Tasse"}, {"quantity", 3},
                                               {"price", swPreis(einzel, zeile, json::array{swAnteil(19, ust, zeile)})}}}},
        {"shippingCosts", swPreis(0, 0, json::array{})}});
  };
  out.emplace_back("shopware", sw("30001", "gross", 29.97, 9.99, 29.97, 4.79));
  out.emplace_back("shopware", sw("30002", "net", 29.99, 8.4, 25.2, 4.79));
  // Magento: prices including VAT, the rows as Magento derives them.
  out.emplace_back(
      "magento",
      magentoAbruf(json::object{
          {"entity_id", 78},
          {"increment_id", "000000078"},
          {"status", "pending"},
          {"created_at", "2026-07-01 10:00:00"},
          {"customer_email", "r@mg.example"},
          {"customer_firstname", "Eva"},
          {"customer_lastname", "Mage"},
          {"billing_address", json::object{{"street", json::array{"Ring 4"}}, {"postcode", "20095"}, {"city", "Hamburg"},
                                           {"country_id", "DE"}}},
          {"items", json::array{json::object{{"item_id", 1}, {"sku", "T"}, {"name", "Tasse"}, {"qty_ordered", 3},
                                             {"price", 8.39}, {"price_incl_tax", 9.99}, {"row_total", 25.18},
                                             {"row_total_incl_tax", 29.97}, {"tax_amount", 4.79}, {"tax_percent", 19}}}},
          {"shipping_amount", 0},
          {"shipping_tax_amount", 0},
          {"grand_total", 29.97}}));
  // Gambio: gross unit prices only, two rates and shipping.
  auto gPosten = [](const char* id, const char* name, int menge, double preis, double satz) {
    return json::object{{"external_id", id}, {"name", name}, {"qty", menge}, {"unit_price_gross", preis}, {"tax_rate", satz}};
  };
  out.emplace_back(
      "gambio",
      gambioAbruf(json::object{
          {"external_id", "9101"},
          {"external_number", "9101"},
          {"order_date", "2026-07-01 10:00:00"},
          {"status", "1"},
          {"currency", "EUR"},
          {"total_gross", 59.86},
          {"customer", json::object{{"external_id", "g9"}, {"first_name", "Eva"}, {"last_name", "Gambio"},
                                    {"email", "r@gm.example"},
                                    {"addresses", json::object{{"billing", json::object{{"street", "Weg"}, {"house_number", "1"},
                                                                                         {"zip_code", "80331"}, {"city", "München"},
                                                                                         {"country", "DE"}}}}}}},
          {"items", json::array{gPosten("1", "Tasse", 3, 9.99, 19), gPosten("2", "Buch", 1, 24.99, 7),
                                gPosten("v", "Versandkosten", 1, 4.90, 19)}}}));
  return out;
}

class DurchDenImport : public test::FrischeBank {
 protected:
};

TEST_P(DurchDenImport, EntwurfTrifftDieShopSummeAufDenCent) {
  const int64_t betrieb = betriebe::testbasis::neuerBetrieb(db, "Laden GmbH");
  betriebe::Numbering nummern{db};
  betriebe::CustomerRepository kunden{db, &nummern};
  betriebe::DocumentRepository belege = betriebe::NeuesDocumentRepository(db);
  ImportKontext k;
  k.DB = db;
  k.Customers = &kunden;
  k.Betrieb = betriebe::Repository(db).Get(betrieb);
  k.Invoices = &belege;
  struct Fall {
    const char* plattform;
    Order order;
  };
  Fall faelle[] = {{"woocommerce", wooBestellung()},
                   {"shopware", shopwareBestellung(false)},
                   {"shopware", shopwareBestellung(true)},
                   {"magento", magentoBestellung()},
                   {"gambio", gambioBestellung()}};
  for (auto& f : faelle) {
    SCOPED_TRACE(f.order.ExternalNumber);
    const int64_t verbindung =
        db.exec("INSERT INTO `shop_connections` (`betrieb_id`, `name`, `platform`, `base_url`) VALUES (?, ?, ?, "
                "'https://shop.example')",
                {betrieb, std::string("Shop ") + f.order.ExternalNumber, f.plattform})
            .lastInsertId;
    k.ConnectionID = verbindung;
    std::string fehler;
    const ImportErgebnis e = ImportOrder(k, verbindung, f.order, fehler);
    ASSERT_EQ(fehler, "");
    ASSERT_TRUE(e.Neu);
    const double brutto =
        db.queryRow("SELECT `total_gross` FROM `documents` WHERE `id` = ?", {e.DocumentID}).get<double>(0);
    EXPECT_NEAR(brutto, f.order.TotalGross, 0.005);
  }
}

// The buyer paid the shop's total: the draft states it to the cent, its
// VAT per rate stays within a cent of net × rate, and once finalised its
// receivable in the ledger is that total.
TEST_P(DurchDenImport, RundungDerShopSummeBleibtDieSummeDerRechnung) {
  const int64_t betrieb = betriebe::testbasis::neuerBetrieb(db, "Laden GmbH");
  finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
  db.exec("DELETE FROM `fiscal_years`");
  db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('2026', '2026-01-01', '2026-12-31')");
  auto konto = [&](const char* nr) {
    return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
  };
  db.exec("UPDATE `betriebe` SET `invoice_prefix` = 'RE', `main_db_receivable_account_id` = ?, "
          "`main_db_revenue_account_id` = ?, `main_db_output_vat_account_id` = ? WHERE `id` = ?",
          {konto("1400"), konto("8400"), konto("1776"), betrieb});
  betriebe::Numbering nummern{db};
  betriebe::CustomerRepository kunden{db, &nummern};
  betriebe::DocumentRepository belege = betriebe::NeuesDocumentRepository(db);
  ImportKontext k;
  k.DB = db;
  k.Customers = &kunden;
  k.Betrieb = betriebe::Repository(db).Get(betrieb);
  k.Invoices = &belege;
  for (auto& [plattform, order] : rundungsBestellungen()) {
    SCOPED_TRACE(plattform + " " + order.ExternalNumber);
    const int64_t verbindung =
        db.exec("INSERT INTO `shop_connections` (`betrieb_id`, `name`, `platform`, `base_url`) VALUES (?, ?, ?, "
                "'https://shop.example')",
                {betrieb, "Shop " + order.ExternalNumber, plattform})
            .lastInsertId;
    k.ConnectionID = verbindung;
    std::string fehler;
    const ImportErgebnis e = ImportOrder(k, verbindung, order, fehler);
    ASSERT_EQ(fehler, "");
    ASSERT_TRUE(e.Neu);
    const betriebe::Document d = belege.Get(e.DocumentID);
    EXPECT_NEAR(d.TotalGross, order.TotalGross, 0.005);
    double zeilen = 0;
    for (const auto& b : d.TaxBreakdown()) {
      EXPECT_LE(std::fabs(b.Tax - money::RoundN(b.Net * b.Rate / 100, 2)), 0.0101) << b.Rate;
      zeilen += b.Gross;
    }
    EXPECT_NEAR(zeilen, order.TotalGross, 0.005);
    // A user's edit recalculates the draft by the same rule.
    belege.recalcTotals(e.DocumentID);
    EXPECT_NEAR(belege.Get(e.DocumentID).TotalGross, order.TotalGross, 0.005);
    const betriebe::FinalizeResult f = belege.Finalize(e.DocumentID, 1);
    EXPECT_TRUE(f.Posted) << f.Note;
    EXPECT_NEAR(belege.Get(e.DocumentID).TotalGross, order.TotalGross, 0.005);
  }
  test::belegeStimmen(db);
}

INSTANTIATE_TEST_SUITE_P(Engines, DurchDenImport, ::testing::Values("sqlite", "mariadb"));

}  // namespace
}  // namespace kh::shop::durchgangtest
