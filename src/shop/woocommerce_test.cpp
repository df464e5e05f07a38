/*
 * Runs the WooCommerce adapter against a scripted fake shop and checks the order mapping on JSON
 * objects in memory. A test describes the shop's data and its faults in a scenario, starts a
 * FakeShop with it and hands the adapter credentials that point there. It then compares the
 * results and also the requests the fake recorded, so a needless, repeated or wrongly ordered
 * request fails the test as well. The mapping tests call the functions directly and need no
 * server.
 */
#include "shop/woocommerce.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "common/error.h"
#include "common/strings.h"
#include "shop/connection.h"
#include "shop/import.h"
#include "shop/testfake.h"
#include "shop/werte.h"

namespace kh::shop::wootest {
namespace {

namespace json = boost::json;
using test::FakeShop;

// Key and secret have to agree with those in zugang, or the fake turns the requests away. An entry
// in extra replaces a default of the same name, which is how a test gets an empty version.
json::object szenario(json::object extra = {}) {
  json::object s{{"key", "ck_1"}, {"secret", "cs_geheim"}, {"version", "9.1.0"}};
  for (auto& [k, v] : extra) s[k] = v;
  return s;
}

// Every call gives a fresh copy, so a test can spoil one value, such as the secret or the address,
// without touching the others.
Credentials zugang(const FakeShop& f, const std::string& suffix = "") {
  Credentials c;
  c.InnenErlaubt = true;  // the fake listens on 127.0.0.1
  c.BaseURL = f.url(suffix);
  c.ConsumerKey = "ck_1";
  c.ConsumerSecret = "cs_geheim";
  return c;
}

// The number equals the id and both dates are the same unless a test changes them afterwards. The
// total of 23.80 fits the single line of 20.00 net and 3.80 tax. There are no tax lines, so the
// rate has to come from the amounts.
json::object bestellung(int id, const std::string& status, const std::string& datum = "2026-03-01T10:00:00") {
  return {{"id", id},
          {"number", std::to_string(id)},
          {"status", status},
          {"date_created", datum},
          {"date_modified", datum},
          {"total", "23.80"},
          {"billing", json::object{{"first_name", "Eva"}, {"address_1", "Hauptstraße 5a"}, {"city", "Köln"}}},
          {"line_items", json::array{json::object{{"id", 1}, {"product_id", 12}, {"quantity", 1}, {"total", "20.00"},
                                                  {"total_tax", "3.80"}}}}};
}

// Covers the address clean-up and the message for each way a connection test can end. The address
// is given with spaces and the full API path, and has to shrink to the bare shop address, or the
// path would appear twice in the requests.
TEST(WooCommerce, AdresseSchluesselUndVerbindungstest) {
  FakeShop f("fake_woo.py", szenario());
  Credentials c;
  c.InnenErlaubt = true;  // the fake listens on 127.0.0.1
  c.BaseURL = "  " + f.url("/wp-json/wc/v3/") + " ";
  c.Username = "ck_1";
  c.Password = "cs_geheim";
  // The first argument is the time limit; 0 must still give an adapter that can connect.
  WooCommerceAdapter w(0, c);
  EXPECT_EQ(w.baseURL(), f.url());
  auto r = w.TestConnection();
  EXPECT_TRUE(r.OK) << r.Message;
  EXPECT_EQ(r.Message, "Verbindung ok (WooCommerce 9.1.0)");
  EXPECT_EQ(r.Version, "WC 9.1.0");
  auto a = f.anfragen().back();
  EXPECT_EQ(a.at("path").as_string(), "/wp-json/wc/v3/system_status");
  // Keys in alphabetical order, the user name and password standing in.
  EXPECT_EQ(a.at("rawquery").as_string(), "consumer_key=ck_1&consumer_secret=cs_geheim");
  EXPECT_EQ(test::feld(a, "headers", "Accept"), "application/json");

  // A shop that does not give its version is still a working connection; a question mark takes the
  // version's place in both texts.
  FakeShop ohne("fake_woo.py", szenario({{"version", ""}}));
  r = WooCommerceAdapter(30, zugang(ohne)).TestConnection();
  EXPECT_EQ(r.Message, "Verbindung ok (WooCommerce ?)");
  EXPECT_EQ(r.Version, "WC ?");

  // Only the secret differs from the good credentials, so the 401 comes from the key check, and
  // the message has to point the user to key and secret.
  Credentials falsch = zugang(f);
  falsch.ConsumerSecret = "anders";
  r = WooCommerceAdapter(30, falsch).TestConnection();
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Message, "Authentifizierung fehlgeschlagen (HTTP 401). Bitte Consumer Key und Secret prüfen.");

  // The address that was tried belongs in the message, since a 404 here often means a wrong base
  // address.
  FakeShop fehlt("fake_woo.py", szenario({{"fail", json::object{{"GET /wp-json/wc/v3/system_status",
                                                                  json::object{{"status", 404}, {"body", "{}"}}}}}}));
  r = WooCommerceAdapter(30, zugang(fehlt)).TestConnection();
  EXPECT_EQ(r.Message, "HTTP 404 – geprüfte URL: " + fehlt.url() + "/wp-json/wc/v3/system_status");

  // No answer: the failure text, never the query with key and secret.
  Credentials weg = zugang(f);
  // A port on which nothing listens, so the connection itself fails and there is no HTTP status to
  // report.
  weg.BaseURL = "http://127.0.0.1:" + std::to_string(testutil::freierPort());
  r = WooCommerceAdapter(30, weg).TestConnection();
  EXPECT_TRUE(startsWith(r.Message, "Keine Antwort des Shops (Verbindung zum Shop nicht möglich) – geprüfte URL: "))
      << r.Message;
  // Without an answer the status is 0, which must not reach the user as if it were a real HTTP
  // status.
  EXPECT_EQ(r.Message.find("HTTP 0"), std::string::npos);
  EXPECT_EQ(r.Message.find("cs_geheim"), std::string::npos);
  EXPECT_EQ(r.Message.find("consumer"), std::string::npos);

  EXPECT_EQ(WooCommerceAdapter(30, Credentials{}).TestConnection().Message, "Keine Basis-URL konfiguriert.");
}

// Two sources for the list of statuses: the shop's own totals, and without them the standard
// statuses together with what the latest orders show.
TEST(WooCommerce, Bestellstatus) {
  FakeShop f("fake_woo.py",
             szenario({{"totals", json::array{json::object{{"slug", "wc-processing"}, {"name", "Processing"}, {"total", 4}},
                                              json::object{{"slug", "wc-awaiting-shipment"}, {"name", "Awaiting shipment"}},
                                              json::object{{"slug", " "}, {"name", "leer"}}}}}));
  auto s = WooCommerceAdapter(30, zugang(f)).ListOrderStatuses();
  // Three entries go in and two come out, because the one with a blank slug is dropped. The prefix
  // "wc-" is removed, a standard status gets its German label, and one that only this shop has
  // keeps the name the shop gave it.
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].Value, "processing");
  EXPECT_EQ(s[0].Label, "In Bearbeitung");
  EXPECT_EQ(s[0].Count, 4);
  EXPECT_EQ(s[1].Value, "awaiting-shipment");
  EXPECT_EQ(s[1].Label, "Awaiting shipment");

  // Without totals: the seven standard statuses, counted over the latest orders.
  FakeShop g("fake_woo.py", szenario({{"orders", json::array{bestellung(1, "processing"), bestellung(2, "wc-processing"),
                                                             bestellung(3, "lieferbar")}}}));
  s = WooCommerceAdapter(30, zugang(g)).ListOrderStatuses();
  // Seven standard statuses and "lieferbar", which exists only in the orders and is put at the
  // end. "processing" and "wc-processing" are counted together, hence the 2.
  ASSERT_EQ(s.size(), 8u);
  EXPECT_EQ(s[0].Value, "pending");
  EXPECT_EQ(s[2].Value, "processing");
  EXPECT_EQ(s[2].Count, 2);
  EXPECT_EQ(s[7].Value, "lieferbar");
  EXPECT_EQ(s[7].Count, 1);
  // Newest first, as the counts are meant to cover the latest orders.
  EXPECT_EQ(test::feld(g.anfragen("/wp-json/wc/v3/orders").back(), "query", "order"), "desc");
}

// Combines the filters of a pull: the number already known, the status, the dates and the limit.
// The orders run from 995 to 1004, all in processing but 1003.
TEST(WooCommerce, BestellabrufMitNummernUndFiltern) {
  json::array orders;
  for (int i = 995; i <= 1004; ++i) orders.push_back(bestellung(i, i == 1003 ? "on-hold" : "processing"));
  FakeShop f("fake_woo.py", szenario({{"orders", orders}}));
  WooCommerceAdapter w(30, zugang(f));
  OrderFilters fl;
  // The bound is exclusive: 999 itself must not come again, so the first order taken is 1000.
  fl.SinceNumber = "999";
  fl.AllowedStatuses = {"wc-processing"};
  fl.DateFrom = "2024-03-01";
  fl.DateTo = "2026-03-31";
  auto o = w.PullOrders(fl, 3);
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].ExternalNumber, "1000");
  EXPECT_EQ(o[2].ExternalNumber, "1002");
  auto a = f.anfragen("/wp-json/wc/v3/orders");
  ASSERT_FALSE(a.empty());
  // A small limit is also the page size, so no more orders are loaded than can be used.
  EXPECT_EQ(test::feld(a[0], "query", "per_page"), "3");
  EXPECT_EQ(test::feld(a[0], "query", "orderby"), "id");
  EXPECT_EQ(test::feld(a[0], "query", "order"), "asc");
  // Bounds in the shop's own local time, not marked as UTC.
  EXPECT_EQ(test::feld(a[0], "query", "after"), "2024-03-01T00:00:00");
  EXPECT_EQ(test::feld(a[0], "query", "before"), "2026-03-31T23:59:59");

  // Status names either way round; the limit ends the walk; 1003 is on hold.
  fl.AllowedStatuses = {" Processing"};
  o = w.PullOrders(fl, 250);
  // 1000, 1001, 1002 and 1004: the order on hold is skipped without ending the walk. The limit of
  // 250 is larger than a page may be, so the page size stops at 100.
  ASSERT_EQ(o.size(), 4u);
  EXPECT_EQ(o[3].ExternalNumber, "1004");
  EXPECT_EQ(test::feld(f.anfragen("/wp-json/wc/v3/orders").back(), "query", "per_page"), "100");

  // A failed later page ends the walk quietly with what was read.
  FakeShop g("fake_woo.py",
             szenario({{"orders", orders},
                       {"fail", json::object{{"GET /wp-json/wc/v3/orders",
                                              json::object{{"status", 200}, {"body", "[]"}, {"times", 0}}}}}}));
  OrderFilters leer;
  // A limit of 0 does not mean "no orders": all ten come back.
  EXPECT_EQ(WooCommerceAdapter(30, zugang(g)).PullOrders(leer, 0).size(), 10u);
}

// Pages of 100 for a limit above 100; the next page is fetched while the
// current one is read, yet no page is asked that the walk does not need.
TEST(WooCommerce, SeitenBeiGrossemLimit) {
  json::array orders;
  // 260 orders make two full pages and a last one of 60, so the walk can end inside a page, at the
  // edge of a page and at a short page.
  for (int i = 1; i <= 260; ++i) orders.push_back(bestellung(i, "processing"));
  struct Fall {
    const char* name;
    json::object stoerung;
    int64_t limit;
    size_t bestellungen;
    std::vector<std::string> seiten;
    // Empty means that the pull has to finish without an error; the loop below checks both
    // directions.
    const char* fehler = "";  // the pull's error, with the orders read before it
  };
  // The limit of 200 is the sharp case: page 2 fills it exactly, and although pages are fetched
  // ahead, page 3 must not be asked for. With 1000 the short third page shows the end, so there is
  // no fourth request. The failing page 2 leaves the 100 orders of page 1.
  const Fall faelle[] = {
      {"Limit mitten in Seite 3", {}, 250, 250, {"1", "2", "3"}},
      {"kurze letzte Seite", {}, 1000, 260, {"1", "2", "3"}},
      {"Limit am Ende von Seite 2", {}, 200, 200, {"1", "2"}},
      {"Seite 2 mit 500", {{"orders_page_fail", json::object{{"2", json::object{{"status", 500}}}}}}, 1000, 100,
       {"1", "2"}, "WooCommerce-Bestellabruf (HTTP 500)"},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    json::object sz = fall.stoerung;
    sz["orders"] = orders;
    FakeShop f("fake_woo.py", szenario(sz));
    std::vector<Order> o;
    try {
      o = WooCommerceAdapter(30, zugang(f)).PullOrders(OrderFilters{}, fall.limit);
      // Reached only without an exception, so a case that expects an error fails here.
      EXPECT_STREQ(fall.fehler, "");
    } catch (const BestellungenBisher& e) {
      EXPECT_TRUE(*fall.fehler && startsWith(e.what(), fall.fehler)) << e.what();
      // The orders read before the failure are checked by the same lines as those of a complete
      // pull.
      o = e.Bisher;
    }
    ASSERT_EQ(o.size(), fall.bestellungen);
    // Numbers without a gap or a repeat prove that the pages were joined in the right order, even
    // though they are fetched ahead.
    for (size_t i = 0; i < o.size(); ++i) ASSERT_EQ(o[i].ExternalNumber, std::to_string(i + 1));
    std::vector<std::string> seiten;
    for (const auto& a : f.anfragen("/wp-json/wc/v3/orders")) {
      EXPECT_EQ(test::feld(a, "query", "per_page"), "100");
      seiten.push_back(test::feld(a, "query", "page"));
    }
    // Compares the page numbers in the order in which the requests arrived, so a page asked for
    // twice would show up too.
    EXPECT_EQ(seiten, fall.seiten);
  }
}

// A regular pull asks in proportion to what is new: down from the newest
// order to the mark, whatever the history's length; the new orders are
// taken from the lowest up, so that a limit leaves the newest for the
// next pull and the mark moves by the running id. The mark's order
// deleted in the shop: the nearest order before it stands in, with or
// without newer orders, instead of a walk through the whole history.
TEST(WooCommerce, RegelabrufFragtNachDemNeuen) {
  // Each case has 450 orders with the newest neu of them above the mark; markeGeloescht takes the
  // mark's own order out of the shop.
  struct Fall {
    int neu;
    int64_t limit;
    std::vector<std::string> nummern;
    size_t seiten;  // list requests of the walk down
    bool markeGeloescht = false;
  } faelle[] = {{0, 100, {}, 1}, {3, 2, {"448", "449"}, 1}, {150, 100, {}, 2},
                // the search for the mark's number, the walk to the nearest before it, the walk to that
                {0, 100, {}, 3, true}, {3, 100, {"448", "449", "450"}, 3, true}};
  for (const auto& fall : faelle) {
    SCOPED_TRACE(std::to_string(fall.neu) + (fall.markeGeloescht ? ", Marke gelöscht" : ""));
    json::array orders;
    // The mark lies at 450 - neu. With three new orders it is 447, and in the deleted case exactly
    // this order is missing while 448 to 450 are there.
    for (int i = 1; i <= 450; ++i)
      if (!fall.markeGeloescht || i != 450 - fall.neu) orders.push_back(bestellung(i, "processing"));
    FakeShop f("fake_woo.py", szenario({{"orders", orders}}));
    OrderFilters fl;
    fl.SinceNumber = std::to_string(450 - fall.neu);
    const auto o = WooCommerceAdapter(30, zugang(f)).PullOrders(fl, fall.limit);
    std::vector<std::string> nummern;
    for (const auto& b : o) {
      nummern.push_back(b.ExternalNumber);
      // Folge has to be the running id, since the mark for the next pull moves by it.
      EXPECT_EQ(b.Folge, std::stoll(b.ExternalID));
    }
    // The mark is 300 and the limit 100. Two list requests lead down from 450 past the mark, and
    // then the lowest hundred are taken, 301 to 400. Taking the newest hundred instead would move
    // the mark past 301 to 350, and these would never be read.
    if (fall.neu == 150) {
      ASSERT_EQ(o.size(), 100u);
      EXPECT_EQ(o.front().ExternalNumber, "301");
      EXPECT_EQ(o.back().ExternalNumber, "400");
    } else {
      EXPECT_EQ(nummern, fall.nummern);
    }
    const auto seiten = f.anfragen("/wp-json/wc/v3/orders");
    // The number of requests is the point of this test: it depends on what is new, not on the 450
    // orders in the shop.
    ASSERT_EQ(seiten.size(), fall.seiten);
    // The search for a deleted mark's number is the exception; every other list request has to
    // start from the newest order.
    for (const auto& a : seiten)
      if (test::feld(a, "query", "search").empty()) EXPECT_EQ(test::feld(a, "query", "order"), "desc");
  }
}

// More new orders above the mark than the walk down reaches (some orders
// below it deleted): the mark's place among the orders by id is looked up
// once, and the pulls after it go on from the place the last one left, a
// page or two each, instead of one page more on every pull.
TEST(WooCommerce, VieleNeueGehenVonDerStelleWeiter) {
  // Far more new orders than four pulls of 100 can take, so each pull starts with a long stretch
  // still above its mark.
  constexpr int kAlt = 300, kNeu = 1250;
  json::array orders;
  // Up to 300 every seventh order is missing, 43 in all, so order 301 is only the 258th in the
  // list. A place calculated from the id alone would therefore be wrong and has to be looked up.
  for (int i = 1; i <= kAlt + kNeu; ++i)
    if (i % 7 != 3 || i > kAlt) orders.push_back(bestellung(i, "processing"));
  FakeShop f("fake_woo.py", szenario({{"orders", orders}}));
  OrderFilters fl;
  fl.Fortsetzen = true;
  fl.SinceNumber = std::to_string(kAlt);
  std::vector<size_t> anfragen;
  int erwartet = kAlt + 1;
  for (int abruf = 0; abruf < 4; ++abruf) {
    SCOPED_TRACE(abruf);
    const size_t vorher = f.anfragen("/wp-json/wc/v3/orders").size();
    // A new adapter for each pull, as nothing may depend on the memory of the old one: the place
    // travels only through Fortsetzung.
    WooCommerceAdapter w(30, zugang(f));
    const auto o = w.PullOrders(fl, 100);
    // Counts the requests of this pull alone; the fake keeps those of the earlier ones in its
    // record.
    anfragen.push_back(f.anfragen("/wp-json/wc/v3/orders").size() - vorher);
    ASSERT_EQ(o.size(), 100u);
    // The counter runs on across the pulls, so an order left out or delivered twice between two of
    // them is noticed: 301 to 400, then 401 to 500 and so on.
    for (const auto& b : o) EXPECT_EQ(b.ExternalNumber, std::to_string(erwartet++));
    // Mark and place move together, as they would between two real pulls; the place belongs to
    // this mark.
    fl.SinceNumber = o.back().ExternalNumber;
    fl.Fortsetzung = w.Fortsetzung().value_or("");
  }
  // The first pull: the walk down, the look-up of the place, the page after it.
  EXPECT_GT(anfragen[0], static_cast<size_t>(kWooSeitenAbwaerts));
  // The look-up may cost fewer than 30 requests on top of the walk down, which leaves no room for
  // going through the old orders one page after the other.
  EXPECT_LT(anfragen[0], static_cast<size_t>(kWooSeitenAbwaerts) + 30);
  for (size_t i = 1; i < anfragen.size(); ++i) EXPECT_LE(anfragen[i], 2u) << i;
}

// What the walk read before a broken page travels with the error.
TEST(WooCommerce, BestellabrufBehaeltDasGeleseneBeimFehler) {
  // Five orders on five consecutive days, the first one on hold, so that the cases can tell apart
  // what a filter held back and what was never read.
  json::array orders;
  for (int i = 1; i <= 5; ++i)
    orders.push_back(bestellung(i, i == 1 ? "on-hold" : "processing", "2026-03-0" + std::to_string(i) + "T10:00:00"));
  // The status is 200 and the text stops in the middle of a key, so the failure shows only when
  // the answer is parsed.
  const json::object kaputt{{"status", 200}, {"body", "[{\"id\": 3, \"num"}};
  // seite names the request that breaks: a page number for the list, or "changed:" and a page
  // number for the pass over changed orders.
  struct Fall {
    const char* name;
    const char* seite;
    OrderFilters filter;
    int64_t limit;
    std::vector<std::string> bisher;
  };
  OrderFilters nach1;
  nach1.SinceNumber = "1";
  OrderFilters bearbeitung;
  bearbeitung.AllowedStatuses = {"processing"};
  // The mark 3 gives the first pass the orders 4 and 5. That is below the limit of 3, so the
  // second pass over changed orders starts at all.
  OrderFilters zweiterLauf;
  zweiterLauf.SinceNumber = "3";
  zweiterLauf.ChangedSince = "2026-03-01 00:00:00";
  const Fall faelle[] = {
      // Pages of 2: order 2 taken from page 1 behind 1 (held back by its
      // status), page 2 cut off.
      {"zweite Seite", "2", bearbeitung, 2, {"2"}},
      {"erste Seite", "1", OrderFilters{}, 2, {}},
      // The walk down from the newest order to the mark breaks: nothing of
      // it is taken, the mark would pass what it did not read.
      {"über der Marke", "1", nach1, 2, {}},
      // The first pass finds 4 and 5 behind 3, fewer than 3; the pass over
      // changed orders breaks at its first page; the first pass's orders stay.
      {"zweiter Durchgang", "changed:1", zweiterLauf, 3, {"4", "5"}},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    FakeShop f("fake_woo.py", szenario({{"orders", orders}, {"orders_page_fail", json::object{{fall.seite, kaputt}}}}));
    try {
      WooCommerceAdapter(30, zugang(f)).PullOrders(fall.filter, fall.limit);
      // Without this line a pull that swallowed the broken page would pass the test.
      ADD_FAILURE() << "no error";
    } catch (const BestellungenBisher& e) {
      // Only the beginning is compared, as the text goes on with the position at which the answer
      // breaks off.
      EXPECT_TRUE(startsWith(e.what(), "WooCommerce-Bestellabruf: die Antwort ist an Zeichen")) << e.what();
      std::vector<std::string> nummern;
      for (const auto& o : e.Bisher) nummern.push_back(o.ExternalNumber);
      EXPECT_EQ(nummern, fall.bisher);
    }
  }
}

// Number and id are crossed on purpose: the order with the id 1001 carries the number A-7, and the
// one with the number 1001 has the id 55. Whoever takes the number for an id gets the wrong order.
TEST(WooCommerce, ExakteNummer) {
  json::object anders = bestellung(1001, "processing");
  anders["number"] = "A-7";
  json::object gesucht = bestellung(55, "processing");
  gesucht["number"] = "1001";
  FakeShop f("fake_woo.py", szenario({{"orders", json::array{anders, gesucht}}}));
  WooCommerceAdapter w(30, zugang(f));
  OrderFilters fl;
  // The spaces have to go before the number is used in a path or a search.
  fl.ExactNumber = " 1001 ";
  auto o = w.PullOrders(fl, 5);
  ASSERT_EQ(o.size(), 1u);
  // The order was first read directly under 1001 and rejected because its number differs; only
  // then did the search find the right one.
  EXPECT_EQ(o[0].ExternalID, "55");
  EXPECT_EQ(f.anfragen("/wp-json/wc/v3/orders/1001").size(), 1u);
  EXPECT_EQ(test::feld(f.anfragen("/wp-json/wc/v3/orders").back(), "query", "search"), "1001");
  fl.ExactNumber = "A-99";
  EXPECT_TRUE(w.PullOrders(fl, 5).empty());
  // "A-99" cannot be an id, so the direct read is left out and only the search is asked.
  EXPECT_TRUE(f.anfragen("/wp-json/wc/v3/orders/A-99").empty());
}

// Three answers that come with status 200 and are still no order list. Each gets a message of its
// own, so the user can tell an empty answer from a login page and from one that was cut off.
TEST(WooCommerce, UnbrauchbareAntworten) {
  struct Fall {
    const char* name;
    json::object stoerung;
    std::string erwartet;
  };
  const std::string pfad = "GET /wp-json/wc/v3/orders";
  std::vector<Fall> faelle = {
      {"leer", {{"fail", json::object{{pfad, json::object{{"status", 200}, {"body", "  "}}}}}},
       "WooCommerce-Bestellabruf: die Antwort war leer"},
      {"html",
       {{"fail", json::object{{pfad, json::object{{"status", 200}, {"body", "<!DOCTYPE html><html>Login</html>"}}}}}},
       "WooCommerce-Bestellabruf: es kam kein JSON, sondern eine HTML-Seite"},
      {"abgeschnitten", {{"fail", json::object{{pfad, json::object{{"status", 200}, {"body", "[{\"id\": 1, \"num"}}}}}},
       "WooCommerce-Bestellabruf: die Antwort ist an Zeichen"},
  };
  for (auto& fall : faelle) {
    FakeShop f("fake_woo.py", szenario(fall.stoerung));
    try {
      // The fault hits the first list request, so there is nothing read before it.
      WooCommerceAdapter(30, zugang(f)).PullOrders(OrderFilters{}, 10);
      ADD_FAILURE() << fall.name;
    } catch (const Error& e) {
      EXPECT_TRUE(startsWith(e.what(), fall.erwartet)) << fall.name << ": " << e.what();
    }
  }
}

// An answer above the size limit is broken off and reported like a missing one, with the limit in
// the text; otherwise a single answer could fill the memory.
TEST(WooCommerce, AntwortUeber32MiB) {
  FakeShop f("fake_woo.py", szenario({{"huge", json::array{"GET /wp-json/wc/v3/system_status"}}}));
  auto r = WooCommerceAdapter(30, zugang(f)).TestConnection();
  EXPECT_FALSE(r.OK);
  EXPECT_TRUE(startsWith(r.Message, "Keine Antwort des Shops (Antwort zu groß (mehr als 32 MiB))")) << r.Message;
}

// The fake accepts the request and never finishes its answer. The limit of 1 has to end the wait.
TEST(WooCommerce, ZeitueberschreitungOhneAntwort) {
  FakeShop f("fake_woo.py", szenario({{"stall", json::array{"GET /wp-json/wc/v3/system_status"}}}));
  const auto start = std::chrono::steady_clock::now();
  auto r = WooCommerceAdapter(1, zugang(f)).TestConnection();
  // Ten seconds leave room for a slow machine and still show that the call does not hang. The
  // steady clock is used because the system time may jump.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(r.OK);
  EXPECT_TRUE(startsWith(r.Message, "Keine Antwort des Shops (Zeitüberschreitung")) << r.Message;
}

// ---- order mapping -----------------------------------------------------

json::object satz(const char* id, double prozent) { return {{"rate_id", id}, {"rate_percent", prozent}}; }
// The amount is text, as WooCommerce sends it, so the mapping's conversion to a number is tested
// along with it.
json::object steuer(const char* id, const char* betrag) { return {{"id", id}, {"total", betrag}}; }

// One order that packs the special cases of the mapping together; the table further down holds the
// row expected for each line.
TEST(WooCommerce, BestellungAbbilden) {
  // The first line has the quantity 0, the second two rates, the third only a price, and the
  // fourth a tax id that no tax line explains. Shipping 13 leaves a cent over when it is split,
  // shipping 14 has two equal taxes, and fee 15 is too small to count.
  json::object o{
      {"id", 77},
      {"number", ""},
      {"status", "processing"},
      {"customer_id", 0},
      {"total", "99.00"},
      {"payment_method", "paypal"},
      {"transaction_id", "TX1"},
      {"tax_lines", json::array{satz("1", 19), satz("2", 7), satz("3", 5.5)}},
      {"billing", json::object{{"first_name", " Eva "},
                               {"address_1", "Hauptstraße 5a"},
                               {"address_2", "Hinterhaus"},
                               {"city", "Köln"},
                               {"country", "at"},
                               {"vat_number", " ATU123 "}}},
      {"shipping", json::object{{"address_1", " "}, {"city", ""}}},
      {"meta_data", json::array{json::object{{"key", "_billing_vat_id"}, {"value", "DE999"}}}},
      {"line_items",
       json::array{
           json::object{{"id", 1}, {"quantity", 0}, {"total", "20.00"}, {"total_tax", "3.80"},
                        {"taxes", json::array{steuer("1", "3.80")}}, {"variation_id", 0}, {"product_id", 0},
                        {"meta_data", json::array{json::object{{"key", "pa_farbe"}, {"value", "rot"}},
                                                  json::object{{"key", "_intern"}, {"value", "x"}}}}},
           json::object{{"id", 2}, {"quantity", 2}, {"total", "30.00"}, {"total_tax", "3.30"},
                        {"taxes", json::array{steuer("2", "1.40"), steuer("1", "1.90")}}, {"variation_id", 9}},
           json::object{{"id", 3}, {"quantity", 3}, {"price", 5}, {"product_id", 12}},
           json::object{{"id", 4}, {"quantity", 1}, {"total", "20.00"}, {"total_tax", "3.80"},
                        {"taxes", json::array{steuer("99", "3.80")}}}}},
      {"shipping_lines",
       json::array{json::object{{"id", 12}, {"method_title", "<b>DHL</b> Paket"}, {"total", "10.00"},
                                {"total_tax", "1.90"}, {"taxes", json::array{steuer("1", "1.90")}}},
                   json::object{{"id", 13}, {"method_title", ""}, {"total", "15.01"}, {"total_tax", "1.65"},
                                {"taxes", json::array{steuer("2", "0.70"), steuer("1", "0.95")}}},
                   json::object{{"id", 14}, {"method_title", "Versandkostenpauschale"}, {"total", "4.00"},
                                {"total_tax", "0.22"}, {"taxes", json::array{steuer("2", "0.11"), steuer("3", "0.11")}}}}},
      {"fee_lines", json::array{json::object{{"id", 15}, {"name", ""}, {"total", "0.004"}, {"total_tax", "0"}},
                                json::object{{"id", 16}, {"name", ""}, {"total", "2.00"}, {"total_tax", "0"}}}}};
  Order r = normalizeWooOrder(o);
  // The number is empty, so the id stands in for it.
  EXPECT_EQ(r.ExternalNumber, "77");
  EXPECT_EQ(r.Currency, "EUR");
  EXPECT_EQ(r.Customer.ExternalID, "");
  // The customer's name is taken as sent, with its spaces; the names in the address are trimmed.
  EXPECT_EQ(r.Customer.FirstName, " Eva ");
  // The billing field wins over the meta entry DE999 and loses its spaces.
  EXPECT_EQ(r.Customer.VatID, "ATU123");
  EXPECT_EQ(r.PaymentInfo.at("transaction_id"), "TX1");
  // Without a title the method's short name also becomes the payment method; under this key it is
  // kept in either case.
  EXPECT_EQ(r.PaymentInfo.at("payment_method_id"), "paypal");
  const Address& b = r.Customer.Addresses.Billing;
  EXPECT_EQ(b.Street, "Hauptstraße");
  EXPECT_EQ(b.HouseNumber, "5a");
  EXPECT_EQ(b.AdditionalInfo, "Hinterhaus");
  EXPECT_EQ(b.Country, "AT");
  // The shipping address holds a blank street and an empty city, so the billing address is used
  // for it.
  EXPECT_EQ(r.Customer.Addresses.Shipping.City, "Köln");

  struct Zeile {
    const char* id;
    const char* name;
    double qty, net, tax, gross, rate, unitNet, unitGross;
  };
  const std::vector<Zeile> soll = {
      {"1", "", 1, 20, 3.8, 23.8, 19, 20, 23.8},
      {"2", "", 2, 30, 3.3, 33.3, 19, 15, 16.65},
      {"3", "", 3, 15, 0, 15, 0, 5, 5},
      {"4", "", 1, 20, 3.8, 23.8, 19, 20, 23.8},
      {"woo-ship:12", "Versandkosten (DHL Paket)", 1, 10, 1.9, 11.9, 19, 10, 11.9},
      {"woo-ship:13:7", "Versandkosten – Anteil 7 %", 1, 10, 0.7, 10.7, 7, 10, 10.7},
      {"woo-ship:13:19", "Versandkosten – Anteil 19 %", 1, 5.01, 0.95, 5.96, 19, 5.01, 5.96},
      {"woo-ship:14:7", "Versandkostenpauschale – Anteil 7 %", 1, 2, 0.11, 2.11, 7, 2, 2.11},
      {"woo-ship:14:5.5", "Versandkostenpauschale – Anteil 5,5 %", 1, 2, 0.11, 2.11, 5.5, 2, 2.11},
      {"woo-fee:16", "Gebühr", 1, 2, 0, 2, 0, 2, 2},
  };
  // Has to stop the test when it fails, since the loop reaches into Items with the indexes of the
  // table.
  ASSERT_EQ(r.Items.size(), soll.size());
  for (size_t i = 0; i < soll.size(); ++i) {
    const auto& it = r.Items[i];
    SCOPED_TRACE(soll[i].id);
    EXPECT_EQ(it.ExternalID, soll[i].id);
    // The line items have no name in the input; an empty name in the table means that it is not
    // compared.
    if (*soll[i].name) EXPECT_EQ(it.Name, soll[i].name);
    EXPECT_DOUBLE_EQ(it.Qty, soll[i].qty);
    EXPECT_DOUBLE_EQ(it.LineNet, soll[i].net);
    EXPECT_DOUBLE_EQ(it.LineTax, soll[i].tax);
    EXPECT_DOUBLE_EQ(it.LineGross, soll[i].gross);
    EXPECT_DOUBLE_EQ(it.TaxRate, soll[i].rate);
    EXPECT_DOUBLE_EQ(it.UnitPriceNet, soll[i].unitNet);
    EXPECT_DOUBLE_EQ(it.UnitPriceGross, soll[i].unitGross);
  }
  // Variation and product are both 0, so there is no article to point to, and the "0" must not be
  // kept as an id.
  EXPECT_EQ(r.Items[0].VariantExternalID, "");
  // Only pa_farbe is left, without its prefix; the key with the underscore is internal to the
  // shop.
  ASSERT_EQ(r.Items[0].Attributes.size(), 1u);
  EXPECT_EQ(r.Items[0].Attributes[0].Name, "farbe");
  EXPECT_EQ(r.Items[1].VariantExternalID, "9");
  EXPECT_EQ(r.Items[2].VariantExternalID, "12");
  EXPECT_EQ(r.Items[4].UnitCode, "LS");

  // The VAT id only in the order's meta entries.
  o["billing"].as_object().erase("vat_number");
  // The same order without the billing field: now the meta entry counts, found although its key
  // starts with an underscore.
  EXPECT_EQ(normalizeWooOrder(o).Customer.VatID, "DE999");
  // Mixed case in the key has to match as well, and the number 5 in the first entry must not end
  // the search before the text in the second.
  json::object m{{"meta_data", json::array{json::object{{"key", "Billing_EU_VAT_Number"}, {"value", 5}},
                                           json::object{{"key", "Billing_EU_VAT_Number"}, {"value", "IT1"}}}}};
  EXPECT_EQ(wooUstID(m), "IT1");

  // A quantity below zero stays as sent, and the import names it.
  json::object minus{{"id", 78},
                     {"line_items", json::array{json::object{{"id", 1}, {"name", "Tasse"}, {"quantity", -1},
                                                             {"price", 16.8}, {"total", "-16.80"}, {"total_tax", "0"}}}}};
  const Order mo = normalizeWooOrder(minus);
  ASSERT_EQ(mo.Items.size(), 1u);
  // Dividing -16.80 by -1 gives the positive price 16.8, so the price fits and the quantity is
  // what the import objects to.
  EXPECT_DOUBLE_EQ(mo.Items[0].Qty, -1);
  EXPECT_EQ(bestellungPruefen(mo), "Position 1 („Tasse“): Menge -1 – eine negative Menge bestellt nichts; eine "
                                   "Rücknahme wird als Gutschrift zur Rechnung angelegt");
}

// One case for each place a house number can come from: the second address line, a field of its
// own, and the end of the street line. In the first case the second line has to be empty
// afterwards, or the number would be printed twice.
TEST(WooCommerce, Anschriften) {
  struct Fall {
    json::object in;
    std::string strasse, nummer, zusatz;
  };
  std::vector<Fall> faelle = {
      {{{"address_1", "Hauptstraße"}, {"address_2", "12-14"}}, "Hauptstraße", "12-14", ""},
      {{{"address_1", "Hauptstraße"}, {"house_number", " 3 "}}, "Hauptstraße", "3", ""},
      {{{"address_1", "Am Markt 3-5"}}, "Am Markt", "3-5", ""},
  };
  for (auto& f : faelle) {
    json::value v(f.in);
    Address a = wooAnschrift(&v);
    EXPECT_EQ(a.Street, f.strasse);
    EXPECT_EQ(a.HouseNumber, f.nummer);
    EXPECT_EQ(a.AdditionalInfo, f.zusatz);
    // None of the cases names a country, so the default applies, as it does for a missing address.
    EXPECT_EQ(a.Country, "DE");
  }
  EXPECT_EQ(wooAnschrift(nullptr).Country, "DE");
}

// ---- catalogue ---------------------------------------------------------

json::object rate(const char* klasse, const char* land, const char* satz) {
  // The rate is text, as in the shop's tax table. An empty country means that the rate holds
  // everywhere, and an empty class is the standard one.
  return {{"class", klasse}, {"country", land}, {"rate", satz}};
}

// Follows prices, tax classes, stock and weights through one catalogue. The shop states prices
// with tax and weights in grams, so both have to be converted.
TEST(WooCommerce, KatalogMitSteuernUndGewichten) {
  json::array variationen;
  // Variation 0 has no price of its own, variation 2 its own tax class; the others take the class
  // from the product. The second attribute has no name, so its slug has to serve.
  for (int i = 0; i < 3; ++i)
    variationen.push_back(json::object{
        {"id", 200 + i},
        {"price", i == 0 ? "0" : "59.50"},
        {"tax_class", i == 2 ? "reduced-rate" : "parent"},
        {"attributes", json::array{json::object{{"name", "Farbe"}, {"option", "rot"}},
                                   json::object{{"name", ""}, {"slug", "Größe"}, {"option", "XL"}}}}});
  // A stock of null is something else than no stock key: null counts as 0, while a missing key
  // lets the product's stock apply.
  variationen[1].as_object()["stock_quantity"] = nullptr;
  json::array produkte{
      json::object{{"id", 0}, {"name", "kaputt"}},
      json::object{{"id", 1}, {"sku", "A1"}, {"name", "Einfach"}, {"price", "119"}, {"status", "publish"},
                   {"tax_status", "taxable"}, {"tax_class", ""}, {"weight", "1500"}, {"stock_quantity", 4},
                   {"description", "<p>Gut</p>"}},
      json::object{{"id", 2}, {"type", "variable"}, {"price", "119"}, {"tax_class", "luxury"}, {"status", "draft"},
                   {"stock_quantity", 9}, {"_variations", variationen}},
      json::object{{"id", 3}, {"type", "variable"}, {"price", "10"}, {"tax_status", "none"}},
  };
  FakeShop f("fake_woo.py", szenario({{"prices_include_tax", "YES"},
                                      {"weight_unit", "g"},
                                      {"products", produkte},
                                      {"taxes", json::array{rate("reduced-rate", "AT", "10"), rate("", "DE", "19"),
                                                            rate("reduced-rate", "DE", "7"), rate("", "", "20")}}}));
  WooCommerceAdapter w(30, zugang(f));
  // An offset below zero and a limit above a full page are both brought back into range, as the
  // query shows.
  auto p = w.PullProducts(-3, 500);
  auto q = f.anfragen("/wp-json/wc/v3/products").front();
  EXPECT_EQ(test::feld(q, "query", "per_page"), "100");
  EXPECT_EQ(test::feld(q, "query", "offset"), "0");
  // The product with the id 0 is dropped, which leaves three of the four.
  ASSERT_EQ(p.size(), 3u);
  // 119 with 19 % tax inside gives 100 net. "YES" in capitals has to count as a yes, or 119 would
  // be taken for the net price.
  EXPECT_DOUBLE_EQ(p[0].PriceNet, 100);
  EXPECT_DOUBLE_EQ(p[0].PriceGross, 119);
  EXPECT_DOUBLE_EQ(p[0].TaxRate, 19);
  EXPECT_DOUBLE_EQ(p[0].WeightKg, 1.5);
  EXPECT_EQ(p[0].Description, "Gut");
  EXPECT_EQ(p[0].IsActive, 1);
  // A simple product gets exactly one variant, the default one, so that code working on variants
  // need not treat it separately.
  ASSERT_EQ(p[0].Variants.size(), 1u);
  EXPECT_EQ(p[0].Variants[0].IsDefault, 1);
  EXPECT_EQ(p[0].Variants[0].ExternalParentID, "1");
  // An unlisted class: rate unknown, only the gross price as the shop gives it.
  EXPECT_DOUBLE_EQ(p[1].TaxRate, -1);
  EXPECT_DOUBLE_EQ(p[1].PriceNet, 0);
  EXPECT_DOUBLE_EQ(p[1].PriceGross, 119);
  EXPECT_EQ(p[1].HasVariants, 1);
  ASSERT_EQ(p[1].Variants.size(), 3u);
  EXPECT_EQ(p[1].Variants[0].NameSuffix, "Farbe: rot / Größe: XL");
  EXPECT_DOUBLE_EQ(p[1].Variants[0].PriceGross, 119);  // price 0: the product's
  EXPECT_DOUBLE_EQ(p[1].Variants[0].Quantity, 9);      // no stock key: the product's
  EXPECT_DOUBLE_EQ(p[1].Variants[1].Quantity, 0);      // null stock
  EXPECT_DOUBLE_EQ(p[1].Variants[2].PriceNet, 55.6075);  // 59.50 at the German reduced rate 7
  // Tax status none: rate 0; a variable product without variations is its own variant.
  EXPECT_DOUBLE_EQ(p[2].TaxRate, 0);
  EXPECT_DOUBLE_EQ(p[2].PriceNet, 10);
  EXPECT_DOUBLE_EQ(p[2].PriceGross, 10);
  EXPECT_EQ(p[2].HasVariants, 0);
  ASSERT_EQ(p[2].Variants.size(), 1u);

  // The settings are read once per adapter.
  const size_t vorher = f.anfragen("/wp-json/wc/v3/taxes").size();
  w.PullProducts(0, 50);
  EXPECT_EQ(f.anfragen("/wp-json/wc/v3/taxes").size(), vorher);
  EXPECT_EQ(f.anfragen("/wp-json/wc/v3/settings/products/woocommerce_weight_unit").size(), 1u);

  // Weights are rounded to four places: two pounds are 0.9072 kg, and 16 ounces are one pound,
  // 0.4536 kg. A comma is accepted as decimal sign, and an empty text weighs nothing.
  for (auto [einheit, wert, kg] : {std::tuple{"lbs", "2", 0.9072}, std::tuple{"oz", "16", 0.4536},
                                   std::tuple{"kg", "1,25", 1.25}, std::tuple{"kg", "", 0.0}}) {
    FakeShop g("fake_woo.py", szenario({{"weight_unit", einheit}}));
    EXPECT_DOUBLE_EQ(WooCommerceAdapter(30, zugang(g)).wooGewichtKg(wert), kg) << einheit << " " << wert;
  }
}

// Shows which entry of the tax table wins. The German rate, tested with the catalogue, is missing
// here: a rate without a country then goes before one for another country, and the foreign one is
// used only if it is all there is.
TEST(WooCommerce, SteuerklassenNachLand) {
  FakeShop nurAT("fake_woo.py", szenario({{"taxes", json::array{rate("reduced-rate", "AT", "10")}}}));
  EXPECT_DOUBLE_EQ(WooCommerceAdapter(30, zugang(nurAT)).wooArtikelSatz("taxable", "reduced-rate"), 10);
  FakeShop ohneLand("fake_woo.py", szenario({{"taxes", json::array{rate("reduced-rate", "AT", "10"),
                                                                   rate("reduced-rate", "", "8")}}}));
  WooCommerceAdapter w(30, zugang(ohneLand));
  EXPECT_DOUBLE_EQ(w.wooArtikelSatz("taxable", "reduced-rate"), 8);
  // The class "zero-rate" is 0 even without an entry in the table, while an unlisted class stays
  // unknown with -1.
  EXPECT_DOUBLE_EQ(w.wooArtikelSatz("taxable", "zero-rate"), 0);
  EXPECT_DOUBLE_EQ(w.wooArtikelSatz("taxable", "luxury"), -1);
  // This scenario does not say that prices include tax, so 100 is the net price and the tax is
  // added on top.
  auto [netto, brutto] = w.wooNettoBrutto(100, 19);
  EXPECT_DOUBLE_EQ(netto, 100);
  EXPECT_DOUBLE_EQ(brutto, 119);
}

// Sends one article three times: as an update, as a new one, and to a shop that refuses it.
TEST(WooCommerce, ArtikelSenden) {
  FakeShop f("fake_woo.py", szenario({{"products", json::array{json::object{{"id", 42}}}}}));
  WooCommerceAdapter w(30, zugang(f));
  ProductPush p;
  p.ExternalID = "42";
  p.SKU = "A-42";
  p.PriceNet = 19.99;
  p.Quantity = 3.7;
  auto r = w.PushProduct(p);
  EXPECT_TRUE(r.OK) << r.Message;
  EXPECT_EQ(r.Message, "Produkt synchronisiert.");
  auto b = test::koerper(f.anfragen("/wp-json/wc/v3/products/42").back()).as_object();
  EXPECT_EQ(b.at("regular_price").as_string(), "19.99");
  // The part of a piece is cut off, 3.7 becoming 3, so the shop never offers more than there is.
  // An article that is not active goes out as a draft, and a weight that was not set is not sent
  // at all, which keeps the one in the shop.
  EXPECT_EQ(b.at("stock_quantity").as_int64(), 3);
  EXPECT_EQ(b.at("status").as_string(), "draft");
  EXPECT_TRUE(b.at("manage_stock").as_bool());
  EXPECT_FALSE(b.contains("weight"));

  // Without an external id the article is created by POST instead of PUT, and the id the shop gave
  // it has to come back for later updates.
  p.ExternalID.clear();
  p.IsActive = true;
  r = w.PushProduct(p);
  EXPECT_EQ(r.ExternalID, "901");
  EXPECT_EQ(f.anfragen("/wp-json/wc/v3/products").back().at("method").as_string(), "POST");

  FakeShop g("fake_woo.py",
             szenario({{"fail", json::object{{"PUT /wp-json/wc/v3/products/42",
                                              json::object{{"status", 400}, {"body", R"({"message":"SKU doppelt"})"}}}}}}));
  p.ExternalID = "42";
  // The shop's reason is taken out of the JSON answer and put behind the status. The id stays
  // empty on a failure, so nobody stores a link that was not confirmed.
  r = WooCommerceAdapter(30, zugang(g)).PushProduct(p);
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Message, "HTTP 400: SKU doppelt");
  EXPECT_EQ(r.ExternalID, "");
}

// ---- feedback ------------------------------------------------------------

TEST(WooCommerce, StatusMitSendungsnummern) {
  // The counts tell how often each plugin's route was asked and how many notes went to the
  // customer.
  struct Fall {
    const char* plugin;
    size_t erstePosts, zweitePosts, kundennotizen;
  };
  // With the first plugin both numbers go straight through. With the second, one request fails
  // with 404 before both are sent to the other route. With neither, each route is tried once, and
  // the customer gets a note.
  for (auto fall : {Fall{"wc-shipment-tracking", 2, 0, 0}, Fall{"wc-ast", 1, 2, 0}, Fall{"", 1, 1, 1}}) {
    SCOPED_TRACE(fall.plugin);
    json::object s = szenario({{"orders", json::array{bestellung(5, "wc-processing")}}});
    if (*fall.plugin) s["plugin"] = fall.plugin;
    FakeShop f("fake_woo.py", s);
    StatusMeldung m;
    m.ExternalID = "5";
    m.Status = "wc-completed";
    m.Comment = "Versand gemeldet";
    m.Anlass = "versand";
    // One number with a link and one without, because the two are sent in different fields.
    m.Tracking = {{"T1", "dhl", "https://track/T1"}, {"T2", "hermes", ""}};
    auto r = WooCommerceAdapter(30, zugang(f)).MeldeStatus(m);
    EXPECT_TRUE(r.OK) << r.Message;
    EXPECT_EQ(r.ExternalID, "5");
    const std::string rest = "/v3/orders/5/shipment-trackings";
    EXPECT_EQ(f.anfragen("/wp-json/wc-shipment-tracking" + rest).size(), fall.erstePosts);
    EXPECT_EQ(f.anfragen("/wp-json/wc-ast" + rest).size(), fall.zweitePosts);
    auto status = f.anfragen("/wp-json/wc/v3/orders/5");
    // The stored status is "wc-processing" and the wanted one "wc-completed"; the prefix is
    // removed before sending.
    ASSERT_EQ(status.size(), 2u);  // read, then the status
    EXPECT_EQ(test::koerper(status[1]).at("status").as_string(), "completed");
    auto notizen = f.anfragen("/wp-json/wc/v3/orders/5/notes");
    // The internal note is written in every case and comes last, so it is the final entry of the
    // list.
    ASSERT_EQ(notizen.size(), 1 + fall.kundennotizen);
    auto privat = test::koerper(notizen.back()).as_object();
    EXPECT_EQ(privat.at("note").as_string(), "KontorBuchhaus: Versand gemeldet");
    EXPECT_FALSE(privat.at("customer_note").as_bool());
    if (fall.kundennotizen) {
      auto kunde = test::koerper(notizen.front()).as_object();
      EXPECT_TRUE(kunde.at("customer_note").as_bool());
      EXPECT_EQ(kunde.at("note").as_string(),
                "Ihre Sendung mit DHL, Sendungsnummer T1: https://track/T1\nIhre Sendung mit Hermes, Sendungsnummer T2");
    } else {
      // Picks the route that took the numbers in this case, leaving aside the one that only
      // answered 404.
      auto posts = fall.zweitePosts ? f.anfragen("/wp-json/wc-ast" + rest) : f.anfragen("/wp-json/wc-shipment-tracking" + rest);
      auto eins = test::koerper(posts[0]).as_object();
      EXPECT_EQ(eins.at("custom_tracking_provider").as_string(), "DHL");
      EXPECT_EQ(eins.at("custom_tracking_link").as_string(), "https://track/T1");
      // Without a link the carrier goes into the plugin's ordinary field, not into the custom one.
      EXPECT_EQ(test::koerper(posts[1]).at("tracking_provider").as_string(), "Hermes");
    }
  }
}

// First a status that has to stay: "Completed" protects the order although the shop writes
// "wc-completed". Then a tracking number that fails after another was already accepted.
TEST(WooCommerce, StatusBleibtUndFehlerBeimZweitenNummer) {
  FakeShop f("fake_woo.py", szenario({{"orders", json::array{bestellung(5, "wc-completed")}},
                                      {"plugin", "wc-shipment-tracking"},
                                      {"tracking_fail", json::object{{"T2", 500}}}}));
  WooCommerceAdapter w(30, zugang(f));
  StatusMeldung m;
  m.ExternalID = "5";
  m.Status = "processing";
  m.KeepIfStatus = {"Completed"};
  m.Comment = "Zahlung";
  auto r = w.MeldeStatus(m);
  EXPECT_TRUE(r.OK) << r.Message;
  EXPECT_EQ(f.anfragen("/wp-json/wc/v3/orders/5").size(), 1u);  // read only, no status set
  EXPECT_EQ(f.anfragen("/wp-json/wc/v3/orders/5/notes").size(), 1u);

  // T1 is stored and T2 refused with 500. The plugin is clearly there, so this must end as an
  // error and not fall back to the other plugin or to a note.
  m.Tracking = {{"T1", "dpd", ""}, {"T2", "dpd", ""}};
  r = w.MeldeStatus(m);
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Message, "Sendungsnummer T2 nicht übernommen (HTTP 500): Sendungsnummer abgelehnt");
}

json::object artikel(int id, bool verwaltet, double bestand) {
  return {{"id", id}, {"manage_stock", verwaltet}, {"stock_quantity", bestand}};
}

// The fake books stock back when an order is cancelled, but not for one that was still pending.
// That allows the comparison of the levels before and after to be tested in both directions.
TEST(WooCommerce, Storno) {
  json::object bestellt = bestellung(5, "processing");
  // Two pieces of article 12, which has 5 in stock; the variation 0 means that the product itself
  // is meant.
  bestellt["line_items"] = json::array{json::object{{"product_id", 12}, {"variation_id", 0}, {"quantity", 2}}};
  json::object offen = bestellung(6, "pending");
  offen["line_items"] = bestellt["line_items"];
  FakeShop f("fake_woo.py", szenario({{"orders", json::array{bestellt, offen, bestellung(7, "wc-cancelled"),
                                                             bestellung(8, "refunded")}},
                                      {"products", json::array{artikel(12, true, 5)}}}));
  WooCommerceAdapter w(30, zugang(f));
  StornoMeldung m;
  m.ExternalID = "5";
  m.Comment = "Rechnung R-1 im KontorBuchhaus storniert";
  m.Restock = true;
  auto r = w.MeldeStorno(m);
  EXPECT_TRUE(r.OK) << r.Message;
  EXPECT_EQ(r.Message, "Bestellung storniert.");
  EXPECT_TRUE(r.RestockErledigt);
  ASSERT_EQ(r.Bestaende.size(), 1u);
  EXPECT_EQ(r.Bestaende[0].ExternalID, "12");
  // 5 before and the 2 of the order on top give 7. The change is measured, not taken from the
  // ordered quantity.
  EXPECT_DOUBLE_EQ(r.Bestaende[0].Menge, 7);
  EXPECT_DOUBLE_EQ(r.Bestaende[0].Delta, 2);
  // The first request is the read, the second sets the status; without a wish in the report it is
  // "cancelled".
  EXPECT_EQ(test::koerper(f.anfragen("/wp-json/wc/v3/orders/5")[1]).at("status").as_string(), "cancelled");

  // A pending order had not reduced the stock: nothing comes back.
  m.ExternalID = "6";
  // The cancellation itself succeeds; only the missing booking is explained, so the user does not
  // wait for stock that was never taken out.
  r = w.MeldeStorno(m);
  EXPECT_TRUE(r.OK);
  EXPECT_FALSE(r.RestockErledigt);
  EXPECT_EQ(r.RestockUebersprungen,
            "WooCommerce hat keinen Bestand zurückgebucht (die Bestellung hatte ihn nicht verringert, z. B. bei "
            "„Zahlung ausstehend“)");

  m.ExternalID = "7";
  r = w.MeldeStorno(m);
  EXPECT_TRUE(r.OK);
  // Counts as a success, so that a repeated report does not stay open for ever.
  EXPECT_TRUE(r.BereitsStorniert);
  EXPECT_EQ(r.Message, "Bestellung war bereits storniert.");
  m.ExternalID = "8";
  r = w.MeldeStorno(m);
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Message, "Die Bestellung ist im Shop bereits erstattet - bitte dort prüfen.");
  // One read each and nothing written: neither the cancelled nor the refunded order is touched.
  EXPECT_EQ(f.anfragen("/wp-json/wc/v3/orders/7").size(), 1u);
  EXPECT_EQ(f.anfragen("/wp-json/wc/v3/orders/8").size(), 1u);
}

// Covers relative changes, where the level is read first, and at the end the absolute one, which
// is written without reading.
TEST(WooCommerce, BestandAendern) {
  // The variation 77 has no stock of its own and refers to its product with the text "parent" in a
  // field that otherwise holds true or false.
  json::object variable{{"id", 12},
                        {"manage_stock", true},
                        {"stock_quantity", 3},
                        {"_variations", json::array{json::object{{"id", 77}, {"manage_stock", "parent"}}}}};
  json::object abweichend = artikel(13, true, 3);
  // Makes the fake answer with the level 0 whatever was sent, like a shop in which something else
  // changes the stock.
  abweichend["_echo_stock"] = 0;
  FakeShop f("fake_woo.py",
             szenario({{"products", json::array{variable, artikel(14, false, 1), abweichend, artikel(15, true, 1)}}}));
  WooCommerceAdapter w(30, zugang(f));
  // A variation kept by its product: the product's stock is read and written.
  EXPECT_DOUBLE_EQ(w.AdjustStockZiel({"77", "12", ""}, -1), 2);
  auto puts = f.anfragen("/wp-json/wc/v3/products/12");
  ASSERT_EQ(puts.back().at("method").as_string(), "PUT");
  EXPECT_EQ(test::koerper(puts.back()).at("stock_quantity").as_int64(), 2);

  // A fraction the shop cannot keep stays pending; nothing is written.
  const size_t vorher = f.anfragen().size();
  try {
    // The call before left 2 in stock, so the new level would be 0.5. Rounding it would lose half
    // a piece without a word.
    w.AdjustStockZiel({"12", "", ""}, -1.5);
    ADD_FAILURE() << "a rounded stock was reported";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Bestand 0.5 nicht gespeichert: WooCommerce führt nur ganze Stück");
  }
  EXPECT_EQ(f.anfragen().size(), vorher + 1);  // the read only

  try {
    w.AdjustStockZiel({"14", "", ""}, 1);
    ADD_FAILURE();
  } catch (const Error& e) {
    // The change is refused, not forced: only PushStockZiel switches stock management on.
    EXPECT_EQ(std::string(e.what()), "die Bestandsführung ist im Shop für diesen Artikel nicht aktiv");
  }
  // The shop keeps another level than the one sent: said, not taken over.
  try {
    w.AdjustStockZiel({"13", "", ""}, 1);
    ADD_FAILURE();
  } catch (const Error& e) {
    // 3 and 1 make 4, yet the shop answers 0. Both figures are in the text so that the user can
    // see the difference.
    EXPECT_EQ(std::string(e.what()), "Bestand gesendet 4, der Shop meldet 0");
  }

  // A parent "0" means that there is none. 4.5 is rounded away from zero to 5, unlike in
  // AdjustStockZiel, which would refuse it.
  auto r = w.PushStockZiel({"15", "0", ""}, 4.5);
  EXPECT_TRUE(r.OK) << r.Message;
  EXPECT_EQ(r.ExternalID, "15");
  auto b = test::koerper(f.anfragen("/wp-json/wc/v3/products/15").back()).as_object();
  EXPECT_EQ(b.at("stock_quantity").as_int64(), 5);
  EXPECT_TRUE(b.at("manage_stock").as_bool());
  EXPECT_EQ(wooBestandsPfad("12", "12"), "/products/12");
  EXPECT_EQ(wooBestandsPfad("77", "12"), "/products/12/variations/77");
}

// Reads the tracking numbers back. Which plugin the shop uses is found out once and then holds for
// all orders of the call.
TEST(WooCommerce, SendungenDerPlugins) {
  FakeShop ohne("fake_woo.py", szenario({{"orders", json::array{bestellung(1, "x"), bestellung(2, "x")}}}));
  auto m = WooCommerceAdapter(30, zugang(ohne)).SendungenLesen({"1", "2", "3"});
  EXPECT_TRUE(m.empty());
  // Three orders but two requests, one for each plugin's route: when neither exists, the other
  // orders need not be asked.
  EXPECT_EQ(ohne.anfragen().size(), 2u);

  FakeShop f("fake_woo.py",
             szenario({{"orders", json::array{bestellung(1, "x"), bestellung(2, "x")}},
                       {"plugin", "wc-ast"},
                       {"trackings", json::object{{"1", json::array{json::object{{"tracking_id", "a1"},
                                                                                 {"tracking_number", "N1"},
                                                                                 {"tracking_provider", "DHL"},
                                                                                 {"date_shipped", "1767225600"}},
                                                                    json::object{{"tracking_id", "a2"},
                                                                                 {"tracking_number", "N2"},
                                                                                 {"custom_tracking_provider", "Bote"},
                                                                                 {"custom_tracking_link", "https://x"},
                                                                                 {"date_shipped", "2026-01-05"}}}}}}}));
  m = WooCommerceAdapter(30, zugang(f)).SendungenLesen({"1", "2", "9"});
  // An order the shop knows gets an entry even without numbers, as order 2 does, so "nothing
  // shipped yet" can be told from "unknown".
  ASSERT_EQ(m.size(), 2u);  // 9 is unknown to the shop
  ASSERT_EQ(m["1"].size(), 2u);
  EXPECT_EQ(m["1"][0].Code, "N1");
  EXPECT_EQ(m["1"][0].Dienst, "DHL");
  // The time stamp is midnight UTC at the turn of the year, shown here in German local time, one
  // hour ahead in winter.
  EXPECT_EQ(m["1"][0].Datum, "2026-01-01 01:00:00");
  // The prefix tells where the number came from, so that ids from different shop systems cannot
  // clash.
  EXPECT_EQ(m["1"][0].Ref, "woo:a1");
  EXPECT_EQ(m["1"][1].URL, "https://x");
  // A date without a time is put at midnight and not shifted by a time zone.
  EXPECT_EQ(m["1"][1].Datum, "2026-01-05 00:00:00");
  EXPECT_TRUE(m["2"].empty());
  // The prefix found for the first order serves the others.
  EXPECT_EQ(f.anfragen("/wp-json/wc-shipment-tracking/v3/orders/2/shipment-trackings").size(), 0u);
}

// The labels read before a failing order travel with the error; later
// orders are not asked.
TEST(WooCommerce, SendungenBisZumFehler) {
  // antwort is what the fake gives for order 2; the orders 1 and 3 are fine in every case.
  struct Fall {
    const char* name;
    json::object antwort;
    std::string fehler;
  };
  // The second answer is valid JSON with status 200 but no list. It has to be an error, since an
  // empty result would look like an order without tracking numbers.
  const Fall faelle[] = {
      {"HTTP 500", {{"status", 500}, {"body", R"({"code":"x","message":"Datenbankfehler"})"}},
       "Sendungsnummern zu Bestellung 2 nicht lesbar (HTTP 500): Datenbankfehler"},
      {"kein Array", {{"status", 200}, {"body", "{}"}}, "Sendungsnummern zu Bestellung 2: unlesbare Antwort"},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    FakeShop f("fake_woo.py",
               szenario({{"orders", json::array{bestellung(1, "x"), bestellung(2, "x"), bestellung(3, "x")}},
                         {"plugin", "wc-shipment-tracking"},
                         {"trackings", json::object{{"1", json::array{json::object{{"tracking_id", "t1"},
                                                                                   {"tracking_number", "N1"}}}}}},
                         {"tracking_read_fail", json::object{{"2", fall.antwort}}}}));
    try {
      WooCommerceAdapter(30, zugang(f)).SendungenLesen({"1", "2", "3"});
      ADD_FAILURE() << "no error";
    } catch (const SendungenBisher& e) {
      // The text names the order that failed, so the user knows where the reading stopped.
      EXPECT_EQ(e.what(), fall.fehler);
      // Only order 1 may be in there. An empty entry for order 2 would claim that it has no
      // tracking numbers although they could not be read.
      ASSERT_EQ(e.Bisher.size(), 1u);
      ASSERT_EQ(e.Bisher.at("1").size(), 1u);
      EXPECT_EQ(e.Bisher.at("1")[0].Code, "N1");
    }
    EXPECT_TRUE(f.anfragen("/wp-json/wc-shipment-tracking/v3/orders/3/shipment-trackings").empty());
  }
}

}  // namespace
}  // namespace kh::shop::wootest
