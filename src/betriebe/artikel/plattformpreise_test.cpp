/*
 * Runs one scenario of saving, listing and deleting platform prices against SQLite and MariaDB,
 * since the upsert is worded differently for each.
 */
#include "betriebe/artikel/plattformpreise.h"

#include <gtest/gtest.h>

#include "betriebe/artikel/artikel_testbasis.h"

namespace kh::betriebe {
namespace {

void plattformpreise(const db::DB& db) {
  auto a = testbasis::neuerArtikel(db, "PP1");
  int64_t zweite =
      db.exec("INSERT INTO `product_variants` (`product_id`, `sku`) VALUES (?, 'PP1-B')", {a.id}).lastInsertId;
  int64_t b = testbasis::neuerBetrieb(db, "Laden");
  PlatformPriceRepository repo(db);
  repo.Save(a.variante, 0, 0, 10.0, std::nullopt, "", "", "");
  // Switched off by hand so that the next Save has to show that it reactivates the row.
  db.exec("UPDATE `platform_prices` SET `is_active` = 0");
  repo.Save(a.variante, 0, 0, std::nullopt, 12.0, "EURO", "2026-01-01", "");
  repo.Save(zweite, b, 0, 5.0, 6.0, "CHF", "", "");
  auto l = repo.ListForProduct(a.id);
  // Three saves leave two rows, as the second replaced the first.
  ASSERT_EQ(l.size(), 2u);
  EXPECT_FALSE(l[0].PriceNet);
  EXPECT_EQ(l[0].PriceGross, 12.0);
  EXPECT_TRUE(l[0].IsActive);
  EXPECT_EQ(l[0].Currency, "EUR");
  EXPECT_EQ(l[1].BetriebName, "Laden");
  EXPECT_EQ(repo.ListForProduct(a.id, std::vector<int64_t>{}).size(), 1u);
  EXPECT_EQ(repo.ListForProduct(a.id, std::vector<int64_t>{b}).size(), 2u);
  EXPECT_THROW(repo.Save(a.variante, 0, 0, std::nullopt, std::nullopt, "", "", ""), Error);
  // 999999 passes the check for a positive id, so the error has to come from the insert.
  EXPECT_THROW(repo.Save(999999, 0, 0, 1.0, std::nullopt, "", "", ""), Error);
  EXPECT_EQ(repo.Delete(l[1].ID), a.id);
  // The row is gone, so the NotFound arrives here as an Error.
  EXPECT_THROW(repo.Delete(l[1].ID), Error);
}

TEST(Plattformpreise, SpeichernErsetztSQLite) {
  testbasis::Frisch f;
  plattformpreise(f.db);
}

TEST(Plattformpreise, SpeichernErsetztMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch m(srv);
  plattformpreise(m.db);
}

}  // namespace
}  // namespace kh::betriebe
