// What happens in a shop between two scheduled pulls, on every platform that
// keeps a place of its own in the shop's changes (Shopware, WooCommerce,
// Amazon, eBay): new and changed orders, a cancellation, an order re-opened
// in the second the pull reached, an order and a cancellation listed only
// after the pull passed their change time (within the margin), a PayPal
// payment so listed, a change time an hour ahead and the changes of that
// hour. Each order ends
// with its last state in the shop, billed once; an idle pull says nothing.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/strings.h"
#include "common/uhr.h"
#include "db/db.h"
#include "shop/bestellreihe_testbasis.h"
#include "shop/connection.h"
#include "shop/marktplatz_testfake.h"
#include "shop/motoren_testbasis.h"
#include "shop/sync.h"
#include "shop/werte.h"

namespace kh::shop::abrufereignissetest {
namespace {

namespace json = boost::json;
using test::FakeMarktplatz;
using test::FakeShop;
using test::kSchluessel;

// One order as the shop holds it: its status, creation and change time
// (local), and for PayPal whether the payment went through.
struct Auftrag {
  std::string nr;
  std::string status;
  uhr::Zeitpunkt erstellt{}, geaendert{};
  bool paypal = false, bezahlt = false;
};

// The status words of a platform: open, changed, cancelled (eBay cancels
// nothing through the order list: its third state is one more change).
struct Worte {
  const char *offen, *geaendert, *storniert;
};
const std::map<std::string, Worte> kWorte = {{"shopware", {"open", "in_progress", "cancelled"}},
                                             {"woocommerce", {"processing", "completed", "cancelled"}},
                                             {"amazon", {"UNSHIPPED", "SHIPPED", "CANCELLED"}},
                                             {"ebay", {"NOT_STARTED", "FULFILLED", "IN_PROGRESS"}}};

std::string lokalT(uhr::Zeitpunkt t) { return uhr::zeitText(t, "%Y-%m-%dT%H:%M:%S"); }
std::string utcSw(uhr::Zeitpunkt t) {
  const std::string u = marktplatzUTC(t);
  return u.substr(0, u.size() - 1) + ".000+00:00";
}

// One platform's shop: its orders and its stand-in.
struct Laden {
  std::string plattform;
  std::vector<Auftrag> auftraege;
  std::unique_ptr<FakeShop> shop;
  std::unique_ptr<FakeMarktplatz> markt;
  int64_t verbindung = 0;

  bool marktplatz() const { return plattform == "amazon" || plattform == "ebay"; }
  Auftrag& auftrag(const std::string& nr) {
    for (auto& a : auftraege)
      if (a.nr == nr) return a;
    throw std::runtime_error("no order " + nr);
  }

  json::object bestellung(const Auftrag& a) const {
    if (plattform == "amazon") {
      json::object o = test::amazonBestellung({a.nr, a.erstellt, a.geaendert});
      o["fulfillment"].as_object()["fulfillmentStatus"] = a.status;
      return o;
    }
    if (plattform == "ebay") {
      json::object o = test::ebayBestellung({a.nr, a.erstellt, a.geaendert});
      o["orderFulfillmentStatus"] = a.status;
      return o;
    }
    test::Testbestellung b{a.nr, "", "Ida", "Ereignis", a.nr + "@" + plattform + ".example", "Ahornweg 2",
                           "10115", "Berlin"};
    b.paypal = a.paypal;
    b.datum = uhr::zeitText(a.erstellt, "%Y-%m-%d %H:%M:%S");
    json::object o = test::plattformBestellung(plattform, b);
    if (plattform == "shopware") {
      // The running number follows the order number (a late one lies below the mark).
      o["autoIncrement"] = std::stoi(a.nr) - 61000;
      o["stateMachineState"] = json::object{{"technicalName", a.status}};
      o["createdAt"] = utcSw(a.erstellt);
      if (a.geaendert != a.erstellt) o["updatedAt"] = utcSw(a.geaendert);
      if (a.paypal)
        o["transactions"].as_array()[0].as_object()["stateMachineState"] =
            json::object{{"technicalName", a.bezahlt ? "paid" : "open"}};
    } else {
      // A PayPal order waits as "pending" until its payment went through.
      o["status"] = a.paypal && !a.bezahlt ? "pending" : a.status;
      o["date_created"] = lokalT(a.erstellt);
      o["date_modified"] = lokalT(a.geaendert);
    }
    return o;
  }
  json::object szenario() const {
    json::array orders;
    for (const auto& a : auftraege) orders.push_back(bestellung(a));
    if (plattform == "shopware")
      return {{"client_id", "k"}, {"client_secret", "s"}, {"entities", json::object{{"order", orders}}}};
    if (plattform == "woocommerce") return {{"key", "k"}, {"secret", "s"}, {"orders", orders}};
    json::object s = test::marktplatzSzenario(plattform);
    s["windows"] = true;
    s["sort"] = "asc";
    s["orders"] = std::move(orders);
    s["now"] = marktplatzUTC(uhr::jetzt());
    return s;
  }
  void zeigen() const {
    if (shop) shop->szenarioSetzen(szenario());
    if (markt) markt->szenarioSetzen(szenario());
  }
};

class Abrufereignisse : public test::FrischeBank {};

TEST_P(Abrufereignisse, JedeBestellungEndetWieImShop) {
  const auto t0 = *lokalLesen("2026-08-03 10:00:00");
  uhr::FesteZeit uhr(t0);
  const int64_t betrieb = betriebe::testbasis::neuerBetrieb(db, "Laden GmbH");
  test::buchhaltungEinrichten(db, betrieb);
  const std::string motor = db.dialect() == db::kMariaDB ? "mariadb" : "sqlite";
  auto min = [&](int m) { return t0 + std::chrono::minutes(m); };

  std::vector<Laden> laeden;
  // Amazon last: its fake's sign-in address becomes the installation's.
  for (const std::string plattform : {"shopware", "woocommerce", "ebay", "amazon"}) {
    Laden l;
    l.plattform = plattform;
    const Worte& w = kWorte.at(plattform);
    int n = plattform == "shopware" ? 61001 : plattform == "woocommerce" ? 62001 : 0;
    auto nummer = [&](const char* name) { return n ? std::to_string(n++) : plattform + "-" + name; };
    for (const char* name : {"A", "B", "C", "D", "E"}) l.auftraege.push_back({nummer(name), w.offen, min(-60), min(-60)});
    if (!l.marktplatz()) l.auftraege.push_back({nummer("P"), w.offen, min(-60), min(-60), true, false});
    laeden.push_back(std::move(l));
  }
  for (auto& l : laeden) {
    if (l.marktplatz()) {
      l.markt = std::make_unique<FakeMarktplatz>(l.plattform == "amazon" ? "fake_amazon.py" : "fake_ebay.py", l.szenario());
      l.verbindung = test::marktplatzVerbindung(db, betrieb, l.plattform, l.plattform, l.markt->url());
    } else {
      l.shop = std::make_unique<FakeShop>(l.plattform == "shopware" ? "fake_shopware.py" : "fake_woo.py", l.szenario(),
                                          false);
      l.verbindung = test::automatischeVerbindung(db, betrieb, l.plattform, *l.shop);
    }
  }
  // Every connection due at every run.
  auto abrufen = [&](uhr::Zeitpunkt wann) {
    uhr.setzen(wann);
    for (auto& l : laeden) l.zeigen();
    db.exec("UPDATE `shop_connections` SET `last_sync_at` = NULL");
    const SyncErgebnis r = runShopSync(db, motor, kSchluessel, uhr::jetzt());
    EXPECT_TRUE(r.OK) << r.Bericht;
    return r.Bericht;
  };

  abrufen(t0);
  // Between the first and the second pull.
  for (auto& l : laeden) {
    const Worte& w = kWorte.at(l.plattform);
    auto& a = l.auftraege;
    l.auftraege.push_back({l.marktplatz() ? l.plattform + "-N" : std::to_string(std::stoi(a[0].nr) + 50), w.offen,
                           min(10), min(10)});
    a[0].status = w.geaendert, a[0].geaendert = min(12);
    a[1].status = w.storniert, a[1].geaendert = min(14);
    // An hour ahead of the clock, as a shop with a wrong clock writes it.
    a[2].status = w.geaendert, a[2].geaendert = min(75);
  }
  abrufen(min(20));
  // Between the second and the third: all behind the place the second
  // pull reached, but for one change within the hour written ahead; listed
  // late, within the quarter of an hour a shop may list a change late.
  for (auto& l : laeden) {
    const Worte& w = kWorte.at(l.plattform);
    Auftrag& b = l.auftrag(l.auftraege[1].nr);
    // Re-opened in the very second it was cancelled in.
    b.status = l.plattform == "ebay" ? w.geaendert : w.offen;
    // Listed only now, written two seconds before the cancellation read,
    // numbered before the new order the last pull took.
    l.auftraege.push_back({l.marktplatz() ? l.plattform + "-L" : std::to_string(std::stoi(l.auftraege[0].nr) + 40),
                           w.offen, min(14) - std::chrono::seconds(2), min(14) - std::chrono::seconds(2)});
    l.auftraege[4].status = w.storniert, l.auftraege[4].geaendert = min(14) - std::chrono::seconds(2);
    l.auftraege[3].status = w.geaendert, l.auftraege[3].geaendert = min(24);
    if (!l.marktplatz()) {
      Auftrag& p = l.auftraege[5];
      p.bezahlt = true;
      p.geaendert = min(14) - std::chrono::seconds(1);
    }
  }
  abrufen(min(28));
  abrufen(min(90));

  for (auto& l : laeden) {
    SCOPED_TRACE(l.plattform);
    for (const Auftrag& a : l.auftraege) {
      SCOPED_TRACE(a.nr);
      const auto zeilen = db.query("SELECT COALESCE(o.`status`, ''), COALESCE(d.`id`, 0), COALESCE(d.`status`, ''), "
                                   "(SELECT COUNT(*) FROM `payments` p WHERE p.`document_id` = d.`id`) FROM "
                                   "`shop_orders` o LEFT JOIN `documents` d ON d.`id` = o.`document_id` WHERE "
                                   "o.`shop_connection_id` = ? AND o.`external_id` IN (?, ?)",
                                   {l.verbindung, a.nr, "sw" + a.nr});
      if (zeilen.size() != 1) {
        ADD_FAILURE() << zeilen.size() << " rows of the order";
        continue;
      }
      const std::string gespeichert = zeilen[0].get<std::string>(0);
      const std::string imShop = l.plattform == "woocommerce" && a.paypal && !a.bezahlt ? "pending" : a.status;
      EXPECT_EQ(toLower(gespeichert), toLower(imShop));
      const bool storniert = a.status == kWorte.at(l.plattform).storniert && l.plattform != "ebay";
      EXPECT_EQ(zeilen[0].get<int64_t>(1) > 0, !storniert) << "draft";
      if (a.paypal) {
        EXPECT_EQ(zeilen[0].get<int64_t>(3), 1) << "paid once";
        EXPECT_NE(zeilen[0].get<std::string>(2), "draft");
      }
    }
    // Billed once: one document for each order not cancelled.
    int64_t offen = 0;
    for (const Auftrag& a : l.auftraege) offen += a.status != kWorte.at(l.plattform).storniert || l.plattform == "ebay";
    EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `shop_orders` WHERE `shop_connection_id` = ? AND `document_id` IS NOT NULL",
                          {l.verbindung})
                  .get<int64_t>(0),
              offen);
  }
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `documents`").get<int64_t>(0),
            db.queryRow("SELECT COUNT(*) FROM `shop_orders` WHERE `document_id` IS NOT NULL").get<int64_t>(0))
      << "a draft no order holds";
  // Nothing new: the pull says so and nothing else.
  const std::string leer = abrufen(min(120));
  EXPECT_EQ(leer.find("Bestellung "), std::string::npos) << leer;
  for (const auto& l : laeden) {
    SCOPED_TRACE(l.plattform + " im Leerlauf");
    const std::string m = Repository(db, kSchluessel).Get(l.verbindung).LastSyncMessage.value_or("");
    EXPECT_TRUE(m.starts_with("Cron: 0 von 0 abgerufenen Bestellungen importiert")) << m;
    EXPECT_EQ(m.find("Hinweis"), std::string::npos) << m;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, Abrufereignisse, ::testing::Values("sqlite", "mariadb"));

}  // namespace
}  // namespace kh::shop::abrufereignissetest
