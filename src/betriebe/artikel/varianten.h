#pragma once
// Variants of an article and the attribute values that describe them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "db/db.h"

namespace kh::betriebe {

struct Variant {
  int64_t ID = 0, ProductID = 0;
  std::string SKU;
  std::optional<std::string> NameSuffix;
  std::optional<double> PriceNet, PriceGross, CostPrice;
  std::optional<std::string> EAN;
  std::optional<double> WeightKg;
  bool IsDefault = false, IsActive = false;
};

struct VariantInput {
  int64_t ProductID = 0;
  std::string SKU, NameSuffix;
  std::optional<double> PriceNet, PriceGross, CostPrice;
  std::string EAN;
  std::optional<double> WeightKg;
  bool IsDefault = false, IsActive = false;
  // Absent: assignments stay; present (also empty): replaced by this list.
  std::optional<std::vector<int64_t>> AttributeValueIDs;
};

struct Attribute {
  int64_t ID = 0;
  std::string Code, Name;
  int64_t Sort = 0;
};
struct AttributeValue {
  int64_t ID = 0, AttributeID = 0;
  std::string Value;
};

class ErrVarianteOhneArtikel : public Invalid {
 public:
  ErrVarianteOhneArtikel() : Invalid("kein Artikel angegeben") {}
};
class ErrVarianteOhneSKU : public Invalid {
 public:
  ErrVarianteOhneSKU() : Invalid("SKU ist Pflicht") {}
};
class ErrVarianteNichtGefunden : public NotFound {
 public:
  ErrVarianteNichtGefunden() : NotFound("Variante nicht gefunden") {}
};
class ErrStandardvarianteLoeschen : public Conflict {
 public:
  ErrStandardvarianteLoeschen()
      : Conflict("Standardvariante kann nicht gelöscht werden – erst eine andere als Standard markieren") {}
};

struct VariantLoeschung {
  bool Deaktiviert = false;
  int64_t ProductID = 0;
};

// A variant with the name and id of its article, as forms head it.
struct VariantKopf {
  std::string SKU, NameSuffix, ProductName;  // a missing suffix reads as ""
  int64_t ProductID = 0;
  std::string UnitName;  // "" without a unit
  bool TrackStock = false;
};

class VariantRepository {
 public:
  explicit VariantRepository(db::DB db) : DB(std::move(db)) {}
  std::vector<Variant> ListForProduct(int64_t productID) const;
  // The article of the variant; none for an unknown variant.
  std::optional<int64_t> ProductOf(int64_t variantID) const;
  // None for an unknown variant (or one whose article is gone).
  std::optional<VariantKopf> Kopf(int64_t variantID) const;
  // The stored purchase price and weight (forms without those fields keep
  // them); none for an unknown variant.
  struct EinkaufUndGewicht {
    std::optional<double> CostPrice, WeightKg;
  };
  std::optional<EinkaufUndGewicht> GespeicherterEinkaufUndGewicht(int64_t variantID) const;
  std::map<int64_t, std::vector<int64_t>> AttributeValuesForVariants(const std::vector<int64_t>& ids) const;
  int64_t Save(int64_t id, const VariantInput& in) const;
  // Deletes the variant, or deactivates it when stock movements refer to it.
  VariantLoeschung Delete(int64_t id) const;
  db::DB DB;
};

class AttributeRepository {
 public:
  explicit AttributeRepository(db::DB db) : DB(std::move(db)) {}
  std::vector<Attribute> List() const;
  std::map<int64_t, std::vector<AttributeValue>> ValuesByAttribute() const;
  void AddValue(int64_t attributeID, const std::string& value) const;
  db::DB DB;
};

}  // namespace kh::betriebe
