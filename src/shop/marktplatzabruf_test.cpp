// The scheduled pull of the marketplaces run after run: every order of the
// time window arrives once, whether the marketplace answers oldest or
// newest first, with more orders than a page, orders at the window's
// edges, an order listed twice, an order that shows up late, more than 100
// orders between two pulls and a pull broken off after its first page;
// and more orders between two pulls than one pull takes (its page cap).
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/uhr.h"
#include "shop/adapter.h"
#include "shop/amazon.h"
#include "shop/connection.h"
#include "shop/ebay.h"
#include "shop/marktplatz.h"
#include "shop/marktplatz_testfake.h"
#include "shop/motoren_testbasis.h"
#include "shop/sync.h"

namespace kh::shop::marktplatzabruftest {
namespace {

namespace json = boost::json;
using test::FakeMarktplatz;

const std::string kSchluessel = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

std::string utc(uhr::Zeitpunkt t, bool millis) {
  std::string s = marktplatzUTC(t);
  if (millis) s.insert(s.size() - 1, ".000");
  return s;
}

struct Bestellung {
  std::string id;
  uhr::Zeitpunkt erstellt, geaendert;
};

json::object amazonBestellung(const Bestellung& b) {
  json::object item{{"orderItemId", b.id + "-1"},
                    {"quantityOrdered", 1},
                    {"product", json::object{{"sellerSku", "TASSE"}, {"title", "Tasse"}}},
                    {"proceeds", json::object{{"proceedsTotal", json::object{{"amount", "11.90"}}},
                                              {"breakdowns", json::array{json::object{{"type", "ITEM"}, {"subtotal", json::object{{"amount", "11.90"}}}},
                                                                         json::object{{"type", "TAX"},
                                                                                      {"subtotal", json::object{{"amount", "1.90"}}},
                                                                                      {"detailedBreakdowns", json::array{json::object{
                                                                                           {"subtype", "ITEM"},
                                                                                           {"value", json::object{{"amount", "1.90"}}}}}}}}}}}};
  return {{"orderId", b.id},
          {"createdTime", utc(b.erstellt, false)},
          {"lastUpdatedTime", utc(b.geaendert, false)},
          {"fulfillment", json::object{{"fulfillmentStatus", "UNSHIPPED"}, {"fulfilledBy", "MERCHANT"}}},
          {"proceeds", json::object{{"grandTotal", json::object{{"amount", "11.90"}, {"currencyCode", "EUR"}}}}},
          {"buyer", json::object{{"buyerName", "Eva Markt"}, {"buyerEmail", b.id + "@markt.example"}}},
          {"recipient", json::object{{"deliveryAddress", json::object{{"name", "Eva Markt"}, {"addressLine1", "Hauptstraße 5"},
                                                                      {"postalCode", "10115"}, {"city", "Berlin"},
                                                                      {"countryCode", "DE"}}}}},
          {"orderItems", json::array{item}}};
}

json::object ebayBestellung(const Bestellung& b) {
  json::object shipTo{{"fullName", "Eva Markt"},
                      {"email", b.id + "@markt.example"},
                      {"contactAddress", json::object{{"addressLine1", "Hauptstraße 5"}, {"postalCode", "10115"},
                                                      {"city", "Berlin"}, {"countryCode", "DE"}}}};
  return {{"orderId", b.id},
          {"creationDate", utc(b.erstellt, true)},
          {"lastModifiedDate", utc(b.geaendert, true)},
          {"orderFulfillmentStatus", "NOT_STARTED"},
          {"pricingSummary", json::object{{"total", json::object{{"value", "11.90"}, {"currency", "EUR"}}}}},
          {"buyer", json::object{{"username", "k" + b.id}}},
          {"fulfillmentStartInstructions", json::array{json::object{{"shippingStep", json::object{{"shipTo", shipTo}}}}}},
          {"lineItems", json::array{json::object{{"lineItemId", b.id + "-1"},
                                                 {"quantity", 1},
                                                 {"title", "Tasse"},
                                                 {"total", json::object{{"value", "11.90"}, {"currency", "EUR"}}},
                                                 {"taxes", json::array{json::object{{"amount", json::object{{"value", "1.90"}}}}}}}}}};
}

class MarktplatzAbruf : public test::FrischeBank {};

// Three runs three days apart. Before the first: 210 orders of the 30-day
// window (one at its very start, one a second before the pull), one of
// them listed twice. Before the second: 120 more, an order created before
// the first pull that shows up only now, changed within the last three
// minutes before the first pull (which leaves those minutes to the next
// window, as the marketplaces list such orders late), and one created ten
// days back that changed since; Amazon breaks the second run off after its
// first page.
TEST_P(MarktplatzAbruf, JedeBestellungDesFenstersGenauEinmal) {
  const auto t0 = *lokalLesen("2026-07-20 14:00:00");
  uhr::FesteZeit uhrzeit(t0);
  const int64_t betrieb = betriebe::testbasis::neuerBetrieb(db, "Laden GmbH");
  const std::string motor = db.dialect() == db::kMariaDB ? "mariadb" : "sqlite";

  for (const std::string reihenfolge : {"asc", "desc"}) {
    SCOPED_TRACE(reihenfolge);
    const std::string p = reihenfolge == "asc" ? "A" : "D";
    std::vector<Bestellung> vorher, danach;
    vorher.push_back({p + "-kante", t0 - std::chrono::hours(24 * 30), t0 - std::chrono::hours(24 * 30)});
    vorher.push_back({p + "-spaet", t0 - std::chrono::seconds(1), t0 - std::chrono::seconds(1)});
    for (int i = 0; i < 208; ++i) {
      const auto t = t0 - std::chrono::hours(24 * 29) + std::chrono::minutes(197 * i);
      vorher.push_back({p + "-v" + std::to_string(i), t, t});
    }
    for (int i = 0; i < 120; ++i) {
      const auto t = t0 + std::chrono::minutes(23 * i + 5);
      danach.push_back({p + "-n" + std::to_string(i), t, t});
    }
    danach.push_back({p + "-nachzuegler", t0 - std::chrono::hours(24 * 3), t0 - std::chrono::seconds(90)});
    danach.push_back({p + "-alt", t0 - std::chrono::hours(24 * 10), t0 + std::chrono::hours(30)});

    auto liste = [&](bool zweite, auto bestellung) {
      json::array a;
      for (const auto& b : vorher) a.push_back(bestellung(b));
      a.push_back(bestellung(vorher[17]));
      if (zweite)
        for (const auto& b : danach) a.push_back(bestellung(b));
      return a;
    };
    auto szenario = [&](const std::string& plattform, bool zweite) {
      json::object s{{"windows", true}, {"sort", reihenfolge}};
      if (plattform == "amazon") {
        s["client_id"] = "amzn1.app";
        s["client_secret"] = "geheim-1";
        s["refresh_token"] = "Atzr|r1";
        s["orders"] = liste(zweite, amazonBestellung);
        // The first run reads three pages; the second breaks off at its second.
        if (zweite) s["fail_page"] = json::object{{"page", 5}, {"status", 429}};
      } else {
        s["client_id"] = "App-1";
        s["client_secret"] = "Cert-1";
        s["refresh_token"] = "v^1.1#r";
        s["orders"] = liste(zweite, ebayBestellung);
      }
      return s;
    };
    // The Amazon fake last: its sign-in address is the installation's.
    FakeMarktplatz ebay("fake_ebay.py", szenario("ebay", false));
    FakeMarktplatz amazon("fake_amazon.py", szenario("amazon", false));
    std::map<std::string, int64_t> verbindungen;
    for (const auto& [plattform, fake] : {std::pair<std::string, FakeMarktplatz*>{"amazon", &amazon}, {"ebay", &ebay}}) {
      ConnectionInput in;
      in.BetriebID = betrieb;
      in.Name = plattform + " " + reihenfolge;
      in.Platform = plattform;
      in.BaseURL = fake->url();
      in.SyncOrders = in.IsActive = true;
      in.SyncMode = "auto";
      in.Zugang.BaseURL = fake->url();
      in.Zugang.ConsumerKey = plattform == "amazon" ? "amzn1.app" : "App-1";
      in.Zugang.ConsumerSecret = plattform == "amazon" ? "geheim-1" : "Cert-1";
      in.Zugang.APIToken = plattform == "amazon" ? "Atzr|r1" : "v^1.1#r";
      verbindungen[plattform] = Repository(db, kSchluessel).Save(0, in);
    }

    for (int lauf = 0; lauf < 3; ++lauf) {
      uhrzeit.setzen(t0 + std::chrono::hours(72 * lauf));
      if (lauf == 1) {
        ebay.szenarioSetzen(szenario("ebay", true));
        amazon.szenarioSetzen(szenario("amazon", true));
      }
      const SyncErgebnis r = runShopSync(db, motor, kSchluessel, uhr::jetzt());
      SCOPED_TRACE(r.Bericht);
      if (lauf == 1)
        EXPECT_NE(Repository(db, kSchluessel).Get(verbindungen["amazon"]).LastSyncMessage.value_or("").find("HTTP 429"),
                  std::string::npos)
            << "the second run was not broken off";
    }

    std::set<std::string> erwartet;
    for (const auto& b : vorher) erwartet.insert(b.id);
    for (const auto& b : danach) erwartet.insert(b.id);
    for (const auto& [plattform, verbindung] : verbindungen) {
      SCOPED_TRACE(plattform);
      std::multiset<std::string> da;
      for (const auto& z : db.query("SELECT o.`external_id` FROM `shop_orders` o JOIN `documents` d ON d.`id` = "
                                    "o.`document_id` WHERE o.`shop_connection_id` = ?",
                                    {verbindung}))
        da.insert(z.get<std::string>(0));
      std::vector<std::string> fehlen, doppelt;
      for (const auto& id : erwartet)
        if (da.count(id) == 0) fehlen.push_back(id);
        else if (da.count(id) > 1) doppelt.push_back(id);
      EXPECT_EQ(da.size(), erwartet.size());
      EXPECT_TRUE(fehlen.empty()) << fehlen.size() << " missing, first " << fehlen.front();
      EXPECT_TRUE(doppelt.empty()) << doppelt.size() << " twice";
    }
    db.exec("UPDATE `shop_connections` SET `is_active` = 0");
  }
}

// One, two and three page caps of orders (and three more) changed between
// two pulls, within the look-back of the time mark: every order arrives
// once, answered oldest first within one pull more than the caps, answered
// newest first within a bounded number of pulls. The caps are made
// small: Amazon answers one order a page (50 pages a pull), eBay twenty a
// page up to offset 60 (the test's stand-in for eBay's 10,000).
TEST_P(MarktplatzAbruf, MehrAlsEineSeitenkappeKommtInSovielenAbrufen) {
  constexpr int64_t kEbayGrenze = 60;
  RegisterAdapter("ebay", [](const Credentials& c, int t) {
    auto a = std::make_unique<EbayAdapter>(t, c);
    a->offsetGrenzeSetzen(kEbayGrenze);
    return std::unique_ptr<Adapter>(std::move(a));
  });
  struct Zurueck {
    ~Zurueck() { UnregisterAdapter("ebay"); }
  } zurueck;
  const std::map<std::string, int> kappe{{"amazon", kAmazonSeitenJeAbruf}, {"ebay", int(kEbayGrenze)}};
  const auto t0 = *lokalLesen("2026-07-20 14:00:00");
  uhr::FesteZeit uhrzeit(t0);
  const int64_t betrieb = betriebe::testbasis::neuerBetrieb(db, "Laden GmbH");
  const std::string motor = db.dialect() == db::kMariaDB ? "mariadb" : "sqlite";

  for (const std::string reihenfolge : {"asc", "desc"})
    for (int kappen = 1; kappen <= 3; ++kappen) {
      SCOPED_TRACE(reihenfolge + ", " + std::to_string(kappen) + " Kappe(n)");
      const std::string p = reihenfolge + std::to_string(kappen) + "-";
      std::map<std::string, std::vector<Bestellung>> vorher, danach;
      for (const auto& [plattform, n] : kappe) {
        for (int i = 0; i < 5; ++i) {
          const auto t = t0 - std::chrono::hours(24 * 5) + std::chrono::minutes(i);
          vorher[plattform].push_back({p + plattform + "-v" + std::to_string(i), t, t});
        }
        // Changed after the first pull, a minute apart: all within 48 hours.
        for (int i = 0; i < kappen * n + 3; ++i) {
          const auto t = t0 + std::chrono::minutes(i + 1);
          danach[plattform].push_back({p + plattform + "-n" + std::to_string(i), t - std::chrono::hours(24), t});
        }
      }
      auto szenario = [&](const std::string& plattform, bool zweite) {
        json::object s{{"windows", true}, {"sort", reihenfolge}};
        json::array a;
        auto bestellung = plattform == "amazon" ? amazonBestellung : ebayBestellung;
        for (const auto& b : vorher[plattform]) a.push_back(bestellung(b));
        if (zweite)
          for (const auto& b : danach[plattform]) a.push_back(bestellung(b));
        s["orders"] = std::move(a);
        if (plattform == "amazon") {
          s["client_id"] = "amzn1.app";
          s["client_secret"] = "geheim-1";
          s["refresh_token"] = "Atzr|r1";
          s["page_size"] = 1;
        } else {
          s["client_id"] = "App-1";
          s["client_secret"] = "Cert-1";
          s["refresh_token"] = "v^1.1#r";
          s["page_size"] = 20;
        }
        return s;
      };
      FakeMarktplatz ebay("fake_ebay.py", szenario("ebay", false));
      FakeMarktplatz amazon("fake_amazon.py", szenario("amazon", false));
      std::map<std::string, int64_t> verbindungen;
      for (const auto& [plattform, fake] :
           {std::pair<std::string, FakeMarktplatz*>{"amazon", &amazon}, {"ebay", &ebay}}) {
        ConnectionInput in;
        in.BetriebID = betrieb;
        in.Name = plattform + " " + p;
        in.Platform = plattform;
        in.BaseURL = fake->url();
        in.SyncOrders = in.IsActive = true;
        in.SyncMode = "auto";
        in.Zugang.BaseURL = fake->url();
        in.Zugang.ConsumerKey = plattform == "amazon" ? "amzn1.app" : "App-1";
        in.Zugang.ConsumerSecret = plattform == "amazon" ? "geheim-1" : "Cert-1";
        in.Zugang.APIToken = plattform == "amazon" ? "Atzr|r1" : "v^1.1#r";
        verbindungen[plattform] = Repository(db, kSchluessel).Save(0, in);
      }
      auto da = [&](const std::string& plattform) {
        std::multiset<std::string> ids;
        for (const auto& z : db.query("SELECT o.`external_id` FROM `shop_orders` o JOIN `documents` d ON d.`id` = "
                                      "o.`document_id` WHERE o.`shop_connection_id` = ?",
                                      {verbindungen[plattform]}))
          ids.insert(z.get<std::string>(0));
        return ids;
      };
      // The first pull, then one for each cap of orders and one for the
      // rest, then one more that finds nothing new. Newest first, a pull
      // that stops early took nothing it could go on from: the pulls ask
      // for halves of the window until a part fits, which takes more pulls
      // (here 11 to 16; twenty are given).
      const int abrufe = reihenfolge == "asc" ? kappen + 2 : 20;
      for (int lauf = 0; lauf <= abrufe; ++lauf) {
        uhrzeit.setzen(t0 + std::chrono::hours(6 + 2 * lauf) - (lauf == 0 ? std::chrono::hours(6) : std::chrono::hours(0)));
        if (lauf == 1) {
          ebay.szenarioSetzen(szenario("ebay", true));
          amazon.szenarioSetzen(szenario("amazon", true));
        }
        const SyncErgebnis r = runShopSync(db, motor, kSchluessel, uhr::jetzt());
        SCOPED_TRACE(r.Bericht);
        if (lauf == 1)
          for (const auto& [plattform, verbindung] : verbindungen)
            EXPECT_NE(Repository(db, kSchluessel).Get(verbindung).LastSyncMessage.value_or("").find(
                          "der Rest folgt beim nächsten Abruf"),
                      std::string::npos)
                << plattform << ": a capped pull says so";
        if (reihenfolge == "desc" ? lauf < abrufe : lauf <= kappen) continue;
        for (const auto& [plattform, verbindung] : verbindungen) {
          SCOPED_TRACE(plattform + " nach Abruf " + std::to_string(lauf));
          const auto ids = da(plattform);
          std::vector<std::string> fehlen, doppelt;
          for (const auto& liste : {vorher[plattform], danach[plattform]})
            for (const auto& b : liste)
              if (ids.count(b.id) == 0) fehlen.push_back(b.id);
              else if (ids.count(b.id) > 1) doppelt.push_back(b.id);
          EXPECT_EQ(ids.size(), vorher[plattform].size() + danach[plattform].size());
          EXPECT_TRUE(fehlen.empty()) << fehlen.size() << " missing, first " << fehlen.front();
          EXPECT_TRUE(doppelt.empty()) << doppelt.size() << " twice";
        }
      }
      db.exec("UPDATE `shop_connections` SET `is_active` = 0");
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, MarktplatzAbruf, ::testing::Values("sqlite", "mariadb"));

}  // namespace
}  // namespace kh::shop::marktplatzabruftest
