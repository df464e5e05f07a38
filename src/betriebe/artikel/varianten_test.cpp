/*
 * Tests saving and deleting variants on a database that each test creates for itself. The first
 * test walks one variant through its attribute lists and then provokes refused saves; the second
 * compares a variant that has moved stock with one that has not. The article from neuerArtikel
 * already brings a default variant of its own, which the expected counts include.
 */
#include "betriebe/artikel/varianten.h"

#include <gtest/gtest.h>

#include "betriebe/artikel/artikel_testbasis.h"
#include "betriebe/lager/lager.h"

namespace kh::betriebe {
namespace {

using testbasis::Frisch;
using testbasis::zahl;

TEST(Varianten, SpeichernStandardUndAttribute) {
  Frisch f;
  auto a = testbasis::neuerArtikel(f.db, "V1");
  VariantRepository repo(f.db);
  AttributeRepository attr(f.db);
  auto typen = attr.List();
  // The new database comes with three attribute types; the test adds only values.
  ASSERT_EQ(typen.size(), 3u);
  EXPECT_EQ(typen[0].Code, "size");
  attr.AddValue(typen[0].ID, "L");
  attr.AddValue(typen[0].ID, "L");
  attr.AddValue(0, "M");
  auto werte = attr.ValuesByAttribute();
  ASSERT_EQ(werte[typen[0].ID].size(), 1u);
  int64_t l = werte[typen[0].ID][0].ID;

  VariantInput in;
  in.ProductID = a.id;
  in.SKU = "V1-L";
  in.IsDefault = true;
  in.IsActive = true;
  // a value that is not there refuses the variant whole
  in.AttributeValueIDs = std::vector<int64_t>{l, 99999};
  EXPECT_THROW(repo.Save(0, in), Invalid);
  // Only the article's own variant is left: the row inserted before the bad value was found has
  // been rolled back.
  ASSERT_EQ(repo.ListForProduct(a.id).size(), 1u);
  // 0 is skipped and the repeated id stored once, so one assignment remains.
  in.AttributeValueIDs = std::vector<int64_t>{0, l, l};
  int64_t v = repo.Save(0, in);
  auto liste = repo.ListForProduct(a.id);
  ASSERT_EQ(liste.size(), 2u);
  EXPECT_EQ(liste[0].ID, v);
  EXPECT_TRUE(liste[0].IsDefault);
  EXPECT_FALSE(liste[1].IsDefault);
  EXPECT_EQ(repo.AttributeValuesForVariants({v}).at(v), (std::vector<int64_t>{l}));
  // An absent list must keep the assignment, while the empty list further down must remove it.
  in.AttributeValueIDs.reset();
  repo.Save(v, in);
  EXPECT_EQ(repo.AttributeValuesForVariants({v}).at(v).size(), 1u);
  in.AttributeValueIDs = std::vector<int64_t>{};
  repo.Save(v, in);
  EXPECT_TRUE(repo.AttributeValuesForVariants({v}).empty());
  EXPECT_TRUE(repo.AttributeValuesForVariants({}).empty());

  // A taken number fails whole: the default flags stay as they were.
  VariantInput dup = in;
  dup.SKU = "V1-DEF";
  dup.IsDefault = true;
  EXPECT_THROW(repo.Save(0, dup), Error);
  // Save had already cleared this flag when the INSERT failed, so 1 proves the rollback.
  EXPECT_EQ(zahl(f.db, "SELECT `is_default` FROM `product_variants` WHERE `id` = ?", {v}), 1);
  dup.SKU = "";
  EXPECT_THROW(repo.Save(0, dup), ErrVarianteOhneSKU);
  dup.ProductID = 0;
  EXPECT_THROW(repo.Save(0, dup), ErrVarianteOhneArtikel);
}

TEST(Varianten, Loeschen) {
  Frisch f;
  auto a = testbasis::neuerArtikel(f.db, "V1");
  int64_t lager = testbasis::neuesLager(f.db, "HL");
  VariantRepository repo(f.db);
  VariantInput in;
  in.ProductID = a.id;
  in.IsActive = true;
  in.SKU = "V1-A";
  int64_t bewegt = repo.Save(0, in);
  in.SKU = "V1-B";
  int64_t frei = repo.Save(0, in);
  // This movement is the only difference between the two variants before they are deleted.
  StockRepository(f.db).Move(bewegt, lager, "in", 1, "", 0, "", 0);
  EXPECT_THROW(repo.Delete(a.variante), ErrStandardvarianteLoeschen);
  EXPECT_THROW(repo.Delete(99999), ErrVarianteNichtGefunden);
  auto r = repo.Delete(bewegt);
  EXPECT_TRUE(r.Deaktiviert);
  EXPECT_EQ(r.ProductID, a.id);
  EXPECT_FALSE(repo.Delete(frei).Deaktiviert);
  // Three variants less the deleted V1-B make two; the deactivated one still counts.
  EXPECT_EQ(zahl(f.db, "SELECT COUNT(*) FROM `product_variants` WHERE `product_id` = ?", {a.id}), 2);
}

}  // namespace
}  // namespace kh::betriebe
