#include "shop/gambio.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "common/error.h"
#include "common/strings.h"
#include "shop/connection.h"
#include "shop/testfake.h"
#include "shop/werte.h"

namespace kh::shop::gmtest {
namespace {

namespace json = boost::json;
using test::FakeShop;

// Entries in extra overwrite the defaults, so a test turns the fake into an older bridge with
// {"version", "1.0.9"}. The token has to match the one in zugang().
json::object szenario(json::object extra = {}) {
  json::object s{{"token", "tok-9"}, {"version", "1.1.8"}};
  for (auto& [k, v] : extra) s[k] = v;
  return s;
}
Credentials zugang(const FakeShop& f) {
  Credentials c;
  c.InnenErlaubt = true;  // the fake listens on 127.0.0.1
  c.BaseURL = f.url("/bridge");
  c.APIToken = "tok-9";
  return c;
}
json::object antwort(int status, json::value body) { return {{"status", status}, {"body", std::move(body)}}; }
json::object bestellung(int id, const char* status = "1") {
  return {{"external_id", std::to_string(id)}, {"external_number", std::to_string(id)}, {"status", status},
          {"total_gross", 10}, {"items", json::array{}}};
}

TEST(Gambio, AdresseTokenUndVerbindungstest) {
  FakeShop f("fake_gambio.py", szenario());
  for (const std::string& s : {"/bridge", "/bridge/", "/bridge/api.php"}) {
    Credentials c = zugang(f);
    c.BaseURL = " " + f.url(s) + " ";
    EXPECT_EQ(GambioAdapter(c).baseURL(), f.url("/bridge/api.php")) << s;
  }
  Credentials c = zugang(f);
  // A blank token counts as none, and the password is sent in its place.
  c.APIToken = " ";
  c.Password = "tok-9";
  auto r = GambioAdapter(c).TestConnection();
  EXPECT_TRUE(r.OK) << r.Message;
  EXPECT_EQ(r.Message, "Bridge-Verbindung ok (1.1.8)");
  EXPECT_EQ(r.Version, "1.1.8");
  auto a = f.anfragen().back();
  EXPECT_EQ(test::feld(a, "headers", "X-VM-Token"), "tok-9");
  EXPECT_EQ(test::feld(a, "headers", "Authorization"), "Bearer tok-9");
  EXPECT_EQ(a.at("rawquery").as_string(), "action=health");

  struct Fall {
    json::value ok;
    bool erwartet;
  };
  // The flag arrives in several types. The text "1" and the number 2 mean yes; "0", null and the
  // three spellings of "false" mean no, even under status 200.
  for (const auto& fall : {Fall{"1", true}, Fall{"FALSE", false}, Fall{"False", false}, Fall{"false", false},
                           Fall{"0", false}, Fall{2, true}, Fall{nullptr, false}}) {
    FakeShop g("fake_gambio.py", szenario({{"answers", json::object{{"health", antwort(200, json::object{{"ok", fall.ok}})}}}}));
    r = GambioAdapter(zugang(g)).TestConnection();
    EXPECT_EQ(r.OK, fall.erwartet) << json::serialize(fall.ok);
    if (fall.erwartet) {
      EXPECT_EQ(r.Message, "Bridge-Verbindung ok");
      EXPECT_EQ(r.Version, "bridge");
    } else {
      EXPECT_EQ(r.Message, "HTTP 200: Bridge nicht erreichbar");
    }
  }
  // c still carries the blank token, so the wrong password is what reaches the bridge.
  c.Password = "falsch";
  EXPECT_EQ(GambioAdapter(c).TestConnection().Message, "HTTP 401: Ungültiges Token");
  // No answer comes from this port, so there is no HTTP status and the message must not claim one.
  c.BaseURL = "http://127.0.0.1:" + std::to_string(testutil::freierPort());
  r = GambioAdapter(c).TestConnection();
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Message.find("HTTP"), std::string::npos) << r.Message;
}

// Each case replaces the answer to the orders action; PullOrders has to throw with a text that
// starts as given, rather than return an empty list.
TEST(Gambio, UnbrauchbareAntworten) {
  struct Fall {
    json::object antworten;
    std::string erwartet;
  };
  // Covers a page of HTML, an empty body, JSON that is not an object, an empty "error" beside a
  // filled "message", and an order that cannot be read although status and JSON are fine.
  std::vector<Fall> faelle = {
      {{{"orders", antwort(503, "<!DOCTYPE html><html>Wartung</html>")}}, "HTTP 503: Ungültiges JSON von der Bridge"},
      {{{"orders", antwort(200, "")}}, "HTTP 200: Leere Antwort"},
      {{{"orders", antwort(200, json::array{})}}, "HTTP 200: Ungültiges JSON von der Bridge"},
      {{{"orders", antwort(401, json::object{{"error", ""}, {"message", "Token fehlt"}})}}, "HTTP 401: Token fehlt"},
      {{{"orders", antwort(200, json::object{{"orders", json::array{json::object{{"items", json::array{json::object{{"qty", "2"}}}}}}}})}},
       "Gambio-Bestellabruf: "},
  };
  for (auto& fall : faelle) {
    // A text body goes as it is; JSON bodies are written by the fake.
    FakeShop f("fake_gambio.py", szenario({{"answers", fall.antworten}}));
    try {
      GambioAdapter(zugang(f)).PullOrders(OrderFilters{}, 0);
      ADD_FAILURE() << fall.erwartet;
    } catch (const Error& e) {
      EXPECT_TRUE(startsWith(e.what(), fall.erwartet)) << e.what();
    }
  }
}

TEST(Gambio, BestellabrufSeitenUndHinweise) {
  json::array orders;
  // Orders 100, 200, 300 and 400 get status 3, which the filter below leaves out: 450 - 4 = 446
  // remain.
  for (int i = 1; i <= 450; ++i) orders.push_back(bestellung(i, i % 100 == 0 ? "3" : "1"));
  FakeShop f("fake_gambio.py", szenario({{"orders", orders}}));
  GambioAdapter g(zugang(f));
  OrderFilters fl;
  // Blanks are trimmed and the empty entry disappears, so the query reads "1,2".
  fl.AllowedStatuses = {" 1", "", "2 "};
  fl.SinceNumber = "0";
  auto o = g.PullOrders(fl, 0);
  EXPECT_EQ(o.size(), 446u);
  auto a = f.anfragen("/bridge/api.php");
  // 446 orders at 200 a page take three requests: 200, 200 and 46.
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(test::feld(a[0], "query", "limit"), "200");
  EXPECT_EQ(test::feld(a[0], "query", "status"), "1,2");
  EXPECT_EQ(test::feld(a[0], "query", "sort"), "asc");
  EXPECT_EQ(test::feld(a[0], "query", "after_number"), "0");
  // The first page ends at order 202, since 100 and 200 are missing from its 200 orders.
  EXPECT_EQ(test::feld(a[1], "query", "after_id"), "202");
  EXPECT_EQ(g.Hinweis(), "");
  auto [gehalten, filter] = g.Zurueckgehalten();
  ASSERT_EQ(gehalten.size(), 4u);
  EXPECT_EQ(gehalten[0].Nummer, "100");
  EXPECT_EQ(gehalten[0].Status, "3");
  EXPECT_EQ(filter, (std::vector<std::string>{"1", "2"}));

  fl = OrderFilters{};
  // An exact number is trimmed and switches off SinceNumber: after_number is expected empty
  // although 7 is set.
  fl.ExactNumber = " 1005 ";
  fl.SinceNumber = "7";
  g.PullOrders(fl, 5);
  a = f.anfragen("/bridge/api.php");
  EXPECT_EQ(test::feld(a.back(), "query", "order_number"), "1005");
  EXPECT_EQ(test::feld(a.back(), "query", "after_number"), "");

  // A pull stopped at its limit says so; the rest comes after the last order kept.
  GambioAdapter kappe(zugang(f));
  EXPECT_EQ(kappe.PullOrders(OrderFilters{}, 300).size(), 300u);
  EXPECT_EQ(kappe.Hinweis(), "Abruf nach 300 Bestellungen beendet (höchstens 300 je Abruf) - der Rest folgt beim "
                             "nächsten Abruf.");
  // The same adapter pulls again: the hint of the capped pull must be gone once 450 orders fit
  // under the limit of 500.
  EXPECT_EQ(kappe.PullOrders(OrderFilters{}, 500).size(), 450u);
  EXPECT_EQ(kappe.Hinweis(), "");

  // The same last_id twice: no third page.
  FakeShop kleben("fake_gambio.py", szenario({{"orders", orders}, {"sticky_last_id", "200"}}));
  GambioAdapter(zugang(kleben)).PullOrders(OrderFilters{}, 0);
  EXPECT_EQ(kleben.anfragen().size(), 2u);
}

TEST(Gambio, AlteBridges) {
  json::array orders;
  for (int i = 1; i <= 250; ++i) orders.push_back(bestellung(i));
  FakeShop alt("fake_gambio.py", szenario({{"orders", orders}, {"version", "1.0.9"}}));
  GambioAdapter g(zugang(alt));
  // Bridge 1.0.9 gets a single request: 200 of the 250 orders arrive, and the hint warns that
  // older ones may be missed.
  EXPECT_EQ(g.PullOrders(OrderFilters{}, 0).size(), 200u);
  EXPECT_EQ(alt.anfragen().size(), 1u);
  EXPECT_EQ(g.Hinweis(),
            "Die Gambio-Bridge auf dem Shop-Server ist veraltet (vor Version 1.1.0) und liefert höchstens 200 "
            "Bestellungen je Abruf, ältere können dabei übersprungen werden. Bitte die Bridge aus deploy/gambio-bridge "
            "aktualisieren.");
  StatusMeldung m;
  m.ExternalID = "1";
  EXPECT_EQ(g.MeldeStatus(m).Message,
            "HTTP 404: Unbekannte Aktion: order_status_update - die Shop-Bridge ist zu alt, bitte auf Version 1.1.0 oder "
            "neuer aktualisieren");

  FakeShop b117("fake_gambio.py", szenario({{"orders", orders}, {"version", "1.1.7"}}));
  GambioAdapter h(zugang(b117));
  OrderFilters fl;
  fl.AllowedStatuses = {"1"};
  // The hint about versions before 1.1.8 shows up with a status filter; the pull by exact number
  // below uses the same filter and gives none.
  h.PullOrders(fl, 0);
  EXPECT_TRUE(startsWith(h.Hinweis(), "Die Gambio-Bridge auf dem Shop-Server ist älter als Version 1.1.8")) << h.Hinweis();
  fl.ExactNumber = "3";
  h.PullOrders(fl, 5);
  EXPECT_EQ(h.Hinweis(), "");
  fl.ExactNumber.clear();
  fl.ChangedSince = "2026-07-01 00:00:00";
  // Version 1.1.7 and a status filter would also call for the version hint; with ChangedSince on a
  // database without change times, the text has to begin with that instead.
  FakeShop ohneZeit("fake_gambio.py", szenario({{"orders", orders}, {"changed_since_supported", false}, {"version", "1.1.7"}}));
  GambioAdapter k(zugang(ohneZeit));
  k.PullOrders(fl, 0);
  EXPECT_TRUE(startsWith(k.Hinweis(), "Die Shop-Datenbank führt keine Änderungszeit")) << k.Hinweis();

  FakeShop b116("fake_gambio.py", szenario({{"version", "1.1.6"}}));
  try {
    GambioAdapter(zugang(b116)).SendungenLesen({"1"});
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "die Shop-Bridge ist zu alt - für die Übernahme der im Shop erstellten Paketscheine bitte auf Version 1.1.7 "
              "oder neuer aktualisieren");
  }
  // Same error text but status 400: no version advice may be added.
  FakeShop b400("fake_gambio.py",
                szenario({{"answers", json::object{{"order_status_update",
                                                    antwort(400, json::object{{"error", "Unbekannte Aktion"}})}}}}));
  EXPECT_EQ(GambioAdapter(zugang(b400)).MeldeStatus(m).Message, "HTTP 400: Unbekannte Aktion");
}

TEST(Gambio, ZeilenpreiseReparieren) {
  auto order = [](double total, std::vector<OrderItem> items) {
    Order o;
    o.TotalGross = total;
    o.Items = std::move(items);
    return o;
  };
  OrderItem zeile;
  zeile.Qty = 3;
  // 3 × 60 = 180 misses the total of 60, while 60 as the line total fits, so the unit price
  // becomes 60 / 3 = 20.
  zeile.UnitPriceGross = 60;
  Order o = order(60, {zeile});
  fixLineVsUnitPrices(o);
  EXPECT_DOUBLE_EQ(o.Items[0].UnitPriceGross, 20);
  EXPECT_DOUBLE_EQ(o.Items[0].LineGross, 60);

  // 3 × 20 = 60 already fits: the price stays and LineGross is not filled in.
  zeile.UnitPriceGross = 20;
  o = order(60, {zeile});
  fixLineVsUnitPrices(o);
  EXPECT_DOUBLE_EQ(o.Items[0].UnitPriceGross, 20);
  EXPECT_DOUBLE_EQ(o.Items[0].LineGross, 0);

  OrderItem eins;
  // With one unit, line total and unit price are the same figure, so nothing changes even though
  // 60 does not match the total of 30.
  eins.Qty = 1;
  eins.UnitPriceGross = 60;
  o = order(30, {eins});
  fixLineVsUnitPrices(o);
  EXPECT_DOUBLE_EQ(o.Items[0].UnitPriceGross, 60);

  // Only a net price at rate 0: 19 % counts; the line reading fits the total.
  OrderItem netto;
  netto.Qty = 2;
  // 50.42 × 1.19 gives about 60.00, the order total, whereas two units at that price would give
  // about 120; hence 25.21 each.
  netto.UnitPriceNet = 50.42;
  o = order(60, {netto});
  fixLineVsUnitPrices(o);
  EXPECT_DOUBLE_EQ(o.Items[0].UnitPriceNet, 25.21);
  EXPECT_DOUBLE_EQ(o.Items[0].LineNet, 50.42);
}

TEST(Gambio, KatalogUndBestand) {
  FakeShop f("fake_gambio.py", szenario({{"products", json::array{json::object{{"external_id", "7"}, {"sku", "A"}, {"price_net", 10}}}},
                                         {"stock", json::object{{"7", 10}}}}));
  GambioAdapter g(zugang(f));
  // Out-of-range paging is clamped: offset -5 becomes 0 and limit 500 becomes 200.
  auto p = g.PullProducts(-5, 500);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].SKU, "A");
  auto a = f.anfragen().back();
  EXPECT_EQ(test::feld(a, "query", "offset"), "0");
  EXPECT_EQ(test::feld(a, "query", "limit"), "200");
  // A change, not a new level: the fake starts with 10 in stock for article 7, and 10 + 2 = 12
  // comes back.
  EXPECT_DOUBLE_EQ(g.AdjustStock("7", 2), 12);
  EXPECT_EQ(g.PushStock("7", 3).Message, "Bestand aktualisiert.");
  ProductPush pp;
  pp.SKU = "A";
  pp.IsActive = true;
  EXPECT_EQ(g.PushProduct(pp).Message, "Produkt synchronisiert.");
  auto body = test::koerper(f.anfragen().back()).as_object();
  // The flag has to travel as the number 1; as_int64 throws on a JSON true.
  EXPECT_EQ(body.at("product").at("is_active").as_int64(), 1);

  json::object alsText{{"ok", true}, {"quantity", "12"}};
  json::object antworten{{"stock_adjust", antwort(200, alsText)}};
  FakeShop text("fake_gambio.py", szenario({{"answers", antworten}}));
  try {
    GambioAdapter(zugang(text)).AdjustStock("7", 1);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "die Shop-Bridge meldete keinen neuen Bestand");
  }
}

TEST(Gambio, Rueckmeldungen) {
  // Of the four restocked entries just the first is usable: the others have an empty id, a
  // quantity as text, or are no object.
  json::object storno{{"ok", true},
                      {"already_cancelled", "1"},
                      {"restocked", json::array{json::object{{"external_id", "7"}, {"quantity", 5}},
                                                json::object{{"external_id", ""}, {"quantity", 5}},
                                                json::object{{"external_id", "8"}, {"quantity", "5"}}, 3}}};
  FakeShop f("fake_gambio.py",
             szenario({{"orders", json::array{bestellung(101), bestellung(102)}},
                       {"tracking", json::array{json::object{{"order_id", "102"}, {"code", "T1"}, {"carrier", "DHL"}, {"id", 55},
                                                             {"created", "2026-07-01 10:00:00"}},
                                                json::object{{"order_id", "999"}, {"code", "T9"}}}},
                       {"answers", json::object{{"order_cancel", antwort(200, storno)}}}}));
  GambioAdapter g(zugang(f));
  StatusMeldung m;
  m.ExternalID = "101";
  m.Status = "2";
  m.KeepIfStatus = {"3", "4"};
  auto r = g.MeldeStatus(m);
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.Message, "");
  EXPECT_EQ(r.ExternalID, "101");
  auto b = test::koerper(f.anfragen().back()).as_object();
  EXPECT_EQ(json::serialize(b.at("keep_if_status")), R"(["3","4"])");
  EXPECT_FALSE(b.contains("tracking"));
  EXPECT_EQ(b.at("notify_customer").as_int64(), 0);
  m.KeepIfStatus.clear();
  m.Tracking = {{"T1", "DHL", "u1"}, {"T2", "DPD", ""}};
  g.MeldeStatus(m);
  b = test::koerper(f.anfragen().back()).as_object();
  EXPECT_FALSE(b.contains("keep_if_status"));
  EXPECT_EQ(b.at("tracking").as_array().size(), 2u);

  StornoMeldung s;
  s.ExternalID = "101";
  auto sa = g.MeldeStorno(s);
  EXPECT_TRUE(sa.OK);
  EXPECT_TRUE(sa.BereitsStorniert);
  ASSERT_EQ(sa.Bestaende.size(), 1u);
  EXPECT_DOUBLE_EQ(sa.Bestaende[0].Delta, 0);

  auto l = g.SendungenLesen({"101", "102"});
  ASSERT_EQ(l.size(), 2u);
  EXPECT_TRUE(l["101"].empty());
  ASSERT_EQ(l["102"].size(), 1u);
  EXPECT_EQ(l["102"][0].Ref, "gambio:55");
  EXPECT_EQ(l["102"][0].Datum, "2026-07-01 10:00:00");
  // Asking for no orders must not reach the bridge at all, which the unchanged request count
  // shows.
  const size_t vorher = f.anfragen().size();
  EXPECT_TRUE(g.SendungenLesen({}).empty());
  EXPECT_EQ(f.anfragen().size(), vorher);
}

}  // namespace
}  // namespace kh::shop::gmtest
