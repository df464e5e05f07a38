/*
 * Checks Laden() on a database filled by the test, and the type and list functions with tables of
 * cases. The load test sets up one article with two variants and a second with one, chosen so that
 * fallback to the article, sorting, list building and the filters each show in a different cell.
 * Cells are compared as text through zelle().
 */
#include <gtest/gtest.h>

#include "artikeldaten/artikeldaten.h"
#include "betriebe/artikel/artikel_testbasis.h"

using namespace kh;
using namespace kh::betriebe::testbasis;
namespace ad = kh::artikeldaten;

namespace {

// at() throws for a missing column, so it cannot pass as an empty cell. Numbers come out in the
// format of std::to_string, which the expected values therefore use too.
std::string zelle(const ad::Zeile& z, const std::string& k) {
  const auto& w = z.Werte.at(k);
  return w.IstZahl ? std::to_string(w.Zahl) : w.Text;
}

}  // namespace

TEST(Artikeldaten, LadenVariantenPreiseUndListen) {
  Frisch f;
  auto& db = f.db;
  const auto a = neuerArtikel(db, "A-1");  // net 10, no cost price
  // The EAN is set on the article only and padded with spaces, to test both fallback and trimming.
  // Only the article is switched off, so the "Aktiv" cells of its two variants can differ.
  db.exec("UPDATE `products` SET `is_active` = 0, `ean` = ' 4006381333931 ', `type` = 'service' WHERE `id` = ?", {a.id});
  // Has a net price but no cost price, gross price or EAN; these cells must stay empty instead of
  // taking the article's values.
  const int64_t v2 = db.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `name_suffix`, `price_net`, "
                             "`is_default`, `is_active`) VALUES (?, 'A-1-R', 'Rot', 12.5, 0, 1)",
                             {a.id})
                         .lastInsertId;
  const int64_t werkzeug = db.exec("INSERT INTO `product_categories` (`name`) VALUES ('Werkzeug')").lastInsertId;
  const int64_t bohrer = db.exec("INSERT INTO `product_categories` (`name`) VALUES ('Bohrer')").lastInsertId;
  const int64_t akku = db.exec("INSERT INTO `product_categories` (`name`) VALUES ('Akku')").lastInsertId;
  db.exec("UPDATE `products` SET `category_id` = ? WHERE `id` = ?", {werkzeug, a.id});
  // The main category is linked as well and must not appear among the further ones. "Bohrer" is
  // created before "Akku", so the expected "Akku; Bohrer" shows that names are sorted.
  for (int64_t k : {werkzeug, bohrer, akku})
    db.exec("INSERT INTO `product_category_links` (`product_id`, `category_id`) VALUES (?, ?)", {a.id, k});
  // Created first but with the higher sort value, so "Größe" must come before "Farbe" in the cell.
  const int64_t farbe = db.exec("INSERT INTO `product_attributes` (`code`, `name`, `sort`) VALUES ('fb', 'Farbe', 2)").lastInsertId;
  const int64_t groesse = db.exec("INSERT INTO `product_attributes` (`code`, `name`, `sort`) VALUES ('gr', 'Größe', 1)").lastInsertId;
  const int64_t rot = db.exec("INSERT INTO `product_attribute_values` (`attribute_id`, `value`) VALUES (?, 'Rot')", {farbe}).lastInsertId;
  const int64_t l = db.exec("INSERT INTO `product_attribute_values` (`attribute_id`, `value`) VALUES (?, 'L')", {groesse}).lastInsertId;
  for (int64_t w : {rot, l})
    db.exec("INSERT INTO `product_variant_attributes` (`variant_id`, `attribute_value_id`) VALUES (?, ?)", {v2, w});
  // only its main category linked: no further categories
  const auto b = neuerArtikel(db, "B-1");
  db.exec("UPDATE `products` SET `category_id` = ? WHERE `id` = ?", {bohrer, b.id});
  db.exec("INSERT INTO `product_category_links` (`product_id`, `category_id`) VALUES (?, ?)", {b.id, bohrer});

  auto rows = ad::Laden(db, false);
  ASSERT_EQ(rows.size(), 3u);
  const auto& standard = rows[0];
  const auto& rotZ = rows[1];
  EXPECT_EQ(standard.VariantID, a.variante);
  EXPECT_EQ(rotZ.VariantID, v2);
  // Each row has a cell for every column, including those without a value.
  for (const auto& z : rows) EXPECT_EQ(z.Werte.size(), ad::Spalten().size());
  struct Fall {
    const ad::Zeile* z;
    std::string spalte, erwartet;
  };
  for (const auto& c : std::vector<Fall>{{&standard, "VK netto", std::to_string(10.0)},
                                         {&standard, "EAN", "4006381333931"},
                                         {&standard, "Aktiv", "Nein"},
                                         {&standard, "Standardvariante", "Ja"},
                                         {&standard, "Typ", "Dienstleistung"},
                                         {&standard, "Kategorie", "Werkzeug"},
                                         {&standard, "Weitere Kategorien", "Akku; Bohrer"},
                                         {&rotZ, "VK netto", std::to_string(12.5)},
                                         {&rotZ, "VK brutto", ""},
                                         {&rotZ, "EK netto", ""},
                                         {&rotZ, "EAN", ""},
                                         {&rotZ, "Aktiv", "Ja"},
                                         {&rotZ, "Variante", "Rot"},
                                         {&rotZ, "Merkmale", "Größe: L; Farbe: Rot"},
                                         {&rows[2], "Weitere Kategorien", ""}})
    EXPECT_EQ(zelle(*c.z, c.spalte), c.erwartet) << c.spalte;
  // An empty text alone would not show this, as a number cell also has an empty Text.
  EXPECT_TRUE(rotZ.Werte.at("VK brutto").Leer());

  // one variant alone, with its lists; only active ones
  auto eine = ad::Laden(db, false, v2);
  // The variant is found although its article is inactive, because nurAktive is off.
  ASSERT_EQ(eine.size(), 1u);
  EXPECT_EQ(zelle(eine[0], "Merkmale"), "Größe: L; Farbe: Rot");
  EXPECT_EQ(zelle(eine[0], "Weitere Kategorien"), "Akku; Bohrer");
  auto aktive = ad::Laden(db, true);
  // The second variant of the first article is active itself but drops out with its article.
  ASSERT_EQ(aktive.size(), 1u);
  EXPECT_EQ(aktive[0].ProductID, b.id);
}

TEST(Artikeldaten, TypCode) {
  struct Fall {
    std::string text, code;
    bool ok;
  };
  for (const auto& c : std::vector<Fall>{{"  Dienstleistung ", "service", true},
                                         {"Ware", "physical", true},
                                         {"PHYSISCH", "physical", true},
                                         {"Download", "digital", true},
                                         {"Services", "", false},
                                         {"", "", false}}) {
    auto [code, ok] = ad::TypCode(c.text);
    EXPECT_EQ(code, c.code) << c.text;
    EXPECT_EQ(ok, c.ok) << c.text;
  }
  // Every label must be among the synonyms of its own code, or a written sheet could not be read
  // back.
  for (const char* code : {"physical", "service", "digital"}) EXPECT_EQ(ad::TypCode(ad::TypBezeichnung(code)).first, code);
}

TEST(Artikeldaten, ListenUndVergleich) {
  // The doubled bar and the closing line feed make blank pieces, which must vanish.
  EXPECT_EQ(ad::Liste("Rot; Blau||Grün\n"), (std::vector<std::string>{"Rot", "Blau", "Grün"}));
  EXPECT_TRUE(ad::Liste(" ;\n| ").empty());
  struct Fall {
    std::string a, b;
    bool gleich;
  };
  // "GRÖSSE" becomes "grösse" and so differs from "größe". The last pair is equal because both
  // sides hold no entries.
  for (const auto& c : std::vector<Fall>{{"Farbe: Rot; Größe: L", "größe:  l|farbe: rot", true},
                                         {"Farbe: Rot; Größe: L", "GRÖSSE: L|farbe: rot", false},
                                         {"Farbe: Rot; Größe: L", "größe: L|farbe:   rot", true},
                                         {"Farbe: Rot; Größe: L", "ÄÖÜ: L|farbe: rot", false},
                                         {"Ä; b", "B|ä", true},
                                         {"a; b", "a", false},
                                         {"", " ; ", true}})
    EXPECT_EQ(ad::ListenGleich(c.a, c.b), c.gleich) << c.a << " / " << c.b;
}
