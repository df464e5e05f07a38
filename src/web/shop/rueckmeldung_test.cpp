// Payments booked from many tabs at once, each starting the shop feedback:
// one feedback worker at a time, and every payment reaches the Gambio fake
// on 127.0.0.1 exactly once, on both engines.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "settings/settings.h"
#include "shop/belegpruefung_testbasis.h"
#include "shop/connection.h"
#include "shop/rueckmeldelauf.h"
#include "shop/testfake.h"
#include "testutil/datenbank.h"
#include "web/shop_rueckmeldung.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

namespace json = boost::json;
using shop::test::FakeShop;
using testbasis::AufBeidenDatenbanken;
using testbasis::Browser;
using testbasis::datenbankName;

// The browser and the fake are members on top of the environment, so the environment's database
// exists before them and after them. The destructor's body runs before any member goes, so its
// check can still query the database.
struct ZahlungStand : testbasis::Umgebung {
  Browser chef{*this};
  FakeShop gambio{"fake_gambio.py", json::object{}};
  int64_t betriebID = 0, verbindung = 0;
  // What the pages left behind agrees with the shop orders and the ledger.
  ~ZahlungStand() { shop::test::belegeStimmen(db); }
  // A null pointer keeps the default engine. The switch to MariaDB comes first, because every row
  // made below has to land in the database the test then uses.
  explicit ZahlungStand(const testutil::MariaDBServer* mariadb = nullptr) {
    if (mariadb) aufMariaDB(*mariadb, "kh_shoprueckmeldung");
    betriebID = betrieb("Laden");
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
    settings::Set(db, "outbound_internal_hosts", "1");
    shop::ConnectionInput in;
    in.BetriebID = betriebID;
    in.Name = "Gambio";
    in.Platform = "gambio";
    in.BaseURL = gambio.url("/bridge/");
    in.IsActive = in.SyncOrders = true;
    in.SyncMode = "manual";
    in.StatusOnPaid = "bezahlt";
    in.Zugang.APIToken = "t";
    verbindung = shop::Repository(db, testbasis::kSchluessel).Save(0, in);
    // Lies before the order date (2026-06-01) and the payment date (2026-06-02) of the test.
    db.exec("UPDATE `shop_connections` SET `status_push_since` = '2026-01-01 00:00:00'");
  }
};

class ShopRueckmeldungZahlungen : public AufBeidenDatenbanken<ZahlungStand> {};

TEST_P(ShopRueckmeldungZahlungen, FuenfhundertZahlungenEinArbeiterJedeMeldungEinmal) {
  ZahlungStand& s = stand();
  constexpr int kZahlungen = 500;
  std::vector<int64_t> belege;
  // All 500 pairs of invoice and shop order become visible with one commit. Each order points to
  // its invoice through document_id, which ties a payment to a shop order.
  s.db.transaction([&](db::Session& tx) {
    for (int i = 0; i < kZahlungen; ++i) {
      const std::string nr = std::to_string(7000 + i);
      const int64_t beleg = tx.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                                    "`document_date`, `status`, `is_locked`, `total_gross`) VALUES (?, 'invoice', ?, "
                                    "'2026-06-01', 'open', 1, 119)",
                                    {s.betriebID, "RE-" + nr})
                                .lastInsertId;
      tx.exec("INSERT INTO `shop_orders` (`shop_connection_id`, `external_id`, `external_number`, `order_date`, "
              "`document_id`) VALUES (?, ?, ?, '2026-06-01 08:00:00', ?)",
              {s.verbindung, "id" + nr, nr, beleg});
      belege.push_back(beleg);
    }
  });

  // The server's worker, with a round that counts how many run at once.
  std::atomic<int> laufend{0}, hoechstens{0}, runden{0};
  // The lambda holds references to counters on this stack, so no round may still run when the test
  // body returns.
  s.srv->ShopRueckmeldung = std::make_unique<ShopRueckmelder>(s.db, testbasis::kSchluessel, [&] {
    const int jetzt = ++laufend;
    int bisher = hoechstens.load();
    // Raises the maximum without a lock. A failed exchange reloads bisher, so the loop ends once
    // this or another thread has stored a value at least as high.
    while (jetzt > bisher && !hoechstens.compare_exchange_weak(bisher, jetzt)) {
    }
    ++runden;
    auto zeilen = shop::shopRueckmeldungLauf(s.db, testbasis::kSchluessel, 0);
    --laufend;
    return zeilen;
  });

  s.chef.get("/login");
  std::atomic<int> gebucht{0};
  std::vector<std::thread> tabs;
  // Each thread gets its own copy of the logged-in browser, and t by value because the loop goes
  // on changing it.
  for (int t = 0; t < 8; ++t)
    tabs.emplace_back([&, t, kopie = s.chef]() mutable {
      // Steps of eight split the invoices without overlap: thread 3 takes 3, 11, 19 and so on.
      // Threads 0 to 3 book 63 each, the others 62, together 500.
      for (size_t i = t; i < belege.size(); i += 8) {
        auto a = kopie.postForm("/betriebe/invoices/" + std::to_string(belege[i]) + "/payment",
                                "amount=119%2C00&payment_date=2026-06-02&method=bank_transfer");
        if (a.status == 303) ++gebucht;
      }
    });
  // Joining comes first: only then is no further payment able to start a round while abwarten()
  // waits.
  for (auto& t : tabs) t.join();
  s.srv->ShopRueckmeldung->abwarten();

  EXPECT_EQ(gebucht.load(), kZahlungen);
  EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM `documents` WHERE `status` = 'paid'"), kZahlungen);
  EXPECT_EQ(hoechstens.load(), 1) << "two feedback rounds ran at once";
  // Counts the updates per external_id. The map's size shows that none is missing, the check of
  // the values that none came twice; a plain total of 500 could hide one missing and one doubled.
  std::map<std::string, int> gemeldet;
  for (const auto& a : s.gambio.anfragen("/bridge/api.php")) {
    if (shop::test::feld(a, "query", "action") != "order_status_update") continue;
    ++gemeldet[std::string(shop::test::koerper(a).as_object().at("external_id").as_string())];
  }
  EXPECT_EQ(gemeldet.size(), size_t(kZahlungen)) << "every payment reaches the shop";
  EXPECT_TRUE(std::all_of(gemeldet.begin(), gemeldet.end(), [](const auto& e) { return e.second == 1; }))
      << "a payment was reported twice";
  EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM `shop_orders` WHERE `shop_paid_pushed_at` IS NULL"), 0);
  // Printed, not checked: how many payments one round picks up depends on timing.
  std::printf("%d Zahlungen, %d Rückmelderunden\n", kZahlungen, runden.load());
}

INSTANTIATE_TEST_SUITE_P(Engines, ShopRueckmeldungZahlungen, ::testing::Bool(), datenbankName);

}  // namespace
}  // namespace kh::web
