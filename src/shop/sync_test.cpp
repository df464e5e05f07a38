/*
 * Runs the cursor rule and the scheduled sync against adapters that live in the test process, so
 * pulls, imports and stock bookings work on a real database without a network. Each sync test
 * saves a connection, registers a factory for its platform, calls runShopSync with a chosen time
 * and then checks the report, the connection row and the tables. The factories read orders held by
 * the test body, so they have to be unregistered before it ends. The last test runs the same work
 * from two processes and checks the row counts for duplicates.
 */
#include "shop/belegpruefung_testbasis.h"
#include "shop/sync.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "betriebe/artikel/artikel_testbasis.h"
#include "betriebe/belege/belege.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/lager/lager.h"
#include "betriebe/stamm/nummernkreise.h"
#include "betriebe/stamm/betriebe_testbasis.h"
#include "common/uhr.h"
#include "shop/adapter.h"
#include "shop/bestand.h"
#include "shop/ausgang.h"
#include "shop/connection.h"
#include "shop/import.h"
#include "shop/werte.h"

namespace kh::shop {
namespace {

const std::string kSyncKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// A shop in this process: it answers the pull with its orders, filtered by
// number as a platform does, and records what it was asked.
struct FakeShop : Adapter {
  // Borrowed, not owned: the factory builds a new fake whenever an adapter is wanted, so the
  // orders and the request log belong to the test and outlast any single instance.
  std::vector<Order>* bestand;
  std::vector<OrderFilters>* anfragen;
  FakeShop(std::vector<Order>* b, std::vector<OrderFilters>* a) : bestand(b), anfragen(a) {}
  std::vector<OrderStatus> ListOrderStatuses() override { return {}; }
  // An exact number wins over a lower bound: with ExactNumber set, SinceNumber is not looked at.
  // The bound itself is excluded, so SinceNumber 103 yields neither 102 nor 103. The second
  // argument is ignored, and the answer keeps the order of the test's list.
  std::vector<Order> PullOrders(const OrderFilters& f, int64_t) override {
    anfragen->push_back(f);
    std::vector<Order> out;
    for (const auto& o : *bestand) {
      if (!f.ExactNumber.empty() && o.ExternalNumber != f.ExactNumber) continue;
      if (f.ExactNumber.empty() && !f.SinceNumber.empty() &&
          compareExternalNumber(o.ExternalNumber, f.SinceNumber) <= 0)
        continue;
      out.push_back(o);
    }
    return out;
  }
  std::vector<Product> PullProducts(int64_t, int64_t) override { return {}; }
  PushResult PushProduct(const ProductPush&) override { return {}; }
  PushResult PushStock(const std::string&, double) override { return {}; }
  ConnectionTestResult TestConnection() override { return {true, "", ""}; }
};

// Builds one complete order from its number alone. Customer id, name and email are derived from
// the number too, so different numbers give different customers and the tests can count customers
// as well as orders.
Order syncBestellung(const std::string& nr) {
  Order o;
  o.ExternalID = "id" + nr;
  o.ExternalNumber = nr;
  o.OrderDate = "2026-03-01 10:00:00";
  o.Customer.ExternalID = "k" + nr;
  o.Customer.LastName = "Kunde " + nr;
  o.Customer.Email = nr + "@example.org";
  // Filled by position: the fourth value is the street, the sixth the postcode, the ninth the
  // country. Reordering the fields of Address would shift these values without a compile error.
  o.Customer.Addresses.Billing = {"", "", "", "Weg", "1", "10115", "Berlin", "", "DE", ""};
  OrderItem i;
  i.Name = "Ware";
  i.Qty = 1;
  i.UnitPriceNet = 10;
  i.TaxRate = 19;
  o.Items = {i};
  // One piece at 10 net with 19 % tax: 10 * 1.19 = 11.90. A test that changes the quantity has to
  // change this total with it.
  o.TotalGross = 11.9;
  return o;
}

TEST(ShopSync, CursorStopsBeforeAnUnrecordedFailure) {
  std::vector<Order> o = {syncBestellung("9"), syncBestellung("10"), syncBestellung("12")};
  // Compared by value: as text "10" and "12" would sort before "8" and would not count as newer.
  EXPECT_EQ(FortgeschriebeneBestellnummer(o, "8", {}), "12");
  // Order 10 failed without a record, so the mark stays at 9, although 12 went through. Moving on
  // to 12 would leave 10 behind the mark, where no later pull by SinceNumber finds it.
  EXPECT_EQ(FortgeschriebeneBestellnummer(o, "8", {"10"}), "9");
  // Nothing lies beyond 12; the empty string says that the mark does not move.
  EXPECT_EQ(FortgeschriebeneBestellnummer(o, "12", {}), "");
  std::vector<Order> text = {syncBestellung("A9"), syncBestellung("A10")};
  EXPECT_EQ(FortgeschriebeneBestellnummer(text, "", {}), "A9");  // compared as text: A10 < A9

  // Where the shop names its running id, the mark follows it, not the
  // numbers: another store's prefix, a number the shop sorts elsewhere, an
  // order changed since (no running id) that never moves the mark.
  auto lauf = [](const char* nr, int64_t folge) {
    // Gives an order a running id next to its number, so that the two can disagree.
    Order b = syncBestellung(nr);
    b.Folge = folge;
    return b;
  };
  std::vector<Order> folge = {lauf("200000045", 11), lauf("000000124", 12), lauf("000000125", 13),
                              syncBestellung("999999999")};
  // The highest running id is 13, so its number becomes the mark, although 000000125 is smaller
  // than the old mark 200000044. 999999999 has no running id and is passed over despite being the
  // largest number.
  EXPECT_EQ(FortgeschriebeneBestellnummer(folge, "200000044", {}), "000000125");
  // Running id 13 failed, so the mark stops one step earlier, at id 12.
  EXPECT_EQ(FortgeschriebeneBestellnummer(folge, "200000044", {"000000125"}), "000000124");
  // The failure is the first order by running id, so there is nothing before it to advance to.
  EXPECT_EQ(FortgeschriebeneBestellnummer(folge, "200000044", {"200000045"}), "");
  std::reverse(folge.begin(), folge.end());  // the walk goes by the running id, not the answer's order
  EXPECT_EQ(FortgeschriebeneBestellnummer(folge, "200000044", {"000000125"}), "000000124");
}

TEST(ShopSync, DueConnectionsImportAndRetryTheirFailures) {
  betriebe::testbasis::Frisch f;
  const int64_t betrieb = betriebe::testbasis::neuerBetrieb(f.db, "Laden");
  // The label equals the payment text that order 102 carries below, which is meant to lead that
  // order into the mandate step where it fails.
  f.db.exec("INSERT INTO `betrieb_payment_methods` (`betrieb_id`, `method_key`, `label`) VALUES (?, "
            "'direct_debit', 'Lastschrift')",
            {betrieb});
  Repository repo(f.db, kSyncKey);
  ConnectionInput in;
  in.BetriebID = betrieb;
  in.Name = "Fake";
  in.Platform = "gambio";
  in.BaseURL = "https://shop.example";
  in.SyncOrders = in.IsActive = true;
  in.SyncMode = "auto";
  in.Zugang.APIToken = "t";
  // Id 0 stores a new connection; the returned id is used to read its status back after each run.
  const int64_t id = repo.Save(0, in);

  std::vector<Order> bestand = {syncBestellung("101"), syncBestellung("102"), syncBestellung("103")};
  // 102 fails: its mandate reference is held by another customer's mandate.
  bestand[1].PaymentMethod = "Lastschrift";
  bestand[1].PaymentInfo = {{"iban", "DE02120300000000202051"}, {"account_holder", "X"}, {"payment_reference", "BELEGT"}};
  const int64_t fremd = betriebe::testbasis::neuerKunde(f.db, "F1", "Fremd");
  f.db.exec("INSERT INTO `customer_sepa_mandates` (`customer_id`, `betrieb_id`, `mandate_reference`, `iban`, "
            "`account_holder`, `sign_date`) VALUES (?, ?, 'BELEGT', 'DE1', 'F', '2026-01-01')",
            {fremd, betrieb});
  std::vector<OrderFilters> anfragen;
  // The lambda holds references to this test's locals, so each adapter it makes reads the current
  // orders and adds to the same request log.
  RegisterAdapter("gambio", [&](const Credentials&, int) { return std::make_unique<FakeShop>(&bestand, &anfragen); });

  // First run: the connection has no mark yet, so the three orders are pulled together. 102 fails,
  // the others are imported.
  SyncErgebnis r = runShopSync(f.db, "sqlite", kSyncKey, uhr::jetzt());
  test::belegeStimmen(f.db);
  EXPECT_FALSE(r.OK);
  EXPECT_NE(r.Bericht.find("Shop Fake: Bestellung 102: SEPA-Mandat konnte nicht angelegt werden"), std::string::npos)
      << r.Bericht;
  EXPECT_NE(r.Bericht.find("Shop Fake: OK – 2 Bestellung(en)\n"), std::string::npos) << r.Bericht;
  Connection c = repo.Get(id);
  EXPECT_EQ(c.LastSyncStatus.value_or(""), "warning");
  // The mark passes the failed 102. Unlike in the cursor test, the failure is on record here, and
  // the next run asks for it by number instead of relying on the mark.
  EXPECT_EQ(c.LastOrderNumber.value_or(""), "103");
  // A result of 0 from rfind with start 0 means "begins with"; the rest of the message is left
  // open.
  EXPECT_EQ(c.LastSyncMessage.value_or("").rfind("Cron: 2 von 3 abgerufenen Bestellungen importiert", 0), 0u);
  EXPECT_TRUE(c.LastOrderSyncAt);
  // Only 101 and 103 have a document and, in the next check, a customer mapping; the failed 102
  // left neither behind.
  EXPECT_EQ(f.db.queryRow("SELECT COUNT(*) FROM `documents`").get<int64_t>(0), 2);
  EXPECT_EQ(f.db.queryRow("SELECT COUNT(*) FROM `shop_customer_mapping`").get<int64_t>(0), 2);

  // Not due again at once; due after the interval: 102 comes back by its number.
  EXPECT_EQ(runShopSync(f.db, "sqlite", kSyncKey, uhr::jetzt()).Bericht, "");
  test::belegeStimmen(f.db);
  // Frees the reference BELEGT, so that nothing blocks the retry of 102.
  f.db.exec("DELETE FROM `customer_sepa_mandates` WHERE `customer_id` = ?", {fremd});
  // Drops the first run's requests, so that the indexes below refer to the second run alone.
  anfragen.clear();
  // The time is a parameter, so two hours pass without waiting and the connection is due again.
  r = runShopSync(f.db, "sqlite", kSyncKey, uhr::jetzt() + std::chrono::hours(2));
  test::belegeStimmen(f.db);
  EXPECT_TRUE(r.OK) << r.Bericht;
  // An ASSERT, because the next two lines index into the list. The regular pull from the mark
  // comes first, the retry by exact number second.
  ASSERT_EQ(anfragen.size(), 2u);
  EXPECT_EQ(anfragen[0].SinceNumber, "103");
  EXPECT_EQ(anfragen[1].ExactNumber, "102");
  c = repo.Get(id);
  EXPECT_EQ(c.LastSyncStatus.value_or(""), "ok");
  EXPECT_NE(c.LastSyncMessage.value_or("").find("1 früher gescheiterte Bestellung(en) erneut versucht."),
            std::string::npos);
  EXPECT_EQ(f.db.queryRow("SELECT COUNT(*) FROM `documents`").get<int64_t>(0), 3);
  // The successful retry also clears the stored error; a leftover would have 102 fetched again.
  EXPECT_EQ(f.db.queryRow("SELECT COUNT(*) FROM `shop_orders` WHERE `import_error` IS NOT NULL").get<int64_t>(0), 0);
  // The leases taken for the runs are given back at their end; one left behind could hold up the
  // next run.
  EXPECT_EQ(f.db.queryRow("SELECT COUNT(*) FROM `job_leases`").get<int64_t>(0), 0);
  // The factory refers to locals of this test, and the next test registers its own under the same
  // platform name.
  UnregisterAdapter("gambio");
}

// A shop with a catalogue that keeps or leaves the stock to this program.
struct KatalogShop : Adapter, BestandsZielAnpasser {
  // Held by value, unlike in FakeShop, so an instance shares nothing with the test or with another
  // instance.
  std::vector<Order> bestand;
  std::vector<Product> katalog;
  std::vector<double> deltas;
  std::vector<OrderStatus> ListOrderStatuses() override { return {}; }
  std::vector<Order> PullOrders(const OrderFilters&, int64_t) override { return bestand; }
  // The catalogue is a single page: an offset of 0 returns it, a later one returns an empty list,
  // which ends a caller that reads until nothing more comes.
  std::vector<Product> PullProducts(int64_t ab, int64_t) override { return ab == 0 ? katalog : std::vector<Product>{}; }
  PushResult PushProduct(const ProductPush&) override { return {}; }
  PushResult PushStock(const std::string&, double) override { return {}; }
  ConnectionTestResult TestConnection() override { return {true, "", ""}; }
  // Answers as if the shop held 100 pieces before the change: a delta of 1 returns 101.
  double AdjustStockZiel(const BestandsZiel&, double delta) override {
    deltas.push_back(delta);
    return 100 + delta;
  }
};

TEST(ShopSync, StockReportFirstThenCatalogueOrdersAndStockRemoval) {
  betriebe::testbasis::Frisch f;
  const int64_t betrieb = betriebe::testbasis::neuerBetrieb(f.db, "Laden");
  const int64_t lager = betriebe::testbasis::neuesLager(f.db, "HL", betrieb);
  Repository repo(f.db, kSyncKey);
  ConnectionInput in;
  in.BetriebID = betrieb;
  in.Platform = "gambio";
  in.BaseURL = "https://shop.example";
  in.IsActive = true;
  in.Zugang.APIToken = "t";
  in.Name = "Lagershop";
  // For this connection the shop keeps the stock and the mode is manual. The report checked below
  // still names it, so movements are passed on without the automatic mode.
  in.StockOwner = "shop";
  in.SyncMode = "manual";
  const int64_t lagershop = repo.Save(0, in);
  // The same input is reused: business, platform and token carry over, while name, address, stock
  // owner and mode change. Both connections therefore get their adapter from the one factory
  // below.
  in.Name = "Hauptshop";
  in.BaseURL = "https://haupt.shop.example";
  in.StockOwner = "kh";
  in.SyncMode = "auto";
  in.SyncOrders = in.SyncProducts = true;
  in.DefaultWarehouseID = lager;
  repo.Save(0, in);

  KatalogShop shop;
  Product p;
  p.ExternalID = "p1";
  p.SKU = "MIT";
  p.Name = "Ware mit Bestand";
  p.PriceNet = 10;
  p.TaxRate = 19;
  p.IsActive = 1;
  shop.katalog = {p};
  // SERIE exists before the run, whereas MIT comes only with the shop's catalogue. A sale booked
  // on MIT thus shows that the catalogue was in place when the orders were handled.
  const int64_t serie = betriebe::testbasis::neuerArtikel(f.db, "SERIE").variante;
  shop.bestand = {syncBestellung("500"), syncBestellung("501")};
  shop.bestand[0].Items[0].SKU = "MIT";
  shop.bestand[0].Items[0].Qty = 2;
  // Two pieces at 10 net: 2 * 10 * 1.19 = 23.80.
  shop.bestand[0].TotalGross = 23.8;
  shop.bestand[1].Items[0].SKU = "SERIE";
  // The local shop is only a template; each call gets a fresh adapter with copies of its orders
  // and catalogue.
  RegisterAdapter("gambio", [&](const Credentials&, int) {
    auto a = std::make_unique<KatalogShop>();
    a->bestand = shop.bestand;
    a->katalog = shop.katalog;
    return a;
  });
  // The stock shop's bookmark, then one movement of a mapped variant.
  BestandsbewegungenErfassen(f.db, repo.Get(lagershop));
  f.db.exec("INSERT INTO `shop_product_mapping` (`shop_connection_id`, `variant_id`, `external_id`) VALUES (?, ?, "
            "'s1')",
            {lagershop, serie});
  // Booked after the bookmark was set, so it counts as new. Taken the other way round, the
  // bookmark would already cover it and there would be no change to report.
  betriebe::StockRepository(f.db).Move(serie, lager, "in", 1, "", 0, "", 0);

  // From now on the stock of that variant refuses every sale.
  f.db.exec("CREATE TRIGGER `gesperrt` BEFORE INSERT ON `stock_movements` WHEN NEW.`movement_type` = 'sale' AND NEW.`variant_id` = " +
            std::to_string(serie) + " BEGIN SELECT RAISE(ABORT, 'Lager gesperrt'); END");
  // The trigger refuses sales of SERIE only, so order 500 is booked in full, while order 501 is
  // imported but its withdrawal fails.
  SyncErgebnis r = runShopSync(f.db, "sqlite", kSyncKey, uhr::jetzt());
  test::belegeStimmen(f.db);
  // The report has to begin with the stock shop's line: changes are reported before catalogue and
  // orders are pulled.
  EXPECT_EQ(r.Bericht.rfind("Shop Lagershop: 1 Bestandsänderung(en) an den Shop gemeldet.\n", 0), 0u) << r.Bericht;
  EXPECT_NE(r.Bericht.find("Shop Hauptshop: Artikel abgeglichen: 1 Artikel / 1 Varianten / 0 Kategorien.\n"),
            std::string::npos);
  EXPECT_NE(r.Bericht.find("Shop Hauptshop: Warenausgang zu Beleg "), std::string::npos) << r.Bericht;
  EXPECT_FALSE(r.OK);
  const int64_t mit = f.db.queryRow("SELECT `id` FROM `product_variants` WHERE `sku` = 'MIT'").get<int64_t>(0);
  // Sales are stored as negative quantities, so the two pieces of order 500 add up to -2.
  EXPECT_DOUBLE_EQ(f.db.queryRow("SELECT SUM(`quantity`) FROM `stock_movements` WHERE `variant_id` = ? AND "
                                 "`movement_type` = 'sale'",
                                 {mit})
                       .get<double>(0),
                   -2);
  Connection c = repo.List(betrieb)[0];
  // Guards the index above: if the list were sorted otherwise, the checks below would read the
  // wrong connection.
  ASSERT_EQ(c.Name, "Hauptshop");
  EXPECT_EQ(c.LastSyncStatus.value_or(""), "warning");
  const std::string text = c.LastSyncMessage.value_or("");
  // Both orders count as imported; the refused withdrawal of 501 does not undo its document and is
  // named separately in the next check.
  EXPECT_EQ(text.rfind("Artikel abgeglichen: 1 Artikel / 1 Varianten / 0 Kategorien. Cron: 2 von 2 abgerufenen "
                       "Bestellungen importiert (alle Bestellungen (erster Abruf)).",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find(" 1 Lagerabgänge. Lagerabgang nicht vollständig gebucht für Bestellung(en) 501."),
            std::string::npos)
      << text;
  UnregisterAdapter("gambio");
}

// The scheduled sync and direct imports in two processes with eight threads
// each on one MariaDB connection: every order once, its stock withdrawn once.
TEST(ShopSyncMariaDB, TwoProcessesImportEachOrderOnce) {
  KH_REQUIRE_MARIADB(srv);
  betriebe::testbasis::MariaFrisch m(srv);
  const int64_t betrieb = betriebe::testbasis::neuerBetrieb(m.db, "Laden");
  const int64_t lager = betriebe::testbasis::neuesLager(m.db, "HL", betrieb);
  const int64_t variante = betriebe::testbasis::neuerArtikel(m.db, "MIT").variante;
  Repository repo(m.db, kSyncKey);
  ConnectionInput in;
  in.BetriebID = betrieb;
  in.Name = "Parallel";
  in.Platform = "gambio";
  in.BaseURL = "https://shop.example";
  in.IsActive = in.SyncOrders = true;
  in.SyncMode = "auto";
  in.DefaultWarehouseID = lager;
  in.Zugang.APIToken = "t";
  const int64_t id = repo.Save(0, in);
  std::vector<Order> bestand;
  // Numbers 700 to 719, each with one piece of MIT and a customer of its own, which is why the
  // counts at the end all come to 20.
  for (int i = 0; i < 20; ++i) {
    bestand.push_back(syncBestellung(std::to_string(700 + i)));
    bestand.back().Items[0].SKU = "MIT";
  }
  // Each client its own copy of the orders: clients run in parallel.
  RegisterAdapter("gambio", [&](const Credentials&, int) {
    auto a = std::make_unique<KatalogShop>();
    a->bestand = bestand;
    return a;
  });
  // The load of one process: the four even threads run the scheduled sync, the four odd ones
  // import the same orders directly, so both paths compete for each order.
  auto arbeiten = [&](const db::DB& d) {
    std::vector<std::thread> faeden;
    for (int t = 0; t < 8; ++t)
      faeden.emplace_back([&, t] {
        if (t % 2 == 0) {
          // Starts 0, 2 and 4 hours ahead, so that the connection can be due again in each round
          // instead of only in the first.
          for (int lauf = 0; lauf < 3; ++lauf) runShopSync(d, "mariadb", kSyncKey, uhr::jetzt() + std::chrono::hours(2 * lauf));
          return;
        }
        // A pull of its own past the lease: the unique key and the
        // withdrawal only for a new draft keep it single.
        betriebe::Numbering nummern(d);
        // Takes the numbering by pointer. It is declared before the repository and so destroyed
        // after it; both belong to this thread alone.
        betriebe::CustomerRepository kunden(d, &nummern);
        betriebe::DocumentRepository belege = betriebe::NeuesDocumentRepository(d);
        betriebe::StockRepository stock(d);
        ImportKontext k;
        k.DB = d;
        k.ConnectionID = id;
        k.Customers = &kunden;
        k.Betrieb = betriebe::Repository(d).Get(betrieb);
        k.Invoices = &belege;
        for (const auto& o : bestand) {
          std::string fehler;
          const ImportErgebnis e = ImportOrder(k, id, o, fehler);
          // Only the caller that created the draft withdraws its stock. A thread that finds the
          // order already imported gets Neu as false and books nothing.
          if (e.Neu) BookOutgoingStock(&stock, lager, e.DocumentID, o.ExternalNumber, o.Items, k);
        }
      });
    for (auto& f : faeden) f.join();
  };
  // Forked before this test starts its threads: a child process contains only the thread that
  // called fork, so a lock held by another one would stay locked in it.
  const pid_t kind = fork();
  ASSERT_GE(kind, 0);
  if (kind == 0) {
    try {
      // The child opens its own connection. Using the inherited one would mix the traffic of two
      // processes on one socket.
      arbeiten(m.open());
    } catch (...) {
      _exit(2);
    }
    // _exit runs no destructors and no exit handlers, so the child neither goes on into the checks
    // below nor tears down objects it inherited from the parent, such as m.
    _exit(0);
  }
  arbeiten(m.db);
  int status = 0;
  // The counts below are final only when the child is done, so the parent waits after finishing
  // its own share.
  waitpid(kind, &status, 0);
  // Code 2 stands for an exception in the child, and a crash shows as not exited. Without this
  // check half of the load could be missing unnoticed.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  UnregisterAdapter("gambio");
  auto zahl = [&](const char* sql, const db::Params& p = {}) { return m.db.queryRow(sql, p).get<double>(0); };
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `documents`"), 20);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `shop_orders` WHERE `document_id` IS NOT NULL"), 20);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `customers`"), 20);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `stock_movements` WHERE `variant_id` = ?", {variante}), 20);
  // Taken with the count above, 20 movements on 20 different documents: no document was booked
  // twice while another went without.
  EXPECT_EQ(zahl("SELECT COUNT(DISTINCT `reference_id`) FROM `stock_movements` WHERE `variant_id` = ?", {variante}), 20);
  test::belegeStimmen(m.db);
}

}  // namespace
}  // namespace kh::shop
