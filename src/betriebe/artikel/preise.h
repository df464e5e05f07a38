#pragma once
// The net price of an article for a customer or project: project price,
// customer price, group price, then the list prices of variant and article.
// Customer and group price lists.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

// Net unit price and whether the variant and its article could be read.
struct Nettopreis {
  double Preis = 0;
  bool Gefunden = false;
  std::string Quelle;  // "projekt", "kunde", "gruppe"; "" for the list price (batch form only)
};
// On the handle or inside the caller's transaction.
Nettopreis ArtikelNettopreis(const db::DB& q, int64_t variantID, int64_t customerID, int64_t projectID);
Nettopreis ArtikelNettopreis(db::Tx& q, int64_t variantID, int64_t customerID, int64_t projectID);
// The same for many variants in a fixed number of queries; a variant that
// cannot be read is missing from the map.
std::map<int64_t, Nettopreis> ArtikelNettopreise(const db::DB& q, const std::vector<int64_t>& variantIDs,
                                                 int64_t customerID, int64_t projectID);

// The customer's own price for the article, else its group's.
std::pair<double, bool> ResolveCustomerNetPrice(const db::DB& db, int64_t productID, int64_t customerID);
std::pair<double, bool> resolveGroupPrice(const db::DB& db, int64_t groupID, int64_t productID);

struct CustomerPrice {
  int64_t ID = 0, CustomerID = 0, ProductID = 0;
  std::string ProductSKU, ProductName;
  std::optional<std::string> UnitCode, UnitName;
  double ListPriceNet = 0, PriceNet = 0;
  std::optional<std::string> Note;
  double Savings() const;
};

struct GroupPrice {
  int64_t ID = 0, CustomerGroupID = 0, ProductID = 0;
  std::string ProductSKU, ProductName;
  double ListPriceNet = 0, PriceNet = 0;
  std::optional<std::string> Note, UnitCode, UnitName;
  double Savings() const;
};

class CustomerPriceRepository {
 public:
  explicit CustomerPriceRepository(db::DB db) : DB(std::move(db)) {}
  std::vector<CustomerPrice> List(int64_t customerID) const;
  void Save(int64_t customerID, int64_t productID, const std::string& note, double priceNet) const;
  void Delete(int64_t id) const;
  db::DB DB;
};

class GroupPriceRepository {
 public:
  explicit GroupPriceRepository(db::DB db) : DB(std::move(db)) {}
  std::vector<GroupPrice> List(int64_t groupID) const;
  void Save(int64_t groupID, int64_t productID, const std::string& note, double priceNet) const;
  void Delete(int64_t id) const;
  db::DB DB;
};

}  // namespace kh::betriebe
