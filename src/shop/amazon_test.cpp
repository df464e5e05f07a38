/*
 * Runs the Amazon adapter against a scripted fake server and checks both sides: what the adapter
 * returns and which requests the server recorded. A test builds a scenario as JSON, starts the
 * fake with it, points an adapter at the fake's address and then reads the request log, which
 * keeps growing for as long as that fake lives. Helpers without network access, such as those for
 * error texts, order lines, states and carriers, are checked with tables of input and expected
 * output. Tests that depend on the current time fix the clock first, so that dates in queries can
 * be compared exactly.
 */
#include "shop/amazon.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "common/strings.h"
#include "common/uhr.h"
#include "shop/connection.h"
#include "shop/marktplatz.h"
#include "shop/marktplatz_testfake.h"
#include "shop/testfake.h"

namespace kh::shop::amazontest {
namespace {

namespace json = boost::json;
using test::FakeMarktplatz;

// The base values are the access data that zugang passes to the adapter, so both must be changed
// together or the sign-in fails. Entries in extra are added, or replace a base value with the same
// key.
json::object szenario(json::object extra = {}) {
  json::object s{{"client_id", "amzn1.app"}, {"client_secret", "geheim-1"}, {"refresh_token", "Atzr|r1"},
                 {"expires_in", 3600}};
  for (auto& [k, v] : extra) s[k] = v;
  return s;
}
// The spaces and trailing slashes around the address make the tests that use this helper depend on
// the adapter's clean-up of BaseURL; AnmeldungUndAbruf compares the cleaned address with f.url().
Credentials zugang(const FakeMarktplatz& f) {
  Credentials c;
  c.InnenErlaubt = true;  // the fake listens on 127.0.0.1
  c.BaseURL = " " + f.url() + "// ";
  c.ConsumerKey = "amzn1.app";
  c.ConsumerSecret = "geheim-1";
  c.APIToken = "Atzr|r1";
  return c;
}
std::string query(const json::object& a, const char* k) { return test::feld(a, "query", k); }

// Fixes the order in which an error text is chosen: a non-empty message comes before the code, and
// error_description before error. An empty body, an HTML page and text without a readable message
// have fixed texts of their own.
TEST(Marktplatz, Fehlertext) {
  const std::string lang(300, 'x');
  struct Fall {
    std::string body, erwartet;
  } faelle[] = {
      {R"({"errors":[{"message":"","code":"InvalidInput"}]})", "InvalidInput"},
      {R"({"errors":[{"message":"Bad date","code":"InvalidInput"}]})", "Bad date"},
      {R"({"error":"invalid_grant","error_description":"refresh token expired"})", "refresh token expired"},
      {R"({"errors":[],"message":"kaputt"})", "kaputt"},
      // the peer's own text without a message field stays in the log
      {lang, "Antwort ohne lesbare Fehlermeldung"},
      {"  <html>Wartung</html>\n",
       "kein JSON, sondern eine HTML-Seite (häufig Wartungsmodus, Login-Weiterleitung oder eine Sperre durch eine "
       "Firewall)"},
      {"", "leere Antwort"},
  };
  for (const auto& f : faelle) EXPECT_EQ(marketplaceErrorText(f.body), f.erwartet) << f.body;
}

// The last two arguments are the gross amount and the tax in it; net amount and rate are derived
// from them.
TEST(Marktplatz, ZeileUndName) {
  // 0.004 rounds to 0.00, and an amount of zero gives no line at all.
  EXPECT_TRUE(marktplatzZeile("x", "Versandkosten", "LS", 0.004, 0).empty());
  // 11.90 gross less 1.90 tax is 10.00 net, and 1.90 / 10.00 gives the rate of 19 %.
  auto z = marktplatzZeile("amz-shipping:1", "Versandkosten", "LS", 11.90, 1.90);
  ASSERT_EQ(z.size(), 1u);
  EXPECT_DOUBLE_EQ(z[0].LineNet, 10.00);
  EXPECT_DOUBLE_EQ(z[0].UnitPriceNet, 10.00);
  EXPECT_DOUBLE_EQ(z[0].LineGross, 11.90);
  EXPECT_DOUBLE_EQ(z[0].TaxRate, 19.00);
  EXPECT_DOUBLE_EQ(z[0].Qty, 1);
  EXPECT_EQ(z[0].UnitCode, "LS");
  EXPECT_FALSE(z[0].TaxUnknown);
  // A tax of 0 is not read as tax-free: the rate stays 0, but TaxUnknown marks the line, and net
  // equals gross.
  z = marktplatzZeile("y", "Gebühr", "C62", 4.95, 0);
  ASSERT_EQ(z.size(), 1u);
  EXPECT_DOUBLE_EQ(z[0].LineNet, 4.95);
  EXPECT_DOUBLE_EQ(z[0].TaxRate, 0);
  EXPECT_TRUE(z[0].TaxUnknown);

  // The last word becomes the last name and the words before it the first name, with runs of
  // spaces reduced to one. A single word is a last name, and blank input gives two empty strings.
  EXPECT_EQ(splitFullName("  Roda  Maria Schmidt "), std::make_pair(std::string("Roda Maria"), std::string("Schmidt")));
  EXPECT_EQ(splitFullName("Schmidt"), std::make_pair(std::string(), std::string("Schmidt")));
  EXPECT_EQ(splitFullName(" \t "), std::make_pair(std::string(), std::string()));
}

// A token counts as expired 60 seconds before its real end: 3600 becomes 3540. A lifetime of 0 or
// below is treated like 3600. A lifetime of 30 ends up at -30, so get reports the token as
// unusable at once.
TEST(Marktplatz, TokenLebensdauer) {
  uhr::FesteZeit fest("2026-03-10 12:00:00");
  // Read from the fixed clock, so the differences below are exact and don't depend on how long the
  // test runs.
  const auto t0 = uhr::jetzt();
  struct Fall {
    long lebensdauer, gueltigSekunden;
  } faelle[] = {{0, 3540}, {-5, 3540}, {3600, 3540}, {30, -30}};
  for (const auto& f : faelle) {
    tokenCache c;
    c.set("t", f.lebensdauer);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(c.ablauf() - t0).count(), f.gueltigSekunden);
    EXPECT_EQ(c.get().second, f.gueltigSekunden > 0) << f.lebensdauer;
  }
  tokenCache c;
  c.set("t", 3600);
  c.leeren();
  EXPECT_FALSE(c.get().second);
}

// Covers the defaults and the trimming in the constructor: a blank Username selects the German
// marketplace, a missing BaseURL the built-in endpoint, and given values lose outer spaces and
// trailing slashes.
TEST(Amazon, Konstruktion) {
  Credentials c;
  c.InnenErlaubt = true;  // the fake listens on 127.0.0.1
  c.Username = "  ";
  AmazonAdapter a(30, c);
  EXPECT_EQ(a.marketplace(), kAmazonMarktplatzDE);
  EXPECT_EQ(a.endpoint(), marktplatzEndpunkte().AmazonAPI);
  EXPECT_TRUE(startsWith(a.endpoint(), "https://"));
  c.BaseURL = "  https://sp.example///  ";
  c.Username = " A13V1IB3VIYZZH ";
  AmazonAdapter b(0, c);
  EXPECT_EQ(b.endpoint(), "https://sp.example");
  EXPECT_EQ(b.marketplace(), "A13V1IB3VIYZZH");
  // Missing access data shows at the first request, before anything is sent.
  try {
    // The constructor accepts incomplete access data; the complaint comes when a token is needed.
    a.accessToken();
    ADD_FAILURE() << "signed in without access data";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Client-ID, Client-Secret und Refresh-Token werden benötigt");
  }
}

// Follows one sign-in and the requests after it. The token is fetched at the first get, reused by
// the second, and fetched again once the cache has been emptied.
TEST(Amazon, AnmeldungUndAbruf) {
  FakeMarktplatz f("fake_amazon.py", szenario());
  AmazonAdapter a(30, zugang(f));
  EXPECT_EQ(a.endpoint(), f.url());
  a.get("/orders/2026-01-01/orders");
  a.get("/orders/2026-01-01/orders", {{"marketplaceIds", {"A1PA6795UKMFR9"}}, {"createdAfter", {"2026-01-01T00:00:00Z"}}});
  auto anm = f.anfragen("/auth/o2/token");
  ASSERT_EQ(anm.size(), 1u) << "the second request reuses the token";
  EXPECT_EQ(test::feld(anm[0], "headers", "Content-Type"), "application/x-www-form-urlencoded");
  // The token's "|" must arrive as %7C, since the sign-in body is form-encoded.
  EXPECT_EQ(anm[0].at("body").as_string(),
            "grant_type=refresh_token&refresh_token=Atzr%7Cr1&client_id=amzn1.app&client_secret=geheim-1");
  auto abrufe = f.anfragen("/orders/2026-01-01/orders");
  ASSERT_EQ(abrufe.size(), 2u);
  EXPECT_EQ(abrufe[0].at("rawquery").as_string(), "") << "no query, no \"?\"";
  // The parameters arrive sorted by name, although the call above passes marketplaceIds first, and
  // the colons of the time are encoded as %3A.
  EXPECT_EQ(abrufe[1].at("rawquery").as_string(), "createdAfter=2026-01-01T00%3A00%3A00Z&marketplaceIds=A1PA6795UKMFR9");
  EXPECT_EQ(test::feld(abrufe[0], "headers", "x-amz-access-token"), "Atza|tok-1");
  EXPECT_EQ(test::feld(abrufe[0], "headers", "User-Agent"), "KontorBuchhaus/1.0 (Language=C++)");
  // The secret goes to the login service only, never to the API.
  for (const auto& r : abrufe) EXPECT_EQ(json::serialize(r).find("geheim-1"), std::string::npos);

  // With the cache emptied the next request has to sign in again, which raises the count of
  // sign-ins from one to two.
  a.tok().leeren();
  a.get("/orders/2026-01-01/orders");
  EXPECT_EQ(f.anfragen("/auth/o2/token").size(), 2u);
}

// The scenario's "fail" entry is keyed by method and path and makes the fake answer that one route
// with HTTP 429. Another path the fake doesn't know gets its own 404.
TEST(Amazon, Fehlerantworten) {
  FakeMarktplatz f("fake_amazon.py", szenario({{"fail", json::object{{"GET /orders/2026-01-01/orders/429",
                                                                       json::object{{"status", 429}}}}}}));
  Credentials falsch = zugang(f);
  falsch.ConsumerSecret = "falsch";
  AmazonAdapter b(30, falsch);
  // TestConnection reports a failed sign-in in its result instead of throwing, whereas get and
  // bestellung2026 below throw.
  auto r = b.TestConnection();
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Message, "Amazon-Anmeldung fehlgeschlagen (HTTP 401): Client authentication failed");
  // After a refused sign-in no order request may follow.
  EXPECT_TRUE(f.anfragen("/orders/2026-01-01/orders").empty());

  AmazonAdapter a(30, zugang(f));
  struct Fall {
    std::string pfad, erwartet;
  } faelle[] = {
      {"/orders/2026-01-01/orders/429", "Amazon-Abruf: Anfragegrenze erreicht (HTTP 429) - bitte später erneut abrufen"},
      {"/nirgends", "Amazon-Abruf (HTTP 404): no route GET /nirgends"},
  };
  // The two texts differ in origin: for 429 the adapter has a fixed sentence, for 404 it passes on
  // the message from the server's answer.
  for (const auto& c : faelle) {
    try {
      a.get(c.pfad);
      ADD_FAILURE() << c.pfad;
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), c.erwartet);
    }
  }
  try {
    a.bestellung2026("fehlt");
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Amazon-Abruf (HTTP 404): Order not found");
  }
}

// The connection must fail before a request is written. An empty log proves that, because the
// sign-in request would carry the refresh token and the client secret.
TEST(Amazon, FremdeCAAbgelehnt) {
  FakeMarktplatz f("fake_amazon.py", szenario(), false);
  AmazonAdapter a(30, zugang(f));
  auto r = a.TestConnection();
  EXPECT_FALSE(r.OK);
  EXPECT_TRUE(startsWith(r.Message, "Amazon-Anmeldeserver nicht erreichbar: ")) << r.Message;
  EXPECT_TRUE(f.anfragen().empty()) << "the refresh token reached a host without a trusted certificate";
}

// The connection test asks for orders of the last 24 hours with a page size of 1, so it proves
// access without fetching much. The fixed time is UTC here: 12:00:00 on 10 March gives
// 2026-03-09T12:00:00Z.
TEST(Amazon, Verbindungstest) {
  uhr::FesteZeit fest("2026-03-10 12:00:00");
  FakeMarktplatz f("fake_amazon.py", szenario());
  AmazonAdapter a(30, zugang(f));
  auto r = a.TestConnection();
  EXPECT_TRUE(r.OK) << r.Message;
  EXPECT_EQ(r.Message, "Verbindung zur Amazon SP-API hergestellt (Marktplatz A1PA6795UKMFR9, Orders API 2026-01-01).");
  EXPECT_EQ(r.Version, "");
  auto q = f.anfragen("/orders/2026-01-01/orders").at(0);
  EXPECT_EQ(query(q, "createdAfter"), "2026-03-09T12:00:00Z");
  EXPECT_EQ(query(q, "maxResultsPerPage"), "1");
  EXPECT_EQ(a.ListOrderStatuses().size(), 6u);
  // Checks the position as well as the text, so reordering the list of states fails here.
  EXPECT_EQ(a.ListOrderStatuses()[5].Label, "Nicht erfüllbar");
}

// Spelling variants lead to one upper-case form, with "Canceled" and "cancelled" both becoming
// CANCELLED. Spaces aren't replaced in general: "Partially Shipped" gets an underscore, while " On
// Hold " is just trimmed and becomes "ON HOLD".
TEST(Amazon, Status) {
  struct Fall {
    const char* ein;
    const char* aus;
  } faelle[] = {{"Canceled", "CANCELLED"}, {"cancelled", "CANCELLED"},  {"CANCELLED", "CANCELLED"},
                {"Partially Shipped", "PARTIALLY_SHIPPED"}, {"partially-shipped", "PARTIALLY_SHIPPED"},
                {" On Hold ", "ON HOLD"}, {"", ""}, {"pending_availability", "PENDING_AVAILABILITY"}};
  for (const auto& f : faelle) EXPECT_EQ(AmazonStatus(f.ein), f.aus) << f.ein;
}

// The fake holds 300 orders. The first part checks limits and paging, the second how date filters
// turn into query parameters.
TEST(Amazon, AbrufMitSeitenUndFiltern) {
  uhr::FesteZeit fest("2026-03-10 12:00:00");
  FakeMarktplatz f("fake_amazon.py", szenario({{"generate", json::object{{"n", 300}}}}));
  AmazonAdapter a(30, zugang(f));

  // A limit of 250 takes three pages of 100 and cuts the result to 250. A limit of 0 fetches all
  // 300, while 1000 gives 100 orders from one page. A limit below 100 is also the page size, as
  // with 40.
  struct Fall {
    int64_t limit;
    size_t orders, seiten;
    const char* groesse;
  } faelle[] = {{250, 250, 3, "100"}, {0, 300, 3, "100"}, {1000, 100, 1, "100"}, {40, 40, 1, "40"}};
  for (const auto& c : faelle) {
    // The log isn't cleared between cases, so each case counts from the number of requests before
    // it.
    const size_t vorher = f.anfragen("/orders/2026-01-01/orders").size();
    OrderFilters fi;
    // The two spellings of one state and the blank entry must leave exactly two states in the
    // query.
    fi.AllowedStatuses = {"Unshipped", "unshipped", " ", "Partially Shipped"};
    auto o = a.PullOrders(fi, c.limit);
    EXPECT_EQ(o.size(), c.orders) << c.limit;
    auto abrufe = f.anfragen("/orders/2026-01-01/orders");
    ASSERT_EQ(abrufe.size() - vorher, c.seiten) << c.limit;
    EXPECT_EQ(query(abrufe[vorher], "maxResultsPerPage"), c.groesse);
    EXPECT_EQ(query(abrufe[vorher], "fulfillmentStatuses"), "UNSHIPPED,PARTIALLY_SHIPPED");
    // Without a date filter the pull reaches back 30 days: from 10 March 12:00 to 8 February
    // 12:00.
    EXPECT_EQ(query(abrufe[vorher], "createdAfter"), "2026-02-08T12:00:00Z");
    EXPECT_EQ(query(abrufe[vorher], "includedData"), kAmazonIncludedData);
    EXPECT_EQ(query(abrufe[vorher], "paginationToken"), "");
    // The token of the third page is 200, the number of orders delivered by the two pages before
    // it.
    if (c.seiten == 3) EXPECT_EQ(query(abrufe.back(), "paginationToken"), "200");
    // No pull of the connection's own: it leaves the connection's place alone.
    EXPECT_FALSE(a.Fortsetzung().has_value()) << c.limit;
  }

  struct Zeitfall {
    OrderFilters f;
    const char *after, *before, *updated;
  };
  auto filter = [](std::string von, std::string bis, std::string seit) {
    OrderFilters f;
    f.DateFrom = von;
    f.DateTo = bis;
    f.ChangedSince = seit;
    return f;
  };
  // An end date in the past runs to 23:59:59, but today's is set three minutes before the current
  // time, 11:57:00. A start date alone leaves the end open. A valid ChangedSince replaces the
  // creation window and is read as local time, so 08:30 becomes 07:30 UTC. An unreadable
  // ChangedSince such as "gestern" is ignored, and an unreadable end date gives the same end as
  // today's.
  Zeitfall zeiten[] = {
      {filter("2026-03-01", "2026-03-10", ""), "2026-03-01T00:00:00Z", "2026-03-10T11:57:00Z", ""},
      {filter("2026-03-01", "2026-03-05", ""), "2026-03-01T00:00:00Z", "2026-03-05T23:59:59Z", ""},
      {filter("2026-03-01", "", ""), "2026-03-01T00:00:00Z", "", ""},
      {filter("", "2026-03-05", "2026-03-09 08:30:00"), "", "", "2026-03-09T07:30:00Z"},
      {filter("", "2026-03-05", "gestern"), "2026-02-08T12:00:00Z", "2026-03-05T23:59:59Z", ""},
      {filter("", "kein Datum", ""), "2026-02-08T12:00:00Z", "2026-03-10T11:57:00Z", ""},
  };
  for (const auto& z : zeiten) {
    // A limit of 1 keeps this to one request, so back() is the one that belongs to the current
    // case.
    a.PullOrders(z.f, 1);
    auto q = f.anfragen("/orders/2026-01-01/orders").back();
    EXPECT_EQ(query(q, "createdAfter"), z.after) << z.f.DateFrom << z.f.DateTo << z.f.ChangedSince;
    EXPECT_EQ(query(q, "createdBefore"), z.before) << z.f.DateFrom << z.f.DateTo << z.f.ChangedSince;
    EXPECT_EQ(query(q, "lastUpdatedAfter"), z.updated) << z.f.ChangedSince;
  }
}

// A failure after the first page keeps what was fetched: page 2 answers 429, so the 100 orders of
// page 1 are returned and Hinweis explains the gap. A failure on page 1 leaves nothing to keep and
// is thrown.
TEST(Amazon, AbrufAbgebrochen) {
  FakeMarktplatz f("fake_amazon.py", szenario({{"generate", json::object{{"n", 300}}},
                                               {"fail_page", json::object{{"page", 2}, {"status", 429}}}}));
  AmazonAdapter a(30, zugang(f));
  auto o = a.PullOrders({}, 300);
  EXPECT_EQ(o.size(), 100u);
  EXPECT_EQ(a.Hinweis(),
            "Abruf nach 100 Bestellungen abgebrochen (Amazon-Abruf: Anfragegrenze erreicht (HTTP 429) - bitte später "
            "erneut abrufen) - der Rest folgt beim nächsten Abruf.");
  // The next pull starts afresh and clears the note; a failing first page is the pull's error.
  FakeMarktplatz g("fake_amazon.py", szenario({{"generate", json::object{{"n", 5}}},
                                               {"fail_page", json::object{{"page", 1}, {"status", 500}}}}));
  AmazonAdapter b(30, zugang(g));
  EXPECT_THROW(b.PullOrders({}, 10), std::exception);
  // The fake fails the page once, so the same pull succeeds now with its five orders.
  EXPECT_EQ(b.PullOrders({}, 10).size(), 5u);
  EXPECT_EQ(b.Hinweis(), "");
  OrderFilters genau;
  // An exact number is trimmed and leads to the address of that single order instead of the list,
  // with the same includedData.
  genau.ExactNumber = " 302-0000003-0000003 ";
  auto e = b.PullOrders(genau, 10);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].ExternalID, "302-0000003-0000003");
  EXPECT_EQ(test::feld(g.anfragen("/orders/2026-01-01/orders/302-0000003-0000003").at(0), "query", "includedData"),
            kAmazonIncludedData);
}

// Builds the "proceeds" part of an order item. Given taxes become one TAX entry whose subtotal is
// their sum and whose details list them singly. Without taxes the TAX entry is missing altogether,
// which isn't the same as a tax of 0.
json::value bruchteil(std::initializer_list<std::pair<const char*, double>> breakdowns, double total,
                      std::initializer_list<std::pair<const char*, double>> steuern = {}) {
  json::array b;
  for (auto [t, v] : breakdowns) b.push_back(json::object{{"type", t}, {"subtotal", json::object{{"amount", v}}}});
  if (steuern.size()) {
    json::array d;
    double s = 0;
    for (auto [t, v] : steuern) {
      d.push_back(json::object{{"subtype", t}, {"value", json::object{{"amount", v}}}});
      s += v;
    }
    b.push_back(json::object{{"type", "TAX"}, {"subtotal", json::object{{"amount", s}}}, {"detailedBreakdowns", d}});
  }
  return json::object{{"proceedsTotal", json::object{{"amount", total}}}, {"breakdowns", b}};
}

// In "netto" the ITEM amount of 100 plus 19 tax gives the total of 119; in "brutto" the ITEM
// amount of 119 is already the total. Both must end at 100 net and 19 %. Without proceeds the line
// falls back to quantity times unit price, 2 x 7.50 = 15.00, with the tax marked as unknown.
TEST(Amazon, Positionen) {
  struct Fall {
    const char* name;
    json::value proceeds;
    double gross, tax, net, rate;
    bool unbekannt;
  } faelle[] = {
      {"netto", bruchteil({{"ITEM", 100.00}}, 119.00, {{"ITEM", 19.00}}), 119.00, 19.00, 100.00, 19.00, false},
      {"brutto", bruchteil({{"ITEM", 119.00}}, 119.00, {{"ITEM", 19.00}}), 119.00, 19.00, 100.00, 19.00, false},
      {"ohne", nullptr, 2 * 7.50, 0, 15.00, 0, true},
  };
  for (auto& c : faelle) {
    SCOPED_TRACE(c.name);
    json::object it{{"orderItemId", "i1"},
                    {"quantityOrdered", 2},
                    {"product", json::object{{"sellerSku", "S1"}, {"title", "Tasse"}, {"asin", "B001"},
                                             {"price", json::object{{"unitPrice", json::object{{"amount", 7.50}}}}}}}};
    // For the case without proceeds the key is left out, rather than set to null.
    if (!c.proceeds.is_null()) it["proceeds"] = c.proceeds;
    auto p = amazonPositionen("o1", {&it});
    ASSERT_EQ(p.size(), 1u);
    EXPECT_DOUBLE_EQ(p[0].LineGross, c.gross);
    EXPECT_DOUBLE_EQ(p[0].LineTax, c.tax);
    EXPECT_DOUBLE_EQ(p[0].LineNet, c.net);
    EXPECT_DOUBLE_EQ(p[0].TaxRate, c.rate);
    // The quantity is 2, so a line of 119.00 has a unit price of 59.50.
    EXPECT_DOUBLE_EQ(p[0].UnitPriceGross, c.gross / 2);
    EXPECT_EQ(p[0].TaxUnknown, c.unbekannt);
    EXPECT_EQ(p[0].SKU, "S1");
    EXPECT_EQ(p[0].MarketplaceID, "B001");
    EXPECT_EQ(p[0].UnitCode, "C62");
  }
  // 50.00 plus 4.90 shipping less 5.00 discount gives the total of 49.90. Shipping and discount
  // become lines of their own, with IDs built from the order ID, and the discount, positive in the
  // input, turns negative.
  json::object it{{"orderItemId", "i1"},
                  {"quantityOrdered", 1},
                  {"proceeds", bruchteil({{"ITEM", 50.00}, {"SHIPPING", 4.90}, {"DISCOUNT", 5.00}}, 49.90)}};
  auto p = amazonPositionen("o1", {&it});
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[1].ExternalID, "amz-shipping:o1");
  EXPECT_EQ(p[1].UnitCode, "LS");
  EXPECT_DOUBLE_EQ(p[1].LineGross, 4.90);
  EXPECT_EQ(p[2].Name, "Rabatt (Amazon-Aktion)");
  EXPECT_EQ(p[2].ExternalID, "amz-promotion:o1");
  EXPECT_DOUBLE_EQ(p[2].LineGross, -5.00);
}

// The first order carries full buyer data along with entries that must be skipped: a payment
// execution that isn't an object, an empty program and an empty address line. The orders after it
// have no buyer data at all.
TEST(Amazon, Normalisierung) {
  json::object mitAnschrift = json::parse(R"({
    "orderId":"303-1","createdTime":"2026-03-01T10:00:00Z",
    "fulfillment":{"fulfillmentStatus":"Unshipped","fulfilledBy":"merchant"},
    "payment":{"paymentExecutions":["x",{"paymentMethod":"CreditCard"}]},
    "proceeds":{"grandTotal":{"amount":"119.00"}},
    "salesChannel":{"marketplaceId":"A1PA6795UKMFR9"},"programs":["PRIME","","BUSINESS"],
    "buyer":{"buyerName":"Roda Maria Schmidt","buyerEmail":"r@marketplace.example","buyerPurchaseOrderNumber":"PO-7"},
    "recipient":{"deliveryAddress":{"name":"Lena Lieb","addressLine1":"Gartenweg 12a","addressLine2":" Hinterhaus ",
       "addressLine3":"","postalCode":"80331","city":"München","countryCode":"de","phone":"089 1"}},
    "tax":{"taxRegistrations":[{"entityType":"buyer","taxRegistrationNumber":"DE123456789","legalName":"Schmidt GmbH",
       "taxRegistrationAddress":{"addressLine1":"Industriestr. 5","postalCode":"10115","city":"Berlin"}}]}
  })").as_object();
  Order o = normalizeAmazonOrder2026(mitAnschrift);
  EXPECT_EQ(o.ExternalNumber, "303-1");
  EXPECT_EQ(o.Status, "UNSHIPPED");
  EXPECT_EQ(o.PaymentMethod, "Amazon (CreditCard)");
  EXPECT_EQ(o.Currency, "EUR");
  EXPECT_DOUBLE_EQ(o.TotalGross, 119.00);
  // The date is stored in local time: 10:00 UTC on 1 March is 11:00 in winter time.
  EXPECT_EQ(o.OrderDate, "2026-03-01 11:00:00");
  // Compares the whole map, so an additional entry, such as a note about missing data, fails the
  // test too.
  EXPECT_EQ(o.PaymentInfo, (PaymentInfoMap{{"fulfilled_by", "MERCHANT"},
                                            {"fulfillment_channel", "MFN"},
                                            {"marketplace_id", "A1PA6795UKMFR9"},
                                            {"programs", "PRIME,BUSINESS"},
                                            {"buyer_po", "PO-7"}}));
  EXPECT_EQ(o.Customer.FirstName, "Roda Maria");
  EXPECT_EQ(o.Customer.LastName, "Schmidt");
  EXPECT_EQ(o.Customer.Company, "Schmidt GmbH");
  EXPECT_EQ(o.Customer.VatID, "DE123456789");
  EXPECT_EQ(o.Customer.Phone, "089 1");
  EXPECT_EQ(o.Customer.ExternalID, "amazon:303-1");
  const Address& l = o.Customer.Addresses.Shipping;
  EXPECT_EQ(l.Street, "Gartenweg");
  EXPECT_EQ(l.HouseNumber, "12a");
  EXPECT_EQ(l.LastName, "Lieb");
  EXPECT_EQ(l.Country, "DE");
  EXPECT_EQ(l.AdditionalInfo, "Hinterhaus");
  // The billing address comes from the buyer's tax registration, not from the delivery address in
  // München.
  EXPECT_EQ(o.Customer.Addresses.Billing.City, "Berlin");

  struct Fall {
    const char* durch;
    const char* hinweis;  // nullptr: none
  } faelle[] = {{"Amazon", nullptr},
                {"MERCHANT", "Lieferanschrift nicht übermittelt - die App braucht die Amazon-Rolle „Direct-to-Consumer "
                             "Shipping“"}};
  // The note depends on who ships. When the seller ships, the missing delivery address matters and
  // is named with the role it needs; when Amazon ships, the note speaks of the missing buyer data
  // instead.
  for (const auto& c : faelle) {
    json::object ohne{{"orderId", "303-2"}, {"fulfillment", json::object{{"fulfilledBy", c.durch}}}};
    Order n = normalizeAmazonOrder2026(ohne);
    EXPECT_EQ(n.Customer.LastName, "Amazon-Käufer");
    EXPECT_EQ(n.Customer.Addresses.Shipping.City, "");
    EXPECT_EQ(n.PaymentInfo.at("fulfillment_channel"), std::string(c.durch) == "Amazon" ? "AFN" : "MFN");
    if (c.hinweis)
      EXPECT_EQ(n.PaymentInfo.at("hinweis"), c.hinweis);
    else
      EXPECT_EQ(n.PaymentInfo.at("hinweis"), "Käuferdaten nicht übermittelt (Amazon-Rolle für Käuferdaten fehlt)");
  }
}

// The order of the shipment confirmations below, with two packages and
// two open items.
json::object bestellung(const char* status = "Unshipped", const char* durch = "Merchant") {
  // Open quantities are ordered less fulfilled: it-1 has 3 - 1 = 2, it-2 has 2 - 2 = 0, and it-4
  // has no fulfilment data and counts fully with 1. The item with an empty ID can't be reported.
  // The package references are a string and a number, so both types have to be read to find the
  // next free one, 3.
  return json::parse(std::string(R"({"orderId":"305-1","fulfillment":{"fulfillmentStatus":")") + status +
                     R"(","fulfilledBy":")" + durch + R"("},
    "packages":[{"packageReferenceId":"1","trackingNumber":"00340 4343"},{"packageReferenceId":2}],
    "orderItems":[{"orderItemId":"it-1","quantityOrdered":3,"fulfillment":{"quantityFulfilled":1}},
                  {"orderItemId":"it-2","quantityOrdered":2,"fulfillment":{"quantityFulfilled":2}},
                  {"orderItemId":"","quantityOrdered":1},
                  {"orderItemId":"it-4","quantityOrdered":1}]})")
      .as_object();
}
StatusMeldung versand(std::vector<Sendungsnummer> t) {
  StatusMeldung m;
  m.ExternalID = "305-1";
  m.Anlass = "versand";
  m.Tracking = std::move(t);
  return m;
}

// Checks when a shipment is reported to Amazon and what is sent. Payment notices, calls without a
// tracking number, orders shipped by Amazon, and known, shipped or cancelled orders must not lead
// to a confirmation.
TEST(Amazon, Versandbestaetigung) {
  uhr::FesteZeit fest("2026-03-10 12:00:00");
  // confirm is the HTTP status the fake answers a confirmation with; gesendet says whether one may
  // be sent at all. Both 204 and 200 count as success, while 201 is reported as a failure.
  // Tracking numbers are compared without spaces, so "003404 343" equals the known "00340 4343".
  // Of several new numbers the first is sent and the others are named in the message.
  struct Fall {
    const char* name;
    json::object order;
    StatusMeldung m;
    int confirm;
    bool ok, gesendet;
    std::string text;
  } faelle[] = {
      {"zahlung", bestellung(), StatusMeldung{"305-1", "", {}, "", {{"1Z", "UPS", ""}}, "zahlung"}, 204, true, false,
       "Amazon verwaltet die Zahlung selbst - nichts zu melden."},
      {"ohne Nummer", bestellung(), versand({}), 204, true, false,
       "Amazon verwaltet die Zahlung selbst - nichts zu melden."},
      {"FBA", bestellung("Unshipped", "amazon"), versand({{"NEU1", "DHL", ""}}), 204, true, false,
       "Versand durch Amazon - nichts zu melden."},
      {"bekannt", bestellung(), versand({{"003404 343", "DHL", ""}}), 204, true, false,
       "Bei Amazon bereits als versendet gemeldet."},
      {"versandt", bestellung("shipped"), versand({{"NEU1", "DHL", ""}}), 204, true, false,
       "Bei Amazon bereits als versendet gemeldet."},
      {"storniert", bestellung("Canceled"), versand({{"NEU1", "DHL", ""}}), 204, false, false,
       "Die Bestellung ist bei Amazon storniert."},
      {"204", bestellung(), versand({{"NEU1", "fedex", ""}}), 204, true, true, "Versand an Amazon gemeldet."},
      {"200", bestellung(), versand({{"NEU1", "", ""}}), 200, true, true, "Versand an Amazon gemeldet."},
      {"201", bestellung(), versand({{"NEU1", "DHL", ""}}), 201, false, true,
       "Versandbestätigung an Amazon fehlgeschlagen (HTTP 201): leere Antwort"},
      {"400", bestellung(), versand({{"NEU1", "DHL", ""}}), 400, false, true,
       "Versandbestätigung an Amazon fehlgeschlagen (HTTP 400): Invalid carrier"},
      {"zwei neue", bestellung(), versand({{"NEU1", "dhl", ""}, {"00340 4343", "DHL", ""}, {"NEU 2", "DHL", ""}}), 204,
       true, true, "Versand an Amazon gemeldet. Weitere Sendungsnummern (NEU 2) bitte bei Amazon den Paketen zuordnen."},
  };
  for (auto& c : faelle) {
    SCOPED_TRACE(c.name);
    json::object s = szenario({{"orders", json::array{c.order}}, {"confirm_status", c.confirm}});
    if (c.confirm == 400) s["confirm_body"] = R"({"errors":[{"code":"InvalidInput","message":"Invalid carrier"}]})";
    // A fresh fake for each case, so its log holds the requests of this case alone.
    FakeMarktplatz f("fake_amazon.py", s);
    AmazonAdapter a(30, zugang(f));
    auto r = a.MeldeStatus(c.m);
    EXPECT_EQ(r.OK, c.ok);
    EXPECT_EQ(r.Message, c.text);
    EXPECT_EQ(r.ExternalID, "305-1");
    auto posts = f.anfragen("/orders/v0/orders/305-1/shipmentConfirmation");
    ASSERT_EQ(posts.size(), c.gesendet ? 1u : 0u);
    // In these cases the answer is known without asking, so not even the order may be fetched.
    if (c.m.Anlass != "versand" || c.m.Tracking.empty()) EXPECT_TRUE(f.anfragen().empty());
    if (!c.gesendet) continue;
    auto b = test::koerper(posts[0]).as_object();
    EXPECT_EQ(b.at("marketplaceId").as_string(), "A1PA6795UKMFR9");
    auto& p = b.at("packageDetail").as_object();
    // References 1 and 2 are taken by the order's packages.
    EXPECT_EQ(p.at("packageReferenceId").as_string(), "3");
    EXPECT_EQ(p.at("trackingNumber").as_string(), "NEU1");
    EXPECT_EQ(p.at("shipDate").as_string(), "2026-03-10T12:00:00Z");
    // Just the open quantities are confirmed: 2 of it-1 and 1 of it-4.
    EXPECT_EQ(json::serialize(p.at("orderItems")), R"([{"orderItemId":"it-1","quantity":2},{"orderItemId":"it-4","quantity":1}])");
    const std::string name = c.m.Tracking[0].Carrier;
    // A carrier without a code of its own is sent as "Other" together with its name; without a
    // carrier the name is left out instead of sent empty.
    if (name == "fedex") {
      EXPECT_EQ(p.at("carrierCode").as_string(), "Other");
      EXPECT_EQ(p.at("carrierName").as_string(), "FedEx");
    } else if (name.empty()) {
      EXPECT_EQ(p.at("carrierCode").as_string(), "Other");
      EXPECT_FALSE(p.contains("carrierName"));
    }
  }
}

// The pair is code and name. A carrier with its own code has an empty name, since the code says
// enough; others get "Other" and their trimmed name. Case and outer spaces don't matter, and
// "post" stands for "Deutsche Post".
TEST(Amazon, Versanddienste) {
  struct Fall {
    const char *ein, *code, *name;
  } faelle[] = {{" dhl ", "DHL", ""},      {"Hermes", "Hermes", ""},       {"post", "Deutsche Post", ""},
                {"Deutsche Post", "Deutsche Post", ""}, {"fedex", "Other", "FedEx"}, {" Trans-o-flex ", "Other", "Trans-o-flex"},
                {"", "Other", ""}};
  for (const auto& f : faelle) EXPECT_EQ(amazonVersanddienst(f.ein), std::make_pair(std::string(f.code), std::string(f.name))) << f.ein;
}

// Needs no fake and no access data, because products and stock are refused whatever the
// connection. PullProducts throws, while PushStock and PushProduct return a result with OK false.
TEST(Amazon, Verweigert) {
  AmazonAdapter a(30, Credentials{});
  EXPECT_THROW(a.PullProducts(0, 10), std::exception);
  auto r = a.PushStock("x", 3);
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Message,
            "Amazon: die Bestandsrückmeldung ist über diese Schnittstelle nicht vorgesehen. Die Anbindung dient der "
            "Rechnungslegung (Bestellabruf); Artikel und Bestände werden im Marktplatz-Portal gepflegt.");
  EXPECT_FALSE(a.PushProduct({}).OK);
}

}  // namespace
}  // namespace kh::shop::amazontest
