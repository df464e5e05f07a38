// Feedback runs killed with SIGKILL at random moments, and feedback runs
// of two processes side by side: every payment and tracking number reaches
// the shop, and a second time only for the one report whose answer came
// in just before the kill. Eight runs side by side against the bridge fake
// over HTTPS, counted at the fake.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "betriebe/stamm/betriebe_testbasis.h"
#include "pruefung/pruefung.h"
#include "shop/connection.h"
#include "shop/gambio.h"
#include "shop/rueckmeldung.h"
#include "shop/rueckmeldung_testbasis.h"
#include "shop/testfake.h"
#include "testutil/kind.h"
#include "testutil/testutil.h"

namespace kh::shop {
namespace {

std::map<std::string, int> gemeldet(const std::string& datei) {
  std::map<std::string, int> out;
  std::ifstream in(datei);
  for (std::string z; std::getline(in, z);) ++out[z];
  return out;
}

void laufMitProtokoll(const db::DB& db, int64_t verbindung, const std::string& protokoll) {
  test::Meldeshop shop;
  shop.protokoll = protokoll;
  const Connection c = Repository(db, test::kRueckmeldeKey).Get(verbindung);
  const RueckmeldeErgebnis r = StatusRueckmelden(db, &shop, &c);
  if (!r.Fehler.empty()) throw Error(r.Text());
}

// 200 paid orders with one label each, and the reports they must give.
std::vector<std::string> zweihundert(test::Rueckmeldewelt& w) {
  std::vector<std::string> erwartet;
  for (int i = 0; i < 200; ++i) {
    const auto b = w.bestellung(std::to_string(8000 + i), "", "paid");
    w.zahlung(b.beleg, "2026-06-01", 119, "bank_transfer", "2026-06-01 10:00:00");
    w.sendung(b.beleg, "T" + std::to_string(i), 0, "2026-06-01 11:00:00");
    erwartet.push_back("zahlung " + b.external);
    erwartet.push_back("versand T" + std::to_string(i));
  }
  return erwartet;
}

TEST(ShopRueckmeldungAbsturz, SigkillMitten) {
  testutil::TempDir dir;
  const std::string datei = dir.file("r.db"), protokoll = dir.file("shop.log");
  std::filesystem::copy_file(pruefung::installierteVorlage(), datei);
  int64_t verbindung = 0;
  std::vector<std::string> erwartet;
  {
    db::DB db = db::OpenSQLiteScratch(datei);
    test::Rueckmeldewelt w(db);
    verbindung = w.verbindungsID;
    erwartet = zweihundert(w);
    db.close();
  }
  db::DB db = db::openSQLite(datei);
  // Most kills must hit a run under way, or the test proves little.
  testutil::Abschussreihe reihe(std::chrono::microseconds(150000), 8484, 50, 25);
  while (reihe.weiter()) {
    const int runde = reihe.runde();
    db.exec("UPDATE `shop_orders` SET `shop_paid_pushed_at` = NULL, `shop_push_message` = NULL");
    db.exec("UPDATE `shipping_shipments` SET `shop_pushed_at` = NULL");
    std::filesystem::remove(protokoll);
    const int status = reihe.abschiessen([&] { laufMitProtokoll(db::openSQLite(datei), verbindung, protokoll); },
                                         [&] { return std::filesystem::exists(protokoll); });
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "Runde " << runde;
    // The killed run's lease is free at once: its process is gone.
    laufMitProtokoll(db, verbindung, protokoll);
    const auto zaehlung = gemeldet(protokoll);
    int doppelt = 0;
    for (const auto& e : erwartet) {
      auto it = zaehlung.find(e);
      ASSERT_NE(it, zaehlung.end()) << "Runde " << runde << ": " << e << " nie gemeldet";
      ASSERT_LE(it->second, 2) << e;
      if (it->second == 2) ++doppelt;
    }
    EXPECT_LE(doppelt, 1) << "Runde " << runde;
    EXPECT_EQ(zaehlung.size(), erwartet.size());
    EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `shop_orders` WHERE `shop_paid_pushed_at` IS NULL").get<int64_t>(0), 0);
    EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `shipping_shipments` WHERE `shop_pushed_at` IS NULL").get<int64_t>(0),
              0);
  }
  EXPECT_GE(reihe.mitten(), 25) << "in " << reihe.runde() << " Runden";
  EXPECT_EQ(db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
}

// Three runs in each of two processes (as the scheduler, the cron command
// and the pages would start them) at once on MariaDB.
TEST(ShopRueckmeldungNebenlaeufig, ZweiProzesseJederBerichtEinmal) {
  KH_REQUIRE_MARIADB(srv);
  betriebe::testbasis::MariaFrisch m(srv);
  test::Rueckmeldewelt w(m.db);
  const std::vector<std::string> erwartet = zweihundert(w);
  // Cancellations wait too, on twenty further orders.
  std::vector<std::string> stornos;
  for (int i = 0; i < 20; ++i) {
    const auto b = w.bestellung(std::to_string(9000 + i), "", "cancelled");
    m.db.exec("UPDATE `shop_orders` SET `shop_cancel_requested_at` = '2026-06-01 10:00:00' WHERE `id` = ?",
              {b.bestellung});
    stornos.push_back("storno " + b.external);
  }
  testutil::TempDir dir;
  const std::string protokoll = dir.file("shop.log");
  auto drei = [&](const db::DB& db) {
    std::vector<std::thread> t;
    std::atomic<int> fehler{0};
    for (int i = 0; i < 3; ++i)
      t.emplace_back([&] {
        try {
          for (int k = 0; k < 3; ++k) laufMitProtokoll(db, w.verbindungsID, protokoll);
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
          ++fehler;
        }
      });
    for (auto& x : t) x.join();
    return fehler.load();
  };
  const pid_t kind = fork();
  ASSERT_GE(kind, 0);
  if (kind == 0) {
    int rc = 1;
    try {
      rc = drei(m.open()) == 0 ? 0 : 1;
    } catch (...) {
      rc = 3;  // the child could not even open its connection
    }
    _exit(rc);
  }
  EXPECT_EQ(drei(m.db), 0);
  int st = 0;
  ASSERT_EQ(waitpid(kind, &st, 0), kind);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  // What came in after a run was refused is sent by the next one.
  laufMitProtokoll(m.db, w.verbindungsID, protokoll);
  const auto zaehlung = gemeldet(protokoll);
  for (const auto& liste : {erwartet, stornos})
    for (const auto& e : liste) {
      auto it = zaehlung.find(e);
      ASSERT_NE(it, zaehlung.end()) << e;
      EXPECT_EQ(it->second, 1) << e;
    }
  EXPECT_EQ(zaehlung.size(), erwartet.size() + stornos.size());
}

// Eight processes start a feedback run of one connection at once, each with
// its own bridge client: the connection's claim lets one of them report, so
// the bridge gets one status call per order.
class AchtLaeufe : public ::testing::TestWithParam<std::string> {};

TEST_P(AchtLaeufe, JedeBestellungEinStatusaufrufAmShop) {
  testutil::TempDir dir;
  std::unique_ptr<betriebe::testbasis::MariaFrisch> maria;
  std::function<db::DB()> oeffnen;
  if (GetParam() == "sqlite") {
    const std::string datei = dir.file("r.db");
    std::filesystem::copy_file(pruefung::installierteVorlage(), datei);
    oeffnen = [datei] { return db::openSQLite(datei); };
  } else {
    KH_REQUIRE_MARIADB(srv);
    maria = std::make_unique<betriebe::testbasis::MariaFrisch>(srv);
    oeffnen = [&maria] { return maria->open(); };
  }
  const db::DB db = oeffnen();
  test::Rueckmeldewelt w(db);
  std::set<std::string> erwartet;
  for (int i = 0; i < 50; ++i) {
    const auto b = w.bestellung(std::to_string(7000 + i), "", "paid");
    w.zahlung(b.beleg, "2026-06-01", 119, "bank_transfer", "2026-06-01 10:00:00");
    erwartet.insert(b.external);
  }
  test::FakeShop f("fake_gambio.py", boost::json::object{{"version", "1.1.8"}});
  Credentials zugang;
  zugang.InnenErlaubt = true;  // the fake listens on 127.0.0.1
  zugang.BaseURL = f.url("/bridge");
  zugang.APIToken = "t";
  const Connection c = w.verbindung();
  std::vector<pid_t> kinder;
  for (int i = 0; i < 8; ++i) {
    const pid_t kind = fork();
    ASSERT_GE(kind, 0);
    if (kind == 0) {
      int rc = 0;
      try {
        GambioAdapter g(zugang);
        const RueckmeldeErgebnis r = StatusRueckmelden(oeffnen(), &g, &c);
        rc = r.Fehler.empty() ? 0 : 1;
      } catch (...) {
        rc = 3;
      }
      _exit(rc);
    }
    kinder.push_back(kind);
  }
  for (const pid_t k : kinder) {
    int st = 0;
    ASSERT_EQ(waitpid(k, &st, 0), k);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  }
  std::map<std::string, int> aufrufe;
  for (const auto& a : f.anfragen("/bridge/api.php"))
    if (test::feld(a, "query", "action") == "order_status_update")
      ++aufrufe[std::string(test::koerper(a).at("external_id").as_string())];
  EXPECT_EQ(aufrufe.size(), erwartet.size());
  for (const auto& e : erwartet) EXPECT_EQ(aufrufe[e], 1) << e;
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `shop_orders` WHERE `shop_paid_pushed_at` IS NULL"), 0);
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `job_leases`"), 0);
}

INSTANTIATE_TEST_SUITE_P(Motoren, AchtLaeufe, ::testing::Values("sqlite", "mariadb"));

}  // namespace
}  // namespace kh::shop
