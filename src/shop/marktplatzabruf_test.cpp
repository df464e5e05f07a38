// The scheduled pull of the marketplaces run after run: every order of the
// time window arrives once, whether the marketplace answers oldest or
// newest first, with more orders than a page, orders at the window's
// edges, an order listed twice, an order that shows up late, more than 100
// orders between two pulls and a pull broken off after its first page;
// and more orders between two pulls than one pull takes (its page cap).
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <functional>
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
#include "shop/bestellreihe_testbasis.h"
#include "shop/marktplatz_testfake.h"
#include "shop/motoren_testbasis.h"
#include "shop/abruf.h"
#include "shop/sync.h"

namespace kh::shop::marktplatzabruftest {
namespace {

namespace json = boost::json;
using test::FakeMarktplatz;

using Bestellung = test::MarktBestellung;
using test::amazonBestellung;
using test::ebayBestellung;
using test::kSchluessel;

const char* const kEbayListe = "/sell/fulfillment/v1/order";

class MarktplatzAbruf : public test::FrischeBank {};

// The stand-ins of both marketplaces, each with a connection of the
// scheduled sync named by the platform and the suffix; the Amazon fake
// last, since its sign-in address is the installation's.
struct BeideMarktplaetze {
  FakeMarktplatz ebay, amazon;
  std::map<std::string, FakeMarktplatz*> fakes{{"amazon", &amazon}, {"ebay", &ebay}};
  std::map<std::string, int64_t> verbindungen;
  BeideMarktplaetze(const db::DB& db, int64_t betrieb, const std::function<json::object(const std::string&)>& szenario,
                    const std::string& zusatz)
      : ebay("fake_ebay.py", szenario("ebay")), amazon("fake_amazon.py", szenario("amazon")) {
    for (const auto& [plattform, fake] : fakes)
      verbindungen[plattform] = test::marktplatzVerbindung(db, betrieb, plattform, plattform + zusatz, fake->url());
  }
};

// eBay's offset bound made small while the object lives: 60 for eBay's 10,000.
struct KleineEbayGrenze {
  static constexpr int64_t kGrenze = 60;
  KleineEbayGrenze() {
    RegisterAdapter("ebay", [](const Credentials& c, int t) {
      auto a = std::make_unique<EbayAdapter>(t, c);
      a->offsetGrenzeSetzen(kGrenze);
      return std::unique_ptr<Adapter>(std::move(a));
    });
  }
  ~KleineEbayGrenze() { UnregisterAdapter("ebay"); }
  KleineEbayGrenze(const KleineEbayGrenze&) = delete;
  KleineEbayGrenze& operator=(const KleineEbayGrenze&) = delete;
};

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
      json::object s = test::marktplatzSzenario(plattform);
      s["windows"] = true;
      s["sort"] = reihenfolge;
      if (plattform == "amazon") {
        s["orders"] = liste(zweite, amazonBestellung);
        // The first run reads three pages; the second breaks off at its second.
        if (zweite) s["fail_page"] = json::object{{"page", 5}, {"status", 429}};
      } else {
        s["orders"] = liste(zweite, ebayBestellung);
      }
      return s;
    };
    // The Amazon fake last: its sign-in address is the installation's.
    FakeMarktplatz ebay("fake_ebay.py", szenario("ebay", false));
    FakeMarktplatz amazon("fake_amazon.py", szenario("amazon", false));
    std::map<std::string, int64_t> verbindungen;
    for (const auto& [plattform, fake] : {std::pair<std::string, FakeMarktplatz*>{"amazon", &amazon}, {"ebay", &ebay}})
      verbindungen[plattform] = test::marktplatzVerbindung(db, betrieb, plattform, plattform + " " + reihenfolge, fake->url());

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
  const KleineEbayGrenze kleineGrenze;
  const std::map<std::string, int> kappe{{"amazon", kAmazonSeitenJeAbruf}, {"ebay", int(KleineEbayGrenze::kGrenze)}};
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
        return test::marktplatzFensterSzenario(plattform, reihenfolge, vorher[plattform], danach[plattform], zweite);
      };
      FakeMarktplatz ebay("fake_ebay.py", szenario("ebay", false));
      FakeMarktplatz amazon("fake_amazon.py", szenario("amazon", false));
      std::map<std::string, int64_t> verbindungen;
      for (const auto& [plattform, fake] :
           {std::pair<std::string, FakeMarktplatz*>{"amazon", &amazon}, {"ebay", &ebay}})
        verbindungen[plattform] = test::marktplatzVerbindung(db, betrieb, plattform, plattform + " " + p, fake->url());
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

// Many orders changed within one second, more than a pull takes (Amazon:
// 120 at one page a request, 50 requests a pull; eBay: as many as its
// offset bound, here 60 for eBay's 10,000), beside orders of the second
// before and twenty placed after them, answered oldest first, newest first
// and in no order: every one arrives once within a bounded number of
// pulls. Then the pulls find nothing new and say so, ask once (not at all
// right after another pull: nothing has passed the two minutes Amazon
// keeps back), and never ask for an end Amazon refuses.
TEST_P(MarktplatzAbruf, VieleBestellungenEinerSekundeKommenAlle) {
  const KleineEbayGrenze kleineGrenze;
  const auto t0 = *lokalLesen("2026-07-20 14:00:00");
  uhr::FesteZeit uhrzeit(t0);
  const int64_t betrieb = betriebe::testbasis::neuerBetrieb(db, "Laden GmbH");
  const std::string motor = db.dialect() == db::kMariaDB ? "mariadb" : "sqlite";
  const std::map<std::string, int> gleichzeitig{{"amazon", 120}, {"ebay", int(KleineEbayGrenze::kGrenze)}};

  for (const std::string reihenfolge : {"asc", "desc", "none"}) {
    SCOPED_TRACE(reihenfolge);
    const std::string p = reihenfolge + "-";
    std::map<std::string, std::vector<Bestellung>> vorher, danach;
    const auto sekunde = t0 + std::chrono::minutes(30);
    for (const auto& [plattform, n] : gleichzeitig) {
      for (int i = 0; i < 5; ++i)
        vorher[plattform].push_back({p + plattform + "-v" + std::to_string(i), t0 - std::chrono::hours(24 * 5),
                                     t0 - std::chrono::hours(24 * 5)});
      for (int i = 0; i < n; ++i)
        danach[plattform].push_back(
            {p + plattform + "-s" + std::to_string(i), t0 - std::chrono::hours(24), sekunde});
      for (int i = 0; i < 10; ++i)
        danach[plattform].push_back(
            {p + plattform + "-d" + std::to_string(i), t0 - std::chrono::hours(24), sekunde - std::chrono::seconds(1)});
      for (int i = 0; i < 20; ++i) {
        const auto t = sekunde + std::chrono::minutes(i + 1);
        danach[plattform].push_back({p + plattform + "-n" + std::to_string(i), t, t});
      }
    }
    auto szenario = [&](const std::string& plattform, bool zweite) {
      json::object s =
          test::marktplatzFensterSzenario(plattform, reihenfolge, vorher[plattform], danach[plattform], zweite);
      s["now"] = marktplatzUTC(uhr::jetzt());
      return s;
    };
    BeideMarktplaetze m(db, betrieb, [&](const std::string& plattform) { return szenario(plattform, false); }, " " + p);
    auto& [ebay, amazon, fakes, verbindungen] = m;
    auto fehlend = [&](const std::string& plattform) {
      std::multiset<std::string> ids;
      for (const auto& z : db.query("SELECT o.`external_id` FROM `shop_orders` o JOIN `documents` d ON d.`id` = "
                                    "o.`document_id` WHERE o.`shop_connection_id` = ?",
                                    {verbindungen[plattform]}))
        ids.insert(z.get<std::string>(0));
      std::vector<std::string> fehlen;
      for (const auto& liste : {vorher[plattform], danach[plattform]})
        for (const auto& b : liste)
          if (ids.count(b.id) != 1) fehlen.push_back(b.id + " ×" + std::to_string(ids.count(b.id)));
      return fehlen;
    };
    auto lauf = [&](uhr::Zeitpunkt wann, bool zweite) {
      uhrzeit.setzen(wann);
      for (const auto& [plattform, fake] : fakes) fake->szenarioSetzen(szenario(plattform, zweite));
      const SyncErgebnis r = runShopSync(db, motor, kSchluessel, uhr::jetzt());
      EXPECT_TRUE(r.OK) << r.Bericht;
      return r;
    };
    lauf(t0, false);
    // Oldest first, a pull that stops at its cap goes on from the last
    // change time it took; otherwise it halves the part it asks for until
    // a part fits, and reads a part of one second to its end.
    const int hoechstens = reihenfolge == "asc" ? 3 : 8;
    std::map<std::string, int> abrufe;
    auto zeit = t0 + std::chrono::hours(1);
    for (int n = 1; n <= hoechstens; ++n, zeit += std::chrono::minutes(10)) {
      lauf(zeit, true);
      for (const auto& [plattform, v] : verbindungen)
        if (!abrufe.count(plattform) && fehlend(plattform).empty()) abrufe[plattform] = n;
      if (abrufe.size() == fakes.size()) break;
    }
    for (const auto& [plattform, v] : verbindungen) {
      SCOPED_TRACE(plattform);
      const auto fehlen = fehlend(plattform);
      EXPECT_TRUE(fehlen.empty()) << fehlen.size() << " missing or twice, first " << fehlen.front();
    }
    // What came before the last part was read to its end is read once more
    // (answered in no time order, the place could not move past it); then
    // idle: one request each for the window and one for the margin behind
    // the place (empty by then), no rest announced.
    zeit += std::chrono::minutes(10);
    lauf(zeit, true);
    for (int n = 0; n < 2; ++n) {
      zeit += std::chrono::minutes(10);
      std::map<std::string, size_t> vorherAnfragen;
      for (const auto& [plattform, fake] : fakes)
        vorherAnfragen[plattform] = fake->anfragen(plattform == "amazon" ? "/orders/2026-01-01/orders" : kEbayListe).size();
      lauf(zeit, true);
      for (const auto& [plattform, fake] : fakes) {
        SCOPED_TRACE(plattform + " im Leerlauf");
        const std::string meldung = Repository(db, kSchluessel).Get(verbindungen[plattform]).LastSyncMessage.value_or("");
        EXPECT_EQ(meldung.find("der Rest folgt"), std::string::npos) << meldung;
        EXPECT_EQ(fake->anfragen(plattform == "amazon" ? "/orders/2026-01-01/orders" : kEbayListe).size() -
                      vorherAnfragen[plattform],
                  2u);
      }
    }
    // Pulled by hand right after: at the same moment nothing has passed the
    // end Amazon allows since, so nothing is asked; half a minute later the
    // part between is asked for, ending three minutes before now, which
    // Amazon takes, and the margin behind the place.
    for (const auto nach : {std::chrono::seconds(0), std::chrono::seconds(30)}) {
      uhrzeit.setzen(zeit + nach);
      amazon.szenarioSetzen(szenario("amazon", true));
      const size_t vorherAnfragen = amazon.anfragen("/orders/2026-01-01/orders").size();
      const Connection c = Repository(db, kSchluessel).Get(verbindungen["amazon"]);
      const auto a = BuildAdapter(Repository(db, kSchluessel), c);
      const AbrufErgebnis r = PullOrdersGefiltert(*a, AbrufObergrenze(c), AbrufFilter(c, std::nullopt).first);
      EXPECT_TRUE(r.Orders.empty());
      const auto anfragen = amazon.anfragen("/orders/2026-01-01/orders");
      EXPECT_TRUE(r.Hinweis.empty()) << r.Hinweis;
      ASSERT_EQ(anfragen.size() - vorherAnfragen, nach == std::chrono::seconds(0) ? 0u : 2u);
      if (nach == std::chrono::seconds(30))
        EXPECT_EQ(test::feld(anfragen[vorherAnfragen], "query", "lastUpdatedBefore"),
                  marktplatzUTCms(uhr::jetzt() - std::chrono::seconds(180) - std::chrono::milliseconds(1)));
    }
    db.exec("UPDATE `shop_connections` SET `is_active` = 0");
  }
}

// A rate limit: an idle pull under it says so in German and reads as
// what it is, not as a broken-off pull; a wait the marketplace names is
// kept before it is asked again; once the limit is lifted the orders come.
TEST_P(MarktplatzAbruf, AnfragegrenzeImLeerlauf) {
  const auto t0 = *lokalLesen("2026-07-20 14:00:00");
  uhr::FesteZeit uhrzeit(t0);
  const int64_t betrieb = betriebe::testbasis::neuerBetrieb(db, "Laden GmbH");
  const std::string motor = db.dialect() == db::kMariaDB ? "mariadb" : "sqlite";
  const std::vector<Bestellung> bestellungen = {{"g-1", t0 - std::chrono::hours(2), t0 - std::chrono::hours(2)},
                                                {"g-2", t0 + std::chrono::minutes(40), t0 + std::chrono::minutes(40)}};
  auto szenario = [&](const std::string& plattform, bool begrenzt) {
    json::object s = test::marktplatzSzenario(plattform);
    s["windows"] = true;
    s["now"] = marktplatzUTC(uhr::jetzt());
    json::array a;
    for (const auto& b : bestellungen) a.push_back(plattform == "amazon" ? amazonBestellung(b) : ebayBestellung(b));
    s["orders"] = std::move(a);
    if (begrenzt) s["limit_from"] = json::object{{"request", 1}, {"retry_after", 900}};
    return s;
  };
  BeideMarktplaetze m(db, betrieb, [&](const std::string& plattform) { return szenario(plattform, false); }, "");
  auto& [ebay, amazon, fakes, verbindungen] = m;
  auto lauf = [&](uhr::Zeitpunkt wann, bool begrenzt) {
    uhrzeit.setzen(wann);
    // The requests of the order list.
    auto liste = [](const std::string& plattform, const FakeMarktplatz& f) {
      return f.anfragen(plattform == "amazon" ? "/orders/2026-01-01/orders" : kEbayListe).size();
    };
    std::map<std::string, size_t> vorher;
    for (const auto& [plattform, fake] : fakes) {
      fake->szenarioSetzen(szenario(plattform, begrenzt));
      vorher[plattform] = liste(plattform, *fake);
    }
    const SyncErgebnis r = runShopSync(db, motor, kSchluessel, uhr::jetzt());
    EXPECT_TRUE(r.OK) << r.Bericht;
    std::map<std::string, size_t> anfragen;
    for (const auto& [plattform, fake] : fakes) anfragen[plattform] = liste(plattform, *fake) - vorher[plattform];
    return anfragen;
  };
  auto belege = [&](const std::string& plattform) {
    return db.queryRow("SELECT COUNT(*) FROM `shop_orders` o JOIN `documents` d ON d.`id` = o.`document_id` WHERE "
                       "o.`shop_connection_id` = ?",
                       {verbindungen[plattform]})
        .get<int64_t>(0);
  };
  lauf(t0, false);
  for (const auto& [plattform, v] : verbindungen) EXPECT_EQ(belege(plattform), 1) << plattform;
  lauf(t0 + std::chrono::hours(1), true);
  for (const auto& [plattform, v] : verbindungen) {
    SCOPED_TRACE(plattform);
    const Connection c = Repository(db, kSchluessel).Get(v);
    const std::string meldung = c.LastSyncMessage.value_or("");
    EXPECT_EQ(c.LastSyncStatus.value_or(""), "ok");
    EXPECT_NE(meldung.find(std::string(plattform == "amazon" ? "Amazon" : "eBay") +
                           " begrenzt gerade die Anfragen (HTTP 429): noch keine Bestellung abgerufen, der Abruf geht "
                           "beim nächsten Lauf an dieser Stelle weiter."),
              std::string::npos)
        << meldung;
    EXPECT_EQ(meldung.find("abgebrochen"), std::string::npos) << meldung;
    EXPECT_EQ(meldung.find("Too many requests"), std::string::npos) << meldung;
    EXPECT_EQ(belege(plattform), 1);
  }
  // Within the quarter of an hour asked for: not asked at all.
  const auto warten = lauf(t0 + std::chrono::hours(1) + std::chrono::minutes(10), true);
  for (const auto& [plattform, v] : verbindungen) {
    SCOPED_TRACE(plattform);
    EXPECT_EQ(warten.at(plattform), 0u);
    const std::string meldung = Repository(db, kSchluessel).Get(v).LastSyncMessage.value_or("");
    EXPECT_NE(meldung.find(" hat um eine Pause der Anfragen bis "), std::string::npos) << meldung;
  }
  // The limit lifted: the order of the meantime comes, the first not again.
  lauf(t0 + std::chrono::hours(2), false);
  for (const auto& [plattform, v] : verbindungen) EXPECT_EQ(belege(plattform), 2) << plattform;
}

// A rate limit that lets each pull make a few list requests only, inside
// a part of the window (80 orders changed since the last pull, ten to a
// page), answered oldest first and in no order: every pull brings orders
// it had not brought before (answered in no order, Amazon may read a
// narrower part again first: its place moves), until all are in.
TEST_P(MarktplatzAbruf, AnfragegrenzeImTeilGehtJedesMalWeiter) {
  const auto t0 = *lokalLesen("2026-07-20 14:00:00");
  uhr::FesteZeit uhrzeit(t0);
  const int64_t betrieb = betriebe::testbasis::neuerBetrieb(db, "Laden GmbH");
  const std::string motor = db.dialect() == db::kMariaDB ? "mariadb" : "sqlite";
  constexpr int64_t kAnzahl = 80;
  for (const std::string reihenfolge : {"asc", "none"}) {
    SCOPED_TRACE(reihenfolge);
    std::vector<Bestellung> bestellungen;
    for (int i = 0; i < kAnzahl; ++i) {
      const auto t = t0 + std::chrono::minutes(10) + std::chrono::seconds(7 * i);
      bestellungen.push_back({reihenfolge + "-g" + std::to_string(i), t, t});
    }
    auto szenario = [&](const std::string& plattform, bool alle) {
      json::object s = test::marktplatzFensterSzenario(plattform, reihenfolge, {}, bestellungen, alle);
      s["page_size"] = 10;
      s["limit_per_load"] = 4;
      s["now"] = marktplatzUTC(uhr::jetzt());
      return s;
    };
    BeideMarktplaetze m(db, betrieb, [&](const std::string& plattform) { return szenario(plattform, false); },
                        " " + reihenfolge);
    auto& [ebay, amazon, fakes, verbindungen] = m;
    auto da = [&](const std::string& plattform) {
      return db.queryRow("SELECT COUNT(*) FROM `shop_orders` o JOIN `documents` d ON d.`id` = o.`document_id` WHERE "
                         "o.`shop_connection_id` = ?",
                         {verbindungen[plattform]})
          .get<int64_t>(0);
    };
    auto lauf = [&](uhr::Zeitpunkt wann) {
      uhrzeit.setzen(wann);
      for (const auto& [plattform, fake] : fakes) fake->szenarioSetzen(szenario(plattform, true));
      const SyncErgebnis r = runShopSync(db, motor, kSchluessel, uhr::jetzt());
      EXPECT_TRUE(r.OK) << r.Bericht;
    };
    auto stelle = [&](const std::string& plattform) {
      return Repository(db, kSchluessel).Get(verbindungen[plattform]).OrderPullFortsetzung.value_or("");
    };
    lauf(t0);
    std::map<std::string, int64_t> vorher;
    std::map<std::string, std::string> stelleVorher;
    for (const auto& [plattform, v] : verbindungen) vorher[plattform] = da(plattform), stelleVorher[plattform] = stelle(plattform);
    auto zeit = t0 + std::chrono::hours(1);
    for (int n = 0; n < 30; ++n, zeit += std::chrono::minutes(20)) {
      lauf(zeit);
      bool fertig = true;
      for (const auto& [plattform, v] : verbindungen) {
        SCOPED_TRACE(plattform + ", Abruf " + std::to_string(n + 1));
        const int64_t jetzt = da(plattform);
        // New orders each time; Amazon answering in no order may first read
        // a narrower part again, then its place moves on.
        if (vorher[plattform] < kAnzahl) {
          if (plattform == "ebay" || reihenfolge == "asc")
            EXPECT_GT(jetzt, vorher[plattform]) << "no new order";
          else
            EXPECT_TRUE(jetzt > vorher[plattform] || stelle(plattform) != stelleVorher[plattform]) << "the same part again";
        }
        vorher[plattform] = jetzt;
        stelleVorher[plattform] = stelle(plattform);
        fertig = fertig && jetzt == kAnzahl;
      }
      if (fertig) break;
    }
    for (const auto& [plattform, v] : verbindungen) EXPECT_EQ(da(plattform), kAnzahl) << plattform;
    db.exec("UPDATE `shop_connections` SET `is_active` = 0");
  }
}

// More orders changed in one second than eBay pages through, nothing
// before them since the last pull: that second is read in the same pull up
// to eBay's bound, the rest named as out of reach; no pull announces a rest
// after reading nothing.
TEST_P(MarktplatzAbruf, EbayMehrAlsSeineGrenzeInEinerSekunde) {
  const KleineEbayGrenze kleineGrenze;
  const auto t0 = *lokalLesen("2026-07-20 14:00:00");
  uhr::FesteZeit uhrzeit(t0);
  const int64_t betrieb = betriebe::testbasis::neuerBetrieb(db, "Laden GmbH");
  const std::string motor = db.dialect() == db::kMariaDB ? "mariadb" : "sqlite";
  std::vector<Bestellung> bestellungen;
  const auto sekunde = t0 + std::chrono::minutes(30);
  for (int i = 0; i < KleineEbayGrenze::kGrenze + 10; ++i)
    bestellungen.push_back({"e-s" + std::to_string(i), t0 - std::chrono::hours(24), sekunde});
  auto szenario = [&](bool alle) {
    json::object s = test::marktplatzFensterSzenario("ebay", "asc", {}, bestellungen, alle);
    s["now"] = marktplatzUTC(uhr::jetzt());
    return s;
  };
  FakeMarktplatz ebay("fake_ebay.py", szenario(false));
  const int64_t v = test::marktplatzVerbindung(db, betrieb, "ebay", "ebay", ebay.url());
  auto lauf = [&](uhr::Zeitpunkt wann) {
    uhrzeit.setzen(wann);
    ebay.szenarioSetzen(szenario(true));
    const SyncErgebnis r = runShopSync(db, motor, kSchluessel, uhr::jetzt());
    EXPECT_TRUE(r.OK) << r.Bericht;
    return Repository(db, kSchluessel).Get(v).LastSyncMessage.value_or("");
  };
  auto da = [&] {
    return db.queryRow("SELECT COUNT(*) FROM `shop_orders` WHERE `shop_connection_id` = ?", {v}).get<int64_t>(0);
  };
  lauf(t0);
  const std::string meldung = lauf(t0 + std::chrono::hours(1));
  EXPECT_EQ(da(), KleineEbayGrenze::kGrenze);
  EXPECT_NE(meldung.find("10 Bestellung(en), die in derselben Sekunde (" + uhr::zeitText(sekunde, "%d.%m.%Y %H:%M:%S") +
                         ") geändert wurden, sind nicht abrufbar."),
            std::string::npos)
      << meldung;
  EXPECT_EQ(meldung.find("der Rest folgt"), std::string::npos) << meldung;
  const std::string danach = lauf(t0 + std::chrono::hours(2));
  EXPECT_EQ(danach.find("der Rest folgt"), std::string::npos) << danach;
  EXPECT_EQ(da(), KleineEbayGrenze::kGrenze);
}

// The program's clock ahead of Amazon's: the refusal of the window's end
// names the clock in German.
TEST(MarktplatzUhr, AmazonsAblehnungDesZeitraumsNenntDieUhr) {
  const auto t0 = *lokalLesen("2026-07-20 14:00:00");
  uhr::FesteZeit uhrzeit(t0);
  json::object s = test::marktplatzSzenario("amazon");
  s["windows"] = true;
  s["now"] = marktplatzUTC(t0 - std::chrono::seconds(90));
  FakeMarktplatz amazon("fake_amazon.py", s);
  Credentials c;
  c.BaseURL = amazon.url();
  c.InnenErlaubt = true;
  c.ConsumerKey = "amzn1.app";
  c.ConsumerSecret = "geheim-1";
  c.APIToken = "Atzr|r1";
  AmazonAdapter a(30, c);
  OrderFilters f;
  f.DateFrom = "2026-07-19";
  f.DateTo = "2026-07-20";
  try {
    a.PullOrders(f, 100);
    ADD_FAILURE() << "no refusal";
  } catch (const std::exception& e) {
    // Said once, in German; Amazon's own words go to the log.
    EXPECT_EQ(std::string(e.what()),
              "Amazon-Abruf (HTTP 400): Amazon nimmt das Ende des Abrufzeitraums nicht an, weil es nach Amazons Uhr "
              "weniger als zwei Minuten zurückliegt – die Uhr dieses Rechners geht vor; bitte die Systemzeit stellen");
  }
  // The connection's own pull asks again by Amazon's clock, as its answer
  // names it, and keeps that clock for the next pull.
  s["now"] = marktplatzUTC(t0 - std::chrono::minutes(10));
  s["orders"] = json::array{test::amazonBestellung({"302-1", t0 - std::chrono::hours(2), t0 - std::chrono::minutes(20)})};
  amazon.szenarioSetzen(s);
  OrderFilters r;
  r.Fortsetzen = true;
  r.Fortsetzung = marktplatzUTC(t0 - std::chrono::hours(1));
  EXPECT_EQ(a.PullOrders(r, 0).size(), 1u);
  EXPECT_EQ(a.Hinweis(), "");
  const auto stelle = marktplatzStelleLesen(a.Fortsetzung().value_or(""));
  ASSERT_TRUE(stelle);
  EXPECT_EQ(stelle->Versatz, -600);
  EXPECT_EQ(stelle->Ab, std::chrono::time_point_cast<std::chrono::seconds>(t0 - std::chrono::minutes(10) - kMarktplatzNachlauf));
}

INSTANTIATE_TEST_SUITE_P(Engines, MarktplatzAbruf, ::testing::Values("sqlite", "mariadb"));

}  // namespace
}  // namespace kh::shop::marktplatzabruftest
