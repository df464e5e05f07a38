// The margin of the regular pulls, on every platform that keeps a place of
// its own in the shop's changes (Shopware, WooCommerce, Amazon, eBay) and
// on both engines, as one table of what a shop does between pulls: a
// change listed late behind 1,100 changes at the place (with a failure and
// a rate limit in the middle of the look-back, and pulls killed in their
// middle), changes listed 14 and 16 minutes late, a shop whose clock runs
// 10 minutes ahead and one whose clock runs 10 minutes behind. Every change
// arrives once, or, listed later than the margin, is brought by a pull by
// hand over its day, as the connection's page says; and an idle pull asks
// as little as a pull that finds nothing new.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <sys/wait.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "betriebe/belege/belege.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/nummernkreise.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "db/db.h"
#include "shop/abruf.h"
#include "shop/abrufladen_testbasis.h"
#include "shop/adapter.h"
#include "shop/connection.h"
#include "shop/import.h"
#include "shop/motoren_testbasis.h"
#include "shop/sync.h"
#include "shop/werte.h"
#include "testutil/kind.h"

namespace kh::shop::abrufrandtest {
namespace {

namespace json = boost::json;
using test::Auftrag;
using test::kSchluessel;
using test::Laden;
using std::chrono::minutes;
using std::chrono::seconds;

class Abrufrand : public test::FrischeBank {
 protected:
  const uhr::Zeitpunkt t0 = *lokalLesen("2026-08-03 10:00:00");
  std::unique_ptr<uhr::FesteZeit> uhrzeit;
  int64_t betrieb = 0;
  std::string motor;

  void SetUp() override {
    FrischeBank::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    uhrzeit = std::make_unique<uhr::FesteZeit>(t0);
    betrieb = betriebe::testbasis::neuerBetrieb(db, "Laden GmbH");
    test::buchhaltungEinrichten(db, betrieb);
    motor = db.dialect() == db::kMariaDB ? "mariadb" : "sqlite";
  }
  void TearDown() override {
    FrischeBank::TearDown();
    uhrzeit.reset();
  }

  // The four shops of a case with n orders each, created an hour before
  // t0; the connections of the cases before are switched off.
  std::vector<Laden> laeden(const std::string& fall, int n, seconds uhrVersatz = seconds(0)) {
    db.exec("UPDATE `shop_connections` SET `is_active` = 0");
    std::vector<Laden> out;
    // Amazon last: its fake's sign-in address becomes the installation's.
    int basis = 0;
    for (const std::string plattform : {"shopware", "woocommerce", "ebay", "amazon"}) {
      Laden l;
      l.plattform = plattform;
      l.uhrVersatz = uhrVersatz;
      l.nummernBasis = 100000 * ++basis;
      for (int i = 1; i <= n; ++i)
        l.auftraege.push_back({l.marktplatz() ? fall + "-" + plattform + "-" + std::to_string(i)
                                              : std::to_string(l.nummernBasis + i),
                               l.worte().offen, t0 - minutes(60), t0 - minutes(60)});
      out.push_back(std::move(l));
    }
    for (auto& l : out) l.verbinden(db, betrieb, fall + " " + l.plattform);
    return out;
  }

  // One scheduled run at `wann`, every connection of the case due.
  std::string lauf(std::vector<Laden>& laeden, uhr::Zeitpunkt wann) {
    uhrzeit->setzen(wann);
    for (auto& l : laeden) l.zeigen();
    db.exec("UPDATE `shop_connections` SET `last_sync_at` = NULL");
    const SyncErgebnis r = runShopSync(db, motor, kSchluessel, uhr::jetzt());
    EXPECT_TRUE(r.OK) << r.Bericht;
    return r.Bericht;
  }
  std::string meldung(const Laden& l) {
    return Repository(db, kSchluessel).Get(l.verbindung).LastSyncMessage.value_or("");
  }

  // Every order of the shop once, with its status as the shop lists it
  // (an order not listed yet: as it was before), a draft unless cancelled.
  void wieImShop(const Laden& l, const std::map<std::string, std::string>& vorher = {}) {
    std::map<std::string, std::pair<std::string, int64_t>> stand;
    for (const auto& r : db.query("SELECT o.`external_id`, COALESCE(o.`status`, ''), COALESCE(d.`id`, 0) FROM "
                                  "`shop_orders` o LEFT JOIN `documents` d ON d.`id` = o.`document_id` WHERE "
                                  "o.`shop_connection_id` = ?",
                                  {l.verbindung})) {
      std::string k = r.get<std::string>(0);
      if (k.rfind("sw", 0) == 0) k = k.substr(2);
      stand[k] = {r.get<std::string>(1), r.get<int64_t>(2)};
    }
    std::vector<std::string> fehlen, anders, beleg;
    for (const Auftrag& a : l.auftraege) {
      auto it = stand.find(a.nr);
      if (it == stand.end()) {
        fehlen.push_back(a.nr);
        continue;
      }
      auto v = vorher.find(a.nr);
      const std::string soll = a.gelistet || v == vorher.end() ? a.status : v->second;
      if (toLower(it->second.first) != toLower(soll)) anders.push_back(a.nr + ": " + it->second.first + " statt " + soll);
      const bool storniert = soll == l.worte().storniert && l.plattform != "ebay";
      if ((it->second.second > 0) == storniert) beleg.push_back(a.nr);
    }
    EXPECT_EQ(stand.size(), l.auftraege.size());
    EXPECT_TRUE(fehlen.empty()) << fehlen.size() << " missing, first " << fehlen.front();
    EXPECT_TRUE(anders.empty()) << anders.size() << " not as in the shop, first " << anders.front();
    EXPECT_TRUE(beleg.empty()) << beleg.size() << " with a draft where none belongs or without one, first "
                               << beleg.front();
  }

  // A pull by hand over the day of `tag`, as the shop page makes it.
  void vonHandFuerDenTag(const Laden& l, uhr::Zeitpunkt tag) {
    const Repository repo(db, kSchluessel);
    const Connection c = repo.Get(l.verbindung);
    std::unique_ptr<Adapter> a = BuildAdapter(repo, c);
    AbrufVorgabe v;
    v.DateFrom = v.DateTo = uhr::zeitText(tag, "%Y-%m-%d");
    const auto [f, beschreibung] = AbrufFilter(c, v);
    const AbrufErgebnis r = PullOrdersGefiltert(*a, AbrufObergrenze(c), f);
    betriebe::Numbering nummern(db);
    betriebe::CustomerRepository kunden(db, &nummern);
    const betriebe::DocumentRepository belege = betriebe::NeuesDocumentRepository(db);
    ImportKontext k;
    k.DB = db;
    k.ConnectionID = c.ID;
    k.Customers = &kunden;
    k.Betrieb = betriebe::Repository(db).Get(c.BetriebID);
    k.Invoices = &belege;
    for (const auto& o : r.Orders) {
      std::string fehler;
      ImportOrder(k, c.ID, o, fehler);
      EXPECT_EQ(fehler, "") << o.ExternalNumber;
    }
    // A pull by hand over a period moves none of the connection's marks.
    EXPECT_FALSE(r.MarkenBewegen);
  }

  // The list requests of an idle pull at `wann` (nothing changed since the
  // pull before, which found nothing new either).
  std::map<std::string, size_t> leerlauf(std::vector<Laden>& ls, uhr::Zeitpunkt wann) {
    lauf(ls, wann);
    std::map<std::string, size_t> vorher, out;
    for (const auto& l : ls) vorher[l.plattform] = l.listenAnfragen();
    const std::string b = lauf(ls, wann + minutes(5));
    EXPECT_EQ(b.find("Bestellung "), std::string::npos) << b;
    for (const auto& l : ls) {
      out[l.plattform] = l.listenAnfragen() - vorher[l.plattform];
      EXPECT_TRUE(meldung(l).starts_with("Cron: 0 von 0 abgerufenen Bestellungen importiert")) << meldung(l);
    }
    return out;
  }
};

// What an idle pull asks, whatever the shop's history and whatever its
// look-back read before: the mark and the new and changed orders after it
// (WooCommerce: the mark's place, the second its place stands in, the
// changed orders after it; Shopware also the new orders listed late, whose
// only time is their creation, by the clock); on the marketplaces, whose
// place moves with the clock, its window and the look-back's (eBay: their
// counts).
const std::map<std::string, size_t> kLeerlauf = {{"shopware", 4}, {"woocommerce", 3}, {"amazon", 2}, {"ebay", 2}};

TEST_P(Abrufrand, JedeAenderungKommtEinmalOderIstGenannt) {
  auto min = [&](double m) { return t0 + std::chrono::duration_cast<seconds>(std::chrono::duration<double>(m * 60)); };
  {
    SCOPED_TRACE("eine späte Änderung hinter 1.100 Änderungen an der Stelle, Ausfall, Anfragegrenze und Abschuss im "
                 "Nachlesen");
    std::vector<Laden> ls = laeden("masse", 1101);
    // The import of 1,101 orders: 100 new ones a pull on the shops.
    for (int m = 0; m <= 12; ++m) lauf(ls, min(m));
    for (const auto& l : ls) wieImShop(l);
    // 1,100 orders changed at one moment (the shops: in one second; the
    // marketplaces: in the five seconds after their place).
    const auto x = min(20);
    for (auto& l : ls)
      for (size_t i = 0; i < 1100; ++i) {
        l.auftraege[i].status = l.worte().geaendert;
        l.auftraege[i].geaendert = l.marktplatz() ? x + seconds(static_cast<int>(i % 5)) : x;
      }
    lauf(ls, min(24));
    // Then the last order cancelled, written two seconds before the shops'
    // moment (the marketplaces: at its end) and listed only now, after a
    // pull passed it.
    for (auto& l : ls) {
      Auftrag& z = l.auftraege.back();
      z.status = l.worte().storniert;
      z.geaendert = l.marktplatz() ? x + seconds(5) : x - seconds(2);
    }
    bool gekappt = false, abgebrochen = false;
    // The kills' moments, from a seed printed for a repeat.
    const uint32_t saat = 206;
    testutil::Abschussreihe reihe(std::chrono::microseconds(300000), saat, 3, 2, std::chrono::microseconds(2000));
    SCOPED_TRACE("Saat der Abschüsse " + std::to_string(saat));
    for (int m = 26; m <= 70; m += 2) {
      // In the middle of the look-back: a failure, and a pull later a rate
      // limit, each on a page of the look-back after one it read.
      for (auto& l : ls) {
        l.zusatz = {};
        const int erst = l.plattform == "woocommerce" ? 38 : 36;
        if (m != erst && m != erst + 2) continue;
        json::object fehler{{"status", m == erst ? 500 : 429}};
        std::string pfad = "GET /orders/2026-01-01/orders";
        if (l.plattform == "shopware") {
          pfad = "POST /api/search/order";
          fehler["after"] = 1;
          fehler["contains"] = json::array{"\"lte\""};
        } else if (l.plattform == "woocommerce") {
          // its look-back's first page after the second it reads by id
          pfad = "GET /wp-json/wc/v3/orders";
          fehler["after"] = 0;
          fehler["contains"] = json::array{"modified_before", "orderby=modified"};
        } else if (l.plattform == "ebay") {
          pfad = "GET /sell/fulfillment/v1/order";
          fehler["after"] = 3;
        } else {
          fehler["after"] = 2;
        }
        l.zusatz["fail_after"] = json::object{{pfad, fehler}};
      }
      if (m == 42) {
        // Pulls killed in their middle (the look-back reading or its orders
        // going in), ten seconds apart, until kills hit pulls at work: the
        // next pulls lose nothing and double nothing.
        for (int k = 0; reihe.weiter(); ++k) {
          uhrzeit->setzen(min(m) + seconds(10 * k));
          for (auto& l : ls) l.zeigen();
          db.exec("UPDATE `shop_connections` SET `last_sync_at` = NULL");
          const int status = reihe.abschiessen(
              [&] {
                db::DB kind = lite ? db::OpenSQLiteScratch(lite->dir.file("b.db")) : maria->open();
                runShopSync(kind, motor, kSchluessel, uhr::jetzt());
              },
              [] { return true; });
          ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "Abschuss " << k;
        }
        continue;
      }
      lauf(ls, min(m));
      for (const auto& l : ls) {
        const std::string t = meldung(l);
        gekappt = gekappt || t.find("werden noch nachgelesen") != std::string::npos;
        abgebrochen = abgebrochen || t.find("kurz vor der letzten Stelle") != std::string::npos;
      }
    }
    EXPECT_TRUE(gekappt) << "the look-back never said it went on";
    EXPECT_GE(reihe.mitten(), 2) << "kills that hit a pull at work";
    EXPECT_TRUE(abgebrochen) << "the look-back's failure was never named";
    for (auto& l : ls) l.zusatz = {};
    for (const auto& l : ls) {
      SCOPED_TRACE(l.plattform);
      wieImShop(l);
    }
    const auto anfragen = leerlauf(ls, min(90));
    for (const auto& [p, n] : anfragen) EXPECT_EQ(n, kLeerlauf.at(p)) << p;
  }
  {
    SCOPED_TRACE("späte Änderungen nach 14 und nach 16 Minuten");
    std::vector<Laden> ls = laeden("spaet", 5);
    lauf(ls, min(100));
    for (auto& l : ls) {
      l.auftraege[0].status = l.worte().geaendert, l.auftraege[0].geaendert = min(102);
      // Written before the place, listed 14 and 16 minutes later.
      for (size_t i : {1, 2}) {
        l.auftraege[i].status = l.worte().storniert;
        l.auftraege[i].geaendert = min(102) - seconds(1);
        l.auftraege[i].gelistet = false;
      }
    }
    std::map<std::string, std::string> vorher;
    for (const auto& l : ls)
      for (size_t i : {1, 2}) vorher[l.auftraege[i].nr] = l.worte().offen;
    for (double m : {105.0, 110.0, 115.0}) lauf(ls, min(m));
    for (auto& l : ls) l.auftraege[1].gelistet = true;  // 14 minutes after its change
    lauf(ls, min(117.5));
    for (auto& l : ls) l.auftraege[2].gelistet = true;  // 16 minutes after, the look-back passed it
    for (double m : {120.0, 125.0, 140.0}) lauf(ls, min(m));
    for (const auto& l : ls) {
      SCOPED_TRACE(l.plattform);
      // The one 16 minutes late is beyond the margin: the regular pulls
      // leave it.
      EXPECT_EQ(toLower(db.queryRow("SELECT COALESCE(`status`, '') FROM `shop_orders` WHERE `shop_connection_id` = ? "
                                    "AND `external_id` IN (?, ?)",
                                    {l.verbindung, l.auftraege[2].nr, "sw" + l.auftraege[2].nr})
                            .get<std::string>(0)),
                toLower(l.worte().offen));
      EXPECT_EQ(toLower(db.queryRow("SELECT COALESCE(`status`, '') FROM `shop_orders` WHERE `shop_connection_id` = ? "
                                    "AND `external_id` IN (?, ?)",
                                    {l.verbindung, l.auftraege[1].nr, "sw" + l.auftraege[1].nr})
                            .get<std::string>(0)),
                toLower(l.worte().storniert));
      // A pull by hand over its day brings it.
      vonHandFuerDenTag(l, t0);
      wieImShop(l);
    }
  }
  for (const int versatz : {10, -10}) {
    SCOPED_TRACE("die Uhr des Shops " + std::to_string(versatz) + " Minuten " + (versatz > 0 ? "vor" : "nach"));
    const auto anfang = min(versatz > 0 ? 200 : 300);
    std::vector<Laden> ls = laeden(versatz > 0 ? "vor" : "nach", 5, minutes(versatz));
    auto m = [&](double x) { return anfang + std::chrono::duration_cast<seconds>(std::chrono::duration<double>(x * 60)); };
    lauf(ls, m(0));
    // Three changes within two and a half minutes: the next pull takes
    // them all, whatever the shop's clock says.
    for (auto& l : ls)
      for (size_t i = 0; i < 3; ++i) {
        l.auftraege[i].status = l.worte().geaendert;
        l.auftraege[i].geaendert = m(1 + 0.75 * static_cast<double>(i));
      }
    lauf(ls, m(6));
    for (const auto& l : ls) {
      // A marketplace's window ends by this program's clock: orders its
      // clock writes ahead come when this clock reaches them.
      if (l.marktplatz() && versatz > 0) continue;
      SCOPED_TRACE(l.plattform);
      wieImShop(l);
    }
    // A change written before the place and listed 14 minutes later by the
    // shop's clock.
    std::map<std::string, std::string> vorher;
    for (auto& l : ls) {
      l.auftraege[3].status = l.worte().storniert;
      l.auftraege[3].geaendert = m(2);
      l.auftraege[3].gelistet = false;
      vorher[l.auftraege[3].nr] = l.worte().offen;
    }
    for (double x : {8.0, 12.0, 15.0}) lauf(ls, m(x));
    for (auto& l : ls) l.auftraege[3].gelistet = true;
    for (double x : {16.5, 20.0, 25.0, 35.0}) lauf(ls, m(x));
    for (const auto& l : ls) {
      SCOPED_TRACE(l.plattform);
      wieImShop(l);
    }
    const auto anfragen = leerlauf(ls, m(50));
    for (const auto& [p, n] : anfragen) EXPECT_EQ(n, kLeerlauf.at(p)) << p;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, Abrufrand, ::testing::Values("sqlite", "mariadb"));

}  // namespace
}  // namespace kh::shop::abrufrandtest
