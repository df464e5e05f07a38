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

// A customer's own price of one article, with the customer's number and
// names ("" when NULL).
struct KundenpreisDesArtikels {
  int64_t ID = 0, CustomerID = 0;
  std::string CustomerNumber, Company, FirstName, LastName;
  double PriceNet = 0;
  std::optional<std::string> Note;
};

// A customer group's price of one article, with the group's name and discount.
struct GruppenpreisDesArtikels {
  int64_t ID = 0, GroupID = 0;
  std::string GroupName;
  double DiscountPct = 0, PriceNet = 0;
  std::optional<std::string> Note;
};

class CustomerPriceRepository {
 public:
  explicit CustomerPriceRepository(db::DB db) : DB(std::move(db)) {}
  std::vector<CustomerPrice> List(int64_t customerID) const;
  // The own prices of the article, by the customers' company, last and first name.
  std::vector<KundenpreisDesArtikels> ListByProduct(int64_t productID) const;
  // Whether the customer has an own price for the article.
  bool Exists(int64_t customerID, int64_t productID) const;
  // The customer an own price belongs to; none for an unknown price.
  std::optional<int64_t> CustomerOf(int64_t id) const;
  void Save(int64_t customerID, int64_t productID, const std::string& note, double priceNet) const;
  void Delete(int64_t id) const;
  db::DB DB;
};

class GroupPriceRepository {
 public:
  explicit GroupPriceRepository(db::DB db) : DB(std::move(db)) {}
  std::vector<GroupPrice> List(int64_t groupID) const;
  // The group prices of the article, by group name.
  std::vector<GruppenpreisDesArtikels> ListByProduct(int64_t productID) const;
  void Save(int64_t groupID, int64_t productID, const std::string& note, double priceNet) const;
  void Delete(int64_t id) const;
  db::DB DB;
};

}  // namespace kh::betriebe
