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
#include "shop/abrufladen_testbasis.h"
#include "shop/bestellreihe_testbasis.h"
#include "shop/connection.h"
#include "shop/marktplatz_testfake.h"
#include "shop/motoren_testbasis.h"
#include "shop/sync.h"
#include "shop/werte.h"

namespace kh::shop::abrufereignissetest {
namespace {

namespace json = boost::json;
using test::kSchluessel;

using test::Auftrag;
using test::Laden;
using test::Worte;
const auto& kWorte = test::plattformWorte();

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
  for (auto& l : laeden) l.verbinden(db, betrieb, l.plattform);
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
