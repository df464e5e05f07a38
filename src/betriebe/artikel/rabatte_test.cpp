/*
 * Checks the discount rules against a database that every test sets up anew through `Frisch`. The
 * first test walks one article through a table of category, article and group discounts and asks
 * the single lookup, the lookup for many articles and the variant lookup for the same answer. The
 * second covers the flat discount on a change of customer and the inputs that are refused. The
 * third compares the category choice and the customer overview with hand-built trees and rows.
 * Setup goes partly through the repository and partly through plain SQL, so rows written earlier
 * in a test shape its later expectations.
 */
#include "betriebe/artikel/rabatte.h"

#include <gtest/gtest.h>

#include "betriebe/artikel/artikel_testbasis.h"
#include "betriebe/artikel/preise.h"

namespace kh::betriebe {
namespace {

using testbasis::Frisch;

TEST(Rabatte, Positionsrabatt) {
  Frisch f;
  auto kat = [&](const std::string& name, db::Value parent) {
    return f.db.exec("INSERT INTO `product_categories` (`name`, `parent_id`) VALUES (?, ?)", {name, parent})
        .lastInsertId;
  };
  // Tools > Drills > Cordless gives three levels to climb, while Lose stands apart as a root of
  // its own.
  int64_t tools = kat("Tools", {});
  int64_t drills = kat("Drills", tools);
  int64_t cordless = kat("Cordless", drills);
  int64_t lose = kat("Lose", {});
  int64_t ring1 = kat("Ring1", {});
  int64_t ring2 = kat("Ring2", ring1);
  // The ring can only be closed afterwards, since Ring1 needs the id of Ring2 as its parent and
  // Ring2 is created below Ring1.
  f.db.exec("UPDATE `product_categories` SET `parent_id` = ? WHERE `id` = ?", {ring2, ring1});
  int64_t gruppe = f.db.exec("INSERT INTO `customer_groups` (`name`, `discount_pct`) VALUES ('Handel', 3)").lastInsertId;
  int64_t kunde = testbasis::neuerKunde(f.db, "K1");
  f.db.exec("UPDATE `customers` SET `customer_group_id` = ? WHERE `id` = ?", {gruppe, kunde});
  auto a = testbasis::neuerArtikel(f.db, "R1");
  CustomerDiscountRepository repo(f.db);

  // One row holds the article's main category, its further linked categories, the discounts to
  // save and the expected result. An `artikelRabatt` of 0.0 differs from an empty one: the first
  // saves a discount of 0 %, the second saves none.
  struct Fall {
    const char* name;
    db::Value hauptKategorie;
    std::vector<int64_t> links;
    std::vector<std::pair<int64_t, double>> kategorieRabatte;
    std::optional<double> artikelRabatt;
    double soll;
    std::string quelle, kategorie;
  } faelle[] = {
      {"nächste Stufe", cordless, {}, {{tools, 5}, {drills, 8}}, {}, 8, "kategorie", "Drills"},
      {"zwei Stufen hoch", cordless, {}, {{tools, 5}}, {}, 5, "kategorie", "Tools"},
      {"Abstand vor Prozent", cordless, {lose}, {{tools, 10}, {lose, 3}}, {}, 3, "kategorie", "Lose"},
      {"gleicher Abstand, höherer", drills, {lose}, {{drills, 4}, {lose, 6}}, {}, 6, "kategorie", "Lose"},
      {"gleich bleibt der erste", drills, {lose}, {{drills, 6}, {lose, 6}}, {}, 6, "kategorie", "Drills"},
      {"Artikel 0 % sperrt", cordless, {}, {{tools, 5}}, 0.0, 0, "artikel", ""},
      {"Zirkel endet, Gruppe", ring1, {}, {{tools, 5}}, {}, 3, "gruppe", ""},
      {"nur Gruppe", {}, {}, {}, {}, 3, "gruppe", ""},
  };
  // The expected order is article, then nearest category, then group. With Cordless as main
  // category and Lose as link, Tools at 10 % is two steps away and Lose at 3 % none, so 3 wins. At
  // equal distance the higher percentage wins (6 over 4), and at equal percentage the main
  // category stays ahead of the link.
  for (const auto& c : faelle) {
    // Discounts and links of the previous case must go first, otherwise a leftover article
    // discount would outrank the categories of the next case.
    f.db.exec("DELETE FROM `customer_discounts`");
    f.db.exec("DELETE FROM `product_category_links`");
    f.db.exec("UPDATE `products` SET `category_id` = ? WHERE `id` = ?", {c.hauptKategorie, a.id});
    for (int64_t l : c.links)
      f.db.exec("INSERT INTO `product_category_links` (`product_id`, `category_id`) VALUES (?, ?)", {a.id, l});
    for (auto [k, p] : c.kategorieRabatte) repo.Save(kunde, 0, k, "", p);
    // Tests whether the optional is filled, not its number, so the 0 % case really saves a row.
    // That row then yields 0 from "artikel" instead of the 5 % from Tools.
    if (c.artikelRabatt) repo.Save(kunde, a.id, 0, "", *c.artikelRabatt);
    auto r = ResolveCustomerItemDiscount(f.db, kunde, a.id);
    EXPECT_EQ(r.Prozent, c.soll) << c.name;
    EXPECT_EQ(r.Quelle, c.quelle) << c.name;
    EXPECT_EQ(r.Kategorie, c.kategorie) << c.name;
    // Project 0 stands for no project, and the article has no fixed price yet, so the variant
    // lookup must match the product lookup.
    EXPECT_EQ(ArtikelRabattFuerKunde(f.db, a.variante, kunde, 0), c.soll) << c.name;
    // the form for many articles answers the same (twice named, 0 ignored)
    auto viele = ResolveCustomerItemDiscounts(f.db, kunde, {a.id, 0, a.id});
    ASSERT_EQ(viele.size(), 1u) << c.name;
    EXPECT_EQ(viele[a.id].Prozent, c.soll) << c.name;
    EXPECT_EQ(viele[a.id].Quelle, c.quelle) << c.name;
    EXPECT_EQ(viele[a.id].Kategorie, c.kategorie) << c.name;
    EXPECT_EQ(viele[a.id].Gruppe, r.Gruppe) << c.name;
  }
  // many articles at once, each with its own source; no customer, no map
  auto b = testbasis::neuerArtikel(f.db, "R2");
  f.db.exec("UPDATE `products` SET `category_id` = ? WHERE `id` = ?", {cordless, b.id});
  // The last case left the article without a category and `customer_discounts` empty. This one row
  // therefore reaches only the second article, from Cordless one step up to Drills, and the first
  // falls back to its group.
  repo.Save(kunde, 0, drills, "", 7);
  auto beide = ResolveCustomerItemDiscounts(f.db, kunde, {a.id, b.id});
  EXPECT_EQ(beide[b.id].Quelle, "kategorie");
  EXPECT_EQ(beide[b.id].Prozent, 7);
  EXPECT_EQ(beide[a.id].Quelle, "gruppe");
  EXPECT_EQ(beide[a.id].Gruppe, "Handel");
  EXPECT_TRUE(ResolveCustomerItemDiscounts(f.db, 0, {a.id, b.id}).empty());
  // No line discount under a fixed customer or project price.
  int64_t projekt = f.db.exec("INSERT INTO `erp_projects` (`project_number`, `name`) VALUES ('P', 'P')").lastInsertId;
  // The project price is 0 on purpose: the mere presence of the row ends the line discount, not a
  // price above zero.
  f.db.exec("INSERT INTO `erp_project_product_prices` (`project_id`, `product_id`, `price_net`) VALUES (?, ?, 0)",
            {projekt, a.id});
  EXPECT_EQ(ArtikelRabattFuerKunde(f.db, a.variante, kunde, projekt), 0);
  // Asked without a project, the group discount of 3 % would apply again; the group price of 9 is
  // what brings it to 0 here.
  GroupPriceRepository(f.db).Save(gruppe, a.id, "", 9);
  EXPECT_EQ(ArtikelRabattFuerKunde(f.db, a.variante, kunde, 0), 0);
  // A group at 0 % no longer counts as a source, so the result has an empty `Quelle`. This differs
  // from an article discount of 0 %, which still reports "artikel".
  f.db.exec("UPDATE `customer_groups` SET `discount_pct` = 0");
  EXPECT_EQ(ResolveCustomerItemDiscount(f.db, kunde, 0).Quelle, "");
}

TEST(Rabatte, PauschalBeiKundenwechselUndPruefungen) {
  Frisch f;
  int64_t alt = testbasis::neuerKunde(f.db, "K1");
  int64_t drei = testbasis::neuerKunde(f.db, "K2");
  int64_t ohne = testbasis::neuerKunde(f.db, "K3");
  CustomerDiscountRepository repo(f.db);
  // The old customer's 5 % is the value the cases below are measured against.
  repo.SetPauschal(alt, 5);
  repo.SetPauschal(drei, 3);
  repo.SetPauschal(ohne, 0);
  struct Fall {
    int64_t neu;
    std::string typ;
    double wert;
    std::string sollTyp;
    bool geaendert;
    // A discount equal to the old customer's 5 % counts as taken over from that customer and
    // follows the new one: to 3 %, or to none at all. One that was entered by hand, 7 % or an
    // absolute 20, stays. An empty discount takes the new customer's 3 %, and a change to the same
    // customer reports no change.
    double sollWert;
  } faelle[] = {
      {drei, "percent", 5, "percent", true, 3},  {ohne, "percent", 5, "", true, 0},
      {drei, "absolute", 20, "absolute", false, 20}, {drei, "percent", 7, "percent", false, 7},
      {drei, "", 0, "percent", true, 3},         {alt, "percent", 5, "percent", false, 5},
  };
  for (const auto& c : faelle) {
    auto r = pauschalBeiKundenwechsel(f.db, alt, c.neu, c.typ, c.wert);
    EXPECT_EQ(r.Typ, c.sollTyp);
    EXPECT_EQ(r.Geaendert, c.geaendert);
    EXPECT_EQ(r.Wert, c.sollWert);
  }
  EXPECT_EQ(RabattProzent(7.456), 7.46);
  EXPECT_EQ(RabattProzent(100), 100);
  // 100.001 would round to 100.00, so the range has to be checked on the value before rounding.
  EXPECT_THROW(RabattProzent(100.001), Error);
  EXPECT_THROW(RabattProzent(-0.5), Error);
  EXPECT_THROW(repo.SetPauschal(99999, 1), Error);
  auto a = testbasis::neuerArtikel(f.db, "R1");
  // A discount names either an article or a category; both together and neither are refused.
  EXPECT_THROW(repo.Save(alt, a.id, 1, "", 1), Error);
  EXPECT_THROW(repo.Save(alt, 0, 0, "", 1), Error);
  // False means a new row was inserted. The note of 250 characters is accepted and cut to 200
  // rather than refused.
  EXPECT_FALSE(repo.Save(alt, a.id, 0, std::string(250, 'n'), 2));
  EXPECT_EQ(testbasis::zahl(f.db, "SELECT LENGTH(`note`) FROM `customer_discounts`"), 200);
  // The same customer and article again updates the existing row, so the id read next belongs to
  // the only discount there is.
  EXPECT_TRUE(repo.Save(alt, a.id, 0, "", 4));
  int64_t id = testbasis::zahl(f.db, "SELECT `id` FROM `customer_discounts`");
  EXPECT_EQ(repo.Delete(id), alt);
  EXPECT_THROW(repo.Delete(id), Error);
}

TEST(Rabatte, KategorienAuswahlUndUebersicht) {
  Frisch f;
  auto kat = [&](const std::string& name, db::Value parent, int64_t sort) {
    return f.db.exec("INSERT INTO `product_categories` (`name`, `parent_id`, `sort`) VALUES (?, ?, ?)",
                     {name, parent, sort})
        .lastInsertId;
  };
  int64_t werkzeug = kat("Werkzeug", {}, 1);
  int64_t bohrer = kat("bohrer", werkzeug, 0);
  kat("Akku", bohrer, 0);
  kat("Zange", werkzeug, 0);
  kat("alpha", {}, 1);
  kat("Zuerst", {}, 0);
  // Ring1 and Ring2 become each other's parent below, and UnterRing hangs under them. None of the
  // three can be reached from a root, so six of the nine categories remain.
  int64_t ring1 = kat("Ring1", {}, 0);
  int64_t ring2 = kat("Ring2", ring1, 0);
  kat("UnterRing", ring2, 0);
  f.db.exec("UPDATE `product_categories` SET `parent_id` = ? WHERE `id` = ?", {ring2, ring1});
  CustomerDiscountRepository repo(f.db);
  auto wahl = repo.KategorienAuswahl();
  struct Erwartet {
    std::string name, pfad;
    int64_t tiefe;
  } erwartet[] = {
      {"Zuerst", "Zuerst", 0},
      {"alpha", "alpha", 0},
      {"Werkzeug", "Werkzeug", 0},
      {"bohrer", "Werkzeug › bohrer", 1},
      {"Akku", "Werkzeug › bohrer › Akku", 2},
      {"Zange", "Werkzeug › Zange", 1},
  };
  ASSERT_EQ(wahl.size(), std::size(erwartet));
  for (size_t i = 0; i < wahl.size(); ++i) {
    EXPECT_EQ(wahl[i].Name, erwartet[i].name) << i;
    EXPECT_EQ(wahl[i].Pfad, erwartet[i].pfad) << i;
    EXPECT_EQ(wahl[i].Tiefe, erwartet[i].tiefe) << i;
  }
  EXPECT_EQ(wahl[4].Einzug(), "\u2003\u2003");

  // The overview of one customer.
  EXPECT_FALSE(repo.Uebersicht(0).HatRabatte());
  EXPECT_THROW(repo.Uebersicht(999), Error);
  int64_t gruppe =
      f.db.exec("INSERT INTO `customer_groups` (`name`, `discount_pct`) VALUES ('Handel', 3)").lastInsertId;
  int64_t kunde = testbasis::neuerKunde(f.db, "K9");
  f.db.exec("UPDATE `customers` SET `customer_group_id` = ? WHERE `id` = ?", {gruppe, kunde});
  // The customer has no flat, article or category discount yet; the group's 3 % alone is enough.
  EXPECT_TRUE(repo.Uebersicht(kunde).HatRabatte());
  repo.SetPauschal(kunde, 2);
  auto a = testbasis::neuerArtikel(f.db, "U1");
  auto b = testbasis::neuerArtikel(f.db, "U2");
  f.db.exec("UPDATE `products` SET `price_net` = 19.99, `name` = 'Bohrmaschine' WHERE `id` = ?", {a.id});
  f.db.exec("UPDATE `products` SET `name` = 'Anker' WHERE `id` = ?", {b.id});
  // Gives only the second article a customer price, which must mark its discount as void while the
  // row still appears in the overview.
  f.db.exec("INSERT INTO `customer_product_prices` (`customer_id`, `product_id`, `price_net`) VALUES (?, ?, 5)",
            {kunde, b.id});
  repo.Save(kunde, a.id, 0, "Sonder", 10);
  repo.Save(kunde, b.id, 0, "", 5);
  repo.Save(kunde, 0, bohrer, "", 7);
  repo.Save(kunde, 0, werkzeug, "", 4);
  auto u = repo.Uebersicht(kunde);
  EXPECT_DOUBLE_EQ(u.PauschalPct, 2);
  EXPECT_EQ(u.GruppeName, "Handel");
  EXPECT_DOUBLE_EQ(u.GruppePct, 3);
  ASSERT_EQ(u.Artikel.size(), 2u);
  EXPECT_EQ(u.Artikel[0].ProductName, "Anker");  // by article name
  EXPECT_TRUE(u.Artikel[0].FesterPreis);
  EXPECT_EQ(u.Artikel[1].ProductSKU, "U1");
  EXPECT_FALSE(u.Artikel[1].FesterPreis);
  EXPECT_EQ(u.Artikel[1].Note, "Sonder");
  // 19.99 less 10 % is 17.991, rounded to 17.99.
  EXPECT_DOUBLE_EQ(u.Artikel[1].PreisNachRabatt(), 17.99);
  ASSERT_EQ(u.Kategorien.size(), 2u);
  // Saved after bohrer but listed before it, so the order does not follow the order of saving.
  EXPECT_EQ(u.Kategorien[0].CategoryPath, "Werkzeug");
  EXPECT_EQ(u.Kategorien[1].CategoryName, "bohrer");
  EXPECT_EQ(u.Kategorien[1].CategoryPath, "Werkzeug › bohrer");
  EXPECT_EQ(u.Kategorien[1].ProductID, 0);
}

}  // namespace
}  // namespace kh::betriebe
