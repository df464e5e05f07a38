// Lines of subscription articles taken over on the shop import's
// transaction, on both engines: recognition, units to periods, prices,
// creation and extension, a paused subscription and a unit that fails
// after one that stays.
#include <gtest/gtest.h>

#include "betriebe/belege/belege.h"
#include "pruefung/pruefung.h"
#include "subscriptions/subscriptions.h"
#include "testutil/datenbank.h"

namespace kh::subscriptions {
namespace {

struct Shopwelt {
  explicit Shopwelt(const db::DB& d) : db(d), docs(betriebe::NeuesDocumentRepository(d)), dc(docs), mr(d) {
    pruefung::Install(db);
    db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`, `tax_scheme`) VALUES (3, 'laden', 'Laden', 'standard')");
    db.exec("INSERT INTO `customers` (`id`, `customer_number`, `company_name`) VALUES (1, 'K-1', 'Muster GmbH')");
    ProductInput p;
    p.ArticleNumber = "Abo-0001";
    p.Name = "Kaffee-Abo";
    p.PriceNet = 10;
    p.TaxRate = 19;
    p.BillingPeriod = "month";
    produkt = ProductRepository(db).Create(3, p);
  }
  int64_t entwurf() {
    return db.exec("INSERT INTO `documents` (`betrieb_id`, `customer_id`, `document_type`, `document_number`, "
                   "`status`, `document_date`) VALUES (3, 1, 'invoice', ?, 'draft', '2026-03-10')",
                   {"E-" + std::to_string(++n)})
        .lastInsertId;
  }
  ShopAboPosition position(double menge) {
    ShopAboPosition p;
    p.BetriebID = 3;
    p.CustomerID = 1;
    p.SKUs = {" ABO-0001 ", "abo-0001"};
    p.Quantity = menge;
    p.UnitPriceGross = 11.9;
    p.OrderDate = "2026-03-10";
    p.DocumentID = entwurf();
    p.OrderNumber = " 1001 ";
    return p;
  }
  ShopAboErgebnis uebernehmen(const ShopAboPosition& p, std::string& fehler) {
    return db.transaction([&](db::Tx& tx) { return ImportShopAboPosition(tx, dc, mr, p, fehler); });
  }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) const { return testutil::zahl(db, sql, p); }
  std::string text(const std::string& sql, const db::Params& p) const { return db.queryRow(sql, p).at(0).asString(); }

  const db::DB& db;
  betriebe::DocumentRepository docs;
  DocumentCreatorAdapter dc;
  MandateResolverAdapter mr;
  int64_t produkt = 0, n = 0;
};

void erkennen(const db::DB& db) {
  Shopwelt w(db);
  const auto t = FindeAboProdukt(db, 3, {" ABO-0001 ", "abo-0001"});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->ID, w.produkt);
  EXPECT_EQ(t->ArticleNumber, "Abo-0001");
  // A second product differing only in case loses to the lower id (MariaDB's
  // unique key refuses it already); an inactive one never matches.
  if (db.isSQLite()) {
    ProductInput zweit;
    zweit.ArticleNumber = "ABO-0001";
    zweit.Name = "Doppelt";
    ProductRepository(db).Create(3, zweit);
    EXPECT_EQ(FindeAboProdukt(db, 3, {"abo-0001"})->ID, w.produkt);
  }
  db.exec("UPDATE `subscription_products` SET `is_active` = 0");
  EXPECT_FALSE(FindeAboProdukt(db, 3, {"abo-0001"}));
  EXPECT_FALSE(FindeAboProdukt(db, 4, {"abo-0001"}));
}

void einheitenUndPreise(const db::DB& db) {
  Shopwelt w(db);
  // Units to periods: halves away from zero, at least one, at most twenty.
  // Each case starts a fresh subscription (the one before is cancelled).
  struct {
    double menge;
    int64_t perioden;
  } faelle[] = {{2.5, 3}, {2.4, 2}, {0, 1}, {-3, 1}, {25, 20}};
  for (const auto& f : faelle) {
    std::string fehler;
    const auto p = w.position(f.menge);
    const auto r = w.uebernehmen(p, fehler);
    EXPECT_EQ(fehler, "") << f.menge;
    EXPECT_TRUE(r.Uebernommen) << f.menge;
    EXPECT_EQ(r.DocumentID, p.DocumentID);
    EXPECT_EQ(r.RestMenge, 0) << f.menge;
    ASSERT_EQ(r.NeueAbos.size(), 1u) << f.menge;
    EXPECT_EQ(int64_t(r.VerlaengerteAbos.size()), f.perioden - 1) << f.menge;
    EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `subscription_invoice_items` WHERE `document_id` = ?", {p.DocumentID}),
              f.perioden)
        << f.menge;
    db.exec("UPDATE `subscriptions` SET `status` = 'gekuendigt'");
  }

  // 11.90 gross at 19 % is the product's 10.00 net: no own price; the first
  // period follows the order date; history and note name the order.
  db.exec("DELETE FROM `subscription_history`");
  std::string fehler;
  auto p = w.position(1);
  auto r = w.uebernehmen(p, fehler);
  ASSERT_EQ(fehler, "");
  const auto a = db.queryRow("SELECT `id`, `status`, `start_date`, `end_date`, `price_net`, `activation_trigger`, "
                             "`payment_method`, `notes`, `subscription_number` FROM `subscriptions` WHERE "
                             "`status` = 'offen'");
  EXPECT_EQ(a.at(1).asString(), "offen");
  EXPECT_EQ(normalizeDate(a.at(2)), "2026-03-10");
  EXPECT_EQ(normalizeDate(a.at(3)), "2026-04-09");
  EXPECT_TRUE(a.at(4).isNull());
  EXPECT_EQ(a.at(5).asString(), "payment");
  EXPECT_EQ(a.at(6).asString(), "bank_transfer");
  EXPECT_EQ(a.at(7).asString(), "Automatisch angelegt aus Shop-Bestellung 1001 (Abo-Produkt-Nr. Abo-0001).");
  EXPECT_EQ(r.NeueAbos, std::vector<std::string>{a.at(8).asString()});
  const int64_t id = a.get<int64_t>(0);
  EXPECT_EQ(w.text("SELECT `details` FROM `subscription_history` WHERE `subscription_id` = ? AND "
                               "`action` = 'angelegt'",
                           {id}),
            "Automatisch angelegt aus Shop-Bestellung 1001, Abo-Produkt-Nr. Abo-0001.");
  const auto z = db.queryRow("SELECT `unit_price_net`, `sku` FROM `document_items` WHERE `document_id` = ?",
                             {p.DocumentID});
  EXPECT_NEAR(z.get<double>(0), 10.0, 1e-9);
  EXPECT_EQ(z.at(1).asString(), "Abo-0001");

  // The same customer again while it runs: the next period, "verlaengert"
  // with both dates; a term end before that period moves to its end.
  db.exec("UPDATE `subscriptions` SET `status` = 'aktiv', `term_end` = '2026-04-09' WHERE `id` = ?", {id});
  p = w.position(1);
  p.UnitPriceGross.reset();
  p.UnitPriceNet = 12.5;
  r = w.uebernehmen(p, fehler);
  ASSERT_EQ(fehler, "");
  EXPECT_TRUE(r.NeueAbos.empty());
  ASSERT_EQ(r.VerlaengerteAbos.size(), 1u);
  EXPECT_EQ(normalizeDate(db.queryRow("SELECT `term_end` FROM `subscriptions` WHERE `id` = ?", {id}).at(0)),
            "2026-05-09");
  EXPECT_EQ(w.text("SELECT `details` FROM `subscription_history` WHERE `subscription_id` = ? AND "
                               "`action` = 'verlaengert'",
                           {id}),
            "Verlängerung durch Shop-Bestellung 1001, Zeitraum 2026-04-10 – 2026-05-09.");
  EXPECT_NEAR(db.queryRow("SELECT `unit_price_net` FROM `document_items` WHERE `document_id` = ?", {p.DocumentID})
                  .get<double>(0),
              12.5, 1e-9);

  // Two units whose second period stands billed already: the first stays,
  // one unit is left with the billing's reason.
  const int64_t fremd = w.entwurf();
  db.exec("INSERT INTO `subscription_invoice_items` (`subscription_id`, `document_id`, `period_start`, `period_end`) "
          "VALUES (?, ?, '2026-06-10', '2026-07-09')",
          {id, fremd});
  db.exec("UPDATE `subscriptions` SET `term_end` = NULL WHERE `id` = ?", {id});
  p = w.position(2);
  r = w.uebernehmen(p, fehler);
  EXPECT_EQ(fehler, "Abo-Artikel Abo-0001: der Zeitraum 10.06.2026 – 09.07.2026 ist bereits abgerechnet");
  EXPECT_TRUE(r.Uebernommen);
  EXPECT_EQ(r.RestMenge, 1);
  EXPECT_EQ(r.VerlaengerteAbos.size(), 1u);
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `subscription_invoice_items` WHERE `document_id` = ?", {p.DocumentID}), 1);
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `document_items` WHERE `document_id` = ?", {p.DocumentID}), 1);

  // Paused: nothing billed, nothing written, the billing's message.
  db.exec("UPDATE `subscriptions` SET `status` = 'pausiert' WHERE `id` = ?", {id});
  const int64_t verlauf = w.zahl("SELECT COUNT(*) FROM `subscription_history`");
  p = w.position(1);
  r = w.uebernehmen(p, fehler);
  EXPECT_EQ(fehler, "Abo-Artikel Abo-0001: das Abo ist pausiert – bitte zuerst den Status ändern");
  EXPECT_FALSE(r.Uebernommen);
  EXPECT_EQ(r.RestMenge, 1);
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `document_items` WHERE `document_id` = ?", {p.DocumentID}), 0);
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `subscription_history`"), verlauf);

  // Without a customer, or without a matching article: not taken, no error.
  p = w.position(1);
  p.CustomerID = 0;
  EXPECT_FALSE(w.uebernehmen(p, fehler).Uebernommen);
  EXPECT_EQ(fehler, "");
  p.CustomerID = 1;
  p.SKUs = {"TS-1"};
  EXPECT_FALSE(w.uebernehmen(p, fehler).Uebernommen);
  EXPECT_EQ(fehler, "");
}

void neuesAboWiederWeg(const db::DB& db) {
  // A subscription created for a unit whose billing fails is gone again
  // with its history: an invalid order date refuses before, a finalised
  // target after the creation.
  Shopwelt w(db);
  std::string fehler;
  auto p = w.position(1);
  p.OrderDate = "2026-13-01";
  auto r = w.uebernehmen(p, fehler);
  EXPECT_EQ(fehler, "ungültiges Bestelldatum \"2026-13-01\"");
  EXPECT_EQ(r.RestMenge, 1);
  p = w.position(1);
  db.exec("UPDATE `documents` SET `is_locked` = 1 WHERE `id` = ?", {p.DocumentID});
  r = w.uebernehmen(p, fehler);
  EXPECT_EQ(fehler, "Abo-Artikel Abo-0001: Zieldokument nicht gefunden oder bereits finalisiert");
  EXPECT_FALSE(r.Uebernommen);
  EXPECT_TRUE(r.NeueAbos.empty());
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `subscriptions`"), 0);
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `subscription_history`"), 0);
}

TEST(ShopAbo, ErkennenSQLite) {
  testutil::SQLiteScratch s;
  erkennen(s.db);
}
TEST(ShopAbo, ErkennenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_shopabo", testutil::kUtf8mb4Unicode);
  erkennen(scratch.db);
}
TEST(ShopAbo, EinheitenUndPreiseSQLite) {
  testutil::SQLiteScratch s;
  einheitenUndPreise(s.db);
}
TEST(ShopAbo, EinheitenUndPreiseMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_shopabo", testutil::kUtf8mb4Unicode);
  einheitenUndPreise(scratch.db);
}
TEST(ShopAbo, NeuesAboWiederWegSQLite) {
  testutil::SQLiteScratch s;
  neuesAboWiederWeg(s.db);
}
TEST(ShopAbo, NeuesAboWiederWegMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_shopabo", testutil::kUtf8mb4Unicode);
  neuesAboWiederWeg(scratch.db);
}

}  // namespace
}  // namespace kh::subscriptions
