/*
 * Checks articles, their default variants, categories and VAT rates by storing through the
 * repositories and then reading back through them or in SQL. Most tests set up a database, bring
 * it into one state and compare results or exact error texts, so a reworded message shows up here.
 * Where the outcome hangs on how an engine compares or sorts, the check is a function taking the
 * database, run once on SQLite and once on MariaDB. Several tests count rows before and after a
 * refused call to show that nothing was stored halfway.
 */
#include "betriebe/artikel/artikel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "betriebe/artikel/artikel_testbasis.h"
#include "betriebe/lager/lager.h"
#include "betriebe/stamm/steuersaetze.h"
#include "schema/spalten.h"

namespace kh::betriebe {
namespace {

using testbasis::Frisch;
using testbasis::MariaFrisch;
using testbasis::zahl;

// Gives the message of the exception, or "" when nothing was thrown, so a comparison with an
// expected message also fails when the call went through.
template <class F>
std::string artikelFehler(F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The least a test needs for an article that Create accepts: prices stay 0, and category, rate id
// and unit stay unset. Tests change single fields from here.
ProductInput artikelEingabe(const std::string& sku) {
  ProductInput in;
  in.SKU = sku;
  in.Name = "Name " + sku;
  in.Type = "physical";
  in.TaxRate = 19;
  in.IsActive = true;
  return in;
}

// The next number is one above the highest "ART-" number that ends in digits alone: "ART-12-3",
// "ART-0A1" and "ART-" do not count, while "art-0004" does. Four digits are the least width and no
// limit, as 9999 goes on to 10000.
TEST(Artikel, NaechsteArtikelnummer) {
  struct Fall {
    std::vector<std::string> skus;
    std::string soll;
  } faelle[] = {
      {{}, "ART-0001"},
      {{"ART-0009", "ART-12-3"}, "ART-0010"},
      {{"ART-0A1", "ART-", "art-0004"}, "ART-0005"},
      {{"ART-9999"}, "ART-10000"},
  };
  Frisch f;
  ProductRepository repo(f.db);
  for (const auto& c : faelle) {
    // Each case must start without articles, or the higher numbers of the case before would decide
    // the result.
    f.db.exec("DELETE FROM `products`");
    for (const auto& s : c.skus) repo.Create(artikelEingabe(s));
    EXPECT_EQ(repo.NextSKU(), c.soll);
  }
}

TEST(Artikel, AnlegenRechnetPreiseUndTypUm) {
  Frisch f;
  ProductRepository repo(f.db);
  TaxRateRepository steuern(f.db);
  int64_t sieben = 0;
  // The rate is found by its code because its id is given by the database.
  for (const auto& t : steuern.List())
    if (t.Code == "USt7") sieben = t.ID;
  ASSERT_GT(sieben, 0);
  // The first four fields go in, the soll fields must come out. A missing price is worked out from
  // the other: 100 net at 19 % gives 119 gross, and 119 gross gives 100 net. Where both are given
  // they stay: 16.80 × 1.19 = 19.992, which rounds to 19.99. In the last case the rate id wins
  // over the rate of 0, so 100 becomes 107. An empty type becomes "physical".
  struct Fall {
    double netto, brutto, satz;
    int64_t satzID;
    std::string typ;
    double sollNetto, sollBrutto, sollSatz;
    std::string sollTyp;
  } faelle[] = {
      {100, 0, 19, 0, "service", 100, 119, 19, "service"},
      {0, 119, 19, 0, "digital", 100, 119, 19, "digital"},
      // both given and agreeing at the rate, to the cent of either
      {16.8, 19.99, 19, 0, "", 16.8, 19.99, 19, "physical"},
      {100, 0, 0, sieben, "physical", 100, 107, 7, "physical"},
  };
  int n = 0;
  for (const auto& c : faelle) {
    ProductInput in = artikelEingabe("P" + std::to_string(++n));
    in.PriceNet = c.netto;
    in.PriceGross = c.brutto;
    in.TaxRate = c.satz;
    in.TaxRateID = c.satzID;
    in.Type = c.typ;
    Product p = repo.Get(repo.Create(in));
    EXPECT_DOUBLE_EQ(p.PriceNet, c.sollNetto) << n;
    EXPECT_DOUBLE_EQ(p.PriceGross, c.sollBrutto) << n;
    EXPECT_DOUBLE_EQ(p.TaxRate, c.sollSatz) << n;
    EXPECT_EQ(p.Type, c.sollTyp) << n;
  }
  // A kind of no list, a rate, category or unit that is not there: refused
  // naming the field, no article stored.
  const int64_t vorher = zahl(f.db, "SELECT COUNT(*) FROM `products`");
  // Each entry spoils one aspect of an otherwise valid input. The kind is compared with its case,
  // so "Service" is refused although "service" is taken. For the prices, 60 net at 19 % would be
  // 71.40 gross, far more than a cent from 61.88.
  struct Falsch {
    std::function<void(ProductInput&)> setze;
    std::string meldung;
  } falsch[] = {
      {[](ProductInput& i) { i.Type = "Service"; }, "„Typ“: «Service» ist keiner der möglichen Werte"},
      {[](ProductInput& i) { i.TaxRateID = 99999; }, "„Steuersatz“: «99999» gibt es nicht."},
      {[](ProductInput& i) { i.CategoryID = -5; }, "„Kategorie“: «-5» gibt es nicht."},
      {[](ProductInput& i) { i.UnitID = 99999; }, "„Einheit“: «99999» gibt es nicht."},
      // a net and a gross that do not agree at the rate
      {[](ProductInput& i) { i.PriceNet = 60; i.PriceGross = 61.88; i.TaxRate = 19; },
       "„Brutto-Preis“: «61,88» passt nicht zum Netto-Preis 60,00 € bei 19 % USt – brutto wären es 71,40 €"},
      {[](ProductInput& i) { i.PriceNet = 10; i.PriceGross = 99; i.TaxRate = 19; },
       "„Brutto-Preis“: «99,00» passt nicht zum Netto-Preis 10,00 €"},
  };
  for (const auto& x : falsch) {
    ProductInput in = artikelEingabe("F" + std::to_string(++n));
    x.setze(in);
    try {
      repo.Create(in);
      ADD_FAILURE() << x.meldung;
    } catch (const Invalid& e) {
      // rfind with position 0 can only match at the start, so this tests that the message begins
      // with the expected text; what follows it is left open.
      EXPECT_EQ(std::string(e.what()).rfind(x.meldung, 0), 0u) << e.what();
    }
  }
  EXPECT_EQ(zahl(f.db, "SELECT COUNT(*) FROM `products`"), vorher);
  // Shipping preference and empty values.
  ProductInput in = artikelEingabe("S1");
  // The shipping option is trimmed, and the carrier is kept only together with an option: the
  // blank option of S2 further down drops carrier 3 as well.
  in.ShippingCarrierID = 3;
  in.ShippingOption = "  profil:paket ";
  Product p = repo.Get(repo.Create(in));
  EXPECT_EQ(p.ShippingCarrierID, 3);
  EXPECT_EQ(p.ShippingOption, "profil:paket");
  // A cost price of 0 and an empty EAN mean "not given" and read back as not set.
  EXPECT_FALSE(p.CostPrice);
  EXPECT_FALSE(p.EAN);
  in = artikelEingabe("S2");
  in.ShippingCarrierID = 3;
  in.ShippingOption = "  ";
  p = repo.Get(repo.Create(in));
  EXPECT_FALSE(p.ShippingCarrierID);
  EXPECT_FALSE(p.ShippingOption);
}

TEST(Artikel, AnlegenScheitertGanz) {
  Frisch f;
  ProductRepository repo(f.db);
  repo.Create(artikelEingabe("A1"));
  // Occupies the number that the default variant of "B1" would get. Creating "B1" then fails at
  // the variant and not at the article, and the article must not stay behind. Only A1 exists here,
  // so the SELECT inserts one row.
  f.db.exec("INSERT INTO `product_variants` (`product_id`, `sku`) SELECT `id`, 'B1-DEF' FROM `products`");
  int64_t artikel = zahl(f.db, "SELECT COUNT(*) FROM `products`");
  int64_t varianten = zahl(f.db, "SELECT COUNT(*) FROM `product_variants`");
  EXPECT_THAT(artikelFehler([&] { repo.Create(artikelEingabe("A1")); }),
              ::testing::StartsWith("Artikel konnte nicht angelegt werden (SKU bereits vergeben?): "));
  EXPECT_THAT(artikelFehler([&] { repo.Create(artikelEingabe("B1")); }),
              ::testing::StartsWith("Standard-Variante konnte nicht angelegt werden: "));
  EXPECT_EQ(artikelFehler([&] { repo.Create(artikelEingabe("")); }), "SKU und Name sind Pflichtfelder");
  // Three failed calls, at the article, at its variant and at the input check, leave both tables
  // as they were.
  EXPECT_EQ(zahl(f.db, "SELECT COUNT(*) FROM `products`"), artikel);
  EXPECT_EQ(zahl(f.db, "SELECT COUNT(*) FROM `product_variants`"), varianten);
}

// The default variant's number is the article's with "-DEF" in a column of
// the same length: an article number leaves room for that ending.
TEST(Artikel, NummerLaesstDerStandardvarianteIhreEndung) {
  Frisch f;
  ProductRepository repo(f.db);
  // The 4 is the length of "-DEF". With a column of 20 characters, for example, an article number
  // could have 16.
  const int64_t platz = schema::Spaltenlaenge("product_variants", "sku") - 4;
  ASSERT_GT(platz, 0);
  EXPECT_EQ(artikelFehler([&] { repo.Create(artikelEingabe(std::string(platz + 1, 'A'))); }),
            "Artikelnummer: höchstens " + std::to_string(platz) + " Zeichen");
  EXPECT_EQ(zahl(f.db, "SELECT COUNT(*) FROM `products`"), 0);
  // The longest number allowed must still work, and its variant then fills the column to the last
  // character.
  const int64_t id = repo.Create(artikelEingabe(std::string(platz, 'A')));
  EXPECT_EQ(zahl(f.db, "SELECT COUNT(*) FROM `product_variants` WHERE `product_id` = ? AND `sku` = ?",
                 {id, std::string(platz, 'A') + "-DEF"}),
            1);
}

// Update passes a cost price on only when it differs from the one stored at the article, and then
// only to the default variant and to variants that still had the old price. Without this rule,
// saving a new name would overwrite prices that variants hold on their own.
void aendernGibtNurGeaendertenEinkaufspreisWeiter(const db::DB& db) {
  ProductRepository repo(db);
  ProductInput in = artikelEingabe("E1");
  in.CostPrice = 5;
  int64_t id = repo.Create(in);
  // Must be read before the two further variants are added, while the article has just this one.
  int64_t standard = zahl(db, "SELECT `id` FROM `product_variants` WHERE `product_id` = ?", {id});
  db.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `cost_price`) VALUES (?, 'E1-R', 5), (?, 'E1-B', 7)",
          {id, id});
  // A goods receipt moved the default variant's average; the article shows it.
  db.exec("UPDATE `product_variants` SET `cost_price` = 5.5 WHERE `id` = ?", {standard});
  // The article gets the same 5.5, so that the input below carries an unchanged price.
  db.exec("UPDATE `products` SET `cost_price` = 5.5 WHERE `id` = ?", {id});
  in.CostPrice = 5.5;
  in.Name = "Neuer Name";
  repo.Update(id, in);
  auto ek = [&](const std::string& sku) {
    return zahl(db, "SELECT `cost_price` FROM `product_variants` WHERE `sku` = ?", {sku});
  };
  EXPECT_EQ(repo.Get(id).Name, "Neuer Name");
  EXPECT_DOUBLE_EQ(ek("E1-DEF"), 5.5);
  // The price did not change, so this variant keeps 5 although the article stands at 5.5.
  EXPECT_DOUBLE_EQ(ek("E1-R"), 5);
  EXPECT_DOUBLE_EQ(ek("E1-B"), 7);
  // A changed price reaches the default variant and variants with the old price.
  db.exec("UPDATE `product_variants` SET `cost_price` = 5.5 WHERE `sku` = 'E1-R'");
  // The old price is 5.5, which the default variant and E1-R now share: both go to 6. E1-B with
  // its own 7 is left alone.
  in.CostPrice = 6;
  repo.Update(id, in);
  EXPECT_DOUBLE_EQ(ek("E1-DEF"), 6);
  EXPECT_DOUBLE_EQ(ek("E1-R"), 6);
  EXPECT_DOUBLE_EQ(ek("E1-B"), 7);
  // 0 clears the price. The two variants at 6 follow to NULL, and E1-B keeps its 7, hence the
  // count of 2 below.
  in.CostPrice = 0;
  repo.Update(id, in);
  EXPECT_FALSE(repo.Get(id).CostPrice);
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `product_variants` WHERE `cost_price` IS NULL"), 2);
}

TEST(Artikel, AendernGibtNurGeaendertenEinkaufspreisWeiterSQLite) {
  Frisch f;
  aendernGibtNurGeaendertenEinkaufspreisWeiter(f.db);
}

TEST(Artikel, AendernGibtNurGeaendertenEinkaufspreisWeiterMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch m(srv);
  aendernGibtNurGeaendertenEinkaufspreisWeiter(m.db);
}

// "abc-1" and "ABC-1" are one article number on both engines, for the
// article and for its variants.
void grossKleinEinNummer(const db::DB& db) {
  ProductRepository repo(db);
  repo.Create(artikelEingabe("Abc-1"));
  EXPECT_THAT(artikelFehler([&] { repo.Create(artikelEingabe("aBC-1")); }),
              ::testing::StartsWith("Artikel konnte nicht angelegt werden (SKU bereits vergeben?): "));
  // The default variant already carries "Abc-1-DEF", which differs from this number in case only.
  // The insert bypasses the repository, so it is the database itself that must refuse it.
  EXPECT_THROW(db.exec("INSERT INTO `product_variants` (`product_id`, `sku`) SELECT `id`, 'ABC-1-def' FROM `products`"),
               std::exception);
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `products`"), 1);
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `product_variants`"), 1);
}

TEST(Artikel, NummerOhneGrossKleinSQLite) {
  Frisch f;
  grossKleinEinNummer(f.db);
}

TEST(Artikel, NummerOhneGrossKleinMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch m(srv);
  grossKleinEinNummer(m.db);
}

// Three articles are each held by one kind of trace: a document line, a stock movement and a goods
// receipt. They may only be deactivated. The fourth has nothing but a stock level and is really
// deleted.
TEST(Artikel, LoeschenOderDeaktivieren) {
  Frisch f;
  ProductRepository repo(f.db);
  int64_t lager = testbasis::neuesLager(f.db, "HL");
  int64_t betrieb = testbasis::neuerBetrieb(f.db, "B");
  int64_t beleg = testbasis::neuerBeleg(f.db, betrieb, "invoice", "R1");
  auto beleg1 = testbasis::neuerArtikel(f.db, "D1");
  auto bewegt = testbasis::neuerArtikel(f.db, "D2");
  auto eingang = testbasis::neuerArtikel(f.db, "D3");
  auto frei = testbasis::neuerArtikel(f.db, "D4");
  f.db.exec("INSERT INTO `document_items` (`document_id`, `variant_id`, `name`) VALUES (?, ?, 'x')",
            {beleg, beleg1.variante});
  StockRepository(f.db).Move(bewegt.variante, lager, "in", 1, "", 0, "", 0);
  // Written straight into the table with quantity 0, so that the receipt alone holds the article
  // and no movement does.
  f.db.exec("INSERT INTO `goods_receipts` (`product_id`, `variant_id`, `warehouse_id`, `quantity`, `received_date`) "
            "VALUES (?, ?, ?, 0, '2026-01-01')",
            {eingang.id, eingang.variante, lager});
  // The reservation leaves a stock level behind; its movement is removed next, because a movement
  // would keep the article from being deleted.
  StockRepository(f.db).Move(frei.variante, lager, "reservation", 1, "", 0, "", 0);
  f.db.exec("DELETE FROM `stock_movements` WHERE `variant_id` = ?", {frei.variante});
  for (int64_t id : {beleg1.id, bewegt.id, eingang.id}) {
    EXPECT_FALSE(repo.DeleteOrDeactivate(id));
    EXPECT_FALSE(repo.Get(id).IsActive);
  }
  // Deactivating must leave the history in place.
  EXPECT_EQ(zahl(f.db, "SELECT COUNT(*) FROM `stock_movements` WHERE `variant_id` = ?", {bewegt.variante}), 1);
  EXPECT_TRUE(repo.DeleteOrDeactivate(frei.id));
  EXPECT_THROW(repo.Get(frei.id), db::NoRows);
  // The stock level goes with the deleted article and is not left without a variant.
  EXPECT_EQ(zahl(f.db, "SELECT COUNT(*) FROM `stock_levels` WHERE `variant_id` = ?", {frei.variante}), 0);
  // The three that remain are inactive, and the list leaves those out.
  EXPECT_EQ(repo.List("").size(), 0u);
}

TEST(Artikel, ListeSucheUndSortierung) {
  Frisch f;
  ProductRepository repo(f.db);
  int64_t lager = testbasis::neuesLager(f.db, "HL");
  auto a = testbasis::neuerArtikel(f.db, "L-A");
  auto b = testbasis::neuerArtikel(f.db, "L-B");
  auto c = testbasis::neuerArtikel(f.db, "L-C");
  auto weg = testbasis::neuerArtikel(f.db, "L-X");
  // An inactive article must not show up in any of the lists below.
  f.db.exec("UPDATE `products` SET `is_active` = 0 WHERE `id` = ?", {weg.id});
  StockRepository s(f.db);
  // L-B and L-C get the same stock on purpose, so the sort by stock has a tie to settle.
  s.Move(b.variante, lager, "in", 5, "", 0, "", 0);
  s.Move(c.variante, lager, "in", 5, "", 0, "", 0);
  s.Move(a.variante, lager, "in", 1, "", 0, "", 0);
  f.db.exec("INSERT INTO `product_suppliers` (`product_id`, `supplier_contact_id`, `supplier_name`, `supplier_sku`) "
            "VALUES (?, 1, 'L', 'LIEF-77')",
            {a.id});
  auto skus = [](const std::vector<Product>& l) {
    std::vector<std::string> out;
    for (const auto& p : l) out.push_back(p.SKU);
    return out;
  };
  // The tie at 5 comes out with L-B before L-C even though the stock runs downwards.
  EXPECT_EQ(skus(repo.ListFilteredSorted("", 0, "stock", "DESC")), (std::vector<std::string>{"L-B", "L-C", "L-A"}));
  // An unknown sort key is no error; the list falls back to a fixed order.
  EXPECT_EQ(skus(repo.ListFilteredSorted("", 0, "unbekannt", "")), (std::vector<std::string>{"L-A", "L-B", "L-C"}));
  // The search also looks into supplier numbers and, in the next check, variant numbers. Part of a
  // number is enough: "LIEF-7" finds "LIEF-77".
  EXPECT_EQ(skus(repo.List("LIEF-7")), (std::vector<std::string>{"L-A"}));
  EXPECT_EQ(skus(repo.List("L-B-DEF")), (std::vector<std::string>{"L-B"}));
  EXPECT_DOUBLE_EQ(repo.Get(b.id).TotalStock, 5);
}

TEST(Artikel, Kategorien) {
  // "ö" and "ß" stand together and are no a to z, so they become one "-", as does " & ". Dashes at
  // either end fall away, as the next line shows.
  EXPECT_EQ(slugify("Größe & Farbe 2"), "gr-e-farbe-2");
  EXPECT_EQ(slugify("--A--"), "a");
  Frisch f;
  ProductRepository repo(f.db);
  // Stored trimmed, or the query for 'Oben' below would find nothing.
  repo.SaveCategory(0, " Oben ", "", 0, 0);
  int64_t oben = zahl(f.db, "SELECT `id` FROM `product_categories` WHERE `name` = 'Oben'");
  repo.SaveCategory(0, "Mitte", "eigen", oben, 0);
  int64_t mitte = zahl(f.db, "SELECT `id` FROM `product_categories` WHERE `name` = 'Mitte'");
  repo.SaveCategory(0, "Unten", "", mitte, 0);
  int64_t unten = zahl(f.db, "SELECT `id` FROM `product_categories` WHERE `name` = 'Unten'");
  EXPECT_EQ(artikelFehler([&] { repo.SaveCategory(oben, "Oben", "", oben, 0); }),
            "eine Kategorie kann sich nicht selbst übergeordnet sein");
  // The chain is Oben, Mitte, Unten. Putting Oben below Unten would close a ring, which the check
  // must see over more than one level.
  EXPECT_THROW(repo.SaveCategory(oben, "Oben", "", unten, 0), ErrKategorieZirkel);
  // An empty slug on an existing category keeps the stored one, here "eigen", even when the name
  // changes.
  repo.SaveCategory(mitte, "Mitte neu", "", oben, 3);
  auto r = f.db.queryRow("SELECT `slug`, `name` FROM `product_categories` WHERE `id` = ?", {mitte});
  EXPECT_EQ(r.get<std::string>(0), "eigen");
  EXPECT_EQ(r.get<std::string>(1), "Mitte neu");
  EXPECT_EQ(artikelFehler([&] { repo.SaveCategory(0, "  ", "", 0, 0); }), "bitte einen Kategorienamen angeben");

  auto art = testbasis::neuerArtikel(f.db, "K1");
  auto link = testbasis::neuerArtikel(f.db, "K2");
  // The article is inactive and still counts as a use of the category, so deleting it is refused.
  f.db.exec("UPDATE `products` SET `category_id` = ?, `is_active` = 0 WHERE `id` = ?", {unten, art.id});
  f.db.exec("INSERT INTO `product_category_links` (`product_id`, `category_id`) VALUES (?, ?)", {link.id, mitte});
  EXPECT_THROW(repo.DeleteCategory(unten), ErrKategorieVerwendet);
  // A mere link does not hold a category as category_id does: it is removed along with Mitte, and
  // the child Unten moves to the top level.
  repo.DeleteCategory(mitte);
  EXPECT_EQ(zahl(f.db, "SELECT COUNT(*) FROM `product_category_links`"), 0);
  EXPECT_EQ(zahl(f.db, "SELECT COUNT(*) FROM `product_categories` WHERE `id` = ? AND `parent_id` IS NULL", {unten}), 1);
  auto liste = repo.CategoriesForList();
  ASSERT_EQ(liste.size(), 2u);
  // The second entry is Unten, and its count includes the inactive article.
  EXPECT_EQ(liste[1].ProductCount, 1);
}

TEST(Steuersaetze, SpeichernLoeschenUndListen) {
  Frisch f;
  TaxRateInput in;
  in.Code = "X";
  in.Name = "Test";
  in.Rate = "7,5";
  in.Country = "deu";
  in.IsActive = true;
  // The input is brought into one form on saving: "7,5" with a comma becomes 7.5, "deu" becomes
  // "DE", and the tax category not set here becomes "S".
  SaveTaxRate(f.db, 0, in);
  auto r = f.db.queryRow("SELECT `rate`, `country`, `tax_category`, `id` FROM `tax_rates` WHERE `code` = 'X'");
  EXPECT_DOUBLE_EQ(r.get<double>(0), 7.5);
  EXPECT_EQ(r.get<std::string>(1), "DE");
  EXPECT_EQ(r.get<std::string>(2), "S");
  // The same code and country again is named, not a failed statement.
  EXPECT_EQ(artikelFehler([&] { SaveTaxRate(f.db, 0, in); }),
            "Ein Steuersatz mit dem Code „X“ für das Land DE besteht bereits.");
  int64_t id = r.get<int64_t>(3);
  // Three articles use the rate, and the refusal must name that number.
  for (const char* sku : {"T1", "T2", "T3"}) {
    ProductInput p = artikelEingabe(sku);
    p.TaxRateID = id;
    ProductRepository(f.db).Create(p);
  }
  EXPECT_EQ(artikelFehler([&] { DeleteTaxRate(f.db, id); }), "Steuersatz wird von 3 Artikeln verwendet");
  // A rate that starts after the asked day is not current on it.
  f.db.exec("UPDATE `tax_rates` SET `valid_from` = '2999-01-01' WHERE `code` = 'USt7'");
  auto aktuell = TaxRateRepository(f.db).ListActiveCurrent("2026-06-01");
  for (const auto& t : aktuell) EXPECT_NE(t.Code, "USt7");
  // Depends on the rates a new database brings along, so a change to those moves this number.
  EXPECT_EQ(aktuell.size(), 7u);
}

}  // namespace

namespace {

// One page cut in SQL equals the whole list cut in memory, for every sort.
void seiteWieListe(const db::DB& db) {
  // The data is full of ties, since only these show whether both ways sort alike: the net prices
  // are 0, 1, 2, 0, 1 and the stocks 1, 4, 3, 2, 1.
  const int64_t lager = testbasis::neuesLager(db, "SL");
  for (int i = 0; i < 5; ++i) {
    auto a = testbasis::neuerArtikel(db, "S" + std::to_string(i));
    db.exec("UPDATE `products` SET `name` = ?, `price_net` = ? WHERE `id` = ?",
            {std::string(i % 2 ? "Gleich" : "Name ") + std::to_string(5 - i), double(i % 3), a.id});
    StockRepository(db).Move(a.variante, lager, "in", double((i * 7) % 4 + 1), "", 0, "", 0);
  }
  ProductRepository repo(db);
  for (const char* key : {"sku", "name", "net", "stock"})
    for (const char* dir : {"asc", "desc"}) {
      auto alle = repo.ListFilteredSorted("", 0, key, dir);
      // Page 2 with two per page holds the entries 2 and 3 of the whole list. Sorted by stock
      // downwards, the page ends between S0 and S4, both at 1; without a fixed order for equal
      // values, an article could appear on two pages or on none.
      auto seite = repo.ListPage("", 0, false, key, dir, 2, 2);
      ASSERT_EQ(seite.Products.size(), 2u);
      EXPECT_EQ(seite.Products[0].ID, alle[2].ID) << key << dir;
      EXPECT_EQ(seite.Products[1].ID, alle[3].ID) << key << dir;
    }
}

}  // namespace

TEST(Artikel, SeiteWieListeSQLite) {
  testbasis::Frisch f;
  seiteWieListe(f.db);
}

TEST(Artikel, SeiteWieListeMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch f(srv);
  seiteWieListe(f.db);
}

}  // namespace kh::betriebe
