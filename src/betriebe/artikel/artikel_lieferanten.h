#pragma once
// Suppliers of an article (address-book contacts) with their purchase prices,
// and the reusable text blocks of document positions.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

struct ProductSupplier {
  int64_t ID = 0, ProductID = 0;
  std::optional<int64_t> VariantID;
  std::optional<std::string> VariantSKU;
  int64_t SupplierContactID = 0;
  std::string SupplierName;
  std::optional<std::string> SupplierSKU;
  double PurchasePriceNet = 0;
  std::optional<int64_t> LeadTimeDays;
  bool IsPreferred = false;
  std::optional<std::string> Notes;
  std::string CreatedAt;
};

class ProductSupplierRepository {
 public:
  explicit ProductSupplierRepository(db::DB db) : DB(std::move(db)) {}
  std::vector<ProductSupplier> List(int64_t productID) const;
  int64_t Add(int64_t productID, int64_t variantID, int64_t contactID, double priceNet, const std::string& supplierSKU,
              int64_t leadTimeDays, bool preferred, const std::string& notes) const;
  // Returns the article the row belonged to (or the given one).
  int64_t Delete(int64_t id, int64_t productID) const;
  db::DB DB;
};

struct Textbaustein {
  int64_t ID = 0;
  std::optional<int64_t> BetriebID;
  std::string Titel;
  std::string Text;
  int64_t Sortierung = 0;
  bool Aktiv = false;
};

class TextbausteinRepository {
 public:
  explicit TextbausteinRepository(db::DB db) : DB(std::move(db)) {}
  std::vector<Textbaustein> Liste(int64_t betriebID, bool nurAktive) const;
  Textbaustein Get(int64_t id) const;
  int64_t Speichern(const Textbaustein& t) const;
  void Loeschen(int64_t id) const;
  db::DB DB;
};

}  // namespace kh::betriebe
