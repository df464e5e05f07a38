#pragma once
// Variants as a choice list and found by SKU.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

// The active variants of active products by product name and SKU, at most
// limit, with the variant's net price or else the product's (0 when
// neither has one): a choice list of articles.
struct VarianteZurAuswahl {
  int64_t ID = 0;
  std::string SKU, Name;
  double Preis = 0;
};
std::vector<VarianteZurAuswahl> AktiveVariantenZurAuswahl(const db::DB& db, int limit);
// The variant with this SKU, or 0.
int64_t VarianteMitSKU(const db::DB& db, const std::string& sku);
// (SKU as stored, id) of the variants whose SKU is one of skus by the
// database's comparison, in id order; one statement for the whole list.
std::vector<std::pair<std::string, int64_t>> VariantenMitSKUs(const db::DB& db, const std::vector<std::string>& skus);

// Whether a product already has this SKU.
bool ArtikelnummerVergeben(const db::DB& db, const std::string& sku);
// The default variant of a product (the first by id); none when it has none.
struct Standardvariante {
  int64_t ID = 0;
  std::string SKU;
};
std::optional<Standardvariante> StandardvarianteMitSKU(const db::DB& db, int64_t productID);
// The code of a unit; none for an unknown one.
std::optional<std::string> EinheitenCode(const db::DB& db, int64_t unitID);
// Tax rate, net and gross price of a product (0 for NULL); none for an
// unknown one.
struct ArtikelPreisstand {
  double Satz = 0, Netto = 0, Brutto = 0;
};
std::optional<ArtikelPreisstand> PreisstandDesArtikels(const db::DB& db, int64_t productID);
// The product of a variant with its name and the variant's SKU ("" for
// NULL); none for an unknown variant.
struct VarianteMitArtikel {
  int64_t ProductID = 0;
  std::string Name, SKU;
};
std::optional<VarianteMitArtikel> ArtikelUndSKUDerVariante(const db::DB& db, int64_t variantID);

// The SKU of a variant ("" for NULL) in the caller's transaction; none for
// an unknown variant.
std::optional<std::string> SKUDerVariante(db::Session& tx, int64_t variantID);

}  // namespace kh::betriebe
