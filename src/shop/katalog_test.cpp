/*
 * Runs the catalogue import and the stock push against real databases and reads the stored rows
 * back with SQL. The helpers build valid products and variants; a test changes the fields it is
 * about, imports the list and compares tables and counts. Within a test, later runs build on the
 * rows of earlier ones, so the order of steps matters. The fixture's tests run once per engine.
 * The kill test stands outside the fixture, because it needs a SQLite file that a forked child can
 * open by itself.
 */
#include "shop/katalog.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "betriebe/artikel/einheiten.h"
#include "betriebe/stamm/betriebe_testbasis.h"
#include "schema/regel_testbasis.h"
#include "shop/adapter.h"
#include "shop/felder.h"
#include "shop/motoren_testbasis.h"

namespace kh::shop {
namespace {

// A product that is valid as it stands: net 10 and gross 11.9 agree at 19 percent (10 × 1.19), so
// no price has to be filled in. A test that needs a gap blanks the one field afterwards, which
// keeps the cause of a result to that field.
Product artikel(const std::string& ext, const std::string& sku, const std::string& name = "Hemd") {
  Product p;
  p.ExternalID = ext;
  p.SKU = sku;
  p.Name = name;
  p.PriceNet = 10;
  p.PriceGross = 11.9;
  p.TaxRate = 19;
  p.Quantity = 4;
  p.IsActive = 1;
  return p;
}

// The amount defaults to 0 because most tests look at ids and SKUs only. An empty SKU is a valid
// input here and makes the import build one from the connection and the shop's id.
ProductVariant variante(const std::string& ext, const std::string& sku, double menge = 0) {
  ProductVariant v;
  v.ExternalID = ext;
  v.SKU = sku;
  v.PriceNet = 10;
  v.PriceGross = 11.9;
  v.Quantity = menge;
  v.IsActive = 1;
  return v;
}

class ShopKatalog : public test::BeideMotoren {
 protected:
  // A skip in the base only returns from the base's own SetUp, so it has to be asked for here
  // before the database is touched. The standard units must be there before an import, since a
  // unit word can only be resolved to an existing row.
  void SetUp() override {
    BeideMotoren::SetUp();
    if (IsSkipped()) return;
    betriebe::UnitRepository(db).EnsureStandardUnits();
  }
  // For imports that must succeed; a test that expects a refusal calls ImportCatalog itself.
  // Warehouse 0 leaves the choice to the import: the business's first one, or a new one. A wrong
  // error text fails the test but the result is still returned, so the later checks show what was
  // stored.
  KatalogErgebnis importiere(const std::vector<Product>& p, bool shopBestand = false) {
    KatalogErgebnis r = ImportCatalog(db, verbindung, betrieb, p, 0, shopBestand);
    EXPECT_EQ(r.Fehler, "");
    return r;
  }
  // Reads only the first column of one row, so the query has to be narrowed to the row that is
  // meant.
  std::string text(const std::string& sql, const db::Params& p = {}) {
    return db.queryRow(sql, p).get<std::string>(0);
  }
};

TEST_P(ShopKatalog, SkusMappingsAndTheSecondRun) {
  Product ohneSku = artikel("77", "");
  Product mitVarianten = artikel("80", "HEMD");
  mitVarianten.HasVariants = 1;
  mitVarianten.Variants = {variante("81", "HEMD-S"), variante("82", "")};
  mitVarianten.Variants[0].NameSuffix = "Gr&ouml;&szlig;e S";
  mitVarianten.Variants[0].Attributes = {{"Größe", "S"}};
  // Both are dropped without an error: a blank counts as an empty id or name. Neither adds to the
  // counts.
  Product ohneId = artikel(" ", "X1"), ohneName = artikel("90", "X2", " ");
  KatalogErgebnis r = importiere({ohneSku, mitVarianten, ohneId, ohneName});
  // One variant for the product without variants (77) and two for the product 80 make 3.
  EXPECT_EQ(r.Text(), "Artikel abgeglichen: 2 Artikel / 3 Varianten / 0 Kategorien.");
  const std::string v = std::to_string(verbindung);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `products`"), 2);
  // A product without variants still gets one, mapped with the product's own id both as id and as
  // parent id. Its empty SKU becomes "SHOP-<connection>-<id>"; a real variant's empty SKU becomes
  // "SHOPVAR-<connection>-<id>", so the two kinds cannot collide when their ids are equal.
  EXPECT_EQ(text("SELECT p.`sku` FROM `products` p JOIN `product_variants` v ON v.`product_id` = p.`id` JOIN "
                 "`shop_product_mapping` m ON m.`variant_id` = v.`id` WHERE m.`external_id` = '77' AND "
                 "m.`external_parent_id` = '77'"),
            "SHOP-" + v + "-77");
  EXPECT_EQ(text("SELECT v.`sku` FROM `product_variants` v JOIN `shop_product_mapping` m ON m.`variant_id` = v.`id` "
                 "WHERE m.`external_id` = '82'"),
            "SHOPVAR-" + v + "-82");
  // HTML entities from the shop are stored as plain characters, and the attributes as JSON with
  // the umlauts unescaped.
  EXPECT_EQ(text("SELECT `name_suffix` FROM `product_variants` WHERE `sku` = 'HEMD-S'"), "Größe S");
  EXPECT_EQ(text("SELECT `attributes` FROM `product_variants` WHERE `sku` = 'HEMD-S'"), "{\"Größe\":\"S\"}");
  EXPECT_EQ(zahl("SELECT `is_default` FROM `product_variants` WHERE `sku` = 'HEMD-S'"), 1);
  EXPECT_EQ(zahl("SELECT `track_stock` FROM `products` WHERE `sku` = 'HEMD'"), 1);

  // Again, with a changed name and a SKU another product holds: found by the
  // mappings, nothing made twice, the SKU kept.
  db.exec("INSERT INTO `products` (`sku`, `name`) VALUES ('BELEGT', 'Fremd')");
  mitVarianten.Name = "Hemd neu";
  mitVarianten.SKU = "BELEGT";
  r = importiere({ohneSku, mitVarianten});
  EXPECT_EQ(r.Artikel, 2);
  // The two imported products and the foreign one inserted above. The foreign row has no variant
  // and no mapping, so the other two counts stay at 3.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `products`"), 3);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `product_variants`"), 3);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `shop_product_mapping`"), 3);
  EXPECT_EQ(text("SELECT `sku` FROM `products` WHERE `name` = 'Hemd neu'"), "HEMD");

  // A variant product whose own id was never mapped is found by its variants.
  db.exec("UPDATE `shop_product_mapping` SET `external_parent_id` = '80' WHERE `external_id` IN ('81', '82')");
  Product nurVarianten = mitVarianten;
  nurVarianten.Name = "Hemd drei";
  EXPECT_EQ(importiere({nurVarianten}).Artikel, 1);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `products`"), 3);

  // The same SKU from another shop product of this connection is a new product.
  Product doppelt = artikel("95", "HEMD-S");
  // The SKU belongs to variant 81, which is already mapped on this connection. Taking that variant
  // over would tie two shop products to one article, so the new one gets the suffix
  // "-SHOP-<connection>-<id>".
  importiere({doppelt});
  EXPECT_EQ(text("SELECT p.`sku` FROM `products` p JOIN `product_variants` v ON v.`product_id` = p.`id` JOIN "
                 "`shop_product_mapping` m ON m.`variant_id` = v.`id` WHERE m.`external_id` = '95'"),
            "HEMD-S-SHOP-" + v + "-95");
}

TEST_P(ShopKatalog, UnitsTaxAndPrices) {
  // Unit words as shops write them and the code expected for each. The last two rows, an unknown
  // word and an empty one, must land on the fallback C62 instead of failing the product.
  struct {
    const char *einheit, *code;
  } faelle[] = {{"Stk.", "C62"}, {"kg", "KGM"}, {"M²", "MTK"}, {"Karton", "XPK"}, {"Fass", "C62"}, {"", "C62"}};
  std::vector<Product> liste;
  for (size_t i = 0; i < std::size(faelle); ++i) {
    liste.push_back(artikel("u" + std::to_string(i), "U" + std::to_string(i)));
    liste.back().UnitCode = faelle[i].einheit;
  }
  Product ohneSatz = artikel("t1", "T1"), sieben = artikel("t2", "T2");
  // A rate below zero means that none was given: 19 is then used and the missing net comes out as
  // 11.9 / 1.19 = 10.
  ohneSatz.TaxRate = -1, ohneSatz.PriceNet = 0, ohneSatz.PriceGross = 11.9;
  // The counterpart with a rate of its own: the net of 0 is stored as sent and not worked out from
  // the gross.
  sieben.TaxRate = 7, sieben.PriceNet = 0, sieben.PriceGross = 11.9;
  liste.push_back(ohneSatz);
  liste.push_back(sieben);
  importiere(liste);
  for (size_t i = 0; i < std::size(faelle); ++i)
    EXPECT_EQ(text("SELECT u.`code` FROM `products` p JOIN `units` u ON u.`id` = p.`unit_id` WHERE p.`sku` = ?",
                   {"U" + std::to_string(i)}),
              faelle[i].code)
        << faelle[i].einheit;
  EXPECT_DOUBLE_EQ(zahl("SELECT `price_net` FROM `products` WHERE `sku` = 'T1'"), 10);
  EXPECT_DOUBLE_EQ(zahl("SELECT `tax_rate` FROM `products` WHERE `sku` = 'T1'"), 19);
  EXPECT_DOUBLE_EQ(zahl("SELECT `price_net` FROM `products` WHERE `sku` = 'T2'"), 0);
  EXPECT_DOUBLE_EQ(zahl("SELECT `price_gross` FROM `products` WHERE `sku` = 'T2'"), 11.9);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `products` p JOIN `tax_rates` t ON t.`id` = p.`tax_rate_id` WHERE p.`sku` = "
                 "'T2' AND t.`rate` = 7"),
            1);
  // The pairs are compared with ==, without a tolerance, so the rounding to 4 places has to give
  // exactly 11.9.
  EXPECT_EQ(nettoBruttoErgaenzen(10, 0, 19), (std::pair<double, double>{10, 11.9}));
  // " & " and " – " each shrink to one "-", and so do the two neighbouring letters "öß", which is
  // why "Größe" becomes "gr-e". The blanks at both ends leave nothing behind.
  EXPECT_EQ(kategorieSlug("  Herren & Damen – Größe XL "), "herren-damen-gr-e-xl");
}

TEST_P(ShopKatalog, CategoriesAsAPathOneRuleOnBothEngines) {
  const int64_t vorhanden =
      db.exec("INSERT INTO `product_categories` (`name`, `sort`) VALUES ('KLEIDUNG', 5)").lastInsertId;
  Product p = artikel("1", "H1");
  // A chain of three by the parent ids k1 and k2. The last member marks the main category, set
  // here on the middle one so that neither "the first" nor "the last" would pass by chance.
  p.Categories = {{"k1", "", "Kleidung", "", "", 0, 1, false},
                  {"k2", "k1", "Herren", "", "", 0, 1, true},
                  {"k3", "k2", "Hemden", "", "", 0, 1, false}};
  KatalogErgebnis r = importiere({p});
  EXPECT_EQ(r.Kategorien, 2);  // Kleidung was there under another case
  auto kette = db.query("SELECT c.`name`, COALESCE(e.`name`, ''), c.`sort`, c.`slug` FROM `product_categories` c "
                        "LEFT JOIN `product_categories` e ON e.`id` = c.`parent_id` ORDER BY c.`id`");
  ASSERT_EQ(kette.size(), 3u);
  // The existing row is reused and takes over the shop's spelling, "KLEIDUNG" becoming "Kleidung".
  // Ordered by id it comes first, being the oldest.
  EXPECT_EQ(kette[0].get<std::string>(0), "Kleidung");
  EXPECT_EQ(kette[1].get<std::string>(1), "Kleidung");
  EXPECT_EQ(kette[2].get<std::string>(1), "Herren");
  // The third entry of the list gets sort 2.
  EXPECT_EQ(kette[2].get<int64_t>(2), 2);
  EXPECT_EQ(kette[2].get<std::string>(3), "hemden");
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `product_category_links`"), 3);
  // The category column of the product and the primary link have to name the same category.
  EXPECT_EQ(text("SELECT c.`name` FROM `products` p JOIN `product_categories` c ON c.`id` = p.`category_id`"),
            "Herren");
  EXPECT_EQ(text("SELECT c.`name` FROM `product_category_links` l JOIN `product_categories` c ON c.`id` = "
                 "l.`category_id` WHERE l.`is_primary` = 1"),
            "Herren");
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `shop_category_mapping` WHERE `category_id` = ?", {vorhanden}), 1);

  Product q = artikel("2", "H2");
  // k2 is already mapped, so it is found by its id although its parent is gone. The row moves to
  // the top level and no second "Herren" is created, hence 0 created categories.
  q.Categories = {{"k2", "", "Herren", "", "", 0, 1, false}};
  EXPECT_EQ(importiere({q}).Kategorien, 0);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `product_categories` WHERE `name` = 'Herren' AND `parent_id` IS NULL"), 1);
  // A product sent without categories loses its category and links.
  p.Categories.clear();
  importiere({p});
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `products` WHERE `sku` = 'H1' AND `category_id` IS NULL"), 1);
  // The three links of H1 are gone; the one left belongs to H2.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `product_category_links`"), 1);
}

TEST_P(ShopKatalog, ShopOwnedStockKeepsPendingChanges) {
  Product p = artikel("s1", "S1");
  p.Quantity = 10;
  importiere({p}, true);
  const int64_t v = static_cast<int64_t>(zahl("SELECT `id` FROM `product_variants` WHERE `sku` = 'S1'"));
  EXPECT_DOUBLE_EQ(zahl("SELECT SUM(`quantity`) FROM `stock_levels` WHERE `variant_id` = ?", {v}), 10);
  // No warehouse was given and the business had none, so the import made one with a code built
  // from the business id.
  EXPECT_EQ(text("SELECT `code` FROM `warehouses` WHERE `betrieb_id` = ?", {betrieb}),
            "SHOP-" + std::to_string(betrieb));
  // A change the shop's number does not contain yet. The shop still reports 10, and 10 - 2 = 8 has
  // to be stored; taking over the plain 10 would undo the change.
  db.exec("INSERT INTO `shop_stock_pending` (`shop_connection_id`, `variant_id`, `delta`) VALUES (?, ?, -2)",
          {verbindung, v});
  importiere({p}, true);
  EXPECT_DOUBLE_EQ(zahl("SELECT SUM(`quantity`) FROM `stock_levels` WHERE `variant_id` = ?", {v}), 8);
  // One movement for the step to 10 and one for the step to 8.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `stock_movements` WHERE `movement_type` = 'shop_sync'"), 2);
  // This program keeps the stock: the shop's quantity is not taken over.
  p.Quantity = 50;
  importiere({p}, false);
  EXPECT_DOUBLE_EQ(zahl("SELECT SUM(`quantity`) FROM `stock_levels` WHERE `variant_id` = ?", {v}), 8);
}

// Records what the shop was sent; refuses one id.
struct LagerShop : Adapter, BestandsZielSender {
  // In the order of the calls, refused entries included.
  std::vector<std::pair<BestandsZiel, double>> gesendet;
  std::vector<OrderStatus> ListOrderStatuses() override { return {}; }
  std::vector<Order> PullOrders(const OrderFilters&, int64_t) override { return {}; }
  std::vector<Product> PullProducts(int64_t, int64_t) override { return {}; }
  PushResult PushProduct(const ProductPush&) override { return {}; }
  // Records nothing, so a push that took this way instead of PushStockZiel would show up as
  // missing entries.
  PushResult PushStock(const std::string&, double) override { return {}; }
  ConnectionTestResult TestConnection() override { return {true, "", ""}; }
  PushResult PushStockZiel(const BestandsZiel& z, double menge) override {
    // Recorded before the answer is chosen, so that the refused id can be checked among the sent
    // ones too.
    gesendet.push_back({z, menge});
    return {z.ExternalID != "p2", z.ExternalID == "p2" ? "abgelehnt" : "", z.ExternalID};
  }
};

TEST_P(ShopKatalog, SubscriptionArticlesAreLeftOut) {
  // Two active subscription articles and an inactive one; only the active ones keep a shop product
  // out of the import.
  db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`, `is_active`) VALUES (?, "
          "'ABO-1', 'Abo', 1), (?, 'ABO-2', 'Abo 2', 1), (?, 'ALT', 'Alt', 0)",
          {betrieb, betrieb, betrieb});
  // " abo-1 " matches ABO-1: blanks at the ends and case do not count.
  Product abo = artikel("a1", " abo-1 "), alleVarianten = artikel("a2", "X"), einige = artikel("a3", "Y");
  // With all variants being subscriptions the whole product is skipped; with only some, as in the
  // next one, it is imported with all its variants.
  alleVarianten.Variants = {variante("a2a", "ABO-1"), variante("a2b", "Abo-2")};
  einige.Variants = {variante("a3a", "ABO-2"), variante("a3b", "Y-2")};
  Product alt = artikel("a4", "ALT");
  KatalogErgebnis r = importiere({abo, alleVarianten, einige, alt});
  // Imported are a3 with two variants and a4 with one, which makes 2 and 3; skipped are a1 and a2.
  EXPECT_EQ(r.Text(), "Artikel abgeglichen: 2 Artikel / 3 Varianten / 0 Kategorien. 2 Abo-Artikel übersprungen "
                      "(Bestellungen dazu verarbeitet die Abo-Verwaltung).");

  // The stock push leaves out the subscription variant and counts a refusal as sent.
  for (const auto& [sku, menge] : {std::pair{"Y-2", 3.0}, {"ALT", 5.0}})
    db.exec("INSERT INTO `stock_levels` (`variant_id`, `warehouse_id`, `quantity`) SELECT `id`, ?, ? FROM "
            "`product_variants` WHERE `sku` = ?",
            {static_cast<int64_t>(zahl("SELECT MIN(`id`) FROM `warehouses`")), menge, sku});
  // Gives the variant of ALT the id that LagerShop refuses.
  db.exec("UPDATE `shop_product_mapping` SET `external_id` = 'p2' WHERE `external_id` = 'a4'");
  LagerShop shop;
  // Y-2 is accepted and ALT refused: 1 accepted of 2 sent.
  EXPECT_EQ(PushStockToShop(db, shop, verbindung), (std::pair<int64_t, int64_t>{1, 2}));
  // Ends the test on a wrong size, since the lines below index into the list.
  ASSERT_EQ(shop.gesendet.size(), 2u);
  EXPECT_EQ(shop.gesendet[0].first.ExternalID, "a3b");
  EXPECT_EQ(shop.gesendet[0].first.ParentID, "a3");
  EXPECT_DOUBLE_EQ(shop.gesendet[0].second, 3);
  EXPECT_DOUBLE_EQ(shop.gesendet[1].second, 5);
}

// Products of one run that meet again (the same shop product twice, a SKU
// or a category another product of the run wrote, within a chunk and across
// its end) give the same articles, whether the catalogue comes at once or
// one product per run.
TEST_P(ShopKatalog, OneRunAsOneProductAtATime) {
  auto kat = [](const char* ext, const char* name) { return ProductCategory{ext, "", name, "", "", 0, 0, false}; };
  // Takes the product by value, so the one passed in stays without variants.
  auto mit = [](Product p, std::vector<ProductVariant> v) {
    p.HasVariants = 1;
    p.Variants = std::move(v);
    return p;
  };
  Product a = artikel("a", "A"), b = artikel("b", "B"), c = artikel("c", "");
  a.Categories = c.Categories = {kat("k1", "Kleidung"), kat("k2", "Herren")};
  b.Categories = {kat("k2", "Herren")};
  // The shop product a again, now with variants, so the second meeting also changes its shape.
  Product a2 = mit(artikel("a", "A", "Hemd neu"), {variante("a1", "A-1"), variante("a2", "")});
  // Its variant asks for the SKU that a2 has just given to a1.
  Product d = mit(artikel("d", ""), {variante("d1", "A-1")});
  Product e = artikel("e", "B"), h = artikel("h", "H");
  Product h2 = mit(artikel("h2", ""), {variante("", "H")});
  Product pv = mit(artikel("p", "P"), {variante("p1", "P-1"), variante("p2", "P-2")});
  Product pv2 = pv;
  pv2.Name = "Hemd zwei";
  std::vector<Product> katalog = {a, b, c, a2, d, e, h, h2, pv, pv2};
  // The fillers put a long distance between the first products and their repeats below, so that
  // these meet again in a later chunk.
  for (int i = 0; i < 55; ++i) katalog.push_back(artikel("f" + std::to_string(i), "F" + std::to_string(i)));
  Product a3 = a;
  a3.Name = "Hemd drei";
  for (const Product& p : {a3, pv, b, h2, c}) katalog.push_back(p);

  // The stored state as text. Rows are named by SKU, name and shop id and sorted by them, because
  // the database ids differ between the two ways of importing. The "--" after each query keeps the
  // rows of different tables apart.
  auto stand = [&] {
    std::string out;
    for (const char* sql :
         {"SELECT p.`sku`, p.`name`, COALESCE(k.`name`, ''), p.`has_variants` FROM `products` p LEFT JOIN "
          "`product_categories` k ON k.`id` = p.`category_id` ORDER BY p.`sku`",
          "SELECT v.`sku`, p.`sku`, v.`is_default` FROM `product_variants` v JOIN `products` p ON p.`id` = "
          "v.`product_id` ORDER BY v.`sku`",
          "SELECT m.`external_id`, COALESCE(m.`external_parent_id`, ''), v.`sku` FROM `shop_product_mapping` m JOIN "
          "`product_variants` v ON v.`id` = m.`variant_id` ORDER BY m.`external_id`",
          "SELECT k.`name`, COALESCE(e.`name`, ''), k.`sort` FROM `product_categories` k LEFT JOIN "
          "`product_categories` e ON e.`id` = k.`parent_id` ORDER BY k.`name`",
          "SELECT m.`external_id`, k.`name` FROM `shop_category_mapping` m JOIN `product_categories` k ON k.`id` = "
          "m.`category_id` ORDER BY m.`external_id`",
          "SELECT p.`sku`, k.`name`, l.`is_primary` FROM `product_category_links` l JOIN `products` p ON p.`id` = "
          "l.`product_id` JOIN `product_categories` k ON k.`id` = l.`category_id` ORDER BY p.`sku`, k.`name`"}) {
      for (const auto& r : db.query(sql)) {
        for (size_t i = 0; i < r.size(); ++i) out += r.at(i).asString() + "|";
        out += "\n";
      }
      out += "--\n";
    }
    return out;
  };
  KatalogErgebnis einzeln;
  for (const Product& p : katalog) {
    const KatalogErgebnis r = importiere({p});
    einzeln.Artikel += r.Artikel;
    einzeln.Varianten += r.Varianten;
    einzeln.Kategorien += r.Kategorien;
  }
  const std::string erwartet = stand();
  // Shows that the two SKU collisions really took place; without them equal states would prove
  // little.
  EXPECT_NE(erwartet.find("A-1-SHOPVAR-" + std::to_string(verbindung) + "-d1|"), std::string::npos);
  EXPECT_NE(erwartet.find("B-SHOP-" + std::to_string(verbindung) + "-e|"), std::string::npos);
  // The second way has to start from nothing. This relies on variants, links and mappings going
  // with their products and categories; left-over mappings would turn the new import into an
  // update.
  db.exec("DELETE FROM `products`");
  db.exec("DELETE FROM `product_categories`");
  const KatalogErgebnis r = importiere(katalog);
  EXPECT_EQ(stand(), erwartet);
  EXPECT_EQ(r.Artikel, einzeln.Artikel);
  EXPECT_EQ(r.Varianten, einzeln.Varianten);
  EXPECT_EQ(r.Kategorien, einzeln.Kategorien);
}

// A catalogue import killed at random moments: after the next run every
// shop product is one article with its variants, each variant mapped once.
TEST(ShopKatalogAbsturz, KilledImportLeavesWholeProducts) {
  betriebe::testbasis::Frisch f;
  const int64_t betrieb = betriebe::testbasis::neuerBetrieb(f.db, "Laden");
  const int64_t verbindung = f.db.exec("INSERT INTO `shop_connections` (`betrieb_id`, `name`, `platform`, "
                                       "`base_url`) VALUES (?, 'K', 'gambio', 'https://shop.example')",
                                       {betrieb})
                                 .lastInsertId;
  std::vector<Product> katalog;
  for (int i = 0; i < 200; ++i) {
    Product p = artikel("p" + std::to_string(i), "S" + std::to_string(i));
    p.Categories = {{"k" + std::to_string(i % 7), "", "Kategorie " + std::to_string(i % 7), "", "", 0, 1, false}};
    // The second variant has no SKU, so after a kill it can only be recognised by its mapping or
    // its built SKU.
    p.Variants = {variante("p" + std::to_string(i) + "a", "S" + std::to_string(i) + "a"),
                  variante("p" + std::to_string(i) + "b", "")};
    katalog.push_back(p);
  }
  auto zahl = [&](const char* sql) { return f.db.queryRow(sql).get<int64_t>(0); };
  // The fixed seed repeats the same row of numbers; where in the import a kill falls still depends
  // on the machine.
  std::mt19937 zufall(103);
  // The kills fall within the first 42 ms of a run; on a slow or busy
  // machine that may be before the first chunk is committed, so the span
  // grows while no product has been stored yet.
  uint32_t spanne = 40000;
  bool gespeichert = false;
  // Nothing is cleaned up between rounds: each import carries on from what the killed one before
  // it left.
  for (int runde = 0; runde < 30; ++runde) {
    const pid_t kind = fork();
    ASSERT_GE(kind, 0);
    if (kind == 0) {
      try {
        // The child opens the file by itself, because a SQLite connection must not be used across
        // a fork.
        ImportCatalog(db::OpenSQLiteScratch(f.dir.file("b.db")), verbindung, betrieb, katalog, 0, false);
      } catch (...) {
        // _exit ends the child at once, without the exit handlers and buffered output it inherited
        // from the test process. No exception may leave this block, or the child would go on
        // running the tests.
        _exit(2);
      }
      _exit(0);
    }
    usleep(2000 + zufall() % spanne);
    // The child may have finished already. Its pid stays reserved until waitpid below, so the
    // signal cannot hit another process.
    kill(kind, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, so that its locks on the file are released before the
    // parent reads.
    waitpid(kind, &status, 0);
    if (!gespeichert && spanne < 2000000) {
      gespeichert = zahl("SELECT COUNT(*) FROM `products`") > 0;
      // Grows by half each time, 40000, 60000, 90000 and so on, and passes the limit of 2000000
      // after ten rounds.
      if (!gespeichert) spanne = spanne * 3 / 2;
    }
  }
  // If no killed run had stored anything, the checks below would only test an ordinary import.
  EXPECT_GT(zahl("SELECT COUNT(*) FROM `products`"), 0);
  const KatalogErgebnis r = ImportCatalog(f.db, verbindung, betrieb, katalog, 0, false);
  EXPECT_EQ(r.Fehler, "");
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `products`"), 200);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `product_variants`"), 400);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `shop_product_mapping`"), 400);
  // Equal counts alone would still allow one variant mapped twice and another not at all; this
  // rules that out.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `product_variants` v WHERE NOT EXISTS (SELECT 1 FROM `shop_product_mapping` m "
                 "WHERE m.`variant_id` = v.`id`)"),
            0);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `product_categories`"), 7);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `product_category_links`"), 200);
}

// Every value of the catalogue the import stores (the lists of
// shop/felder.h), walked with the bad values of its column's kind: the pull
// is refused naming the product and the field, and nothing of it is
// stored, alike on both engines; a value the import takes (a rate below
// zero is "none given") is stored as one its column takes.
TEST_P(ShopKatalog, JederWertNachDerRegelSeinerSpalte) {
  const Katalogfelder& f = KatalogFelder();
  // Row counts of the tables an import writes, taken before and after a refused one.
  auto stand = [&] {
    std::vector<double> n;
    for (const char* t : {"products", "product_variants", "product_categories", "shop_product_mapping",
                          "shop_category_mapping", "stock_levels"})
      n.push_back(zahl(std::string("SELECT COUNT(*) FROM `") + t + "`"));
    return n;
  };
  int abgelehnt = 0, nr = 0;
  // One bad value in an otherwise good product. A refusal must name the field's label and the
  // product, carry no raw database text and leave the row counts as they were. If the value is
  // taken, whatever the column now holds must satisfy the column's rule.
  auto pruefe = [&](const std::string& was, Product p, std::string_view tabelle, std::string_view spalte,
                    std::string_view label) {
    SCOPED_TRACE(was);
    const auto vorher = stand();
    // The shop owns the stock here, so that the quantities are stored as well and get checked.
    const KatalogErgebnis r = ImportCatalog(db, verbindung, betrieb, {p}, 0, true);
    if (!r.Fehler.empty()) {
      ++abgelehnt;
      EXPECT_NE(r.Fehler.find("„" + std::string(label) + "“"), std::string::npos) << r.Fehler;
      EXPECT_NE(r.Fehler.find("Artikel "), std::string::npos) << r.Fehler;
      for (const char* roh : {"Fehler 1", "constraint", "Data too long", "Out of range", "interner Fehler"})
        EXPECT_EQ(r.Fehler.find(roh), std::string::npos) << r.Fehler;
      EXPECT_EQ(stand(), vorher);
      return;
    }
    for (const auto& z : db.query("SELECT `" + std::string(spalte) + "` FROM `" + std::string(tabelle) + "`"))
      if (!z.at(0).isNull())
        EXPECT_EQ(schema::WertGrund(tabelle, spalte, z.at(0).asString(), fmtde::Zahlquelle::Austausch), "")
            << z.at(0).asString();
  };
  // New ids and SKUs each time, because accepted products stay in the database; a repeated id
  // would turn the next case into an update.
  auto neu = [&] {
    ++nr;
    Product p = artikel("P" + std::to_string(nr), "SK-" + std::to_string(nr));
    p.Variants = {variante("V" + std::to_string(nr), "VS-" + std::to_string(nr), 3)};
    ProductCategory k;
    k.ExternalID = "K" + std::to_string(nr);
    k.Name = "Hemden";
    p.Categories = {k};
    return p;
  };
  using schema::testbasis::SchlechteWerte;
  using schema::testbasis::SchlechteZahlen;
  for (const auto& t : f.artikel)
    for (const auto& w : SchlechteWerte(*schema::SpaltenRegel(t.tabelle, t.spalte))) {
      Product p = neu();
      // a product without id or name is no product of the shop's
      if ((t.feld == &Product::ExternalID || t.feld == &Product::Name) && trim(w).empty()) continue;
      // The lists hold member pointers, so a field added to them is covered here without a new
      // test.
      p.*(t.feld) = w;
      pruefe(std::string(t.spalte) + " " + w.substr(0, 20), p, t.tabelle, t.spalte, t.label);
    }
  for (const auto& z : f.artikelzahlen)
    for (double w : SchlechteZahlen(*schema::SpaltenRegel(z.tabelle, z.spalte))) {
      Product p = neu();
      // Without listed variants the product's own numbers count, its quantity for one going into
      // the stock of its single variant.
      p.Variants.clear();
      p.*(z.feld) = w;
      pruefe(std::string(z.spalte) + " " + std::to_string(w), p, z.tabelle, z.spalte, z.label);
    }
  for (const auto& t : f.variante)
    for (const auto& w : SchlechteWerte(*schema::SpaltenRegel(t.tabelle, t.spalte))) {
      Product p = neu();
      p.Variants[0].*(t.feld) = w;
      pruefe("Variante " + std::string(t.spalte) + " " + w.substr(0, 20), p, t.tabelle, t.spalte, t.label);
    }
  for (const auto& z : f.variantenzahlen)
    for (double w : SchlechteZahlen(*schema::SpaltenRegel(z.tabelle, z.spalte))) {
      Product p = neu();
      p.Variants[0].*(z.feld) = w;
      pruefe("Variante " + std::string(z.spalte) + " " + std::to_string(w), p, z.tabelle, z.spalte, z.label);
    }
  for (const auto& t : f.kategorie)
    for (const auto& w : SchlechteWerte(*schema::SpaltenRegel(t.tabelle, t.spalte))) {
      Product p = neu();
      p.Categories[0].*(t.feld) = w;
      pruefe("Kategorie " + std::string(t.spalte) + " " + w.substr(0, 20), p, t.tabelle, t.spalte, t.label);
    }
  // Guards against an empty field list or too few bad values, with which the loops above would
  // pass without testing anything.
  EXPECT_GE(abgelehnt, 50);
}

INSTANTIATE_TEST_SUITE_P(Motoren, ShopKatalog, ::testing::Values("sqlite", "mariadb"));

}  // namespace
}  // namespace kh::shop
