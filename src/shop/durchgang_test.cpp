// One order per shop system, pulled from its fake and imported: the invoice
// draft's total is the shop's grand total to the cent, on SQLite and
// MariaDB, for gross and net shops, two rates, split shipping, fees and
// discounts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <boost/json.hpp>
#include <map>
#include <memory>
#include <tuple>

#include "betriebe/belege/beleg_snapshot.h"
#include "betriebe/belege/belege.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/stamm/betriebe_testbasis.h"
#include "shop/motoren_testbasis.h"
#include "betriebe/stamm/nummernkreise.h"
#include "finance/kontenrahmen.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "shop/connection.h"
#include "shop/gambio.h"
#include "shop/import.h"
#include "shop/magento.h"
#include "shop/shopware.h"
#include "shop/testfake.h"
#include "shop/bestellreihe_testbasis.h"
#include "shop/woocommerce.h"
#include "shop/abruf.h"
#include "shop/sync.h"
#include "common/uhr.h"
#include "settings/settings.h"
#include "common/haltepunkt.h"
#include "testutil/durchleitung.h"
#include "testutil/testutil.h"

namespace kh::shop::durchgangtest {
namespace {

namespace json = boost::json;
using test::buchhaltungEinrichten;
using test::hauptbuchEinrichten;
using test::FakeShop;
using test::automatischeVerbindung;
using test::kPlattformen;
using test::kSchluessel;
using test::plattformBestellung;
using test::plattformShop;
using test::plattformZugang;
using test::satz;
using test::steuer;
using test::swAnteil;
using test::swPreis;
using test::Testbestellung;

// WooCommerce: lines at 19 and 7 %, shipping spread over both, a fee.
Order wooBestellung() {
  // The parts add up to the stated total: 23.80 for the cups, 21.40 for the book, 16.66 for
  // shipping and 2.06 for the fee make 63.92. Shipping is the awkward line: its taxes of 0.70 at 7
  // % and 0.95 at 19 % point to nets of 10.00 and 5.00, while the line states 15.01, so the split
  // over the rates has a spare cent to place. Change any amount and the total has to be changed
  // with it.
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
  // The key and secret in the scenario must equal the ones put into the credentials below. The
  // fake lives until this function returns, so the order has to be pulled before that and is
  // handed back by value.
  FakeShop f("fake_woo.py", json::object{{"key", "k"}, {"secret", "s"}, {"orders", json::array{o}}});
  Credentials c;
  c.InnenErlaubt = true;  // the fake listens on 127.0.0.1
  c.BaseURL = f.url();
  c.ConsumerKey = "k";
  c.ConsumerSecret = "s";
  OrderFilters fl;
  // Asks for the one order by its number, which has to match the "number" in the record above; the
  // other platforms' helpers pull with an empty filter.
  fl.ExactNumber = "501";
  auto orders = WooCommerceAdapter(30, c).PullOrders(fl, 5);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do not
  // compile in a function that returns an Order. After a failed pull the caller gets an empty
  // Order, and the test has already been marked as failed.
  EXPECT_EQ(orders.size(), 1u);
  return orders.empty() ? Order{} : orders[0];
}

// Shopware in gross or net mode: two rates, a promotion over both, shipping.
Order shopwareBestellung(bool netto) {
  // The two modes differ in what a price means: in gross mode the line amounts contain the VAT, in
  // net mode the VAT comes on top. Id, number, customer and e-mail also differ, so that both
  // orders can be imported into one database as two buyers.
  json::object o{
      {"id", netto ? "swn" : "swb"},
      {"orderNumber", netto ? "20002" : "20001"},
      {"taxStatus", netto ? "net" : "gross"},
      {"orderDateTime", "2026-07-01T10:00:00.000+00:00"},
      {"orderCustomer", json::object{{"customerId", netto ? "c2" : "c1"}, {"firstName", "Eva"}, {"lastName", "Ware"},
                                     {"email", netto ? "n@sw.example" : "b@sw.example"}}},
      {"billingAddress", json::object{{"street", "Am Markt 3"}, {"zipcode", "10115"}, {"city", "Berlin"}}}};
  if (!netto) {
    // Gross mode: 29.97 + 32.10 − 4.90 + 10.23 = 67.40, with the tax amounts contained in these
    // figures. The promotion is one line over two rates, −2.30 at 19 % and −2.60 at 7 %, whose
    // parts must add up to its −4.90.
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
    // Net mode: the tax is added to each amount, so 25.20 + 4.79, 30.00 + 2.10 and 1.18 + 0.22 for
    // shipping make 63.49. Adding up the prices alone would give 56.38.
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
  // The generic credential fields carry Shopware's client id and client secret, so they must equal
  // "client_id" and "client_secret" in the scenario.
  c.ConsumerKey = "i";
  c.ConsumerSecret = "s";
  auto orders = ShopwareAdapter(30, c).PullOrders(OrderFilters{}, 0);
  EXPECT_EQ(orders.size(), 1u);
  return orders.empty() ? Order{} : orders[0];
}

// Magento: discounts on lines of two rates and taxed shipping.
Order magentoBestellung() {
  // Builds one line of quantity 1. `tax` is the VAT before the discount and goes into
  // row_total_incl_tax in full, while tax_amount is already reduced by `rabattSteuer`. Line A
  // therefore has a row of 50, 59.50 with tax, a discount of 5 and a tax_amount of 9.50 − 0.95 =
  // 8.55.
  auto posten = [](int id, const char* sku, double row, double tax, double satz, double rabatt, double rabattSteuer) {
    return json::object{{"item_id", id}, {"sku", sku}, {"name", sku}, {"qty_ordered", 1}, {"price", row},
                        {"row_total", row}, {"row_total_incl_tax", row + tax}, {"tax_amount", tax - rabattSteuer},
                        {"tax_percent", satz}, {"discount_amount", rabatt}, {"discount_tax_compensation_amount", 0}};
  };
  // What is left to pay per line is row + tax_amount − discount: 50 + 8.55 − 5 = 53.55 for A and
  // 20 + 1.26 − 2 = 19.26 for B. With 5.00 for shipping including its tax that gives the
  // grand_total of 77.81.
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
  // Magento is reached with a single token instead of a key and a secret; it must equal
  // "integration_token" in the scenario.
  c.APIToken = "t";
  auto orders = MagentoAdapter(30, c).PullOrders(OrderFilters{}, 0);
  EXPECT_EQ(orders.size(), 1u);
  return orders.empty() ? Order{} : orders[0];
}

// Gambio: the bridge sends the records as they are.
Order gambioBestellung() {
  // Shipping has no field of its own here but comes as an ordinary item, "Versandkosten", at the
  // end of the list. With it the items make 35.70 + 9.90 = 45.60, the total_gross; without it the
  // order would not add up.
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
  // The adapter talks to a bridge script, so the base URL includes its path and not just the host.
  // No key or token is set in this test.
  c.BaseURL = f.url("/bridge");
  auto orders = GambioAdapter(c).PullOrders(OrderFilters{}, 0);
  EXPECT_EQ(orders.size(), 1u);
  return orders.empty() ? Order{} : orders[0];
}

// Pulls one order of the given shape from the system's fake.
Order wooAbruf(json::object o) {
  // The scenario holds just this one order, so the caller decides every amount while access and
  // filter stay the same as in wooBestellung.
  FakeShop f("fake_woo.py", json::object{{"key", "k"}, {"secret", "s"}, {"orders", json::array{o}}});
  Credentials c;
  c.InnenErlaubt = true;  // the fake listens on 127.0.0.1
  c.BaseURL = f.url();
  c.ConsumerKey = "k";
  c.ConsumerSecret = "s";
  OrderFilters fl;
  // The filter is read from the order itself, so the record needs a "number", and it has to be a
  // JSON string: value_to<std::string> throws on a number.
  fl.ExactNumber = json::value_to<std::string>(o.at("number"));
  auto orders = WooCommerceAdapter(30, c).PullOrders(fl, 5);
  EXPECT_EQ(orders.size(), 1u);
  return orders.empty() ? Order{} : orders[0];
}

Order shopwareAbruf(json::object o) {
  // Takes the order as the shop would send it, in gross or net mode; the mode is read from the
  // record's own "taxStatus" and is not a parameter here. The filter is empty, so the scenario
  // must contain no second order, or the size check below fails.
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
  // The fake serves the record as given, so its rows, tax and grand_total have to agree with each
  // other before it is passed in.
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
  // Works like the other pull helpers, but the items may leave out line_gross; the adapter then
  // has just the quantity and the gross unit price to work from. rundungsBestellungen uses it in
  // that way.
  FakeShop f("fake_gambio.py", json::object{{"orders", json::array{o}}});
  Credentials c;
  c.InnenErlaubt = true;  // the fake listens on 127.0.0.1
  c.BaseURL = f.url("/bridge");
  auto orders = GambioAdapter(c).PullOrders(OrderFilters{}, 0);
  EXPECT_EQ(orders.size(), 1u);
  return orders.empty() ? Order{} : orders[0];
}

// One product line with a single tax rate: the line's whole VAT is also its only entry under
// "taxes", attached to the tax line with the id `satzID`. The name doubles as the SKU. Amounts are
// passed as text because the shop's records hold them as strings, which also keeps 21.83 exactly
// as written.
json::object wooPosten(int id, const char* name, int menge, const char* netto, const char* ust, int satzID) {
  return {{"id", id},       {"sku", name}, {"name", name}, {"quantity", menge}, {"total", netto},
          {"total_tax", ust}, {"taxes", json::array{steuer(satzID, ust)}}};
}

// Orders of gross-priced shops whose line gross amounts add up to the
// shop's total while our rounding of the VAT from the nets misses it by a
// cent: 3 × 9,99 at 19 % (no net in cents gives 29,97), 24,99 at 7 %.
std::vector<std::pair<std::string, Order>> rundungsBestellungen() {
  // Collected as pairs of platform and order, since the caller needs the platform's name to create
  // the connection. Each order has its own number and e-mail, so none is taken for another one or
  // linked to another one's customer. WooCommerce's figures show the cent: at 7 % the net of 23.36
  // gives a VAT of 1.64 by calculation, but the shop charged 1.63, so a recalculated total would
  // be 56.46 instead of 56.45.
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
    // `id` serves as id, order number, customer id and part of the e-mail, so one argument makes
    // the order distinct. `zeile` is both the line total and the base of its tax share and `ust`
    // the tax on it; shipping is zero, so `summe` rests on the one line alone.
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
  // Gross mode cannot be met from a net in cents: 25.18 plus 19 % rounds to 29.96 and 25.19 to
  // 29.98, while the buyer paid 29.97. The import has to keep 29.97 although neither net leads
  // there.
  out.emplace_back("shopware", sw("30001", "gross", 29.97, 9.99, 29.97, 4.79));
  // The counterpart in net mode: 19 % of 25.20 is 4.788, rounded 4.79, and 25.20 + 4.79 is the
  // stated 29.99. It shows that an order which already fits is left as it is.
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
    // Leaves out line_gross on purpose of the case: the line amounts follow from quantity × gross
    // unit price alone. With these items that is 29.97 + 24.99 + 4.90 = 59.86, the total_gross
    // stated in the order.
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
  // The entries keep the order in which they were added, so the test imports WooCommerce first,
  // then both Shopware modes, Magento and Gambio, all into the same database.
  return out;
}

// Adds nothing to its base class; it gives the suite its own name, under which the engines are
// instantiated at the end of the file. The tests take `db` from the base class.
class DurchDenImport : public test::FrischeBank {
 protected:
};

TEST_P(DurchDenImport, EntwurfTrifftDieShopSummeAufDenCent) {
  // The repositories are wired by pointer: `kunden` keeps the address of `nummern`, and the import
  // context keeps those of `kunden` and `belege`. They must therefore be declared before the
  // context is used and live as long as it does, which the order of these declarations ensures.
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
  // The orders are pulled here, while the array is built, so all the fakes are gone before the
  // first import starts. What is imported is the Order alone, without any further call to the
  // shop.
  Fall faelle[] = {{"woocommerce", wooBestellung()},
                   {"shopware", shopwareBestellung(false)},
                   {"shopware", shopwareBestellung(true)},
                   {"magento", magentoBestellung()},
                   {"gambio", gambioBestellung()}};
  for (auto& f : faelle) {
    SCOPED_TRACE(f.order.ExternalNumber);
    // Each order gets a connection of its own, because the two Shopware orders would otherwise
    // share one. The base URL is a placeholder that the import of an order already pulled does not
    // need to reach.
    const int64_t verbindung =
        db.exec("INSERT INTO `shop_connections` (`betrieb_id`, `name`, `platform`, `base_url`) VALUES (?, ?, ?, "
                "'https://shop.example')",
                {betrieb, std::string("Shop ") + f.order.ExternalNumber, f.plattform})
            .lastInsertId;
    k.ConnectionID = verbindung;
    std::string fehler;
    const ImportErgebnis e = ImportOrder(k, verbindung, f.order, fehler);
    // Stops at the first failing case, since without a document the query below would have nothing
    // to read. `e.Neu` also rules out that the order was taken for one imported before.
    ASSERT_EQ(fehler, "");
    ASSERT_TRUE(e.Neu);
    const double brutto =
        db.queryRow("SELECT `total_gross` FROM `documents` WHERE `id` = ?", {e.DocumentID}).get<double>(0);
    // Both sides are amounts in whole cents held as doubles. A tolerance of half a cent absorbs
    // the binary error and still fails on a difference of one cent.
    EXPECT_NEAR(brutto, f.order.TotalGross, 0.005);
  }
}

// The buyer paid the shop's total: the draft states it to the cent, its
// VAT per rate stays within a cent of net × rate, and once finalised its
// receivable in the ledger is that total.
TEST_P(DurchDenImport, RundungDerShopSummeBleibtDieSummeDerRechnung) {
  const int64_t betrieb = betriebe::testbasis::neuerBetrieb(db, "Laden GmbH");
  // The ledger is set up here, unlike in the test above, because the drafts are finalised below
  // and Finalize is expected to post them.
  hauptbuchEinrichten(db, betrieb);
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
      // The VAT of a rate may differ by one cent from the calculated one, because the cent that
      // brings the draft to the shop's total has to go somewhere. For 29.97 that can be a net of
      // 25.18 with 4.79 instead of 4.78. The extra 0.0001 in the limit is slack for binary
      // fractions, so that exactly one cent still passes.
      EXPECT_LE(std::fabs(b.Tax - money::RoundN(b.Net * b.Rate / 100, 2)), 0.0101) << b.Rate;
      zeilen += b.Gross;
    }
    // The breakdown must give the paid total too, not just the document's own field. Otherwise the
    // figures per rate on the invoice would add up to something other than its sum.
    EXPECT_NEAR(zeilen, order.TotalGross, 0.005);
    // A user's edit recalculates the draft by the same rule.
    belege.recalcTotals(e.DocumentID);
    // Read afresh from the database after the recalculation. If the recalculation built the VAT
    // from the nets alone, the 29.97 orders would come out a cent off at this point.
    EXPECT_NEAR(belege.Get(e.DocumentID).TotalGross, order.TotalGross, 0.005);
    const betriebe::FinalizeResult f = belege.Finalize(e.DocumentID, 1);
    EXPECT_TRUE(f.Posted) << f.Note;
    EXPECT_NEAR(belege.Get(e.DocumentID).TotalGross, order.TotalGross, 0.005);
  }
  test::belegeStimmen(db);
}

std::unique_ptr<Adapter> plattformAdapter(const std::string& plattform, const FakeShop& f) {
  // The credentials point at this particular fake, so it has to stay alive as long as the adapter
  // is used. Gambio is the fall-through and takes the credentials alone; a misspelt platform name
  // would also end up there.
  const Credentials c = plattformZugang(plattform, f);
  if (plattform == "woocommerce") return NewWooCommerceAdapter(30, c);
  if (plattform == "shopware") return NewShopwareAdapter(30, c);
  if (plattform == "magento") return NewMagentoAdapter(30, c);
  return NewGambioAdapter(c);
}

// An order whose line total contradicts quantity × price fails on its own
// with both figures, on every platform; the scheduled pull imports the rest
// and no draft bills another amount than the shop's total.
TEST_P(DurchDenImport, WiderspruechlicheZeileScheitertAllein) {
  const int64_t betrieb = betriebe::testbasis::neuerBetrieb(db, "Laden GmbH");
  // The repository and the sync run below get the same key, kSchluessel, since the run works with
  // connections saved here.
  Repository repo(db, kSchluessel);
  // Holding the fakes in this vector keeps all of them running until the test ends; the sync
  // reaches them later through the URLs stored in the connections.
  std::vector<std::unique_ptr<FakeShop>> shops;
  std::map<std::string, int64_t> verbindungen;
  for (const std::string plattform : kPlattformen) {
    // The last value of each record marks the order whose line is to contradict its price: true
    // for 10051, false for 10052. The faulty one has the lower number, so a run that gave up at
    // the first error would leave 10052 without a draft.
    shops.push_back(plattformShop(plattform, {{"10051", "", "Eva", "Falsch", "falsch@" + plattform + ".example",
                                               "Ahornweg 1", "10115", "Berlin", true},
                                              {"10052", "", "Udo", "Richtig", "richtig@" + plattform + ".example",
                                               "Ahornweg 2", "10115", "Berlin", false}}));
    ConnectionInput in;
    in.BetriebID = betrieb;
    in.Name = plattform;
    in.Platform = plattform;
    // The access data and the base URL come from the fake just added, and BaseURL must be copied
    // from them into the connection's own field. The connection is active, has order sync on and
    // is set to "auto", as the scheduled run is meant to take it up without being asked for it by
    // name.
    in.Zugang = plattformZugang(plattform, *shops.back());
    in.BaseURL = in.Zugang.BaseURL;
    in.SyncOrders = in.IsActive = true;
    in.SyncMode = "auto";
    verbindungen[plattform] = repo.Save(0, in);
  }
  const SyncErgebnis r = runShopSync(db, db.dialect() == db::kMariaDB ? "mariadb" : "sqlite", kSchluessel, uhr::jetzt());
  // All four messages describe the same mistake. The line says 30.80 gross where 2 × 12.90 makes
  // 25.80. Shopware's message shows these gross figures; the others show nets, 30.80 / 1.19 =
  // 25.88 and 12.90 / 1.19 = 10.84. The texts are compared literally, umlauts, quotation marks and
  // decimal commas included.
  const std::map<std::string, std::string> fehler = {
      {"woocommerce", "Zeilensumme netto 25,88 € passt nicht zu Menge × Preis (2 × 10,84 €)"},
      {"shopware", "Zeilensumme brutto 30,80 € passt nicht zu Menge × Preis (2 × 12,90 €)"},
      {"magento", "Zeilensumme netto 25,88 € passt nicht zu Menge × Preis (2 × 10,84 €)"},
      {"gambio", "Zeilensumme netto 25,88 € passt nicht zu Menge × Preis (2 × 10,84 €)"}};
  for (const auto& [plattform, verbindung] : verbindungen) {
    SCOPED_TRACE(plattform);
    // The report names the connection, which was saved under the platform's name, then the order,
    // then the position. The row in shop_orders below has the same text without the first two,
    // because the row already belongs to that order.
    EXPECT_NE(r.Bericht.find("Shop " + plattform + ": Bestellung 10051: Position 1 („Tasse“): " + fehler.at(plattform)),
              std::string::npos)
        << r.Bericht;
    auto gescheitert = db.queryRow("SELECT `import_error`, `document_id` FROM `shop_orders` WHERE "
                                   "`shop_connection_id` = ? AND `external_number` = '10051'",
                                   {verbindung});
    EXPECT_EQ(gescheitert.at(0).asString(), "Position 1 („Tasse“): " + fehler.at(plattform));
    EXPECT_TRUE(gescheitert.at(1).isNull());
    // No filter on the order number: the inner join finds the documents of all orders of this
    // connection, so a draft for the refused order would appear as a second row.
    auto entwuerfe = db.query("SELECT d.`total_gross` FROM `shop_orders` o JOIN `documents` d ON d.`id` = "
                              "o.`document_id` WHERE o.`shop_connection_id` = ?",
                              {verbindung});
    ASSERT_EQ(entwuerfe.size(), 1u);
    EXPECT_NEAR(entwuerfe[0].get<double>(0), 37.19, 0.005);
  }
  // One refused order is enough to keep the run from counting as fine, even though each platform's
  // other order was imported.
  EXPECT_FALSE(r.OK);
}

// The scheduled sync run after run, two hours apart, until a run records
// no new order (at most `hoechstens` runs); the number of runs.
int abrufenBisNichtsNeu(const db::DB& db, int hoechstens, const std::function<void()>& nachLauf = {}) {
  const std::string motor = db.dialect() == db::kMariaDB ? "mariadb" : "sqlite";
  const auto jetzt = uhr::jetzt();
  // Counts imported orders of all connections. Rows with an import_error are left out, so an order
  // that keeps failing does not look like progress and cannot prolong the loop.
  auto stand = [&] {
    return db.queryRow("SELECT COUNT(*) FROM `shop_orders` WHERE `import_error` IS NULL").get<int64_t>(0);
  };
  int lauf = 0;
  // `vorher` starts at −1, a count that cannot occur, so the first run never ends the loop, not
  // even when it imports nothing. The end is seen only by a run that leaves the count unchanged:
  // with counts of 100, 130 and 130 the third run stops it.
  for (int64_t vorher = -1; lauf < hoechstens; ++lauf) {
    // The time is handed to the sync as a value, counted from one start read before the loop, so
    // the two hours between runs cost no waiting and do not depend on how long a run takes.
    runShopSync(db, motor, kSchluessel, jetzt + std::chrono::hours(2 * lauf));
    // Must come before the count: the test that cuts the database connection restores it in this
    // callback, and the query in stand() needs it.
    if (nachLauf) nachLauf();
    const int64_t nachher = stand();
    if (nachher == vorher) break;
    vorher = nachher;
  }
  return lauf;
}

// What became of every order of a connection: once in shop_orders, billed
// at the shop's total unless refunded, a paid PayPal order finalised and
// paid in full.
void jedeBestellungEinmal(const db::DB& db, int64_t verbindung, const std::vector<Testbestellung>& bestellungen,
                          bool paypalWirdGebucht) {
  for (const Testbestellung& b : bestellungen) {
    SCOPED_TRACE(b.nr);
    // LEFT JOIN keeps orders that have no document, such as refunded ones; with an inner join they
    // would look as if they had never arrived. COALESCE makes the paid sum 0 when there are no
    // payments. The columns are read by position below: 0 document, 1 error, 2 total, 3 status, 4
    // paid.
    const auto zeilen = db.query("SELECT o.`document_id`, o.`import_error`, d.`total_gross`, d.`status`, (SELECT "
                                 "COALESCE(SUM(p.`amount`), 0) FROM `payments` p WHERE p.`document_id` = d.`id`) FROM "
                                 "`shop_orders` o LEFT JOIN `documents` d ON d.`id` = o.`document_id` WHERE "
                                 "o.`shop_connection_id` = ? AND o.`external_number` = ?",
                                 {verbindung, b.nr});
    // A failing ASSERT leaves only this helper, not the test that called it, so the remaining
    // orders of this connection go unchecked while the caller carries on with the next one.
    ASSERT_EQ(zeilen.size(), 1u);
    const db::Row& z = zeilen[0];
    EXPECT_TRUE(z.at(1).isNull()) << z.at(1).asString();
    if (b.erstattet) {
      EXPECT_TRUE(z.at(0).isNull()) << "a refunded order was billed";
      continue;
    }
    ASSERT_FALSE(z.at(0).isNull());
    EXPECT_NEAR(z.get<double>(2), 37.19, 0.005);
    // `paypalWirdGebucht` says whether payments are expected to be booked on this platform. If
    // not, a paid PayPal order is held to the same rule as the rest: still a draft, with nothing
    // paid.
    if (b.paypal && paypalWirdGebucht) {
      EXPECT_NE(z.get<std::string>(3), "draft");
      EXPECT_NEAR(z.get<double>(4), 37.19, 0.005);
    } else {
      EXPECT_EQ(z.get<std::string>(3), "draft");
      EXPECT_NEAR(z.get<double>(4), 0, 0.005);
    }
  }
  // The loop looks up known numbers only. This count catches what it would miss, a document
  // hanging on an order the list does not contain. Refunded orders are taken off the expected
  // number, as they have a row in shop_orders but no document.
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `documents` d JOIN `shop_orders` o ON o.`document_id` = d.`id` WHERE "
                        "o.`shop_connection_id` = ?",
                        {verbindung})
                .get<int64_t>(0),
            int64_t(std::count_if(bestellungen.begin(), bestellungen.end(),
                                  [](const Testbestellung& b) { return !b.erstattet; })));
}

// Orders numbered in the order they came, 17 hours apart, and ten later
// numbers dated before all of them (orders moved over from an old shop):
// every pull of every platform takes at most a page of 100, and the runs
// bring every order once, whatever its date, also where the numbers grow a
// digit across a page boundary (9999 ends the first page, 10000 begins the
// second: the shops keep the number as text and compare it so). The shops'
// running ids are not the numbers. Refunded in full before the first pull,
// an order is recorded, not billed; paid through PayPal, it is finalised
// and paid.
TEST_P(DurchDenImport, DatenGegenNummernUeberMehrereSeiten) {
  const auto beginn = *lokalLesen("2026-07-01 10:00:00");
  struct Reihe {
    int erste;  // the first order's number
    // The mark is the highest number of the series, erste + 129, and neither the last by date nor
    // the highest as text: compared as text, "9999" would come after "10029". Both series share
    // one database; the checks go by connection, so they do not mix.
    const char* marke;  // the mark after the last run
  } reihen[] = {{20001, "20130"}, {9900, "10029"}};
  const int64_t betrieb = betriebe::testbasis::neuerBetrieb(db, "Laden GmbH");
  buchhaltungEinrichten(db, betrieb);
  for (const Reihe& reihe : reihen) {
    SCOPED_TRACE(reihe.erste);
    std::vector<std::unique_ptr<FakeShop>> shops;
    std::map<std::string, std::pair<int64_t, std::vector<Testbestellung>>> verbindungen;
    for (const std::string plattform : kPlattformen) {
      std::vector<Testbestellung> pull;
      // The index fixes each order's traits. The numbers rise throughout, but the dates do so only
      // up to index 119, at 17 hours apiece. Indexes 120 to 129 lie 1 to 10 days before the start,
      // so a pull that went by date alone, or took the newest number for the newest date, would
      // lose some of them.
      for (int i = 0; i < 130; ++i) {
        const std::string nr = std::to_string(reihe.erste + i);
        Testbestellung b{nr, "", "Udo", "Reihe", nr + "@" + plattform + ".example", "Ahornweg 2", "10115", "Berlin"};
        b.datum = uhr::zeitText(i < 120 ? beginn + std::chrono::hours(17 * i) : beginn - std::chrono::hours(24 * (i - 119)),
                                "%Y-%m-%d %H:%M:%S");
        // Gives the shop's running id a value far from the number, 7 for order 20001, so that
        // mixing the two up shows. Gambio's records get 0 here.
        b.folge = plattform == "gambio" ? 0 : 7 + i;
        // Every seventh order from index 3 on is paid through PayPal; that includes 122 and 129,
        // which are among those dated early. The refunded ones, 4 and 124, are one from each group
        // of dates and are not PayPal orders, so the two rules never meet in one order.
        b.paypal = i % 7 == 3;
        b.erstattet = (i == 4 || i == 124) && plattform != "gambio";
        pull.push_back(b);
      }
      shops.push_back(plattformShop(plattform, pull));
      verbindungen[plattform] = {automatischeVerbindung(db, betrieb, plattform, *shops.back()), pull};
    }
    // The number of runs is not checked here. If six did not suffice, the missing orders would
    // show below as numbers without a row.
    abrufenBisNichtsNeu(db, 6);
    for (const auto& [plattform, v] : verbindungen) {
      SCOPED_TRACE(plattform);
      jedeBestellungEinmal(db, v.first, v.second, true);
      // Read through the repository after all the runs; value_or turns a connection without a mark
      // into an empty text, which fails against the expected number.
      EXPECT_EQ(Repository(db, kSchluessel).Get(v.first).LastOrderNumber.value_or(""), reihe.marke);
    }
  }
}

// A PayPal payment that had not gone through when the order was first
// pulled (failed, still waiting, paid in part) and is paid in the shop
// later: the draft carries no "Bezahlt über PayPal" while unpaid, the pull
// after the payment books it (finalised, paid the shop's total), and a
// further pull of the order, changed once more, books nothing again.
TEST_P(DurchDenImport, PaypalZahlungNachDemAbrufWirdEinmalGebucht) {
  const int64_t betrieb = betriebe::testbasis::neuerBetrieb(db, "Laden GmbH");
  buchhaltungEinrichten(db, betrieb);
  const std::string motor = db.dialect() == db::kMariaDB ? "mariadb" : "sqlite";
  // The values index the arrays in the helper below, so their order must match the order of the
  // texts there; a state added here needs an entry in each array.
  enum Stand { Gescheitert, Wartend, Teilweise, Bezahlt };
  // The order in the platform's words for each state of its payment,
  // changed in the shop at that time.
  auto bestellung = [](const std::string& plattform, const Testbestellung& b, Stand stand, const std::string& zeit) {
    // Starts from the platform's usual record and changes only the payment state and the time of
    // change, so amounts and buyer stay the same from pull to pull. `zeit` has the form
    // "2026-07-01 13:00:00"; the helper puts a T in place of the blank for WooCommerce and
    // Shopware, while Magento gets it unchanged.
    json::object o = plattformBestellung(plattform, b);
    const std::string t = zeit.substr(0, 10) + "T" + zeit.substr(11);
    if (plattform == "woocommerce") {
      static const char* const status[] = {"failed", "pending", "on-hold", "processing"};
      o["status"] = status[stand];
      o["date_modified"] = t;
    } else if (plattform == "shopware") {
      static const char* const zahlung[] = {"failed", "open", "paid_partially", "paid"};
      // Overwrites the state of the first transaction, so the record must already contain one;
      // as_array throws if there is none.
      o["transactions"].as_array()[0].as_object()["stateMachineState"] = json::object{{"technicalName", zahlung[stand]}};
      o["updatedAt"] = t + ".000+00:00";
    } else {
      // For Magento the status alone does not decide: paid in part and paid in full are both
      // "processing". They differ in the amounts, 20 paid and 17.19 due against 37.19 paid and 0
      // due. The subtraction is rounded because 37.19 − 20 is not exactly 17.19 in binary.
      static const char* const status[] = {"payment_review", "pending_payment", "processing", "processing"};
      const double gezahlt[] = {0, 0, 20, 37.19};
      o["status"] = o["state"] = status[stand];
      o["total_invoiced"] = stand == Bezahlt ? 37.19 : 0;
      o["total_paid"] = gezahlt[stand];
      o["total_due"] = money::RoundN(37.19 - gezahlt[stand], 2);
      o["updated_at"] = zeit;
    }
    return o;
  };
  // Wraps the orders in the form each fake expects. The access data must be those with which the
  // saved connection logs in; they stay the same when the scenario is replaced later.
  auto szenario = [](const std::string& plattform, json::array orders) {
    if (plattform == "woocommerce") return json::object{{"key", "k"}, {"secret", "s"}, {"orders", orders}};
    if (plattform == "shopware")
      return json::object{{"client_id", "k"}, {"client_secret", "s"}, {"entities", json::object{{"order", orders}}}};
    return json::object{{"integration_token", "k"}, {"orders", orders}};
  };
  const std::vector<std::pair<Stand, std::string>> vorher = {{Gescheitert, "gescheitert"}, {Wartend, "wartend"},
                                                             {Teilweise, "teilweise"}};
  const auto beginn = *lokalLesen("2026-07-01 12:00:00");
  // Fixes what uhr::jetzt() returns, so that pulls and changes have a known order: orders as of
  // 10:00 are pulled at 12:00, changes of 13:00 at 14:00 and those of 15:00 at 16:00. Each change
  // thus lies after the previous pull, as it must if a pull asks for what has changed since.
  uhr::FesteZeit uhrzeit(beginn);
  struct Fall {
    std::string plattform, nr;
    int64_t verbindung;
  };
  std::vector<Fall> faelle;
  std::vector<std::unique_ptr<FakeShop>> shops;
  std::map<std::string, std::vector<Testbestellung>> bestellungen;
  int nr = 40001;
  for (const std::string plattform : {"woocommerce", "shopware", "magento"}) {
    // One order per unpaid state and platform. The numbers run on across the platforms, 40001 to
    // 40003, 40004 to 40006 and 40007 to 40009, and each buyer has his own e-mail, so no order is
    // linked to another one's customer.
    for (size_t i = 0; i < vorher.size(); ++i) {
      Testbestellung b{std::to_string(nr++), "", "Eva", "Spaet", plattform + std::to_string(i) + "@pp.example",
                       "Ahornweg 2", "10115", "Berlin"};
      b.paypal = true;
      bestellungen[plattform].push_back(b);
    }
    json::array orders;
    for (size_t i = 0; i < vorher.size(); ++i)
      orders.push_back(bestellung(plattform, bestellungen[plattform][i], vorher[i].first, "2026-07-01 10:00:00"));
    shops.push_back(std::make_unique<FakeShop>(
        plattform == "woocommerce" ? "fake_woo.py" : plattform == "shopware" ? "fake_shopware.py" : "fake_magento.py",
        szenario(plattform, orders), false));
    const int64_t v = automatischeVerbindung(db, betrieb, plattform, *shops.back());
    for (const auto& b : bestellungen[plattform]) faelle.push_back({plattform, b.nr, v});
  }
  // Reads status, payment terms, number of payments and their sum in this order. Number and sum
  // are both needed: a payment booked twice and one booked with a wrong amount are different
  // failures.
  auto zustand = [&](const Fall& f) {
    return db.queryRow("SELECT d.`status`, COALESCE(d.`payment_terms`, ''), (SELECT COUNT(*) FROM `payments` p WHERE "
                       "p.`document_id` = d.`id`), (SELECT COALESCE(SUM(p.`amount`), 0) FROM `payments` p WHERE "
                       "p.`document_id` = d.`id`) FROM `shop_orders` o JOIN `documents` d ON d.`id` = o.`document_id` "
                       "WHERE o.`shop_connection_id` = ? AND o.`external_number` = ?",
                       {f.verbindung, f.nr});
  };

  runShopSync(db, motor, kSchluessel, uhr::jetzt());
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.plattform + " " + f.nr);
    const db::Row z = zustand(f);
    EXPECT_EQ(z.get<std::string>(0), "draft");
    // Looks for "Bezahlt" alone and not the whole phrase, so any wording that claims a payment
    // fails. This includes the order paid in part: its 20 euros are neither mentioned in the terms
    // nor booked as a payment.
    EXPECT_EQ(z.get<std::string>(1).find("Bezahlt"), std::string::npos) << z.get<std::string>(1);
    EXPECT_EQ(z.get<int64_t>(2), 0);
  }
  // Paid in the shop, then changed once more after the pull that booked it.
  for (const char* zeit : {"2026-07-01 13:00:00", "2026-07-01 15:00:00"}) {
    // The fakes were added as WooCommerce, Shopware and Magento, and this index relies on that
    // order. Replacing the scenario in the same FakeShop leaves the saved connection pointing at
    // it.
    for (size_t s = 0; s < shops.size(); ++s) {
      const std::string plattform = s == 0 ? "woocommerce" : s == 1 ? "shopware" : "magento";
      json::array orders;
      for (const auto& b : bestellungen[plattform]) orders.push_back(bestellung(plattform, b, Bezahlt, zeit));
      shops[s]->szenarioSetzen(szenario(plattform, orders));
    }
    uhrzeit.setzen(*lokalLesen(zeit) + std::chrono::hours(1));
    const SyncErgebnis r = runShopSync(db, motor, kSchluessel, uhr::jetzt());
    for (const Fall& f : faelle) {
      SCOPED_TRACE(f.plattform + " " + f.nr + " " + zeit);
      const db::Row z = zustand(f);
      EXPECT_NE(z.get<std::string>(0), "draft") << r.Bericht;
      EXPECT_NE(z.get<std::string>(1).find("Bezahlt über PayPal"), std::string::npos) << z.get<std::string>(1);
      // Matters most in the second round, where the order is pulled again as paid: a second
      // booking would make 2 payments and 74.38.
      EXPECT_EQ(z.get<int64_t>(2), 1) << "paid once";
      EXPECT_NEAR(z.get<double>(3), 37.19, 0.005);
    }
  }
}

// The connection to the database server cut while orders are imported
// (their drafts written, finalisation and payment still to come), run
// after run: every order arrives once at its total, and no paid PayPal
// order stays a draft or unpaid, on the platforms that book PayPal at once.
TEST(ShopBestellreihe, DatenbankverbindungMittenImImportGetrennt) {
  KH_REQUIRE_MARIADB(srv);
  // The relay stands between the test and the real server. `ueber` is a copy of the server's
  // access data with only host and port changed to the relay's, so all queries of `db` pass
  // through it and can be cut off without touching the server.
  testutil::Durchleitung leitung(srv.host, srv.port);
  testutil::MariaDBServer ueber = srv;
  ueber.host = "127.0.0.1";
  ueber.port = leitung.port();
  betriebe::testbasis::MariaFrisch m(ueber);
  const db::DB& db = m.db;
  // This test has no fixture and creates its database itself, so the setting for internal hosts
  // has to be made here; the fakes the sync calls listen on 127.0.0.1.
  settings::Set(db, "outbound_internal_hosts", "1");
  const int64_t betrieb = betriebe::testbasis::neuerBetrieb(db, "Laden GmbH");
  buchhaltungEinrichten(db, betrieb);
  std::vector<std::unique_ptr<FakeShop>> shops;
  std::map<std::string, std::pair<int64_t, std::vector<Testbestellung>>> verbindungen;
  for (const std::string plattform : {"woocommerce", "gambio"}) {
    std::vector<Testbestellung> pull;
    // Twelve orders per platform, every other one paid through PayPal. Both platforms use the
    // numbers 30001 to 30012, which does not matter because the checks go by connection.
    for (int i = 0; i < 12; ++i) {
      const std::string nr = std::to_string(30001 + i);
      Testbestellung b{nr, "", "Pia", "Pal", nr + "@" + plattform + ".example", "Ahornweg 3", "10115", "Berlin"};
      b.paypal = i % 2 == 0;
      pull.push_back(b);
    }
    shops.push_back(plattformShop(plattform, pull));
    verbindungen[plattform] = {automatischeVerbindung(db, betrieb, plattform, *shops.back()), pull};
  }
  // In each run the connection goes at the third order's draft and comes
  // back after the run.
  int punkte = 0, getrennt = 0;
  // The callback runs inside the import, at the moment a draft has been created. Comparing with
  // exactly 3 cuts once per run: the first two orders of a run get through, the third is left with
  // its draft written and the steps after it open. Later calls in the same run return without
  // doing anything.
  haltepunktAusloesen("shop_entwurf_angelegt", [&] {
    if (++punkte != 3) return;
    leitung.trennen();
    ++getrennt;
  });
  // After each run the connection is restored and the count reset, so the next run meets the same
  // cut as long as it still creates three drafts. Without the reset only the first run would be
  // disturbed.
  const int laeufe = abrufenBisNichtsNeu(db, 20, [&] {
    leitung.verbinden();
    punkte = 0;
  });
  // Has to happen before the test ends: the callback holds references to `punkte`, `getrennt` and
  // `leitung`, which are gone afterwards, and a later import in the same process would call it.
  haltepunktAusloesen("", nullptr);
  leitung.verbinden();
  // Proves that the cut really took place. If the named point were no longer reached, the orders
  // would arrive undisturbed and the checks below would pass without testing anything.
  EXPECT_GE(getrennt, 3) << laeufe << " Läufe";
  for (const auto& [plattform, v] : verbindungen) {
    SCOPED_TRACE(plattform);
    jedeBestellungEinmal(db, v.first, v.second, true);
  }
  test::belegeStimmen(db);
}

// The rows one pull leaves behind, without ids and times, each table in a
// fixed order: what must be the same on both engines.
std::string zeilenDerAbholung(const db::DB& db) {
  // Builds one text that the caller compares between the engines; each line starts with a letter
  // for its table, so a difference shows where it lies. NULL becomes "∅" in text columns and is
  // thus distinct from an empty string. In amounts NULL reads as 0.00, and two fixed decimals hide
  // how an engine writes its numbers.
  std::string out;
  auto text = [](const db::Value& v) { return v.isNull() ? std::string("∅") : v.asString(); };
  auto betrag = [](const db::Value& v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", v.isNull() ? 0.0 : v.asDouble());
    return std::string(b);
  };
  auto snap = [&](const db::Value& v) {
    if (v.isNull()) return std::string("∅");
    const json::object o = json::parse(v.asString()).as_object();
    std::string t;
    // Takes only the fields of name and address, in this order, so the order of keys in the stored
    // JSON plays no part. A missing field is left out without a mark, and a value that is not a
    // string appears in its JSON form.
    for (const char* k : {"first_name", "last_name", "street", "house_number", "zip_code", "city", "country"})
      if (auto* x = o.if_contains(k)) t += (x->is_string() ? std::string(x->as_string()) : json::serialize(*x)) + ",";
    return t;
  };
  for (const auto& r : db.query("SELECT `customer_number`, `first_name`, `last_name`, `email` FROM `customers` ORDER BY "
                                "`customer_number`"))
    out += "K " + text(r.at(0)) + " " + text(r.at(1)) + " " + text(r.at(2)) + " " + text(r.at(3)) + "\n";
  // Sorted by customer number, type and street rather than by id, since ids are not part of what
  // is compared.
  for (const auto& r : db.query("SELECT k.`customer_number`, a.`address_type`, a.`first_name`, a.`last_name`, "
                                "a.`street`, a.`house_number`, a.`zip_code`, a.`city`, a.`is_default` FROM "
                                "`customer_addresses` a JOIN `customers` k ON k.`id` = a.`customer_id` ORDER BY "
                                "k.`customer_number`, a.`address_type`, a.`street`"))
    out += "A " + text(r.at(0)) + " " + text(r.at(1)) + " " + text(r.at(2)) + " " + text(r.at(3)) + " " +
           text(r.at(4)) + " " + text(r.at(5)) + " " + text(r.at(6)) + " " + text(r.at(7)) + " " + text(r.at(8)) + "\n";
  for (const auto& r : db.query("SELECT k.`customer_number`, m.`external_id`, m.`external_email`, m.`updates_customer` "
                                "FROM `shop_customer_mapping` m JOIN `customers` k ON k.`id` = m.`customer_id` ORDER "
                                "BY m.`external_id`"))
    out += "M " + text(r.at(0)) + " " + text(r.at(1)) + " " + text(r.at(2)) + " " + text(r.at(3)) + "\n";
  // The outer joins keep orders that have no customer or draft; they appear with "∅" and 0.00, so
  // an order refused on one engine only would make the texts differ.
  for (const auto& r : db.query("SELECT o.`external_number`, o.`total_gross`, o.`import_error`, k.`customer_number`, "
                                "d.`total_gross`, d.`subtotal_net`, d.`tax_total`, d.`billing_snapshot`, "
                                "d.`shipping_snapshot` FROM `shop_orders` o LEFT JOIN `customers` k ON k.`id` = "
                                "o.`customer_id` LEFT JOIN `documents` d ON d.`id` = o.`document_id` ORDER BY "
                                "o.`external_number`"))
    out += "B " + text(r.at(0)) + " " + betrag(r.at(1)) + " " + text(r.at(2)) + " " + text(r.at(3)) + " " +
           betrag(r.at(4)) + " " + betrag(r.at(5)) + " " + betrag(r.at(6)) + " " + snap(r.at(7)) + " " + snap(r.at(8)) +
           "\n";
  for (const auto& r : db.query("SELECT o.`external_number`, i.`position`, i.`name`, i.`quantity`, i.`unit_price_net`, "
                                "i.`line_net`, i.`line_gross` FROM `document_items` i JOIN `shop_orders` o ON "
                                "o.`document_id` = i.`document_id` ORDER BY o.`external_number`, i.`position`"))
    out += "P " + text(r.at(0)) + " " + text(r.at(1)) + " " + text(r.at(2)) + " " + betrag(r.at(3)) + " " +
           betrag(r.at(4)) + " " + betrag(r.at(5)) + " " + betrag(r.at(6)) + "\n";
  return out;
}

// One pull of the platform's stand-in into a fresh installation, imported
// order by order as the pulls do.
void einePullung(const db::DB& db, const std::string& plattform, const FakeShop& f) {
  const int64_t betrieb = betriebe::testbasis::neuerBetrieb(db, "Laden GmbH");
  betriebe::Numbering nummern{db};
  betriebe::CustomerRepository kunden{db, &nummern};
  betriebe::DocumentRepository belege = betriebe::NeuesDocumentRepository(db);
  ImportKontext k;
  k.DB = db;
  k.Customers = &kunden;
  k.Betrieb = betriebe::Repository(db).Get(betrieb);
  k.Invoices = &belege;
  // The new id is both stored in the context and passed to ImportOrder below; the two have to be
  // the same connection.
  k.ConnectionID = db.exec("INSERT INTO `shop_connections` (`betrieb_id`, `name`, `platform`, `base_url`) VALUES (?, "
                           "'Shop', ?, 'https://shop.example')",
                           {betrieb, plattform})
                       .lastInsertId;
  auto adapter = plattformAdapter(plattform, f);
  AbrufErgebnis abruf = PullOrdersGefiltert(*adapter, 100, OrderFilters{});
  ASSERT_EQ(abruf.Orders.size(), 5u);
  // The sequence decides the outcome: the guest order 10053 must create the customer before 10054
  // arrives with the same e-mail, and 10055 must come before 10056 and 10057. Comparing the
  // numbers as text gives the right order here because they all have five digits.
  std::sort(abruf.Orders.begin(), abruf.Orders.end(),
            [](const Order& a, const Order& b) { return a.ExternalNumber < b.ExternalNumber; });
  for (const Order& o : abruf.Orders) {
    std::string fehler;
    const ImportErgebnis e = ImportOrder(k, k.ConnectionID, o, fehler);
    EXPECT_EQ(fehler, "") << o.ExternalNumber;
    EXPECT_TRUE(e.Neu) << o.ExternalNumber;
  }
}

// On a fresh installation of each platform: a guest's order creates Karl
// Doppel; a later order of shop account 964 with his e-mail is linked to
// him but rewrites neither his name nor his address, and its draft goes to
// the account's buyer. A new account with an existing customer's e-mail is
// linked the same way, while the account that customer was created from
// still updates it. One pull gives the same rows on SQLite and MariaDB.
TEST(ShopKundenzuordnung, NurDasEigeneKontoSchreibtDenKunden) {
  // The second field is the shop account, empty for a guest. By e-mail the five orders belong to
  // two people, by account to a guest, 964, 500, 501 and 500 again. Only the last order comes from
  // the account that created its customer, so it is the only one allowed to change him.
  const std::vector<Testbestellung> pull = {
      {"10053", "", "Karl", "Doppel", "karl@doppel.example", "Ahornweg 1", "10115", "Berlin"},
      {"10054", "964", "Karla", "Doppel-Anders", "karl@doppel.example", "Birkenweg 2", "04109", "Leipzig"},
      {"10055", "500", "Eva", "Erst", "eva@erst.example", "Lindenweg 5", "50667", "Köln"},
      {"10056", "501", "Erik", "Zweit", "eva@erst.example", "Eichenweg 6", "20095", "Hamburg"},
      {"10057", "500", "Eva", "Erst-Neu", "eva@erst.example", "Lindenweg 7", "50667", "Köln"}};
  auto maria = testutil::mariadbServer();
  // On a developer's machine the comparison with MariaDB is left out when no server is set. In CI
  // that would quietly drop half of the test, so it fails there instead.
  if (!maria && std::getenv("CI")) FAIL() << "KH_TEST_MARIADB is not set in CI";
  for (const std::string plattform : kPlattformen) {
    SCOPED_TRACE(plattform);
    auto shop = plattformShop(plattform, pull);
    // A new database per platform, because all platforms deliver the same e-mails and numbers; in
    // a shared one the second platform would find the first one's customers.
    betriebe::testbasis::Frisch lite;
    settings::Set(lite.db, "outbound_internal_hosts", "1");
    einePullung(lite.db, plattform, *shop);
    const db::DB& db = lite.db;
    auto kunde = [&](const char* mail) {
      return db.queryRow("SELECT `id`, `first_name`, `last_name` FROM `customers` WHERE `email` = ?", {mail});
    };
    auto anschriften = [&](int64_t id) {
      std::string t;
      for (const auto& r : db.query("SELECT `street`, `house_number`, `city` FROM `customer_addresses` WHERE "
                                    "`customer_id` = ? ORDER BY `id`",
                                    {id}))
        t += r.at(0).asString() + " " + r.at(1).asString() + " " + r.at(2).asString() + ";";
      return t;
    };
    auto entwurf = [&](const char* nr) {
      return db.queryRow("SELECT d.`customer_id`, d.`billing_snapshot`, d.`billing_address_id`, d.`total_gross` FROM "
                         "`shop_orders` o JOIN `documents` d ON d.`id` = o.`document_id` WHERE o.`external_number` = ?",
                         {nr});
    };
    EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `customers`").get<int64_t>(0), 2);
    const auto karl = kunde("karl@doppel.example");
    EXPECT_EQ(karl.get<std::string>(1) + " " + karl.get<std::string>(2), "Karl Doppel");
    EXPECT_EQ(anschriften(karl.get<int64_t>(0)), "Ahornweg 1 Berlin;");
    const auto eva = kunde("eva@erst.example");
    EXPECT_EQ(eva.get<std::string>(1) + " " + eva.get<std::string>(2), "Eva Erst-Neu");
    // One address, not two: the later order of account 500 replaces the old address "Lindenweg 5"
    // instead of adding to it. For Karl the single entry above shows the opposite, that "Birkenweg
    // 2" was not added to him.
    EXPECT_EQ(anschriften(eva.get<int64_t>(0)), "Lindenweg 7 Köln;");
    // The linked orders' drafts: the customer's, addressed to their buyers.
    for (const auto& [nr, id, vorname, stadt] :
         {std::tuple{"10054", karl.get<int64_t>(0), "Karla", "Leipzig"},
          std::tuple{"10056", eva.get<int64_t>(0), "Erik", "Hamburg"},
          std::tuple{"10053", karl.get<int64_t>(0), "Karl", "Berlin"}}) {
      SCOPED_TRACE(nr);
      const auto d = entwurf(nr);
      EXPECT_EQ(d.get<int64_t>(0), id);
      const json::object snap = json::parse(d.get<std::string>(1)).as_object();
      EXPECT_EQ(snap.at("first_name").as_string(), vorname);
      EXPECT_EQ(snap.at("city").as_string(), stadt);
      EXPECT_NEAR(d.get<double>(3), 37.19, 0.005);
    }
    // Neither account 964 nor 501 holds a right to rewrite a customer.
    EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `shop_customer_mapping` WHERE `updates_customer` <> 0 AND "
                          "`external_id` IN ('964', '501')")
                  .get<int64_t>(0),
              0);
    // Taken right after the pull, before the finalisation further down touches the SQLite
    // database, so both engines are compared at the same stage.
    const std::string zeilen = zeilenDerAbholung(db);
    // One pull of the same stand-in into a fresh MariaDB installation.
    if (maria) {
      betriebe::testbasis::MariaFrisch m(*maria);
      settings::Set(m.db, "outbound_internal_hosts", "1");
      // Uses the fake that already served SQLite, so both engines receive the same orders and a
      // difference can only come from the import or the database.
      einePullung(m.db, plattform, *shop);
      EXPECT_EQ(zeilenDerAbholung(m.db), zeilen);
    }
    // The buyer's address stays on the invoice when it is finalised (the
    // same for every platform: once).
    if (plattform != kPlattformen[0]) continue;
    const int64_t dok = db.queryRow("SELECT `document_id` FROM `shop_orders` WHERE `external_number` = '10054'")
                            .get<int64_t>(0);
    // What finalising with a posting needs is set up only here: the chart of accounts first,
    // because the account ids for the company are looked up in it, then 2026 as the only fiscal
    // year, then receivable, revenue and VAT accounts together with an invoice prefix.
    finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
    db.exec("DELETE FROM `fiscal_years`");
    db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('2026', '2026-01-01', "
            "'2026-12-31')");
    auto konto = [&](const char* nr) {
      return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
    };
    db.exec("UPDATE `betriebe` SET `invoice_prefix` = 'RE', `main_db_receivable_account_id` = ?, "
            "`main_db_revenue_account_id` = ?, `main_db_output_vat_account_id` = ?",
            {konto("1400"), konto("8400"), konto("1776")});
    betriebe::DocumentRepository belege = betriebe::NeuesDocumentRepository(db);
    EXPECT_TRUE(belege.Finalize(dok, 1).Posted);
    const betriebe::Document fertig = belege.Get(dok);
    EXPECT_NE(fertig.Status, "draft");
    ASSERT_TRUE(fertig.BillingSnapshot);
    // The draft belongs to Karl, whose own address is in Berlin. "Leipzig" after finalising shows
    // that the snapshot was kept and not refilled from the customer.
    EXPECT_EQ(json::parse(*fertig.BillingSnapshot).as_object().at("city").as_string(), "Leipzig");
    // A copy, because ResolveDocumentRecipient takes a pointer to a document it may change;
    // `fertig` stays as the measure for the customer number below. The second argument is null, so
    // no customer is passed along and the address has to come from the document.
    betriebe::Document gedruckt = fertig;
    EXPECT_EQ(betriebe::ResolveDocumentRecipient(&gedruckt, nullptr).AddressBlock,
              "Karla Doppel-Anders\nBirkenweg 2\n04109 Leipzig");
    EXPECT_EQ(gedruckt.CustomerNumber, fertig.CustomerNumber);
  }
}

// A shop's total a few cents above its lines is no rounding of ours: on
// every platform the order is refused with the figures, never imported at
// the lines' sum; the order that adds up is imported at its total. A
// second guest order with the same e-mail is linked to the customer the
// first one made and rewrites neither name nor address.
TEST_P(DurchDenImport, CentsAboveTheLinesAndASecondGuest) {
  // The amounts are added to the shop's total while its lines stay as they are. 10061 with 0 is
  // the control that must pass; 10062 shows that even a single cent is refused. The same lines
  // make 37.19 in each case.
  const std::vector<std::pair<std::string, double>> aufschlaege = {
      {"10061", 0}, {"10062", 0.01}, {"10063", 0.02}, {"10064", 0.05}, {"10065", 1.00}};
  for (const std::string plattform : kPlattformen) {
    SCOPED_TRACE(plattform);
    std::vector<Testbestellung> pull;
    for (const auto& [nr, plus] : aufschlaege) {
      Testbestellung b{nr, "", "Udo", "Summe", nr + "@" + plattform + ".example", "Ahornweg 2", "10115", "Berlin"};
      b.aufschlag = plus;
      pull.push_back(b);
    }
    // Two guest orders, equal in name and e-mail but with different addresses. The e-mail contains
    // the platform's name because all platforms share one database in this test, and a customer of
    // an earlier platform must not be found.
    pull.push_back({"10071", "", "Karl", "Doppel", "karl@" + plattform + ".example", "Ahornweg 1", "10115", "Berlin"});
    pull.push_back({"10072", "", "Karl", "Doppel", "karl@" + plattform + ".example", "Neue Straße 5", "20095",
                    "Hamburg"});
    auto shop = plattformShop(plattform, pull);
    const int64_t betrieb = betriebe::testbasis::neuerBetrieb(db, "Laden " + plattform);
    betriebe::Numbering nummern{db};
    betriebe::CustomerRepository kunden{db, &nummern};
    betriebe::DocumentRepository belege = betriebe::NeuesDocumentRepository(db);
    ImportKontext k;
    k.DB = db;
    k.Customers = &kunden;
    k.Betrieb = betriebe::Repository(db).Get(betrieb);
    k.Invoices = &belege;
    k.ConnectionID = db.exec("INSERT INTO `shop_connections` (`betrieb_id`, `name`, `platform`, `base_url`) VALUES "
                             "(?, 'Shop', ?, ?)",
                             {betrieb, plattform, "https://" + plattform + ".example"})
                         .lastInsertId;
    auto adapter = plattformAdapter(plattform, *shop);
    AbrufErgebnis abruf = PullOrdersGefiltert(*adapter, 100, OrderFilters{});
    ASSERT_EQ(abruf.Orders.size(), pull.size());
    // Sorted so that 10071 creates the customer before 10072 is linked to him; the other way round
    // the address in the customer's record would be the one in Hamburg.
    std::sort(abruf.Orders.begin(), abruf.Orders.end(),
              [](const Order& a, const Order& b) { return a.ExternalNumber < b.ExternalNumber; });
    std::map<std::string, std::string> fehler;
    std::map<std::string, int64_t> dokumente;
    // Errors and document ids are collected first and judged afterwards, so a refused order does
    // not keep the following ones from being imported, which is part of what is tested.
    for (const Order& o : abruf.Orders) {
      std::string f;
      const ImportErgebnis e = ImportOrder(k, k.ConnectionID, o, f);
      fehler[o.ExternalNumber] = f;
      dokumente[o.ExternalNumber] = e.DocumentID;
    }
    for (const auto& [nr, plus] : aufschlaege) {
      SCOPED_TRACE(nr);
      if (plus == 0) {
        EXPECT_EQ(fehler[nr], "");
        EXPECT_NEAR(db.queryRow("SELECT `total_gross` FROM `documents` WHERE `id` = ?", {dokumente[nr]})
                        .get<double>(0),
                    37.19, 0.001);
        continue;
      }
      // The message names both sums, for example 37.19 against 38.19 for the surcharge of 1.00.
      // The sum is rounded before it is formatted, because 37.19 + 0.01 need not be exactly 37.20
      // in binary.
      EXPECT_EQ(fehler[nr], "Summe der Positionen 37,19 € passt nicht zum Gesamtbetrag der Bestellung (" +
                                fmtde::Money(money::RoundN(37.19 + plus, 2)) + ")");
      // The id stays 0 when no document was created, so the refused order left no draft behind
      // either.
      EXPECT_EQ(dokumente[nr], 0);
    }
    EXPECT_EQ(fehler["10071"], "");
    EXPECT_EQ(fehler["10072"], "");
    const auto karl = db.query("SELECT `id`, `first_name`, `last_name` FROM `customers` WHERE `email` = ?",
                               {"karl@" + plattform + ".example"});
    ASSERT_EQ(karl.size(), 1u);
    const int64_t id = karl[0].get<int64_t>(0);
    EXPECT_EQ(db.queryRow("SELECT `customer_id` FROM `documents` WHERE `id` = ?", {dokumente["10072"]})
                  .get<int64_t>(0),
              id);
    // All addresses go into one text, so a second one added by order 10072 would show as well as a
    // changed first one. With a single address expected, the query needs no fixed order.
    std::string anschriften;
    for (const auto& r : db.query("SELECT `street`, `house_number`, `city` FROM `customer_addresses` WHERE "
                                  "`customer_id` = ?",
                                  {id}))
      anschriften += r.get<std::string>(0) + " " + r.get<std::string>(1) + ", " + r.get<std::string>(2) + ";";
    EXPECT_EQ(anschriften, "Ahornweg 1, Berlin;");
    // The second order's invoice is addressed to where it was sent.
    const json::object snap = json::parse(db.queryRow("SELECT `billing_snapshot` FROM `documents` WHERE `id` = ?",
                                                      {dokumente["10072"]})
                                              .get<std::string>(0))
                                  .as_object();
    EXPECT_EQ(snap.at("city").as_string(), "Hamburg");
  }
}

// Runs each TEST_P of this fixture once per name, on SQLite and on MariaDB. The two plain TEST
// cases are not covered by this and set up their databases themselves.
INSTANTIATE_TEST_SUITE_P(Engines, DurchDenImport, ::testing::Values("sqlite", "mariadb"));

}  // namespace
}  // namespace kh::shop::durchgangtest
