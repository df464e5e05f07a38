/*
 * Runs ShopwareAdapter against a fake shop started from a Python script and checks both what the
 * adapter returns and which requests arrived. Each test describes the shop's data and quirks
 * through szenario, signs in with zugang, calls the adapter and reads the recorded requests back
 * by path. The cases go from sign-in and token handling over order and product pulls to state
 * transitions, cancellation and shipments. The fake keeps its state within a test, so later
 * expectations often build on what earlier calls changed.
 */
#include "shop/shopware.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <thread>

#include "common/error.h"
#include "common/strings.h"
#include "shop/connection.h"
#include "shop/shophttp.h"
#include "shop/testfake.h"
#include "shop/werte.h"

namespace kh::shop::swtest {
namespace {

namespace json = boost::json;
using test::FakeShop;

// The base entries match the credentials in zugang, so sign-in works by default. Keys in extra are
// written over them, which lets a test replace a default as well as add a quirk.
json::object szenario(json::object extra = {}) {
  json::object s{{"client_id", "SWIA1"}, {"client_secret", "geheim"}, {"version", "6.7.1.0"}};
  for (auto& [k, v] : extra) s[k] = v;
  return s;
}

Credentials zugang(const FakeShop& f) {
  Credentials c;
  c.InnenErlaubt = true;  // the fake listens on 127.0.0.1
  // The blanks, the /api path and the trailing slash are deliberate: baseURL() has to come out as
  // the bare f.url().
  c.BaseURL = " " + f.url("/api/") + " ";
  c.ConsumerKey = "SWIA1";
  c.ConsumerSecret = "geheim";
  return c;
}

// Counts token requests, which shows whether a token was reused or fetched anew.
size_t anmeldungen(const FakeShop& f) { return f.anfragen("/api/oauth/token").size(); }

TEST(Shopware, AnmeldungUndVerbindungstest) {
  FakeShop f("fake_shopware.py", szenario());
  Credentials c = zugang(f);
  // With key and secret empty, the adapter has to take user name and password as client_id and
  // client_secret.
  c.ConsumerKey.clear();
  c.ConsumerSecret.clear();
  c.Username = "SWIA1";
  c.Password = "geheim";
  ShopwareAdapter s(30, c);
  EXPECT_EQ(s.baseURL(), f.url());
  auto r = s.TestConnection();
  EXPECT_TRUE(r.OK) << r.Message;
  EXPECT_EQ(r.Message, "Verbindung zu Shopware 6.7.1.0 hergestellt.");
  EXPECT_EQ(r.Version, "6.7.1.0");
  auto anm = test::koerper(f.anfragen("/api/oauth/token").at(0)).as_object();
  EXPECT_EQ(anm.at("grant_type").as_string(), "client_credentials");
  EXPECT_EQ(anm.at("client_id").as_string(), "SWIA1");
  // The token in the header is the one the fake handed out at the first sign-in.
  EXPECT_EQ(test::feld(f.anfragen("/api/_info/version").at(0), "headers", "Authorization"), "Bearer tok1");
  // A second request uses the token it has.
  s.TestConnection();
  EXPECT_EQ(anmeldungen(f), 1u);

  Credentials falsch = zugang(f);
  falsch.ConsumerSecret = "nein";
  r = ShopwareAdapter(30, falsch).TestConnection();
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Message, "Shopware-Anmeldung fehlgeschlagen (HTTP 401): Client authentication failed");
  // Default credentials carry neither key nor secret, and the message names the missing fields
  // instead of an HTTP failure.
  EXPECT_EQ(ShopwareAdapter(30, Credentials{}).TestConnection().Message, "Access key ID und Secret access key fehlen.");
}

// The fake answers the sign-in with an oversized body. The limit has to show up as a readable
// connection error and not as a failed login.
TEST(Shopware, AnmeldeantwortUeber1MiB) {
  FakeShop f("fake_shopware.py", szenario({{"huge", json::array{"POST /api/oauth/token"}}}));
  auto r = ShopwareAdapter(30, zugang(f)).TestConnection();
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Message, "Shopware nicht erreichbar: Antwort zu groß (mehr als 1 MiB)");
}

// The adapter lets a token run out 30 seconds early: a lifetime of 300 gives 270. A lifetime of 0
// or null gives 570, that is 600 less the same 30 seconds.
TEST(Shopware, Tokenlaufzeit) {
  for (auto [laenger, sekunden] : {std::pair{json::value(0), 570}, std::pair{json::value(300), 270},
                                   std::pair{json::value(nullptr), 570}}) {
    FakeShop f("fake_shopware.py", szenario({{"expires_in", laenger}}));
    ShopwareAdapter s(30, zugang(f));
    // Taken before the sign-in, so the measured rest includes the time the request took. The cast
    // to whole seconds cuts off that fraction, which keeps the upper bound exact as long as the
    // sign-in stays under a second; the lower bound leaves two seconds of slack.
    const auto vorher = std::chrono::steady_clock::now();
    s.accessToken();
    const auto rest = std::chrono::duration_cast<std::chrono::seconds>(s.tokenExpiry() - vorher).count();
    EXPECT_GE(rest, sekunden - 2);
    EXPECT_LE(rest, sekunden);
  }
}

TEST(Shopware, EinTokenFuerGleichzeitigeAnfragenUndNeuesNach401) {
  // The delay keeps the first sign-in running while the second thread asks for a token too.
  // Without it the threads might simply run one after the other and prove nothing.
  FakeShop f("fake_shopware.py", szenario({{"slow_token", 0.3}}));
  ShopwareAdapter s(30, zugang(f));
  std::thread a([&] { s.TestConnection(); });
  std::thread b([&] { s.TestConnection(); });
  a.join();
  b.join();
  EXPECT_EQ(anmeldungen(f), 1u);
  // Both threads still sent their own version request; just the sign-in was shared.
  EXPECT_EQ(f.anfragen("/api/_info/version").size(), 2u);

  // A token the shop revoked early: one fresh sign-in, one repeat.
  FakeShop g("fake_shopware.py", szenario({{"revoke_first", true}}));
  ShopwareAdapter t(30, zugang(g));
  auto r = t.TestConnection();
  EXPECT_TRUE(r.OK) << r.Message;
  // Two sign-ins and two version requests: the rejected attempt and its single repeat.
  EXPECT_EQ(anmeldungen(g), 2u);
  EXPECT_EQ(g.anfragen("/api/_info/version").size(), 2u);
}

// Title and detail are joined with a colon, and error_description is preferred to the bare error
// code. A text that is no JSON is replaced by a fixed sentence, so a long HTML page, say, never
// ends up in a message.
TEST(Shopware, Fehlertexte) {
  EXPECT_EQ(shopwareErrorText(R"({"errors":[{"title":"Kaputt","detail":"Feld fehlt"}]})"), "Kaputt: Feld fehlt");
  EXPECT_EQ(shopwareErrorText(R"({"error":"x","error_description":"Beschreibung"})"), "Beschreibung");
  const std::string lang(300, 'a');
  EXPECT_EQ(shopwareErrorText(lang), "Antwort ohne lesbare Fehlermeldung");
}

json::object wert(const char* feld, json::value v) { return {{"type", "equals"}, {"field", feld}, {"value", v}}; }

// Follows one adapter through four pulls: after a known number, after an unknown one, with a
// change time added, and for one exact number. After each the search criteria sent are compared,
// since these decide which orders the shop hands out.
TEST(Shopware, BestellabrufKriterien) {
  json::array orders;
  // The orders carry no running number of their own. The expectations below rely on the fake
  // numbering them by position, so 10000, 10001 and 10002 have 1, 2 and 3.
  for (const char* nr : {"10000", "10001", "10002"})
    orders.push_back(json::object{{"id", std::string("o") + nr},
                                  {"orderNumber", nr},
                                  {"amountTotal", 10},
                                  {"updatedAt", "2026-07-02T08:00:00.000+00:00"},
                                  {"stateMachineState", json::object{{"technicalName", "open"}}}});
  FakeShop f("fake_shopware.py", szenario({{"entities", json::object{{"order", orders}}}}));
  ShopwareAdapter s(30, zugang(f));
  // The body of the most recent order search. A pull may send several searches, so this has to be
  // read before the next pull.
  auto letzte = [&] { return test::koerper(f.anfragen("/api/search/order").back()).as_object(); };

  OrderFilters fl;
  fl.SinceNumber = "10001";
  auto o = s.PullOrders(fl, 0);
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o[0].ExternalNumber, "10002");
  EXPECT_EQ(o[0].Folge, 3);  // the mark follows the shop's running number
  // The mark's running number is asked for first, then the orders after it.
  auto suchen = f.anfragen("/api/search/order");
  ASSERT_GE(suchen.size(), 2u);
  // The search before the last one is the lookup of the mark. It finds running number 2 for 10001,
  // which then appears as "gt":2 in the pull itself.
  EXPECT_EQ(json::serialize(test::koerper(suchen[suchen.size() - 2]).at("filter")),
            R"([{"type":"equals","field":"orderNumber","value":"10001"}])");
  auto c = letzte();
  EXPECT_EQ(c.at("limit").as_int64(), 50);
  EXPECT_EQ(c.at("page").as_int64(), 1);
  EXPECT_EQ(json::serialize(c.at("filter")), R"([{"type":"range","field":"autoIncrement","parameters":{"gt":2}}])");
  EXPECT_EQ(c.at("sort").as_array()[0].at("field").as_string(), "autoIncrement");
  EXPECT_TRUE(c.at("associations").as_object().contains("deliveries"));

  // A mark the shop no longer knows: by number as before, the answer
  // filtered again by number, and the mark moves along the numbers.
  fl.SinceNumber = "10000a";
  o = s.PullOrders(fl, 0);
  c = letzte();
  EXPECT_EQ(json::serialize(c.at("filter")),
            R"([{"type":"range","field":"orderNumber","parameters":{"gt":"10000a"}}])");
  EXPECT_TRUE(c.at("sort").as_array()[0].as_object().at("naturalSorting").as_bool());
  // Folge 0 means the order carries no running number to continue from, so the mark has to move by
  // order number here.
  for (const auto& x : o) EXPECT_EQ(x.Folge, 0) << x.ExternalNumber;
  fl.SinceNumber = "10001";

  // The change time is local: 12:00 in summer is 10:00 UTC, as the filter below shows.
  fl.ChangedSince = "2026-07-01 12:00:00";
  fl.DateFrom = "2026-07-01";
  // The status is trimmed and the empty entry dropped, so one query for "open" remains.
  fl.AllowedStatuses = {" open ", ""};
  o = s.PullOrders(fl, 0);
  // The new order first, then the orders changed since then, lower numbers
  // included, each once.
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].ExternalNumber, "10002");
  EXPECT_EQ(o[1].ExternalNumber, "10000");
  EXPECT_EQ(o[2].ExternalNumber, "10001");
  // The changed orders are a search of their own, by change time and
  // running number, so that older changes never fill the page of new orders.
  c = letzte();
  const auto& filter = c.at("filter").as_array();
  ASSERT_EQ(filter.size(), 3u);
  EXPECT_EQ(json::serialize(filter[0]),
            R"({"type":"range","field":"updatedAt","parameters":{"gte":"2026-07-01T10:00:00.000+00:00"}})");
  EXPECT_EQ(json::serialize(c.at("sort")),
            R"([{"field":"updatedAt","order":"ASC"},{"field":"autoIncrement","order":"ASC"}])");
  // the local day's start in the UTC Shopware keeps (summer time)
  EXPECT_EQ(json::serialize(filter[1].at("parameters")), R"({"gte":"2026-06-30T22:00:00.000+00:00"})");
  EXPECT_EQ(json::serialize(filter[2].at("queries")),
            R"([{"type":"equals","field":"stateMachineState.technicalName","value":"open"}])");

  fl = OrderFilters{};
  // An exact number overrides the mark: 10000 lies before 10001 and is found all the same, with no
  // running-number filter in the search.
  fl.ExactNumber = "10000";
  fl.SinceNumber = "10001";
  o = s.PullOrders(fl, 5);
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(json::serialize(letzte().at("filter")), R"([{"type":"equals","field":"orderNumber","value":"10000"}])");
}

// The mark's order deleted in the shop: the pull goes on after the running
// number of the nearest order before it; by the number as text, 10000 and
// 10001 would lie before 9999 and be passed over. Across 9999 -> 10000 the
// nearest earlier order is 9999, not "09999".
TEST(Shopware, GeloeschteMarkeGehtNachDerLaufnummerWeiter) {
  const struct {
    // The order numbers in the shop, listed in the sequence that gives them their running numbers
    // from 1 on.
    std::vector<std::string> nummern;
    std::string marke;
    std::vector<std::string> erwartet;
    int64_t folge;  // the running number the pull goes on after
  } faelle[] = {
      {{"9997", "9998", "10000", "10001"}, "9999", {"10000", "10001"}, 2},
      {{"9998", "9999", "10001", "10002"}, "10000", {"10001", "10002"}, 2},
      {{"00998", "00999", "01001"}, "01000", {"01001"}, 2},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.marke);
    json::array orders;
    for (const auto& nr : fall.nummern)
      orders.push_back(json::object{{"id", "o" + nr}, {"orderNumber", nr}, {"amountTotal", 10},
                                    {"stateMachineState", json::object{{"technicalName", "open"}}}});
    FakeShop f("fake_shopware.py", szenario({{"entities", json::object{{"order", orders}}}}));
    OrderFilters fl;
    fl.SinceNumber = fall.marke;
    auto o = ShopwareAdapter(30, zugang(f)).PullOrders(fl, 0);
    std::vector<std::string> nummern;
    for (const auto& b : o) nummern.push_back(b.ExternalNumber);
    EXPECT_EQ(nummern, fall.erwartet);
    ASSERT_EQ(o.size(), fall.erwartet.size());
    // The last order pulled is also the last in the list, so its running number equals the number
    // of orders: 4, 4 and 3.
    EXPECT_EQ(o.back().Folge, int64_t(fall.nummern.size()));
    EXPECT_EQ(json::serialize(test::koerper(f.anfragen("/api/search/order").back()).at("filter")),
              R"([{"type":"range","field":"autoIncrement","parameters":{"gt":)" + std::to_string(fall.folge) + "}}]");
  }
}

// ---- order mapping ---------------------------------------------------

json::object preis(double unit, double total, json::array steuern) {
  // A price as Shopware nests it. calculatedTaxes holds one share per tax rate, and an empty array
  // stands for a price without tax details.
  return {{"unitPrice", unit}, {"totalPrice", total}, {"calculatedTaxes", std::move(steuern)}};
}
// One tax share; the price is the part of the total that this rate applies to, gross in an order
// whose taxStatus is gross.
json::object anteil(double satz, double steuer, double preis) {
  return {{"taxRate", satz}, {"tax", steuer}, {"price", preis}};
}

// A period is one of local days: an order at 00:28 on 13.11. in Berlin
// (23:28 UTC on 12.11.) belongs to 13.11., in winter and in summer.
TEST(Shopware, ZeitraumInOrtstagen) {
  // The order list is empty because the test looks at the period sent, not at the answer.
  FakeShop f("fake_shopware.py", szenario({{"entities", json::object{{"order", json::array{}}}}}));
  ShopwareAdapter s(30, zugang(f));
  const struct {
    const char *tag, *von, *bis;
  } faelle[] = {
      {"2026-11-13", "2026-11-12T23:00:00.000+00:00", "2026-11-13T22:59:59.999+00:00"},
      {"2026-07-13", "2026-07-12T22:00:00.000+00:00", "2026-07-13T21:59:59.999+00:00"},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.tag);
    OrderFilters fl;
    // The same day for start and end has to cover that whole day: 13 November runs from 23:00 UTC
    // the evening before to 22:59:59.999, one hour later than in July because of winter time.
    fl.DateFrom = fl.DateTo = fall.tag;
    s.PullOrders(fl, 0);
    const auto c = test::koerper(f.anfragen("/api/search/order").back()).as_object();
    const auto& p = c.at("filter").as_array().at(0).at("parameters");
    EXPECT_EQ(p.at("gte").as_string(), fall.von);
    EXPECT_EQ(p.at("lte").as_string(), fall.bis);
  }
}

// Maps one large order without a shop. Its lines each stand for one case: plain product, promotion
// split over two tax rates, custom line with an odd rate, container, and a line without type or
// tax.
TEST(Shopware, BestellungAbbilden) {
  json::object o{
      {"id", "abc"},
      {"orderNumber", "10001"},
      {"orderDateTime", "2026-07-01T10:00:00.000+00:00"},
      {"amountTotal", 40.67},
      {"taxStatus", "gross"},
      {"stateMachineState", json::object{{"technicalName", "open"}}},
      {"orderCustomer", json::object{{"customerNumber", "K7"}, {"firstName", "Eva"}, {"vatIds", json::array{"DE1"}}}},
      {"billingAddress", json::object{{"street", "Lindenweg 7 b"},
                                      {"company", "Firma"},
                                      {"phoneNumber", "0221"},
                                      {"additionalAddressLine1", " "},
                                      {"department", "Einkauf"}}},
      {"deliveries", json::array{json::object{{"shippingMethod", json::object{{"name", "Versandkostenfrei ab 50"}}}}}},
      {"transactions", json::array{json::object{{"paymentMethod", json::object{{"name", "PayPal"}, {"translated", json::object{{"name", "PayPal DE"}}}}},
                                                {"stateMachineState", json::object{{"technicalName", "paid"}}}}}},
      {"lineItems",
       json::array{
           json::object{{"id", "l1"}, {"type", "product"}, {"label", "Tasse"}, {"quantity", 3}, {"referencedId", "p1"},
                        {"payload", json::object{{"productNumber", "T-1"},
                                                 {"options", json::array{json::object{{"group", "Farbe"}, {"option", "rot"}}}}}},
                        {"price", preis(9.99, 29.97, json::array{anteil(19, 4.79, 29.97)})}},
           json::object{{"id", "l2"}, {"type", "promotion"}, {"label", ""}, {"quantity", 1},
                        {"payload", json::object{{"productNumber", "P"}}},
                        {"price", preis(-10, -10, json::array{anteil(19, -1.12, -7), anteil(7, -0.2, -3)})}},
           json::object{{"id", "l3"}, {"type", "custom"}, {"label", "Gravur"}, {"quantity", 1},
                        {"price", preis(5.5, 5.5, json::array{anteil(5.5, 0.29, 5.5), anteil(19, 0, 0)})}},
           json::object{{"id", "l4"}, {"type", "container"}, {"label", "Set"}},
           json::object{{"id", "l5"}, {"type", ""}, {"label", "Frei"}, {"quantity", 1}, {"price", preis(2, 2, {})}}}},
      {"shippingCosts", preis(4.9, 4.9, json::array{anteil(19, 0.78, 4.9)})}};
  Order r = normalizeShopwareOrder(o);
  // 10:00 UTC in July is stored as 12:00 local time.
  EXPECT_EQ(r.OrderDate, "2026-07-01 12:00:00");
  // The order names no currency, so EUR is filled in.
  EXPECT_EQ(r.Currency, "EUR");
  // The translated name goes before the plain one.
  EXPECT_EQ(r.PaymentMethod, "PayPal DE");
  EXPECT_EQ(r.PaymentInfo.at("transaction_state"), "paid");
  EXPECT_EQ(r.Customer.ExternalID, "K7");
  EXPECT_EQ(r.Customer.Company, "Firma");
  EXPECT_EQ(r.Customer.VatID, "DE1");
  EXPECT_EQ(r.Customer.Phone, "0221");
  const Address& b = r.Customer.Addresses.Billing;
  // "Lindenweg 7 b" is split at the number, and the letter stays with the house number.
  EXPECT_EQ(b.Street, "Lindenweg");
  EXPECT_EQ(b.HouseNumber, "7 b");
  EXPECT_EQ(b.Country, "DE");
  // The first address line holds just a blank and is passed over in favour of the department.
  EXPECT_EQ(b.AdditionalInfo, "Einkauf");
  EXPECT_EQ(r.Customer.Addresses.Shipping.Street, "Lindenweg");  // no delivery address: the billing one

  struct Zeile {
    const char* id;
    const char* name;
    double qty, net, tax, gross, rate, unitNet, unitGross;
  };
  // Net is gross less tax: 29.97 - 4.79 = 25.18, and a third of that is the unit net of 8.3933. A
  // line with several tax shares becomes one row per share, with the rate appended to the id, as
  // in l2:19 and l2:7. The container l4 has no row, a promotion without label is called Rabatt,
  // and l5 has net equal to gross at rate 0. Shipping comes last with an id built from the
  // order's.
  const std::vector<Zeile> soll = {
      {"l1", "Tasse", 3, 25.18, 4.79, 29.97, 19, 8.3933, 9.99},
      {"l2:19", "Rabatt – Anteil 19 %", 1, -5.88, -1.12, -7, 19, -5.88, -7},
      {"l2:7", "Rabatt – Anteil 7 %", 1, -2.8, -0.2, -3, 7, -2.8, -3},
      {"l3:5.5", "Gravur – Anteil 5,5 %", 1, 5.21, 0.29, 5.5, 5.5, 5.21, 5.5},
      {"l3:19", "Gravur – Anteil 19 %", 1, 0, 0, 0, 19, 0, 0},
      {"l5", "Frei", 1, 2, 0, 2, 0, 2, 2},
      {"sw-shipping:abc", "Versandkosten", 1, 4.12, 0.78, 4.9, 19, 4.12, 4.9},
  };
  // Asserted and not merely expected, because the loop reads r.Items at the indexes of soll.
  ASSERT_EQ(r.Items.size(), soll.size());
  for (size_t i = 0; i < soll.size(); ++i) {
    const auto& it = r.Items[i];
    SCOPED_TRACE(soll[i].id);
    EXPECT_EQ(it.ExternalID, soll[i].id);
    EXPECT_EQ(it.Name, soll[i].name);
    EXPECT_DOUBLE_EQ(it.Qty, soll[i].qty);
    EXPECT_DOUBLE_EQ(it.LineNet, soll[i].net);
    EXPECT_DOUBLE_EQ(it.LineTax, soll[i].tax);
    EXPECT_DOUBLE_EQ(it.LineGross, soll[i].gross);
    EXPECT_DOUBLE_EQ(it.TaxRate, soll[i].rate);
    EXPECT_DOUBLE_EQ(it.UnitPriceNet, soll[i].unitNet);
    EXPECT_DOUBLE_EQ(it.UnitPriceGross, soll[i].unitGross);
  }
  EXPECT_EQ(r.Items[0].SKU, "T-1");
  EXPECT_EQ(r.Items[0].VariantExternalID, "p1");
  ASSERT_EQ(r.Items[0].Attributes.size(), 1u);
  // The promotion's payload does have a productNumber, "P", but it must not be taken for an
  // article.
  EXPECT_EQ(r.Items[1].SKU, "");
  EXPECT_EQ(r.Items[6].UnitCode, "LS");

  // A shipping cost below half a cent makes no line; a named method shows.
  o["shippingCosts"] = preis(0.004, 0.004, {});
  EXPECT_EQ(normalizeShopwareOrder(o).Items.size(), 6u);
  // Quantity 0 must not reach the row; it counts as 1. The method name DHL is shown, whereas
  // "Versandkostenfrei ab 50" was left out above.
  o["shippingCosts"] = json::object{{"totalPrice", 5}, {"quantity", 0}};
  o["deliveries"] = json::array{json::object{{"shippingMethod", json::object{{"name", "DHL"}}}}};
  auto mitVersand = normalizeShopwareOrder(o);
  EXPECT_EQ(mitVersand.Items.back().Name, "Versandkosten (DHL)");
  EXPECT_DOUBLE_EQ(mitVersand.Items.back().Qty, 1);
}

// ---- catalogue ------------------------------------------------------

TEST(Shopware, KatalogUndBestand) {
  // Three variants for three ways of inheriting: k1 has a null price and no active key, k2 has
  // active set to null, k3 is plainly active.
  json::array kinder{
      json::object{{"id", "k1"}, {"productNumber", "A-1.1"}, {"price", nullptr}, {"stock", 2},
                   {"options", json::array{json::object{{"name", "red"}, {"group", json::object{{"name", "colour"}}}},
                                           json::object{{"name", "XL"}, {"translated", json::object{{"name", "XL"}}},
                                                        {"group", json::object{{"name", "size"}, {"translated", json::object{{"name", "Größe"}}}}}}}}},
      json::object{{"id", "k2"}, {"active", nullptr}},
      json::object{{"id", "k3"}, {"active", true}}};
  json::array produkte{
      json::object{{"id", "p1"}, {"productNumber", "A-1"}, {"name", "Pulli"}, {"active", true}, {"stock", 10},
                   {"price", json::array{json::object{{"net", 100}, {"gross", 107}}}}, {"children", kinder},
                   {"description", "<b>warm</b>"}},
      json::object{{"id", "p2"}, {"tax", json::object{{"taxRate", 19}}}, {"price", json::array{json::object{{"net", 0}, {"gross", 0}}}}}};
  FakeShop f("fake_shopware.py", szenario({{"entities", json::object{{"product", produkte}}}}));
  ShopwareAdapter s(30, zugang(f));
  // The offset is turned into a page: 100 entries in pages of 50 are two full pages, so page 3 is
  // asked for.
  auto p = s.PullProducts(100, 50);
  auto c = test::koerper(f.anfragen("/api/search/product").back()).as_object();
  EXPECT_EQ(c.at("page").as_int64(), 3);
  EXPECT_EQ(c.at("limit").as_int64(), 50);
  EXPECT_TRUE(c.at("filter").as_array()[0].at("value").is_null());
  // A limit of 0 falls back to 50.
  EXPECT_TRUE(s.PullProducts(0, 0).size() == 2);
  EXPECT_EQ(test::koerper(f.anfragen("/api/search/product").back()).at("limit").as_int64(), 50);
  p = s.PullProducts(0, 50);
  ASSERT_EQ(p.size(), 2u);
  // p1 has no tax entry; its rate comes from the price, 107 / 100 giving 7 percent.
  EXPECT_DOUBLE_EQ(p[0].TaxRate, 7);
  // The markup is stripped from the description.
  EXPECT_EQ(p[0].Description, "warm");
  EXPECT_EQ(p[0].HasVariants, 1);
  ASSERT_EQ(p[0].Variants.size(), 3u);
  // The suffix joins the option names in their order. The attribute key below is the translated
  // group name, Größe and not size.
  EXPECT_EQ(p[0].Variants[0].NameSuffix, "red / XL");
  EXPECT_EQ(p[0].Variants[0].Attributes.at("Größe"), "XL");
  // The null price of k1 is replaced by the main product's 107.
  EXPECT_DOUBLE_EQ(p[0].Variants[0].PriceGross, 107);
  EXPECT_EQ(p[0].Variants[0].IsDefault, 1);
  EXPECT_EQ(p[0].Variants[0].IsActive, 1);  // no key: the main product's
  EXPECT_EQ(p[0].Variants[1].IsActive, 0);  // null
  EXPECT_EQ(p[0].Variants[1].IsDefault, 0);
  EXPECT_DOUBLE_EQ(p[1].TaxRate, 19);

  // PushStock cuts the fraction off, so 7.9 is sent as 7. AdjustStockZiel has to round and check
  // on its own for that reason.
  auto r = s.PushStock("p1", 7.9);
  EXPECT_TRUE(r.OK) << r.Message;
  EXPECT_EQ(test::koerper(f.anfragen("/api/product/p1").back()).at("stock").as_int64(), 7);
  EXPECT_EQ(s.PushStock("", 1).Message, "keine Shopware-ID");

  // The stock change: a whole level is written, a fraction stays pending.
  EXPECT_DOUBLE_EQ(s.AdjustStockZiel({"p1", "", ""}, -2), 5);
  // 5 - 2.5 = 2.5 is no whole level. The number of product requests must stay the same, which
  // proves that nothing was written before the error.
  const size_t vorher = f.anfragen("/api/product/p1").size();
  try {
    s.AdjustStockZiel({"p1", "", ""}, -2.5);
    ADD_FAILURE() << "a rounded stock was reported";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Bestand 2.5 nicht gespeichert: Shopware führt nur ganze Stück");
  }
  EXPECT_EQ(f.anfragen("/api/product/p1").size(), vorher);
  try {
    // An unknown id must raise an error instead of being treated as stock 0.
    s.AdjustStockZiel({"weg", "", ""}, 1);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Artikel weg ist im Shop nicht (mehr) vorhanden");
  }
}

// Creates an article and then updates it, to compare what the two requests contain.
TEST(Shopware, ArtikelSenden) {
  FakeShop f("fake_shopware.py",
             szenario({{"create_without_id", true},
                       {"entities", json::object{{"tax", json::array{json::object{{"id", "t19"}, {"taxRate", 19}}}},
                                                 {"currency", json::array{json::object{{"id", "eur"}, {"isSystemDefault", true}}}}}}}));
  ShopwareAdapter s(30, zugang(f));
  ProductPush p;
  p.SKU = "NEU-1";
  p.Name = "Neu";
  p.Quantity = 2.9;
  auto r = s.PushProduct(p);
  EXPECT_TRUE(r.OK) << r.Message;
  EXPECT_EQ(r.Message, "Artikel angelegt.");
  EXPECT_EQ(r.ExternalID, "neu1");  // found through the product number
  auto b = test::koerper(f.anfragen("/api/product").back()).as_object();
  // A quantity of 2.9 is cut to 2, as in PushStock.
  EXPECT_EQ(b.at("stock").as_int64(), 2);
  // The tax and currency ids have to be looked up in the shop; t19 and eur exist nowhere but in
  // the scenario.
  EXPECT_EQ(b.at("taxId").as_string(), "t19");
  const auto& pr = b.at("price").as_array().at(0).as_object();
  EXPECT_EQ(pr.at("currencyId").as_string(), "eur");
  // A new article is sent with a price entry even though none was set, with 0 for both amounts.
  EXPECT_DOUBLE_EQ(pr.at("net").to_number<double>(), 0);
  EXPECT_DOUBLE_EQ(pr.at("gross").to_number<double>(), 0);
  EXPECT_TRUE(pr.at("linked").as_bool());

  p.ExternalID = "neu1";
  // On an update a price of 0 leaves the price out of the request, so the one in the shop is kept.
  p.PriceNet = 0;
  r = s.PushProduct(p);
  EXPECT_EQ(r.Message, "Artikel aktualisiert.");
  EXPECT_FALSE(test::koerper(f.anfragen("/api/product/neu1").back()).as_object().contains("price"));
}

// ---- state machines and feedback --------------------------------------

json::object swBestellung(const std::string& id, const std::string& zustand) {
  return {{"id", id},
          {"orderNumber", id},
          {"stateMachineState", json::object{{"technicalName", zustand}}},
          {"lineItems", json::array{json::object{{"type", "product"}, {"productId", "p1"}, {"quantity", 2}},
                                    json::object{{"type", "product"}, {"productId", "p1"}, {"quantity", 1}}}},
          {"deliveries", json::array{json::object{{"id", "d-" + id},
                                                  {"createdAt", "2026-07-01T10:00:00.000+00:00"},
                                                  {"trackingCodes", json::array{" T1 ", ""}},
                                                  {"stateMachineState", json::object{{"technicalName", "open"}}}}}},
          {"transactions", json::array{json::object{{"id", "t-" + id},
                                                    {"createdAt", "2026-07-01T10:00:00.000+00:00"},
                                                    {"stateMachineState", json::object{{"technicalName", "open"}}}}}}};
}

// Checks the walk through a state machine: a detour, the limit of four steps and a dead end.
TEST(Shopware, Zustandswege) {
  json::object uebergaenge{
      {"order",
       json::object{{"open", json::array{json::object{{"actionName", "process"}, {"toStateName", "in_progress"}}}},
                    {"in_progress", json::array{json::object{{"actionName", "complete"}, {"toStateName", "completed"}}}},
                    // A shop whose transitions land elsewhere than they say: four steps.
                    {"a", json::array{json::object{{"actionName", "eins"}, {"toStateName", "in_progress"}, {"lands", "b"}}}},
                    {"b", json::array{json::object{{"actionName", "zwei"}, {"toStateName", "open"}, {"lands", "c"}}}},
                    {"c", json::array{json::object{{"actionName", "drei"}, {"toStateName", "ziel"}, {"lands", "d"}}}},
                    {"d", json::array{json::object{{"actionName", "zu_ziel"}, {"toStateName", "ziel"}}}}}}};
  FakeShop f("fake_shopware.py", szenario({{"transitions", uebergaenge},
                                           {"entities", json::object{{"order", json::array{swBestellung("o1", "open"),
                                                                                           swBestellung("o2", "a")}}}}}));
  ShopwareAdapter s(30, zugang(f));
  // There is no direct way from open to completed, so the walk has to pass through in_progress
  // with two transitions.
  s.swUebergang("order", "o1", "completed", "KontorBuchhaus: bezahlt");
  auto posts = f.anfragen();
  std::vector<std::string> aktionen;
  for (auto& a : posts)
    if (a.at("method").as_string() == "POST" && startsWith(a.at("path").as_string(), "/api/_action/order/"))
      aktionen.push_back(std::string(a.at("path").as_string()));
  EXPECT_EQ(aktionen, (std::vector<std::string>{"/api/_action/order/o1/state/process", "/api/_action/order/o1/state/complete"}));
  EXPECT_EQ(test::koerper(f.anfragen("/api/_action/order/o1/state/process")[0]).at("internalComment").as_string(),
            "KontorBuchhaus: bezahlt");

  // The fourth step reaches the target: done, not "not reached".
  EXPECT_NO_THROW(s.swUebergang("order", "o2", "ziel", ""));
  EXPECT_EQ(f.anfragen("/api/_action/order/o2/state/zu_ziel").size(), 1u);
  // An empty comment must not be sent as an empty internalComment.
  EXPECT_EQ(f.anfragen("/api/_action/order/o2/state/zu_ziel")[0].at("body").as_string(), "{}");

  try {
    // o1 is in completed since the first walk, and the scenario lists no transitions from there.
    s.swUebergang("order", "o1", "open", "");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "kein Übergang von „completed“ nach „open“ möglich");
  }
}

// Three reports to one shop: a shipment, a payment for the same order, and a payment for a
// cancelled order.
TEST(Shopware, StatusmeldungVersandUndZahlung) {
  FakeShop f("fake_shopware.py",
             szenario({{"entities", json::object{{"order", json::array{swBestellung("o1", "open"), swBestellung("o2", "cancelled")}}}}}));
  ShopwareAdapter s(30, zugang(f));
  StatusMeldung m;
  m.ExternalID = "o1";
  m.Anlass = "versand";
  m.Status = "in_progress";
  m.Tracking = {{"T1", "dhl", ""}, {"T2", "dhl", ""}};
  auto r = s.MeldeStatus(m);
  EXPECT_TRUE(r.OK) << r.Message;
  auto patch = f.anfragen("/api/order-delivery/d-o1");
  ASSERT_EQ(patch.size(), 1u);
  // The shop's " T1 " is trimmed and recognised as the reported T1, its empty code is dropped, and
  // T2 is added.
  EXPECT_EQ(json::serialize(test::koerper(patch[0]).at("trackingCodes")), R"(["T1","T2"])");
  EXPECT_EQ(f.anfragen("/api/_action/order_delivery/d-o1/state/ship").size(), 1u);
  EXPECT_EQ(f.anfragen("/api/_action/order/o1/state/process").size(), 1u);

  // The order already reached in_progress through the first report, so just the payment is left to
  // move.
  m.Anlass = "zahlung";
  m.Tracking.clear();
  m.KeepIfStatus = {"IN_PROGRESS"};
  r = s.MeldeStatus(m);
  EXPECT_TRUE(r.OK) << r.Message;
  EXPECT_EQ(f.anfragen("/api/_action/order_transaction/t-o1/state/pay").size(), 1u);

  // A cancelled order keeps its state; a payment is still moved.
  m.ExternalID = "o2";
  m.KeepIfStatus.clear();
  r = s.MeldeStatus(m);
  EXPECT_TRUE(r.OK) << r.Message;
  EXPECT_TRUE(f.anfragen("/api/_action/order/o2/state/process").empty());
  // An unknown order comes back as a message in the result; MeldeStatus does not throw for it.
  m.ExternalID = "fehlt";
  EXPECT_EQ(s.MeldeStatus(m).Message, "Bestellung fehlt ist im Shop nicht (mehr) vorhanden");
}

// The fake books the cancelled quantities back: 4 in stock plus 2 and 1 from the two lines make 7,
// a delta of 3.
TEST(Shopware, StornoMitBestand) {
  FakeShop f("fake_shopware.py",
             szenario({{"entities", json::object{{"order", json::array{swBestellung("o1", "open"), swBestellung("o2", "cancelled")}},
                                                 {"product", json::array{json::object{{"id", "p1"}, {"stock", 4}}}}}}}));
  ShopwareAdapter s(30, zugang(f));
  StornoMeldung m;
  m.ExternalID = "o1";
  // No status is set, so the cancellation goes to the default target, cancelled.
  m.Restock = true;
  auto r = s.MeldeStorno(m);
  EXPECT_TRUE(r.OK) << r.Message;
  EXPECT_EQ(r.Message, "Bestellung storniert.");
  ASSERT_EQ(r.Bestaende.size(), 1u);  // two lines of one product: read and reported once
  EXPECT_DOUBLE_EQ(r.Bestaende[0].Menge, 7);
  EXPECT_DOUBLE_EQ(r.Bestaende[0].Delta, 3);
  EXPECT_TRUE(r.RestockErledigt);
  // The payment was still open and is cancelled along with the order.
  EXPECT_EQ(f.anfragen("/api/_action/order_transaction/t-o1/state/cancel").size(), 1u);
  EXPECT_EQ(test::koerper(f.anfragen("/api/search/product")[0]).at("ids").as_array().size(), 1u);

  // o2 is cancelled from the start: reported as success, with BereitsStorniert telling the two
  // cases apart.
  m.ExternalID = "o2";
  r = s.MeldeStorno(m);
  EXPECT_TRUE(r.OK);
  EXPECT_TRUE(r.BereitsStorniert);
}

TEST(Shopware, SendungenDerLieferungen) {
  json::object o = swBestellung("o1", "open");
  o["deliveries"].as_array()[0].as_object()["shippingMethod"] =
      json::object{{"name", "DHL"}, {"trackingUrl", "https://t.example/?n=%s"}};
  // The inner blank of "A B" belongs to the code and has to be encoded in the link; the second
  // entry is blank and must not become a shipment.
  o["deliveries"].as_array()[0].as_object()["trackingCodes"] = json::array{"A B", " "};
  json::object leer = swBestellung("o2", "open");
  leer["deliveries"] = json::array{};
  FakeShop f("fake_shopware.py", szenario({{"entities", json::object{{"order", json::array{o, leer}}}}}));
  auto m = ShopwareAdapter(30, zugang(f)).SendungenLesen({"o1", "o2"});
  // Has to stand before m["o2"] is used, because operator[] would create a missing entry and hide
  // that the order without deliveries was not returned.
  ASSERT_EQ(m.size(), 2u);
  ASSERT_EQ(m["o1"].size(), 1u);
  EXPECT_EQ(m["o1"][0].URL, "https://t.example/?n=A+B");
  EXPECT_EQ(m["o1"][0].Ref, "shopware:d-o1");
  // The delivery has no updatedAt, so createdAt is used: 10:00 UTC shown as 12:00 local time.
  EXPECT_EQ(m["o1"][0].Datum, "2026-07-01 12:00:00");
  EXPECT_TRUE(m["o2"].empty());
}

}  // namespace
}  // namespace kh::shop::swtest
