// Many requests on one bill at once, on MariaDB (on SQLite every write
// transaction holds the only writer anyway).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <mutex>
#include <set>
#include <thread>

#include "betriebe/gaeb/gaeb_lv_testbasis.h"
#include "money/money.h"

namespace kh::betriebe {
namespace {

using namespace gaebtest;

int64_t offenesLV(const GaebWelt& w, int n) {
  gaeb::Dokument d;
  for (int i = 0; i < n; i++) {
    gaeb::Knoten k = lvKnoten("position", std::to_string(1000 + i), std::to_string(1000 + i), 1, 1, 1);
    k.MengeOffen = true;
    d.Knoten.push_back(k);
  }
  return w.g.Importieren(w.betrieb, &d, "LV", "", "", w.kunde, 0, 0);
}

// The second process of the price saves: price 9 and quantity 90 on every
// position of the bill; skipped in an ordinary run.
TEST(GaebNebenlaeufig, KindProzessSpeichertPreise) {
  const char* ziel = std::getenv("KH_GAEB_KIND_MARIA");
  if (!ziel) GTEST_SKIP() << "nur als Kindprozess des Nebenläufigkeitstests";
  KH_REQUIRE_MARIADB(srv);
  const std::string z = ziel;
  db::DB db = db::openMariaDB(srv.host, srv.port, z.substr(0, z.find(':')), srv.user, srv.password, "");
  const int64_t lv = std::stoll(z.substr(z.find(':') + 1));
  GaebRepository g(db);
  std::map<int64_t, GaebPreis> preise;
  for (const GaebPosition& p : g.Positionen(lv)) preise[p.ID] = {9, 90, 0, {}};
  g.PreiseSpeichern(lv, preise);
}

// Eight price saves at once and one of a second process, some entering
// quantities and some keeping them: each save is whole, so every position
// ends with the price and quantity of one serial order, and its total is
// that price times that quantity.
TEST(GaebNebenlaeufig, AchtPreisSpeicherungen) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch f(srv);
  GaebWelt w(f.db);
  const int64_t lv = offenesLV(w, 30);
  std::vector<int64_t> ids;
  for (const GaebPosition& p : w.g.Positionen(lv)) ids.push_back(p.ID);
  const std::string env = "KH_GAEB_KIND_MARIA=" + f.name() + ":" + std::to_string(lv);
  std::vector<char*> argv = {const_cast<char*>("kind"),
                             const_cast<char*>("--gtest_filter=GaebNebenlaeufig.KindProzessSpeichertPreise"), nullptr};
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(const_cast<char*>(env.c_str()));
  envp.push_back(nullptr);
  pid_t kind = 0;
  ASSERT_EQ(posix_spawn(&kind, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()), 0);
  std::vector<std::thread> t;
  std::mutex m;
  std::vector<std::string> fehler;
  for (int k = 0; k < 8; k++)
    t.emplace_back([&, k] {
      std::map<int64_t, GaebPreis> preise;
      for (int64_t id : ids) preise[id] = {double(k + 1), k % 2 == 0 ? 10.0 * (k + 1) : -1.0, 0, {}};
      try {
        GaebRepository(w.db).PreiseSpeichern(lv, preise);
      } catch (const std::exception& e) {
        std::lock_guard<std::mutex> l(m);
        fehler.push_back(e.what());
      }
    });
  for (auto& x : t) x.join();
  int status = 0;
  waitpid(kind, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(fehler.empty()) << fehler.front();
  auto rows = w.db.query("SELECT `unit_price`, `quantity`, `total_price` FROM `gaeb_lv_items` WHERE `lv_id` = ?", {lv});
  ASSERT_EQ(rows.size(), 30u);
  const double ep = rows[0].get<double>(0), menge = rows[0].get<double>(1);
  EXPECT_TRUE(menge == 10 || menge == 30 || menge == 50 || menge == 70 || menge == 90) << menge;
  for (const auto& r : rows) {
    EXPECT_DOUBLE_EQ(r.get<double>(0), ep);
    EXPECT_DOUBLE_EQ(r.get<double>(1), menge);
    EXPECT_DOUBLE_EQ(r.get<double>(2), money::RoundN(ep * menge, 2));
  }
}

// A save that has to wait for another one computes from what that one
// stored: quantities changed meanwhile are not overwritten by old ones.
TEST(GaebNebenlaeufig, WartendeSpeicherungRechnetMitDemNeuenStand) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch f(srv);
  GaebWelt w(f.db);
  const int64_t lv = offenesLV(w, 5);
  std::map<int64_t, GaebPreis> preise;
  for (const GaebPosition& p : w.g.Positionen(lv)) preise[p.ID] = {5, -1, 0, {}};  // keeps the quantities
  db::Tx andere = w.db.begin();
  andere.query("SELECT `id` FROM `gaeb_lvs` WHERE `id` = ? FOR UPDATE", {lv});
  std::thread wartend([&] { GaebRepository(w.db).PreiseSpeichern(lv, preise); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the save now waits for the bill's lock
  andere.exec("UPDATE `gaeb_lv_items` SET `quantity` = 99 WHERE `lv_id` = ?", {lv});
  andere.commit();
  wartend.join();
  for (const auto& r : w.db.query("SELECT `quantity`, `total_price` FROM `gaeb_lv_items` WHERE `lv_id` = ?", {lv})) {
    EXPECT_DOUBLE_EQ(r.get<double>(0), 99);
    EXPECT_DOUBLE_EQ(r.get<double>(1), 495);
  }
}

TEST(GaebNebenlaeufig, AchtAngeboteUndLoeschenWaehrendDesSpeicherns) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch f(srv);
  GaebWelt w(f.db);
  const Betrieb b = w.betriebSatz();
  const int64_t lv = offenesLV(w, 30);
  std::vector<std::thread> t;
  std::mutex m;
  std::vector<int64_t> angebote;
  for (int k = 0; k < 8; k++)
    t.emplace_back([&] {
      GaebRepository g(w.db);
      const int64_t id = g.AngebotAusLV(w.repo, b, g.Get(lv), {}, false, false, 0, 19, 1);
      std::lock_guard<std::mutex> l(m);
      angebote.push_back(id);
    });
  for (auto& x : t) x.join();
  ASSERT_EQ(angebote.size(), 8u);
  for (int64_t id : angebote) {
    auto r = w.db.queryRow("SELECT COUNT(*), COUNT(DISTINCT i.`gaeb_item_id`), MIN(d.`gaeb_lv_id`) FROM "
                           "`document_items` i JOIN `documents` d ON d.`id` = i.`document_id` WHERE d.`id` = ?",
                           {id});
    EXPECT_EQ(r.get<int64_t>(0), 30);
    EXPECT_EQ(r.get<int64_t>(1), 30);
    EXPECT_EQ(r.get<int64_t>(2), lv);
  }
  EXPECT_TRUE(std::set<int64_t>(angebote.begin(), angebote.end()).count(w.g.Get(lv).OfferID.value_or(0)));

  // A deletion while prices are saved: the saves before it are whole, the
  // ones after it fail as for a missing bill, and nothing of the bill stays.
  std::map<int64_t, GaebPreis> preise;
  for (const GaebPosition& p : w.g.Positionen(lv)) preise[p.ID] = {2, 3, 0, {}};
  std::vector<std::string> fehler;
  std::thread speichern([&] {
    GaebRepository g(w.db);
    for (int i = 0; i < 40; i++) {
      try {
        g.PreiseSpeichern(lv, preise);
      } catch (const std::exception& e) {
        fehler.push_back(e.what());
      }
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  w.g.Loeschen(lv);
  speichern.join();
  for (const std::string& e : fehler) EXPECT_EQ(e, "Leistungsverzeichnis nicht gefunden");
  EXPECT_EQ(w.db.queryRow("SELECT COUNT(*) FROM `gaeb_lv_items` WHERE `lv_id` = ?", {lv}).get<int64_t>(0), 0);
  EXPECT_EQ(w.db.queryRow("SELECT COUNT(*) FROM `gaeb_lvs` WHERE `id` = ?", {lv}).get<int64_t>(0), 0);
  EXPECT_EQ(w.db.queryRow("SELECT COUNT(*) FROM `document_items` WHERE `gaeb_item_id` IS NOT NULL").get<int64_t>(0), 0);
}

}  // namespace
}  // namespace kh::betriebe
