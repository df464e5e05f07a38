// Orders new and changed in the shop between the scheduled pulls of
// Shopware and WooCommerce: more changed orders than a pull takes, spread
// or all within one second (WooCommerce giving the orders of one second in
// no order of its own), one of them cancelled, new orders beside them.
// Every new order gets its row and draft in the first pull after it came,
// every change is stored within as many pulls as the changes fill, a
// cancelled order's unbilled draft goes, and an idle pull reads nothing
// and asks little. A pull killed at any moment and started again leaves
// no order twice and none out.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <boost/json.hpp>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/uhr.h"
#include "db/db.h"
#include "shop/bestellreihe_testbasis.h"
#include "shop/connection.h"
#include "shop/motoren_testbasis.h"
#include "shop/sync.h"
#include "shop/werte.h"
#include "testutil/kind.h"

namespace kh::shop::abrufreihetest {
namespace {

namespace json = boost::json;
using test::FakeShop;
using test::Testbestellung;

// One shop with its orders as the fake serves them: the status, the
// creation time and the change time (empty: never changed) of each, by
// number.
struct Laden {
  std::string plattform;
  std::vector<Testbestellung> bestellungen;
  std::map<std::string, std::string> status, erstellt, geaendert;
  std::unique_ptr<FakeShop> fake;
  int64_t verbindung = 0;

  // The requests of the order lists so far (Shopware's searches by ids read
  // the labels of known orders, no list).
  size_t listen() const {
    if (plattform == "woocommerce") return fake->anfragen("/wp-json/wc/v3/orders").size();
    size_t n = 0;
    for (const auto& a : fake->anfragen("/api/search/order")) n += !test::koerper(a).as_object().contains("ids");
    return n;
  }
  json::object szenario() const {
    json::array orders;
    for (const auto& b : bestellungen) {
      json::object o = test::plattformBestellung(plattform, b);
      const std::string& s = status.at(b.nr);
      const std::string& t = geaendert.at(b.nr);
      const std::string& e = erstellt.at(b.nr);
      if (plattform == "shopware") {
        // Shopware writes its times in UTC.
        auto utc = [](const std::string& z) {
          return lokalAlsUTC(z.substr(0, 10) + " " + z.substr(11), "%Y-%m-%dT%H:%M:%S") + ".000+00:00";
        };
        o["stateMachineState"] = json::object{{"technicalName", s}};
        o["createdAt"] = utc(e);
        if (!t.empty()) o["updatedAt"] = utc(t);
      } else {
        // WooCommerce's change time of a new order is its creation.
        o["status"] = s;
        o["date_created"] = e;
        o["date_modified"] = t.empty() ? e : t;
      }
      orders.push_back(std::move(o));
    }
    if (plattform == "shopware")
      return {{"client_id", "k"}, {"client_secret", "s"}, {"entities", json::object{{"order", orders}}}};
    // The orders of one change time in another order than by id.
    return {{"key", "k"}, {"secret", "s"}, {"orders", orders}, {"ties", "reverse"}};
  }
  void neu(int n, int& nummer) {
    for (int i = 0; i < n; ++i) {
      const std::string nr = std::to_string(nummer++);
      bestellungen.push_back({nr, "", "Udo", "Reihe", nr + "@" + plattform + ".example", "Ahornweg 2", "10115", "Berlin"});
      status[nr] = plattform == "shopware" ? "open" : "processing";
      erstellt[nr] = uhr::zeitText(uhr::jetzt(), "%Y-%m-%dT%H:%M:%S");
      geaendert[nr] = "";
    }
  }
};

class Abrufreihe : public test::FrischeBank {
 protected:
  const uhr::Zeitpunkt t0 = *lokalLesen("2026-07-10 12:00:00");
  std::unique_ptr<uhr::FesteZeit> uhrzeit;
  int64_t betrieb = 0;
  int lauf = 0;

  void SetUp() override {
    FrischeBank::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    uhrzeit = std::make_unique<uhr::FesteZeit>(t0);
    betrieb = betriebe::testbasis::neuerBetrieb(db, "Laden GmbH");
  }
  void TearDown() override {
    FrischeBank::TearDown();
    uhrzeit.reset();
  }
  // The clock an hour on, to the next pull.
  void naechsterLauf() { uhrzeit->setzen(t0 + std::chrono::hours(++lauf)); }
  std::string motor() const { return db.dialect() == db::kMariaDB ? "mariadb" : "sqlite"; }
  // A connection of its own to the test's database, for a forked child.
  db::DB eigeneVerbindung() const {
    return lite ? db::OpenSQLiteScratch(lite->dir.file("b.db")) : maria->open();
  }
  std::vector<Laden> laeden(int basis, int& nummer) {
    std::vector<Laden> out;
    for (const std::string plattform : {"shopware", "woocommerce"}) {
      Laden l;
      l.plattform = plattform;
      l.neu(basis, nummer);
      out.push_back(std::move(l));
    }
    for (auto& l : out) {
      l.fake = std::make_unique<FakeShop>(l.plattform == "shopware" ? "fake_shopware.py" : "fake_woo.py", l.szenario(),
                                          false);
      l.verbindung = test::automatischeVerbindung(db, betrieb, l.plattform, *l.fake);
    }
    return out;
  }
  // Per order number of the connection: (rows, status, document, its draft still there).
  struct Zeile {
    int64_t zeilen = 0;
    std::string status;
    int64_t beleg = 0;
  };
  std::map<std::string, Zeile> stand(int64_t verbindung) {
    std::map<std::string, Zeile> out;
    for (const auto& r : db.query("SELECT o.`external_number`, COALESCE(o.`status`, ''), COALESCE(d.`id`, 0) FROM "
                                  "`shop_orders` o LEFT JOIN `documents` d ON d.`id` = o.`document_id` WHERE "
                                  "o.`shop_connection_id` = ?",
                                  {verbindung})) {
      Zeile& z = out[r.get<std::string>(0)];
      ++z.zeilen;
      z.status = r.get<std::string>(1);
      z.beleg = r.get<int64_t>(2);
    }
    return out;
  }
  // Every order of the shop once, with its status as the shop has it, a
  // draft unless it is cancelled, none for a cancelled one.
  void allesDa(const Laden& l) {
    const auto s = stand(l.verbindung);
    std::vector<std::string> fehlen, doppelt, alterStatus, ohneBeleg, stornoMitBeleg;
    for (const auto& b : l.bestellungen) {
      auto it = s.find(b.nr);
      if (it == s.end()) {
        fehlen.push_back(b.nr);
        continue;
      }
      if (it->second.zeilen > 1) doppelt.push_back(b.nr);
      if (it->second.status != l.status.at(b.nr)) alterStatus.push_back(b.nr + " " + it->second.status);
      const bool storniert = l.status.at(b.nr) == "cancelled";
      if (!storniert && it->second.beleg == 0) ohneBeleg.push_back(b.nr);
      if (storniert && it->second.beleg != 0) stornoMitBeleg.push_back(b.nr);
    }
    EXPECT_EQ(s.size(), l.bestellungen.size());
    EXPECT_TRUE(fehlen.empty()) << fehlen.size() << " missing, first " << fehlen.front();
    EXPECT_TRUE(doppelt.empty()) << doppelt.size() << " twice, first " << doppelt.front();
    EXPECT_TRUE(alterStatus.empty()) << alterStatus.size() << " with an old status, first " << alterStatus.front();
    EXPECT_TRUE(ohneBeleg.empty()) << ohneBeleg.size() << " without draft, first " << ohneBeleg.front();
    EXPECT_TRUE(stornoMitBeleg.empty()) << "a cancelled order keeps its draft: " << stornoMitBeleg.front();
  }
};

TEST_P(Abrufreihe, NeueUndGeaenderteBestellungenKommenAlle) {
  int nummer = 10001;
  std::vector<Laden> laeden = this->laeden(260, nummer);
  // One pull of every connection; the list requests each made.
  auto abrufen = [&] {
    std::vector<size_t> vorher;
    for (const auto& l : laeden) vorher.push_back(l.listen());
    naechsterLauf();
    const SyncErgebnis r = runShopSync(db, motor(), test::kSchluessel, uhr::jetzt());
    EXPECT_TRUE(r.OK) << r.Bericht;
    std::vector<size_t> anfragen;
    for (size_t i = 0; i < laeden.size(); ++i) anfragen.push_back(laeden[i].listen() - vorher[i]);
    return anfragen;
  };
  for (int i = 0; i < 3; ++i) abrufen();
  for (const auto& l : laeden) {
    SCOPED_TRACE(l.plattform + " nach den ersten Abrufen");
    allesDa(l);
  }

  struct Fall {
    const char* name;
    int neu, geaendert;
    bool eineSekunde;
  } faelle[] = {
      // More changes within the look-back than a pull takes, one of them
      // a cancellation, and new orders that must not wait behind them.
      {"250 verteilt geändert, 5 neu", 5, 250, false},
      {"101 in einer Sekunde geändert, 3 neu", 3, 101, true},
      {"100 in einer Sekunde geändert, 120 neu", 120, 100, true},
      {"99 verteilt geändert", 0, 99, false},
  };
  int tag = 0;
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.name);
    ++tag;
    for (auto& l : laeden) {
      const size_t alt = l.bestellungen.size();
      l.neu(fall.neu, nummer);
      // The changed orders: the oldest ones not cancelled, each with a
      // status of this round, changed after the last pull.
      const auto zeit = t0 + std::chrono::hours(lauf) + std::chrono::minutes(5);
      int n = 0;
      for (size_t i = 0; i < alt && n < fall.geaendert; ++i) {
        const std::string& nr = l.bestellungen[i].nr;
        if (l.status[nr] == "cancelled") continue;
        const bool storno = tag == 1 && n == 7;
        l.status[nr] = storno ? "cancelled"
                              : l.plattform == "shopware" ? (tag % 2 ? "in_progress" : "completed")
                                                          : (tag % 2 ? "completed" : "on-hold");
        l.geaendert[nr] = uhr::zeitText(zeit + std::chrono::seconds(fall.eineSekunde ? 0 : n), "%Y-%m-%dT%H:%M:%S");
        ++n;
      }
      l.fake->szenarioSetzen(l.szenario());
    }
    const std::vector<size_t> erste = abrufen();
    for (const auto& l : laeden) {
      SCOPED_TRACE(l.plattform);
      // The new orders come with the first pull after them, at least up to
      // its limit (WooCommerce's beyond it with the changed ones: a new
      // order's change time is its creation).
      const auto s = stand(l.verbindung);
      int neuDa = 0;
      for (size_t i = l.bestellungen.size() - fall.neu; i < l.bestellungen.size(); ++i)
        neuDa += s.count(l.bestellungen[i].nr) && s.at(l.bestellungen[i].nr).beleg > 0;
      EXPECT_GE(neuDa, std::min(fall.neu, 100));
    }
    // A pull takes 100 new and 100 changed orders: the rest with the next ones.
    const int abrufe = (std::max(fall.neu, fall.geaendert) + 99) / 100;
    std::vector<std::vector<size_t>> anfragen = {erste};
    for (int i = 1; i < abrufe; ++i) anfragen.push_back(abrufen());
    // Besides its own pages a pull reads again what changed shortly before
    // its place: a round's changes and new orders, at most 370, lie within
    // that margin, four pages of a hundred.
    constexpr size_t kRueckblickSeiten = 4;
    for (size_t k = 0; k < laeden.size(); ++k) {
      SCOPED_TRACE(laeden[k].plattform);
      allesDa(laeden[k]);
      for (const auto& a : anfragen) EXPECT_LE(a[k], 8u + kRueckblickSeiten) << "list requests of one pull";
    }
    // Nothing left: the next pull brings no order (what it reads again
    // behind its place is as stored) and asks little.
    const std::vector<size_t> leer = abrufen();
    for (size_t k = 0; k < laeden.size(); ++k) {
      SCOPED_TRACE(laeden[k].plattform + " im Leerlauf");
      const auto c = Repository(db, test::kSchluessel).Get(laeden[k].verbindung);
      EXPECT_TRUE(c.LastSyncMessage.value_or("").starts_with("Cron: 0 von 0 abgerufenen Bestellungen"))
          << c.LastSyncMessage.value_or("");
      EXPECT_LE(leer[k], 3u + kRueckblickSeiten);
    }
  }
  // The cancelled order: recorded with its status, its draft gone.
  for (const auto& l : laeden) {
    SCOPED_TRACE(l.plattform);
    int storniert = 0;
    for (const auto& [nr, s] : l.status) storniert += s == "cancelled";
    EXPECT_EQ(storniert, 1);
  }
}

// Pulls killed at random moments (while orders are read, drafts written,
// the stock booked, the places stored), each followed by a pull that runs
// through, with new and changed orders before every round: no order twice,
// none out, every change stored.
TEST_P(Abrufreihe, AbgeschossenerAbrufLaesstNichtsDoppeltUndNichtsAus) {
  int nummer = 30001;
  std::vector<Laden> laeden = this->laeden(60, nummer);
  naechsterLauf();
  runShopSync(db, motor(), test::kSchluessel, uhr::jetzt());
  auto stand = [&] {
    const db::Row r = db.queryRow("SELECT (SELECT COUNT(*) FROM `shop_orders`), (SELECT COUNT(*) FROM `documents`), "
                                  "(SELECT COALESCE(SUM(LENGTH(`status`)), 0) FROM `shop_orders`)");
    return std::to_string(r.get<int64_t>(0)) + "/" + std::to_string(r.get<int64_t>(1)) + "/" +
           std::to_string(r.get<int64_t>(2));
  };
  testutil::Abschussreihe reihe(std::chrono::microseconds(400000), 185, 6, 4, std::chrono::microseconds(5000));
  while (reihe.weiter()) {
    // 60 new orders and 40 changed ones (changed in seconds of 20) in each shop.
    const int runde = reihe.runde();
    for (auto& l : laeden) {
      const size_t alt = l.bestellungen.size();
      l.neu(60, nummer);
      const auto zeit = t0 + std::chrono::hours(lauf) + std::chrono::minutes(5);
      for (int i = 0; i < 40; ++i) {
        const std::string& nr = l.bestellungen[(static_cast<size_t>(runde) * 40 + i) % alt].nr;
        l.status[nr] = l.plattform == "shopware" ? (runde % 2 ? "in_progress" : "completed")
                                                 : (runde % 2 ? "completed" : "on-hold");
        l.geaendert[nr] = uhr::zeitText(zeit + std::chrono::seconds(i / 20), "%Y-%m-%dT%H:%M:%S");
      }
      l.fake->szenarioSetzen(l.szenario());
    }
    naechsterLauf();
    const std::string vorher = stand();
    const int status = reihe.abschiessen(
        [&] {
          db::DB k = eigeneVerbindung();
          runShopSync(k, motor(), test::kSchluessel, uhr::jetzt());
        },
        [&] { return stand() != vorher; });
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "Runde " << runde;
    // The pull after the killed one is not kept out by it, and runs through.
    naechsterLauf();
    const SyncErgebnis r = runShopSync(db, motor(), test::kSchluessel, uhr::jetzt());
    EXPECT_EQ(r.Bericht.find("übersprungen"), std::string::npos) << r.Bericht;
    for (const auto& l : laeden) {
      SCOPED_TRACE(l.plattform + ", Runde " + std::to_string(runde));
      allesDa(l);
    }
  }
  EXPECT_GE(reihe.mitten(), 4);
}

INSTANTIATE_TEST_SUITE_P(Engines, Abrufreihe, ::testing::Values("sqlite", "mariadb"));

}  // namespace
}  // namespace kh::shop::abrufreihetest
