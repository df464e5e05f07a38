/*
 * Follows a stock change from the booked movement to the shop's answer, on SQLite and MariaDB,
 * with fake adapters in place of a shop. The tests book through StockRepository, run the
 * collection or the whole report, and then check the pending rows, the calls the fake recorded and
 * the resulting levels. Because a connection's first collection only sets its bookmark, tests that
 * expect deltas run one before they book. The summary text and the rounding are checked at the end
 * without a database.
 */
#include "shop/bestand.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "betriebe/artikel/artikel_testbasis.h"
#include "betriebe/lager/lager.h"
#include "common/error.h"
#include "shop/adapter.h"
#include "shop/connection.h"
#include "shop/motoren_testbasis.h"

namespace kh::shop {
namespace {

// A shop that keeps the stock and answers each delta with its new level.
struct BestandsShop : Adapter, BestandsZielAnpasser {
  // Level per external id; an id not entered here starts at 0 on its first report.
  std::map<std::string, double> stand;
  std::map<std::string, std::string> fehler;  // external id to the error it answers
  // Holds every attempt in call order, including those answered with an error.
  std::vector<std::pair<BestandsZiel, double>> meldungen;
  std::vector<OrderStatus> ListOrderStatuses() override { return {}; }
  std::vector<Order> PullOrders(const OrderFilters&, int64_t) override { return {}; }
  std::vector<Product> PullProducts(int64_t, int64_t) override { return {}; }
  PushResult PushProduct(const ProductPush&) override { return {}; }
  PushResult PushStock(const std::string&, double) override { return {}; }
  ConnectionTestResult TestConnection() override { return {true, "", ""}; }
  // The call is recorded before the error is thrown, so tests can count failed attempts, and a
  // failed call leaves the level as it was.
  double AdjustStockZiel(const BestandsZiel& z, double delta) override {
    meldungen.push_back({z, delta});
    if (auto it = fehler.find(z.ExternalID); it != fehler.end()) throw Error(it->second);
    return stand[z.ExternalID] += delta;
  }
};
// Neither way of reporting a change.
struct StummerShop : Adapter {
  std::vector<OrderStatus> ListOrderStatuses() override { return {}; }
  std::vector<Order> PullOrders(const OrderFilters&, int64_t) override { return {}; }
  std::vector<Product> PullProducts(int64_t, int64_t) override { return {}; }
  PushResult PushProduct(const ProductPush&) override { return {}; }
  PushResult PushStock(const std::string&, double) override { return {}; }
  ConnectionTestResult TestConnection() override { return {true, "", ""}; }
};

class ShopBestandsmeldung : public test::BeideMotoren {
 protected:
  int64_t lager = 0;
  // Borrowed from stockHalter, which owns the repository; it is valid only after SetUp has run
  // through.
  betriebe::StockRepository* stock = nullptr;
  std::unique_ptr<betriebe::StockRepository> stockHalter;

  void SetUp() override {
    BeideMotoren::SetUp();
    // A skip in the base class ends only its own SetUp, so this check is needed before the
    // database is used.
    if (IsSkipped()) return;
    lager = betriebe::testbasis::neuesLager(db, "HL", betrieb);
    stockHalter = std::make_unique<betriebe::StockRepository>(db);
    stock = stockHalter.get();
  }
  // Reads the row afresh. A Connection read earlier does not notice later updates of the table,
  // such as a changed stock owner.
  Connection verbindungLesen(int64_t id) { return Repository(db, "").Get(id); }
  // Creates an article and maps its variant to the external id under parent 'P'; v = 0 stands for
  // the fixture's own connection.
  int64_t gemappt(const std::string& sku, const std::string& ext, int64_t v = 0) {
    const int64_t variante = betriebe::testbasis::neuerArtikel(db, sku).variante;
    db.exec("INSERT INTO `shop_product_mapping` (`shop_connection_id`, `variant_id`, `external_id`, "
            "`external_parent_id`, `external_sku`) VALUES (?, ?, ?, 'P', ?)",
            {v ? v : verbindung, variante, ext, sku});
    return variante;
  }
  // Sums over all connections and gives 0 without a row too, so tests that care whether a row
  // exists use offeneZeilen.
  double offen(int64_t variante) {
    return zahl("SELECT COALESCE(SUM(`delta`), 0) FROM `shop_stock_pending` WHERE `variant_id` = ?", {variante});
  }
  int64_t offeneZeilen() { return static_cast<int64_t>(zahl("SELECT COUNT(*) FROM `shop_stock_pending`")); }
};

TEST_P(ShopBestandsmeldung, CollectsOwnMovementsAndTakesOverTheShopsLevel) {
  const int64_t a = gemappt("A", "ext-a"), ohne = betriebe::testbasis::neuerArtikel(db, "OHNE").variante;
  const int64_t b = gemappt("B", "ext-b");
  stock->Move(a, lager, "in", 20, "", 0, "", 0);  // before the first collection: never reported
  BestandsShop shop;
  shop.stand = {{"ext-a", 17}, {"ext-b", 5}};
  Connection c = verbindungLesen(verbindung);
  // This run finds no bookmark, sets it behind the 20 just booked and has nothing to report.
  EXPECT_EQ(BestandsbewegungenMelden(db, shop, c).Text(), "");
  EXPECT_TRUE(shop.meldungen.empty());

  // The sale of an order of this connection is the shop's own; another connection's is not.
  const int64_t andere = neueVerbindung("Zweitshop", "kh");
  const int64_t eigenerBeleg = betriebe::testbasis::neuerBeleg(db, betrieb, "invoice", "R-1");
  const int64_t fremderBeleg = betriebe::testbasis::neuerBeleg(db, betrieb, "invoice", "R-2");
  db.exec("INSERT INTO `shop_orders` (`shop_connection_id`, `external_id`, `order_date`, `document_id`) VALUES (?, "
          "'o1', '2026-03-01 10:00:00', ?), (?, 'o2', '2026-03-01 10:00:00', ?)",
          {verbindung, eigenerBeleg, andere, fremderBeleg});
  // Document 99 belongs to no order of this connection, so these -3 are the only part of A's
  // movements that is collected.
  stock->Move(a, lager, "out", -3, "delivery_note", 99, "", 0);
  // Left out of the delta because the document hangs on this connection's own order, yet it still
  // lowers the local level.
  stock->Move(a, lager, "sale", -1, "invoice", eigenerBeleg, "", 0);
  stock->Move(b, lager, "in", 2, "", 0, "", 0);
  // The order belongs to the other connection, so this sale counts here and cancels the 2 booked
  // in before.
  stock->Move(b, lager, "sale", -2, "invoice", fremderBeleg, "", 0);
  stock->Move(a, lager, "reservation", 4, "", 0, "", 0);
  stock->Move(a, lager, "release", -4, "", 0, "", 0);
  stock->Move(a, lager, "shop_sync", 7, "shop_sync", 0, "", 0);
  stock->Move(ohne, lager, "in", 9, "", 0, "", 0);
  BestandsbewegungenErfassen(db, c);
  EXPECT_DOUBLE_EQ(offen(a), -3);
  EXPECT_EQ(offeneZeilen(), 1);  // b added up to 0 within one collection, the unmapped one is left out

  // The report collects again by itself; the bookmark is already at the highest movement, so the
  // -3 is not added twice.
  const BestandsErgebnis e = BestandsbewegungenMelden(db, shop, c);
  EXPECT_EQ(e.Text(), "1 Bestandsänderung(en) an den Shop gemeldet.");
  ASSERT_EQ(shop.meldungen.size(), 1u);
  EXPECT_EQ(shop.meldungen[0].first.ExternalID, "ext-a");
  EXPECT_EQ(shop.meldungen[0].first.ParentID, "P");
  EXPECT_EQ(shop.meldungen[0].first.SKU, "A");
  EXPECT_DOUBLE_EQ(shop.meldungen[0].second, -3);
  EXPECT_EQ(offeneZeilen(), 0);
  // The program's level (23) becomes the shop's 14 through one takeover movement.
  EXPECT_DOUBLE_EQ(zahl("SELECT SUM(`quantity`) FROM `stock_levels` WHERE `variant_id` = ?", {a}), 14);
  // The 23 are 20 - 3 - 1 + 7, with reservation and release cancelling each other. The shop stood
  // at 17 and answers 14 after the -3, so the takeover books 14 - 23 = -9.
  EXPECT_DOUBLE_EQ(zahl("SELECT `quantity` FROM `stock_movements` WHERE `variant_id` = ? AND `notes` = 'Bestand laut "
                        "Shop nach Meldung'",
                        {a}),
                   -9);
  // The takeover itself is no movement to report.
  EXPECT_EQ(BestandsbewegungenMelden(db, shop, c).Text(), "");
  // The count is unchanged because "shop_sync" movements are excluded from the collection.
  EXPECT_EQ(shop.meldungen.size(), 1u);
}

TEST_P(ShopBestandsmeldung, FailuresStayWithTheirErrorAndCancellingDeltasGoWithoutReport) {
  BestandsShop shop;
  Connection c = verbindungLesen(verbindung);
  BestandsbewegungenErfassen(db, c);  // the bookmark
  std::vector<int64_t> v;
  for (int i = 0; i < 5; ++i) {
    v.push_back(gemappt("F" + std::to_string(i), "f" + std::to_string(i)));
    // The first error is longer than the 255 characters kept in last_error; the others fit and are
    // stored whole.
    shop.fehler["f" + std::to_string(i)] = i == 0 ? std::string(300, 'x') : "nicht erreichbar " + std::to_string(i);
    stock->Move(v.back(), lager, "in", 1.5, "", 0, "", 0);
  }
  const int64_t null = gemappt("N", "n");
  stock->Move(null, lager, "in", 2, "", 0, "", 0);
  BestandsbewegungenErfassen(db, c);
  // Left for the report to collect. The 2 is already pending, so the row itself reaches 0, unlike
  // a sum that cancels within one collection and never makes a row.
  stock->Move(null, lager, "out", -2, "", 0, "", 0);

  const BestandsErgebnis e = BestandsbewegungenMelden(db, shop, c);
  EXPECT_EQ(e.NichtGemeldet, 5);
  // The summary carries the full error with the external id before it and names three of the five;
  // last_error below has the shortened text without the id.
  EXPECT_EQ(e.Text(), "Bestandsmeldung an den Shop fehlgeschlagen: f0: " + std::string(300, 'x') +
                          "; f1: nicht erreichbar 1; f2: nicht erreichbar 2… und 2 weitere.");
  EXPECT_EQ(shop.meldungen.size(), 5u);  // the row that came to 0 went without a report
  EXPECT_EQ(offeneZeilen(), 5);
  EXPECT_DOUBLE_EQ(offen(v[3]), 1.5);
  EXPECT_EQ(db.queryRow("SELECT `last_error` FROM `shop_stock_pending` WHERE `variant_id` = ?", {v[0]})
                .get<std::string>(0),
            std::string(254, 'x') + "…");
  EXPECT_EQ(db.queryRow("SELECT `last_error` FROM `shop_stock_pending` WHERE `variant_id` = ?", {v[1]})
                .get<std::string>(0),
            "nicht erreichbar 1");

  // A failed row takes what was collected in between; a row without mapping goes.
  stock->Move(v[1], lager, "in", 1, "", 0, "", 0);
  // The pending row of f2 remains, but the report finds no target for it and deletes it without a
  // call.
  db.exec("DELETE FROM `shop_product_mapping` WHERE `variant_id` = ?", {v[2]});
  shop.fehler.clear();
  shop.meldungen.clear();
  EXPECT_EQ(BestandsbewegungenMelden(db, shop, c).Gemeldet, 4);  // all but the unmapped f2
  EXPECT_EQ(shop.meldungen.size(), 4u);
  // Reports go out in the order of the pending ids, so index 1 is f1: the failed 1.5 plus the 1
  // booked since.
  EXPECT_DOUBLE_EQ(shop.meldungen[1].second, 2.5);
  EXPECT_EQ(offeneZeilen(), 0);
}

TEST_P(ShopBestandsmeldung, PlatformWithoutStockChangesKeepsTheRows) {
  Connection c = verbindungLesen(verbindung);
  BestandsbewegungenErfassen(db, c);
  const int64_t a = gemappt("A", "a"), b = gemappt("B", "b");
  stock->Move(a, lager, "in", 1, "", 0, "", 0);
  stock->Move(b, lager, "in", 1, "", 0, "", 0);
  // It implements neither adjusting interface, so the report stops before its loop and both rows
  // stay for a later run.
  StummerShop stumm;
  const BestandsErgebnis e = BestandsbewegungenMelden(db, stumm, c);
  EXPECT_TRUE(e.NichtUnterstuetzt);
  EXPECT_EQ(e.Text(), "2 Bestandsänderung(en) können an diese Shop-Plattform nicht gemeldet werden.");
  EXPECT_EQ(offeneZeilen(), 2);
  // A connection whose stock this program keeps reports nothing.
  db.exec("UPDATE `shop_connections` SET `stock_owner` = 'kh' WHERE `id` = ?", {verbindung});
  BestandsShop shop;
  // Two rows are still pending and this shop could take them, so the empty result comes from the
  // stock owner alone.
  EXPECT_EQ(BestandsbewegungenMelden(db, shop, verbindungLesen(verbindung)).Text(), "");
  EXPECT_TRUE(shop.meldungen.empty());
}

TEST_P(ShopBestandsmeldung, PendingDeltasAndTheTotalLevel) {
  const int64_t a = gemappt("A", "a");
  // Created after the fixture's warehouse, so the fixture's comes first by id when no default is
  // set.
  const int64_t zweites = betriebe::testbasis::neuesLager(db, "ZL", betrieb);
  stock->Move(a, zweites, "in", 4, "", 0, "", 0);
  // The target is rounded to 10, and the second warehouse already holds 4, so 6 go into the first.
  SetzeGesamtbestand(db, a, lager, "Abgleich", 10.00004);
  EXPECT_DOUBLE_EQ(zahl("SELECT `quantity` FROM `stock_levels` WHERE `variant_id` = ? AND `warehouse_id` = ?",
                        {a, lager}),
                   6);
  const double bewegungen = zahl("SELECT COUNT(*) FROM `stock_movements`");
  // The total already matches, so no movement may be written; repeating a takeover leaves no
  // trace.
  SetzeGesamtbestand(db, a, lager, "Abgleich", 10);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `stock_movements`"), bewegungen);
  db.exec("INSERT INTO `shop_stock_pending` (`shop_connection_id`, `variant_id`, `delta`) VALUES (?, ?, -2)",
          {verbindung, a});
  EXPECT_EQ(AusstehendeBestandsdeltas(db, verbindung), (std::map<int64_t, double>{{a, -2}}));
  EXPECT_TRUE(AusstehendeBestandsdeltas(db, verbindung + 1).empty());
  Connection c = verbindungLesen(verbindung);
  EXPECT_EQ(bestandsLager(db, c), lager);
  // Changed only in memory, which is enough because bestandsLager takes the default from the
  // struct without asking the database.
  c.DefaultWarehouseID = zweites;
  EXPECT_EQ(bestandsLager(db, c), zweites);
}

// Every TEST_P above runs once per engine named here.
INSTANTIATE_TEST_SUITE_P(Motoren, ShopBestandsmeldung, ::testing::Values("sqlite", "mariadb"));

TEST(ShopBestandsText, Sentences) {
  BestandsErgebnis e;
  EXPECT_EQ(e.Text(), "");
  e.Gemeldet = 2;
  e.Fehler = {"a: x"};
  // Both sentences appear, joined by a space, since a run can succeed for some variants and fail
  // for others.
  EXPECT_EQ(e.Text(), "2 Bestandsänderung(en) an den Shop gemeldet. Bestandsmeldung an den Shop fehlgeschlagen: a: x.");
  // Covers a negative value rounded away from zero and a remainder too small to keep.
  EXPECT_DOUBLE_EQ(menge4(-1.00006), -1.0001);
  EXPECT_DOUBLE_EQ(menge4(2.00004), 2);
}

}  // namespace
}  // namespace kh::shop
