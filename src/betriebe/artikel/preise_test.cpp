/*
 * Checks the order in which price sources win and the maintenance of customer and group prices on
 * a fresh SQLite database. The first test rewrites one article and its agreements for each case
 * and compares the direct and the transactional call. The second follows a customer from the group
 * price to an own price that is changed and then deleted.
 */
#include "betriebe/artikel/preise.h"

#include <gtest/gtest.h>

#include "betriebe/artikel/artikel_testbasis.h"

namespace kh::betriebe {
namespace {

using testbasis::Frisch;

// One article with its default variant, priced per case; a customer in a
// group and a project, with agreed prices set per case.
TEST(Preise, ArtikelNettopreis) {
  struct Fall {
    const char* name;
    // {} stores NULL and 0 stores a zero, which differ for agreed prices: 0 wins there, {} falls
    // through.
    std::optional<double> vNetto, vBrutto;
    double aNetto, aBrutto, satz;
    std::optional<double> projekt, kunde, gruppe;
    bool mitGruppe;
    int64_t projektID;  // 0: none, 1: the project
    // The expected net price. For "Artikel brutto" it is 10 / 1.19, rounded to four places.
    double soll;
  } faelle[] = {
      {"Projektpreis 0 schlägt alles", 15, {}, 20, 0, 19, 0, 12.5, 10, true, 1, 0},
      {"Kundenpreis vor Gruppe", {}, {}, 20, 0, 19, {}, 12.5, 10, true, 1, 12.5},
      {"Gruppe", {}, {}, 20, 0, 19, {}, {}, 10, true, 1, 10},
      {"Projekt nicht gefragt", {}, {}, 20, 0, 19, 3, {}, {}, true, 0, 20},
      {"ohne Gruppe Listenpreis", {}, {}, 20, 0, 19, {}, {}, 10, false, 0, 20},
      {"Variante netto", 15, {}, 20, 0, 19, {}, {}, {}, true, 0, 15},
      {"Variante netto 0 fällt durch", 0, {}, 20, 0, 19, {}, {}, {}, true, 0, 20},
      {"Variante brutto", {}, 119, 0, 0, 19, {}, {}, {}, true, 0, 100},
      {"Artikel brutto", {}, {}, 0, 10, 19, {}, {}, {}, true, 0, 8.4034},
      {"Faktor 0", {}, 119, 0, 10, -100, {}, {}, {}, true, 0, 0},
      {"nichts", {}, {}, 0, 0, 19, {}, {}, {}, true, 0, 0},
  };
  Frisch f;
  int64_t gruppe = f.db.exec("INSERT INTO `customer_groups` (`name`) VALUES ('G')").lastInsertId;
  int64_t kunde = testbasis::neuerKunde(f.db, "K1");
  int64_t projekt =
      f.db.exec("INSERT INTO `erp_projects` (`project_number`, `name`) VALUES ('P1', 'Bau')").lastInsertId;
  auto a = testbasis::neuerArtikel(f.db, "PR1");
  for (const auto& c : faelle) {
    f.db.exec("UPDATE `product_variants` SET `price_net` = ?, `price_gross` = ? WHERE `id` = ?",
              {c.vNetto, c.vBrutto, a.variante});
    // Every case overwrites the list prices completely, so nothing from the case before can show
    // through.
    f.db.exec("UPDATE `products` SET `price_net` = ?, `price_gross` = ?, `tax_rate` = ? WHERE `id` = ?",
              {c.aNetto, c.aBrutto, c.satz, a.id});
    // NULL takes the customer out of the group, while the group's price itself may still exist.
    f.db.exec("UPDATE `customers` SET `customer_group_id` = ? WHERE `id` = ?",
              {c.mitGruppe ? db::Value(gruppe) : db::Value(), kunde});
    // The agreements are deleted before each case because all cases share one database.
    f.db.exec("DELETE FROM `erp_project_product_prices`");
    f.db.exec("DELETE FROM `customer_product_prices`");
    f.db.exec("DELETE FROM `customer_group_prices`");
    // Written with plain SQL, since the two repositories cover customer and group prices but not
    // project prices.
    if (c.projekt)
      f.db.exec("INSERT INTO `erp_project_product_prices` (`project_id`, `product_id`, `price_net`) VALUES (?, ?, ?)",
                {projekt, a.id, *c.projekt});
    if (c.kunde) CustomerPriceRepository(f.db).Save(kunde, a.id, "", *c.kunde);
    if (c.gruppe) GroupPriceRepository(f.db).Save(gruppe, a.id, "", *c.gruppe);
    auto p = ArtikelNettopreis(f.db, a.variante, kunde, c.projektID ? projekt : 0);
    EXPECT_TRUE(p.Gefunden) << c.name;
    EXPECT_DOUBLE_EQ(p.Preis, c.soll) << c.name;
    // The transaction only reads and ends with the loop body, before the next case writes.
    db::Tx tx = f.db.begin();
    EXPECT_DOUBLE_EQ(ArtikelNettopreis(tx, a.variante, kunde, c.projektID ? projekt : 0).Preis, c.soll) << c.name;
  }
  // A missing variant has to clear the flag even though customer and project are valid.
  auto unbekannt = ArtikelNettopreis(f.db, 999999, kunde, projekt);
  EXPECT_FALSE(unbekannt.Gefunden);
  EXPECT_EQ(unbekannt.Preis, 0);
}

TEST(Preise, KundenUndGruppenpreise) {
  Frisch f;
  int64_t gruppe = f.db.exec("INSERT INTO `customer_groups` (`name`) VALUES ('G')").lastInsertId;
  int64_t kunde = testbasis::neuerKunde(f.db, "K1");
  f.db.exec("UPDATE `customers` SET `customer_group_id` = ? WHERE `id` = ?", {gruppe, kunde});
  auto a = testbasis::neuerArtikel(f.db, "PR1");
  CustomerPriceRepository kp(f.db);
  GroupPriceRepository gp(f.db);
  gp.Save(gruppe, a.id, "", 9);
  // No own price exists yet, so the 9 comes from the group.
  EXPECT_EQ(ResolveCustomerNetPrice(f.db, a.id, kunde), std::make_pair(9.0, true));
  kp.Save(kunde, a.id, "alt", 8.5);
  // The second save must update the same row and turn the note "alt" into NULL.
  kp.Save(kunde, a.id, "", 12);
  auto liste = kp.List(kunde);
  ASSERT_EQ(liste.size(), 1u);
  EXPECT_EQ(liste[0].PriceNet, 12);
  EXPECT_FALSE(liste[0].Note);
  // The agreed 12 is above the list price, so the saving is negative.
  EXPECT_EQ(liste[0].Savings(), -2);
  EXPECT_EQ(ResolveCustomerNetPrice(f.db, a.id, kunde), std::make_pair(12.0, true));
  // Article id 0 is turned away before any query, although the customer has prices.
  EXPECT_EQ(ResolveCustomerNetPrice(f.db, 0, kunde), std::make_pair(0.0, false));
  EXPECT_THROW(kp.Save(kunde, 0, "", 1), Error);
  EXPECT_EQ(gp.List(gruppe).at(0).Savings(), 1);
  kp.Delete(liste[0].ID);
  EXPECT_TRUE(kp.List(kunde).empty());
}

}  // namespace
}  // namespace kh::betriebe
