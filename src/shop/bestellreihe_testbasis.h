/*
 * Builds the ledger rows, order documents and connection settings that a test of the order import
 * starts from. A small struct describes an order, a builder turns it into the JSON of the chosen
 * platform, and the documents go into a FakeShop whose address is then saved as a connection
 * through Repository. The fake therefore has to exist before its connection, and the ledger before
 * invoices are posted. For the marketplaces the builders end in a scenario object instead, and the
 * connection takes a plain address. Access data given to a fake and to its connection must agree,
 * so both are derived from the same fixed values.
 */
#pragma once
// Tests only: one order as every shop system's stand-in serves it, the
// stand-in serving a list of them and a connection of the scheduled sync
// to it, for the tests that pull and import orders run after run.
#include <boost/json.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/uhr.h"
#include "finance/kontenrahmen.h"
#include "money/money.h"
#include "shop/marktplatz.h"
#include "shop/connection.h"
#include "shop/testfake.h"

namespace kh::shop::test {

// SKR03, the fiscal year 2026 and the business's receivable, revenue and
// VAT accounts: what finalising an invoice of the pulls posts to.
inline void hauptbuchEinrichten(const db::DB& db, int64_t betrieb) {
  // The chart comes first: the lookups below search it by account number, and the ids they find
  // are what the business row refers to.
  finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
  // Existing years are dropped, so 2026 is the one fiscal year left. The default order date
  // 2026-07-01 lies inside it; an order a test dates into another year has no fiscal year here.
  db.exec("DELETE FROM `fiscal_years`");
  db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('2026', '2026-01-01', '2026-12-31')");
  // Turns an account number into its row id, because `betriebe` links its accounts by id and not
  // by number.
  auto konto = [&](const char* nr) {
    return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
  };
  // The parameters follow the order of the placeholders: 1400 becomes the receivable account, 8400
  // the revenue account and 1776 the output VAT account. Swapping two would still run, but post to
  // the wrong side.
  db.exec("UPDATE `betriebe` SET `invoice_prefix` = 'RE', `main_db_receivable_account_id` = ?, "
          "`main_db_revenue_account_id` = ?, `main_db_output_vat_account_id` = ? WHERE `id` = ?",
          {konto("1400"), konto("8400"), konto("1776"), betrieb});
}

// The ledger, and the business's PayPal account the paid PayPal orders
// are paid into.
inline void buchhaltungEinrichten(const db::DB& db, int64_t betrieb) {
  // The chart has to be imported before the insert below, which takes the account id from it.
  hauptbuchEinrichten(db, betrieb);
  // As an INSERT from a SELECT this adds no row and raises no error when account 1220 is not in
  // the chart; LIMIT 1 keeps it to one PayPal account if the number occurs twice.
  db.exec("INSERT INTO `paypal_accounts` (`name`, `betrieb_id`, `chart_account_id`, `is_active`) SELECT 'PayPal "
          "Shop', ?, `id`, 1 FROM `chart_of_accounts` WHERE `account_number` = '1220' LIMIT 1",
          {betrieb});
}

// The rate id ties a WooCommerce order together: `tax_lines` states that rate 1 means 19 percent,
// and the `taxes` of a line refer to it by that id through steuer().
inline boost::json::object satz(int id, double p) { return {{"rate_id", id}, {"rate_percent", p}}; }
// The amount is text here, as WooCommerce states its totals as strings, while the percentage in
// satz() is a number.
inline boost::json::object steuer(int id, const char* t) { return {{"id", id}, {"total", t}}; }

// The tax shares come by value and are moved into the result, so a caller passes a temporary array
// and keeps nothing of it.
inline boost::json::object swPreis(double unit, double total, boost::json::array anteile) {
  return {{"unitPrice", unit}, {"totalPrice", total}, {"calculatedTaxes", std::move(anteile)}};
}
// One tax share of a Shopware price. The amount `p` is gross, matching the order's tax status:
// 25.80 with 4.12 tax for the cups, 11.39 with 1.82 tax for shipping.
inline boost::json::object swAnteil(double s, double t, double p) { return {{"taxRate", s}, {"tax", t}, {"price", p}}; }

// One order as every shop system's stand-in serves it: a buyer (a guest
// without account id) and two cups at 10,84 € net (12,90 € gross) with
// 11,39 € shipping, 37,19 € in all; a contradicting order states a line
// total of 25,88 € net (30,80 € gross) for the same two cups.
struct Testbestellung {
  // `nr` has to start with a number for every platform, since it is converted before the platform
  // is looked at. `konto` is empty for a guest; WooCommerce and Magento convert it to an integer
  // as well, while Shopware and Gambio take it as text.
  std::string nr, konto, vorname, nachname, mail, strasse, plz, ort;
  // Changes the line amounts alone. The order total stays at 37.19, so the lines with shipping
  // come to 30.80 + 11.39 = 42.19, which is 5.00 more than the shop states.
  bool widerspruch = false;
  double aufschlag = 0;  // what the shop's total states beyond its lines
  std::string datum;      // the order's local date-time; empty: 2026-07-01 10:00:00
  bool paypal = false;    // paid through PayPal, the shop naming the transaction
  bool erstattet = false;  // refunded in full, in the platform's words
  int folge = 0;           // the shop's running id (Gambio: the number); 0: the number
};

// These spellings are what the helpers below compare with. "gambio" has no comparison of its own
// in the order and shop builders: it is what remains after the other three, so a misspelt name
// would yield a Gambio order.
inline const char* const kPlattformen[] = {"woocommerce", "shopware", "magento", "gambio"};

// The platforms differ in which amounts they state as net or gross, in number or text form, and in
// how they show guests, payment and refunds. The amounts are worked out once at the top, so the
// documents describe the same purchase.
inline boost::json::object plattformBestellung(const std::string& plattform, const Testbestellung& b) {
  // Two cups at 10.84 make 21.68 net, 19 percent of it rounds to 4.12, and the gross is 25.80. The
  // contradicting set is consistent in itself (25.88 + 4.92 = 30.80) but does not fit the unit
  // price of 10.84.
  const double netto = b.widerspruch ? 25.88 : 21.68, ust = b.widerspruch ? 4.92 : 4.12,
               brutto = b.widerspruch ? 30.80 : 25.80;
  // A positive `folge` replaces the number as the shop's internal id, so that a test can let ids
  // and order numbers run in different orders. std::stoi throws when `nr` does not begin with
  // digits, even if `folge` is set.
  const int nr = std::stoi(b.nr), id = b.folge > 0 ? b.folge : nr;
  char betrag[16];
  // The buffer is shared between calls, but what is returned is a string of its own, so several
  // amounts can be formatted within one expression.
  auto text = [&](double v) {
    std::snprintf(betrag, sizeof betrag, "%.2f", v);
    return std::string(betrag);
  };
  // 37.19 is 25.80 for the cups plus 11.39 shipping. Rounding to cents after adding the surcharge
  // keeps binary remainders out of the totals sent as numbers.
  const double gesamt = money::RoundN(37.19 + b.aufschlag, 2);
  const std::string datum = b.datum.empty() ? "2026-07-01 10:00:00" : b.datum;
  // Swaps the blank at position 10 for a T: "2026-07-01 10:00:00" becomes "2026-07-01T10:00:00". A
  // date without a time would be too short for the second substr, which then throws.
  const std::string datumT = datum.substr(0, 10) + "T" + datum.substr(11);
  if (plattform == "woocommerce") {
    // WooCommerce marks a guest by customer id 0. Line and shipping totals are net with the tax
    // beside them, so shipping appears as 9.57 + 1.82 = 11.39, while the order's `total` is gross.
    boost::json::object o{{"id", id},
            {"number", b.nr},
            {"status", b.erstattet ? "refunded" : "processing"},
            {"date_created", datumT},
            {"date_modified", datumT},
            {"total", text(gesamt)},
            {"customer_id", b.konto.empty() ? 0 : std::stoi(b.konto)},
            {"billing", boost::json::object{{"first_name", b.vorname}, {"last_name", b.nachname}, {"email", b.mail},
                                     {"address_1", b.strasse}, {"postcode", b.plz}, {"city", b.ort}, {"country", "DE"}}},
            {"tax_lines", boost::json::array{satz(1, 19)}},
            {"line_items", boost::json::array{boost::json::object{{"id", 1}, {"sku", "T"}, {"name", "Tasse"}, {"quantity", 2},
                                                    {"price", 10.84}, {"total", text(netto)}, {"total_tax", text(ust)},
                                                    {"taxes", boost::json::array{steuer(1, text(ust).c_str())}}}}},
            {"shipping_lines", boost::json::array{boost::json::object{{"id", 3}, {"method_title", "DHL"}, {"total", "9.57"},
                                                        {"total_tax", "1.82"}, {"taxes", boost::json::array{steuer(1, "1.82")}}}}}};
    // The payment fields are missing altogether for other orders. The transaction id is derived
    // from the order number, so a test can predict it: order 1001 gives PAY-1001.
    if (b.paypal) {
      o["payment_method"] = "ppcp-gateway";
      o["payment_method_title"] = "PayPal";
      o["transaction_id"] = "PAY-" + b.nr;
    }
    return o;
  }
  if (plattform == "shopware") {
    boost::json::object kunde{{"firstName", b.vorname}, {"lastName", b.nachname}, {"email", b.mail}};
    // A guest has no `customerId` key at all, unlike WooCommerce with its 0.
    if (!b.konto.empty()) kunde["customerId"] = b.konto;
    // With the tax status "gross", the prices are gross and the tax is contained in them: 12.90 a
    // piece, 25.80 for the line. The ids of the order, its line and its transaction take different
    // prefixes before the number, so they cannot be confused.
    boost::json::object o{{"id", "sw" + b.nr},
            {"orderNumber", b.nr},
            {"taxStatus", "gross"},
            {"orderDateTime", datumT + ".000+00:00"},
            {"orderCustomer", kunde},
            {"billingAddress", boost::json::object{{"firstName", b.vorname}, {"lastName", b.nachname}, {"street", b.strasse},
                                            {"zipcode", b.plz}, {"city", b.ort}}},
            {"amountTotal", gesamt},
            {"lineItems", boost::json::array{boost::json::object{{"id", "l" + b.nr}, {"type", "product"}, {"label", "Tasse"},
                                                   {"quantity", 2},
                                                   {"price", swPreis(12.9, brutto, boost::json::array{swAnteil(19, ust, brutto)})}}}},
            {"shippingCosts", swPreis(11.39, 11.39, boost::json::array{swAnteil(19, 1.82, 11.39)})}};
    // Left out unless a running id is given; the number is not used in its place, as it is for
    // WooCommerce and Magento.
    if (b.folge > 0) o["autoIncrement"] = b.folge;
    // A PayPal order's payment stands as "paid" at once; a refunded one's
    // as "refunded".
    if (b.erstattet || b.paypal)
      o["transactions"] = boost::json::array{boost::json::object{
          {"id", "t" + b.nr},
          {"paymentMethod", boost::json::object{{"name", b.paypal ? "PayPal" : "Vorkasse"}}},
          {"stateMachineState", boost::json::object{{"technicalName", b.erstattet ? "refunded" : "paid"}}}}};
    return o;
  }
  if (plattform == "magento") {
    // Magento states net and gross of a line side by side, and shipping as net 9.57 with 1.82 tax.
    // The date goes out with a blank instead of a T.
    boost::json::object o{{"entity_id", id},
                   {"increment_id", b.nr},
                   {"status", b.erstattet ? "closed" : "pending"},
                   {"created_at", datum},
                   {"customer_email", b.mail},
                   {"customer_firstname", b.vorname},
                   {"customer_lastname", b.nachname},
                   {"customer_is_guest", b.konto.empty() ? 1 : 0},
                   {"billing_address", boost::json::object{{"firstname", b.vorname}, {"lastname", b.nachname},
                                                    {"street", boost::json::array{b.strasse}}, {"postcode", b.plz},
                                                    {"city", b.ort}, {"country_id", "DE"}}},
                   {"items", boost::json::array{boost::json::object{{"item_id", 1}, {"sku", "T"}, {"name", "Tasse"}, {"qty_ordered", 2},
                                                      {"price", 10.84}, {"row_total", netto},
                                                      {"row_total_incl_tax", brutto}, {"tax_amount", ust},
                                                      {"tax_percent", 19}}}},
                   {"shipping_amount", 9.57},
                   {"shipping_tax_amount", 1.82},
                   {"grand_total", gesamt}};
    // Added for buyers with an account; a guest is recognised by `customer_is_guest` being 1 and
    // the missing id.
    if (!b.konto.empty()) o["customer_id"] = std::stoi(b.konto);
    if (b.paypal) {
      // PayPal captures at the checkout: Magento invoices the order in full.
      o["status"] = "processing";
      o["state"] = "processing";
      o["payment"] = boost::json::object{{"method", "paypal_express"}, {"additional_information", boost::json::array{"PayPal Express Checkout"}}};
      // Invoiced and paid both equal the grand total, surcharge included, and nothing is due, so
      // the order counts as settled.
      o["total_invoiced"] = gesamt;
      o["total_paid"] = gesamt;
      o["total_due"] = 0;
    }
    return o;
  }
  // What is left is Gambio, without a check of the name. The address is built beforehand because
  // it sits two levels deep inside the customer.
  const boost::json::object anschrift{{"first_name", b.vorname}, {"last_name", b.nachname}, {"street", b.strasse},
                               {"zip_code", b.plz}, {"city", b.ort}, {"country", "DE"}};
  // Shipping is a second item with the id "v" here, not a field of the order. Lines carry net, tax
  // and gross as numbers: 9.57 + 1.82 = 11.39.
  boost::json::object o{{"external_id", b.nr},
          {"external_number", b.nr},
          {"order_date", datum},
          {"status", "1"},
          {"currency", "EUR"},
          {"total_gross", gesamt},
          {"customer", boost::json::object{{"external_id", b.konto}, {"first_name", b.vorname}, {"last_name", b.nachname},
                                    {"email", b.mail}, {"addresses", boost::json::object{{"billing", anschrift}}}}},
          {"items", boost::json::array{boost::json::object{{"external_id", "1"}, {"name", "Tasse"}, {"qty", 2}, {"unit_price_net", 10.84},
                                             {"unit_price_gross", 12.9}, {"tax_rate", 19}, {"line_net", netto},
                                             {"line_tax", ust}, {"line_gross", brutto}},
                                boost::json::object{{"external_id", "v"}, {"name", "Versandkosten"}, {"qty", 1},
                                             {"unit_code", "LS"}, {"unit_price_net", 9.57}, {"unit_price_gross", 11.39},
                                             {"tax_rate", 19}, {"line_net", 9.57}, {"line_tax", 1.82},
                                             {"line_gross", 11.39}}}}};
  if (b.paypal) {
    o["payment_method"] = "PayPal";
    o["payment_info"] = boost::json::object{{"transaction_id", "PAY-" + b.nr}};
  }
  return o;
}

// The platform's stand-in serving these orders, on plain HTTP.
inline std::unique_ptr<FakeShop> plattformShop(const std::string& plattform, const std::vector<Testbestellung>& bestellungen) {
  // The documents are built once and handed over, so changing a Testbestellung afterwards does not
  // alter what the fake serves. The caller owns the returned FakeShop and has to keep it while its
  // connection is in use.
  boost::json::array orders;
  for (const auto& b : bestellungen) orders.push_back(plattformBestellung(plattform, b));
  // Key "k" and secret "s" recur in plattformZugang(); a change in one place has to be made in the
  // other. Magento uses "k" alone as its token, and the Gambio scenario names no access data.
  if (plattform == "woocommerce")
    return std::make_unique<FakeShop>("fake_woo.py", boost::json::object{{"key", "k"}, {"secret", "s"}, {"orders", orders}},
                                      false);
  if (plattform == "shopware")
    return std::make_unique<FakeShop>("fake_shopware.py",
                                      boost::json::object{{"client_id", "k"}, {"client_secret", "s"},
                                                   {"entities", boost::json::object{{"order", orders}}}},
                                      false);
  if (plattform == "magento")
    return std::make_unique<FakeShop>("fake_magento.py", boost::json::object{{"integration_token", "k"}, {"orders", orders}},
                                      false);
  return std::make_unique<FakeShop>("fake_gambio.py", boost::json::object{{"orders", orders}}, false);
}

inline Credentials plattformZugang(const std::string& plattform, const FakeShop& f) {
  Credentials c;
  c.InnenErlaubt = true;  // the fake listens on 127.0.0.1
  // The Gambio address carries an extra path, /bridge; the other platforms are reached at the root
  // of the fake.
  c.BaseURL = plattform == "gambio" ? f.url("/bridge") : f.url();
  if (plattform == "woocommerce" || plattform == "shopware") {
    c.ConsumerKey = "k";
    c.ConsumerSecret = "s";
  } else if (plattform == "magento") {
    c.APIToken = "k";
  }
  return c;
}

// Both connection helpers seal access data with this key, so a Repository that is to open their
// connections has to be built with the same one.
inline const std::string kSchluessel = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Saves an active connection that pulls orders on schedule and returns its id. Save() checks the
// local address against the setting in the database, not against `InnenErlaubt`, so that setting
// has to allow internal hosts first. A second connection to the same fake is refused as a
// duplicate.
inline int64_t automatischeVerbindung(const db::DB& db, int64_t betrieb, const std::string& plattform, const FakeShop& f) {
  ConnectionInput in;
  in.BetriebID = betrieb;
  in.Name = plattform;
  in.Platform = plattform;
  in.Zugang = plattformZugang(plattform, f);
  // The address is needed twice: Save() checks and stores this one, while the copy inside the
  // access data is not written with them.
  in.BaseURL = in.Zugang.BaseURL;
  in.SyncOrders = in.IsActive = true;
  in.SyncMode = "auto";
  in.PaypalAutopay = true;
  return Repository(db, kSchluessel).Save(0, in);
}

// The milliseconds go in front of the last character, which relies on the text ending in a
// one-letter zone mark. Amazon's times are built without them, eBay's with them.
inline std::string marktUTC(uhr::Zeitpunkt t, bool millis) {
  std::string s = marktplatzUTC(t);
  if (millis) s.insert(s.size() - 1, ".000");
  return s;
}

// An order of a marketplace: its id and its creation and change times.
struct MarktBestellung {
  // The id also feeds the line id (id plus "-1") and the buyer's mail address, so orders with
  // different ids have different buyers' addresses.
  std::string id;
  uhr::Zeitpunkt erstellt, geaendert;
};

inline boost::json::object amazonBestellung(const MarktBestellung& b) {
  // One cup at 11.90 gross. The ITEM breakdown states the gross amount, and the TAX breakdown the
  // 1.90 contained in it, leaving 10.00 net at 19 percent.
  boost::json::object item{{"orderItemId", b.id + "-1"},
                    {"quantityOrdered", 1},
                    {"product", boost::json::object{{"sellerSku", "TASSE"}, {"title", "Tasse"}}},
                    {"proceeds", boost::json::object{{"proceedsTotal", boost::json::object{{"amount", "11.90"}}},
                                              {"breakdowns", boost::json::array{boost::json::object{{"type", "ITEM"}, {"subtotal", boost::json::object{{"amount", "11.90"}}}},
                                                                         boost::json::object{{"type", "TAX"},
                                                                                      {"subtotal", boost::json::object{{"amount", "1.90"}}},
                                                                                      {"detailedBreakdowns", boost::json::array{boost::json::object{
                                                                                           {"subtype", "ITEM"},
                                                                                           {"value", boost::json::object{{"amount", "1.90"}}}}}}}}}}}};
  // The grand total equals the single item, so there is no shipping and no difference to explain.
  // Amounts are text, with the currency named at the grand total.
  return {{"orderId", b.id},
          {"createdTime", marktUTC(b.erstellt, false)},
          {"lastUpdatedTime", marktUTC(b.geaendert, false)},
          {"fulfillment", boost::json::object{{"fulfillmentStatus", "UNSHIPPED"}, {"fulfilledBy", "MERCHANT"}}},
          {"proceeds", boost::json::object{{"grandTotal", boost::json::object{{"amount", "11.90"}, {"currencyCode", "EUR"}}}}},
          {"buyer", boost::json::object{{"buyerName", "Eva Markt"}, {"buyerEmail", b.id + "@markt.example"}}},
          {"recipient", boost::json::object{{"deliveryAddress", boost::json::object{{"name", "Eva Markt"}, {"addressLine1", "Hauptstraße 5"},
                                                                      {"postalCode", "10115"}, {"city", "Berlin"},
                                                                      {"countryCode", "DE"}}}}},
          {"orderItems", boost::json::array{item}}};
}

inline boost::json::object ebayBestellung(const MarktBestellung& b) {
  // The buyer's name, mail address and postal address sit in the shipping step here; the `buyer`
  // object below holds just a user name made from the order id.
  boost::json::object shipTo{{"fullName", "Eva Markt"},
                      {"email", b.id + "@markt.example"},
                      {"contactAddress", boost::json::object{{"addressLine1", "Hauptstraße 5"}, {"postalCode", "10115"},
                                                      {"city", "Berlin"}, {"countryCode", "DE"}}}};
  return {{"orderId", b.id},
          {"creationDate", marktUTC(b.erstellt, true)},
          {"lastModifiedDate", marktUTC(b.geaendert, true)},
          {"orderFulfillmentStatus", "NOT_STARTED"},
          {"pricingSummary", boost::json::object{{"total", boost::json::object{{"value", "11.90"}, {"currency", "EUR"}}}}},
          {"buyer", boost::json::object{{"username", "k" + b.id}}},
          {"fulfillmentStartInstructions", boost::json::array{boost::json::object{{"shippingStep", boost::json::object{{"shipTo", shipTo}}}}}},
          {"lineItems", boost::json::array{boost::json::object{{"lineItemId", b.id + "-1"},
                                                 {"quantity", 1},
                                                 {"title", "Tasse"},
                                                 {"total", boost::json::object{{"value", "11.90"}, {"currency", "EUR"}}},
                                                 {"taxes", boost::json::array{boost::json::object{{"amount", boost::json::object{{"value", "1.90"}}}}}}}}}};
}

// The access data a marketplace's stand-in accepts, as the scenario names them.
inline boost::json::object marktplatzSzenario(const std::string& plattform) {
  // A name other than "amazon" gets the eBay data. marktplatzVerbindung() reads its values from
  // here too, which keeps connection and fake in agreement.
  if (plattform == "amazon")
    return {{"client_id", "amzn1.app"}, {"client_secret", "geheim-1"}, {"refresh_token", "Atzr|r1"}};
  return {{"client_id", "App-1"}, {"client_secret", "Cert-1"}, {"refresh_token", "v^1.1#r"}};
}

// A connection of the scheduled sync to a marketplace's stand-in at url.
inline int64_t marktplatzVerbindung(const db::DB& db, int64_t betrieb, const std::string& plattform,
                                    const std::string& name, const std::string& url) {
  // The three values land in the general fields: client id as consumer key, client secret as
  // consumer secret, refresh token as API token. at() throws if the scenario lacks one of them.
  const boost::json::object s = marktplatzSzenario(plattform);
  ConnectionInput in;
  in.BetriebID = betrieb;
  in.Name = name;
  in.Platform = plattform;
  in.BaseURL = url;
  in.SyncOrders = in.IsActive = true;
  in.SyncMode = "auto";
  in.Zugang.BaseURL = url;
  in.Zugang.ConsumerKey = std::string(s.at("client_id").as_string());
  in.Zugang.ConsumerSecret = std::string(s.at("client_secret").as_string());
  in.Zugang.APIToken = std::string(s.at("refresh_token").as_string());
  // Five minutes is the shortest interval intervallMinuten() lets through, so a test has to move
  // the clock as little as possible for the next run to be due.
  in.SyncIntervalMinutes = 5;
  return Repository(db, kSchluessel).Save(0, in);
}

// A marketplace's stand-in keeping to the windows asked for, answering in
// the order `reihenfolge` ("asc", "desc", "none") at one order a page
// (Amazon) or twenty (eBay): the orders `vorher`, and those of `danach`
// when `beide`.
inline boost::json::object marktplatzFensterSzenario(const std::string& plattform, const std::string& reihenfolge,
                                                     const std::vector<MarktBestellung>& vorher,
                                                     const std::vector<MarktBestellung>& danach, bool beide) {
  boost::json::object s = marktplatzSzenario(plattform);
  s["windows"] = true;
  s["sort"] = reihenfolge;
  boost::json::array a;
  // Both builders have the same signature, so the choice is made once as a function pointer.
  auto bestellung = plattform == "amazon" ? amazonBestellung : ebayBestellung;
  for (const auto& b : vorher) a.push_back(bestellung(b));
  // Building the scenario again with `beide` set gives the later state of the shop: the same
  // earlier orders, followed by those that arrived between two pulls.
  if (beide)
    for (const auto& b : danach) a.push_back(bestellung(b));
  s["orders"] = std::move(a);
  // One order a page makes two orders enough to exercise paging on Amazon.
  s["page_size"] = plattform == "amazon" ? 1 : 20;
  return s;
}

}  // namespace kh::shop::test
