#pragma once
// Customer discounts: a flat discount on whole documents, and line
// discounts per article, per category (up the category tree) or by group.
#include <cstdint>
#include <string>

#include "db/db.h"

namespace kh::betriebe {

struct PositionsRabatt {
  double Prozent = 0;
  std::string Quelle;  // "artikel", "kategorie", "gruppe" or empty
  std::string Kategorie;
  std::string Gruppe;
};

// A percentage from 0 to 100, rounded to 2 places.
double RabattProzent(double p);
double CustomerPauschalRabatt(const db::DB& db, int64_t customerID);
PositionsRabatt ResolveCustomerItemDiscount(const db::DB& db, int64_t customerID, int64_t productID);
// The line discount of an article line; none under a fixed or project price.
double ArtikelRabattFuerKunde(const db::DB& db, int64_t variantID, int64_t customerID, int64_t projectID);

struct PauschalWechsel {
  std::string Typ;
  bool Geaendert = false;
  double Wert = 0;
};
// The document's global discount after a change of customer.
PauschalWechsel pauschalBeiKundenwechsel(const db::DB& db, int64_t alterKunde, int64_t neuerKunde,
                                         const std::string& typ, double wert);

class CustomerDiscountRepository {
 public:
  explicit CustomerDiscountRepository(db::DB db) : DB(std::move(db)) {}
  void SetPauschal(int64_t customerID, double pct) const;
  // True when an existing discount was updated.
  bool Save(int64_t customerID, int64_t productID, int64_t categoryID, const std::string& note, double pct) const;
  // Returns the customer of the deleted row.
  int64_t Delete(int64_t id) const;
  db::DB DB;
};

}  // namespace kh::betriebe
