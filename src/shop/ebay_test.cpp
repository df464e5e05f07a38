/*
 * Runs EbayAdapter and normalizeEbayOrder against a scripted marketplace server and compares
 * results, messages and raw requests. Most tests build a scenario object, start a fake with it,
 * point the adapter's credentials at the fake's URL and then read back the requests it recorded.
 * The scenario and the credentials have to hold the same three sign-in values, or the token
 * request is refused. Normalization is checked on plain JSON without a server, and dates depend on
 * a fixed clock where the adapter would use the current time.
 */
#include "shop/ebay.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "common/base64.h"
#include "common/uhr.h"
#include "shop/connection.h"
#include "shop/marktplatz_testfake.h"
#include "shop/testfake.h"

namespace kh::shop::ebaytest {
namespace {

namespace json = boost::json;
using test::FakeMarktplatz;

const char* const kPfad = "/sell/fulfillment/v1/order";

// The fake's settings: sign-in values first, then the test's extras. An extra with the same key
// replaces the default, so a test can also change the sign-in values.
json::object szenario(json::object extra = {}) {
  json::object s{{"client_id", "App-1"}, {"client_secret", "Cert-1"}, {"refresh_token", "v^1.1#r"}};
  for (auto& [k, v] : extra) s[k] = v;
  return s;
}
// Maps the three sign-in values to the shop-neutral fields: client_id is ConsumerKey,
// client_secret is ConsumerSecret and refresh_token is APIToken. They must equal those in
// szenario().
Credentials zugang(const FakeMarktplatz& f) {
  Credentials c;
  c.InnenErlaubt = true;  // the fake listens on 127.0.0.1
  // The added slash makes the sign-in test show that the adapter trims it: baseURL() has to equal
  // f.url() without it, and paths such as kPfad begin with their own slash.
  c.BaseURL = f.url() + "/";
  c.ConsumerKey = "App-1";
  c.ConsumerSecret = "Cert-1";
  c.APIToken = "v^1.1#r";
  return c;
}
// Splits a recorded form body into its fields, cutting at the first '='. Values stay
// percent-encoded, so expectations are written encoded, such as v%5E1.1%23r for v^1.1#r. If a key
// comes twice, the last value wins.
std::map<std::string, std::string> form(const json::object& anfrage) {
  std::map<std::string, std::string> out;
  for (const auto& teil : split(std::string(anfrage.at("body").as_string()), '&')) {
    auto p = teil.find('=');
    out[teil.substr(0, p)] = teil.substr(p + 1);
  }
  return out;
}

// Four calls need a token, two for reading and two for writing, yet two sign-ins are expected:
// both tokens are cached, apart from each other. The order of the calls matters, as anm[0] is the
// read scope and anm[1] the write scope.
TEST(Ebay, AnmeldungMitZweiBereichen) {
  FakeMarktplatz f("fake_ebay.py", szenario());
  EbayAdapter a(30, zugang(f));
  EXPECT_EQ(a.baseURL(), f.url());
  EXPECT_TRUE(a.TestConnection().OK);
  EXPECT_EQ(a.TestConnection().Message, "Verbindung zur eBay Sell-API hergestellt.");
  a.schreibToken();
  a.schreibToken();
  auto anm = f.anfragen("/identity/v1/oauth2/token");
  ASSERT_EQ(anm.size(), 2u) << "one sign-in per scope";
  EXPECT_EQ(test::feld(anm[0], "headers", "Authorization"), "Basic " + base64Encode("App-1:Cert-1"));
  EXPECT_EQ(form(anm[0])["scope"], "https%3A%2F%2Fapi.ebay.com%2Foauth%2Fapi_scope%2Fsell.fulfillment.readonly");
  EXPECT_EQ(form(anm[1])["scope"], "https%3A%2F%2Fapi.ebay.com%2Foauth%2Fapi_scope%2Fsell.fulfillment");
  EXPECT_EQ(form(anm[0])["refresh_token"], "v%5E1.1%23r");
  auto abruf = f.anfragen(kPfad).at(0);
  EXPECT_EQ(abruf.at("rawquery").as_string(), "limit=1");
  EXPECT_EQ(test::feld(abruf, "headers", "Authorization"), "Bearer v^read-1");

  // A new adapter starts with empty token caches, so the changed secret really reaches the
  // sign-in. The two requests counted at the end come from the two earlier TestConnection calls.
  Credentials falsch = zugang(f);
  falsch.ConsumerSecret = "anders";
  auto r = EbayAdapter(30, falsch).TestConnection();
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Message, "eBay-Anmeldung fehlgeschlagen (HTTP 401): client authentication failed");
  EXPECT_EQ(f.anfragen(kPfad).size(), 2u) << "no API request after a refused sign-in";
}

// Refuses the write sign-in with HTTP 400. A scope error gets a hint to create a new refresh
// token, since the old one lacks the right; another reason, such as a revoked token, passes
// through without the hint.
TEST(Ebay, SchreibTokenVerweigert) {
  struct Fall {
    const char* text;
    std::string erwartet;
  } faelle[] = {
      {"Invalid Scope requested",
       "eBay-Anmeldung für die Versandmeldung fehlgeschlagen (HTTP 400): Invalid Scope requested - das Refresh-Token "
       "erlaubt keine Versandmeldung; bitte bei eBay mit dem Bereich „sell.fulfillment“ neu erzeugen"},
      {"token revoked", "eBay-Anmeldung für die Versandmeldung fehlgeschlagen (HTTP 400): token revoked"},
  };
  for (const auto& c : faelle) {
    FakeMarktplatz f("fake_ebay.py",
                     szenario({{"refuse_write", json::object{{"status", 400},
                                                             {"body", json::object{{"error_description", c.text}}}}}}));
    EbayAdapter a(30, zugang(f));
    try {
      a.schreibToken();
      // Reached when schreibToken() returns without throwing; without this line such a run would
      // pass unnoticed.
      ADD_FAILURE();
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), c.erwartet);
    }
  }
}

TEST(Ebay, FilterUndSeiten) {
  uhr::FesteZeit fest("2026-03-31 22:30:00");
  FakeMarktplatz f("fake_ebay.py", szenario({{"generate", json::object{{"n", 500}}}}));
  EbayAdapter a(30, zugang(f));
  OrderFilters m;
  m.DateFrom = "2026-03-01";
  m.DateTo = "2026-03-31";
  // The blank entry has to vanish from the status filter, leaving NOT_STARTED|IN_PROGRESS.
  m.AllowedStatuses = {"NOT_STARTED", " ", "IN_PROGRESS"};
  // 450 of 500 orders take three pages of 200, at offsets 0, 200 and 400. The last page still asks
  // for 200 although 50 are missing, and the surplus is cut from the result.
  auto o = a.PullOrders(m, 450);
  EXPECT_EQ(o.size(), 450u);
  auto seiten = f.anfragen(kPfad);
  ASSERT_EQ(seiten.size(), 3u);
  // Compared as sent, before decoding: brackets, braces, the bar and the colons inside times are
  // encoded, while the colon after a field name and the comma between filters stay plain. DateTo
  // includes its whole day, up to 23:59:59.999.
  const std::string filter =
      "filter=creationdate:%5B2026-03-01T00%3A00%3A00.000Z..2026-03-31T23%3A59%3A59.999Z%5D,"
      "orderfulfillmentstatus:%7BNOT_STARTED%7CIN_PROGRESS%7D&limit=200&offset=";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(seiten[i].at("rawquery").as_string(), filter + std::to_string(200 * i));

  struct Fall {
    OrderFilters f;
    int64_t limit;
    std::string query;
  };
  auto fi = [](std::string von, std::string bis, std::string seit, std::vector<std::string> st = {}) {
    OrderFilters x;
    x.DateFrom = von;
    x.DateTo = bis;
    x.ChangedSince = seit;
    x.AllowedStatuses = st;
    return x;
  };
  // Expected is the last request of a pull. Without a limit, 500 orders end at offset 400.
  // Statuses that are all blank add no status filter. An unreadable ChangedSince falls back to the
  // creation window, while a valid one replaces it along with DateTo. It is local time: 10:15 on
  // 30 March is summer time, so 08:15 UTC is sent.
  Fall faelle[] = {
      // Without a limit, the whole window, page by page.
      {fi("", "", ""), 0, "filter=creationdate:%5B2026-03-01T00%3A00%3A00.000Z..%5D&limit=200&offset=400"},
      {fi("", "", "", {" ", ""}), 5000, "filter=creationdate:%5B2026-03-01T00%3A00%3A00.000Z..%5D&limit=100&offset=0"},
      {fi("", "2026-03-20", "kaputt"), 10,
       "filter=creationdate:%5B2026-03-01T00%3A00%3A00.000Z..2026-03-20T23%3A59%3A59.999Z%5D&limit=10&offset=0"},
      {fi("", "2026-03-20", "2026-03-30 10:15:00"), 10,
       "filter=lastmodifieddate:%5B2026-03-30T08%3A15%3A00.000Z..%5D&limit=10&offset=0"},
  };
  for (const auto& c : faelle) {
    a.PullOrders(c.f, c.limit);
    EXPECT_EQ(f.anfragen(kPfad).back().at("rawquery").as_string(), c.query);
  }
  // An exact number is trimmed and asked for by orderIds alone, with no window, page size or
  // offset.
  OrderFilters genau;
  genau.ExactNumber = " 27-00007-00007 ";
  auto e = a.PullOrders(genau, 1);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].ExternalID, "27-00007-00007");
  EXPECT_EQ(f.anfragen(kPfad).back().at("rawquery").as_string(), "orderIds=27-00007-00007");
}

json::value betrag(double v) { return json::object{{"value", std::to_string(v)}, {"currency", "EUR"}}; }

// The line total includes delivery, which is taken out first: 119.00 - 4.90 = 114.10 gross, less
// 18.22 tax is 95.88 net, and 18.22 / 95.88 gives 19.00 percent. Without a total, lineItemCost
// counts for the whole line and isn't multiplied by the quantity. Without tax data, net equals
// gross and the tax is marked unknown.
TEST(Ebay, Normalisierung) {
  struct Fall {
    const char* name;
    json::object li;
    double gross, net, tax, rate;
    bool unbekannt;
  } faelle[] = {
      {"mit Steuer",
       {{"lineItemId", "1"}, {"quantity", 1}, {"total", betrag(119.00)},
        {"deliveryCost", json::object{{"shippingCost", betrag(4.90)}}},
        {"taxes", json::array{json::object{{"amount", betrag(18.22)}}}}},
       114.10, 95.88, 18.22, 19.00, false},
      {"ohne total",
       {{"lineItemId", "2"}, {"quantity", 2}, {"lineItemCost", betrag(50.00)}}, 50.00, 50.00, 0, 0, true},
  };
  for (auto& c : faelle) {
    SCOPED_TRACE(c.name);
    Order o = normalizeEbayOrder(json::object{{"orderId", "o1"}, {"lineItems", json::array{c.li}}});
    ASSERT_GE(o.Items.size(), 1u);
    EXPECT_DOUBLE_EQ(o.Items[0].LineGross, c.gross);
    EXPECT_DOUBLE_EQ(o.Items[0].LineNet, c.net);
    EXPECT_DOUBLE_EQ(o.Items[0].LineTax, c.tax);
    EXPECT_DOUBLE_EQ(o.Items[0].TaxRate, c.rate);
    EXPECT_EQ(o.Items[0].TaxUnknown, c.unbekannt);
    EXPECT_EQ(o.Items[0].UnitCode, "C62");
  }
  // The delivery discount lowers the shipping cost whichever sign it has: 4.90 - 2.00 = 2.90
  // becomes a line of its own, and 12.90 - 2.90 = 10.00 stays with the article.
  for (double rabatt : {-2.00, 2.00}) {
    json::object li{{"lineItemId", "1"}, {"quantity", 1}, {"total", betrag(12.90)},
                    {"deliveryCost", json::object{{"shippingCost", betrag(4.90)}, {"discountAmount", betrag(rabatt)}}}};
    Order o = normalizeEbayOrder(json::object{{"orderId", "o2"}, {"lineItems", json::array{li}}});
    ASSERT_EQ(o.Items.size(), 2u);
    EXPECT_EQ(o.Items[1].ExternalID, "ebay-shipping:o2");
    EXPECT_DOUBLE_EQ(o.Items[1].LineGross, 2.90);
    EXPECT_TRUE(o.Items[1].TaxUnknown);
    EXPECT_DOUBLE_EQ(o.Items[0].LineGross, 10.00);
  }
  // Tax that eBay collects and remits itself is no part of the seller's revenue: 23.80 - 3.80 =
  // 20.00, for the order total as for the line. The amount is kept in PaymentInfo.
  json::object eingezogen = json::parse(R"({"orderId":"o3","legacyOrderId":"12-345","orderPaymentStatus":"PAID",
    "creationDate":"2026-03-01T10:00:00.000Z","orderFulfillmentStatus":"NOT_STARTED","buyerCheckoutNotes":"Bitte klingeln",
    "pricingSummary":{"total":{"value":"23.80","currency":"EUR"}},"buyer":{"username":"kaeufer7"},
    "fulfillmentStartInstructions":[{"shippingStep":{"shipTo":{"fullName":"Roda Maria Schmidt","email":"r@ebay.example",
      "primaryPhone":{"phoneNumber":"030 1"},"contactAddress":{"addressLine1":"Gartenweg 12a","addressLine2":"Hof",
      "postalCode":"10115","city":"Berlin","countryCode":""}}}}],
    "lineItems":[{"lineItemId":"l1","legacyItemId":"9911","sku":"S1","title":"Tasse","quantity":1,
      "total":{"value":"23.80"},"ebayCollectAndRemitTaxes":[{"amount":{"value":"3.80"}}],
      "variationAspects":[{"name":"Farbe","value":"Rot"}]}]})").as_object();
  Order o = normalizeEbayOrder(eingezogen);
  EXPECT_DOUBLE_EQ(o.TotalGross, 20.00);
  EXPECT_EQ(o.PaymentInfo, (PaymentInfoMap{{"payment_status", "PAID"}, {"ebay_collected_tax", "3.80"}}));
  EXPECT_EQ(o.ExternalNumber, "12-345");
  // 10:00 UTC becomes 11:00 local time, as 1 March is winter time.
  EXPECT_EQ(o.OrderDate, "2026-03-01 11:00:00");
  EXPECT_EQ(o.PaymentMethod, "eBay");
  EXPECT_EQ(o.CustomerComment, "Bitte klingeln");
  EXPECT_EQ(o.Customer.ExternalID, "ebay:kaeufer7");
  // The full name is split at its last space, so several first names stay together.
  EXPECT_EQ(o.Customer.FirstName, "Roda Maria");
  EXPECT_EQ(o.Customer.LastName, "Schmidt");
  EXPECT_EQ(o.Customer.Phone, "030 1");
  // The order has no address but shipTo, so billing is filled from it too, with the house number
  // split off the street.
  EXPECT_EQ(o.Customer.Addresses.Billing.Street, "Gartenweg");
  EXPECT_EQ(o.Customer.Addresses.Shipping.Country, "DE");
  EXPECT_EQ(o.Customer.Addresses.Shipping.AdditionalInfo, "Hof");
  ASSERT_EQ(o.Items.size(), 1u) << "no shipping line without shipping costs";
  EXPECT_DOUBLE_EQ(o.Items[0].LineGross, 20.00);
  EXPECT_EQ(o.Items[0].Attributes.at(0).Value, "Rot");

  // Fallbacks for the last name: the username if there is no full name, then a fixed text, so the
  // customer is never nameless.
  EXPECT_EQ(normalizeEbayOrder(json::object{{"buyer", json::object{{"username", "kaeufer8"}}}}).Customer.LastName, "kaeufer8");
  Order leer = normalizeEbayOrder(json::object{{"orderId", "o4"}});
  EXPECT_EQ(leer.Customer.LastName, "eBay-Käufer");
  EXPECT_EQ(leer.Customer.Addresses.Shipping.City, "");
  EXPECT_EQ(leer.Currency, "EUR");
}

// Order A can be reported, B is already fulfilled, C has no line items and Z is unknown. B counts
// as success, as there is nothing left to report, while C and Z come back as failed results with a
// text instead of an exception.
TEST(Ebay, Versandmeldung) {
  uhr::FesteZeit fest("2026-03-10 12:00:00");
  json::array orders{
      json::parse(R"({"orderId":"A","orderFulfillmentStatus":"NOT_STARTED","lineItems":[{"lineItemId":"l1","quantity":2.0},{"lineItemId":"","quantity":1}]})"),
      json::parse(R"({"orderId":"B","orderFulfillmentStatus":"FULFILLED","lineItems":[{"lineItemId":"l1","quantity":1}]})"),
      json::parse(R"({"orderId":"C","orderFulfillmentStatus":"NOT_STARTED","lineItems":[]})")};
  struct Fall {
    const char* id;
    const char* anlass;
    std::vector<Sendungsnummer> t;
    int status;
    bool ok, gesendet;
    std::string text;
  } faelle[] = {
      {"A", "zahlung", {{"X1", "DHL", ""}}, 201, true, false, "eBay verwaltet die Zahlung selbst - nichts zu melden."},
      {"A", "versand", {}, 201, true, false, "eBay verwaltet die Zahlung selbst - nichts zu melden."},
      {"B", "versand", {{"X1", "DHL", ""}}, 201, true, false, "Bei eBay bereits als versendet gemeldet."},
      {"C", "versand", {{"X1", "DHL", ""}}, 201, false, false, "Die Bestellung hat bei eBay keine Positionen."},
      {"A", "versand", {{"X1", "deutsche post", ""}, {"X2", "DHL", ""}}, 201, true, true, "Versand an eBay gemeldet."},
      {"A", "versand", {{"X1", "Spedition", ""}}, 204, true, true, "Versand an eBay gemeldet."},
      {"A", "versand", {{"X1", "DHL", ""}}, 409, false, true,
       "Versandmeldung an eBay fehlgeschlagen (HTTP 409): leere Antwort"},
      {"Z", "versand", {{"X1", "DHL", ""}}, 201, false, false, "eBay-Abruf (HTTP 404): Order not found"},
  };
  for (auto& c : faelle) {
    SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.status) + " " + c.anlass);
    // Each row gets its own fake, so the posts counted below belong to that row and the report is
    // answered with its status. 204 is a success like 201.
    FakeMarktplatz f("fake_ebay.py", szenario({{"orders", orders}, {"report_status", c.status}}));
    EbayAdapter a(30, zugang(f));
    StatusMeldung m;
    m.ExternalID = c.id;
    m.Anlass = c.anlass;
    m.Tracking = c.t;
    auto r = a.MeldeStatus(m);
    EXPECT_EQ(r.OK, c.ok);
    EXPECT_EQ(r.Message, c.text);
    EXPECT_EQ(r.ExternalID, c.id);
    auto posts = f.anfragen(std::string(kPfad) + "/" + c.id + "/shipping_fulfillment");
    // The flag tells whether a report went out, not whether it was accepted: the 409 row is sent
    // and still fails.
    ASSERT_EQ(posts.size(), c.gesendet ? 1u : 0u);
    // Another occasion or a missing tracking number is settled before any request, even the
    // sign-in.
    if (c.t.empty() || std::string(c.anlass) != "versand") EXPECT_TRUE(f.anfragen().empty());
    if (!c.gesendet) continue;
    // The report must use the write token; the ten characters compared are "Bearer " and the start
    // of that token.
    EXPECT_EQ(test::feld(posts[0], "headers", "Authorization").substr(0, 10), "Bearer v^w");
    auto b = test::koerper(posts[0]).as_object();
    // The line item with an empty id is left out, and the quantity 2.0 is sent as the whole number
    // 2.
    EXPECT_EQ(json::serialize(b.at("lineItems")), R"([{"lineItemId":"l1","quantity":2}])");
    EXPECT_EQ(b.at("shippedDate").as_string(), "2026-03-10T12:00:00.000Z");
    // With two tracking numbers, X1 and X2, one report goes out and carries the first.
    EXPECT_EQ(b.at("trackingNumber").as_string(), "X1");
    // The carrier is matched regardless of case, as "deutsche post" shows; an unknown one such as
    // "Spedition" is sent as Other.
    EXPECT_EQ(b.at("shippingCarrierCode").as_string(),
              c.t[0].Carrier == "deutsche post" ? "DeutschePost" : (c.t[0].Carrier == "DHL" ? "DHL" : "Other"));
  }
}

TEST(Ebay, SendungenLesen) {
  json::object ful{{"A", json::array{json::object{{"fulfillmentId", "F1"},
                                                  {"shipmentTrackingNumber", "00340"},
                                                  {"shippingCarrierCode", "DHL"},
                                                  {"shippedDate", "2026-03-02T09:00:00.000Z"}}}}};
  FakeMarktplatz f("fake_ebay.py",
                   szenario({{"fulfillments", ful},
                             {"fail", json::object{{"GET /sell/fulfillment/v1/order/B/shipping_fulfillment",
                                                    json::object{{"status", 500}}}}}}));
  EbayAdapter a(30, zugang(f));
  auto m = a.SendungenLesen({"A", "B", "C"});
  // B fails after A was read: A is kept, and C is missing though it has an empty entry when read
  // alone. A missing key therefore means "not read", an empty list "no labels".
  ASSERT_EQ(m.size(), 1u);
  ASSERT_EQ(m.at("A").size(), 1u);
  EXPECT_EQ(m["A"][0].Code, "00340");
  EXPECT_EQ(m["A"][0].Dienst, "DHL");
  EXPECT_EQ(m["A"][0].Ref, "ebay:F1");
  EXPECT_EQ(m["A"][0].Datum, "2026-03-02 10:00:00");
  auto n = a.SendungenLesen({"C"});
  EXPECT_TRUE(n.at("C").empty()) << "an order read without labels has an empty entry";
  // With the failure on the first order there is no partial result to return, so the call throws.
  EXPECT_THROW(a.SendungenLesen({"B", "A"}), std::exception);
}

// Runs without a fake and with empty credentials: the article and stock calls are refused and the
// status list is answered all the same. Pulling products throws, while the two pushes return a
// failed result or message.
TEST(Ebay, Verweigert) {
  EbayAdapter a(30, Credentials{});
  EXPECT_THROW(a.PullProducts(0, 1), std::exception);
  EXPECT_EQ(a.PushProduct({}).Message,
            "eBay: die Artikelanlage ist über diese Schnittstelle nicht vorgesehen. Die Anbindung dient der "
            "Rechnungslegung (Bestellabruf); Artikel und Bestände werden im Marktplatz-Portal gepflegt.");
  EXPECT_FALSE(a.PushStock("1", 1).OK);
  EXPECT_EQ(a.ListOrderStatuses().size(), 3u);
  // Missing sign-in values are named in the exception, so the user learns which three are needed.
  try {
    a.accessToken();
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "App-ID, Cert-ID und Refresh-Token werden benötigt");
  }
}

}  // namespace
}  // namespace kh::shop::ebaytest
