#pragma once
// Customer discounts: a flat discount on whole documents, and line
// discounts per article, per category (up the category tree) or by group.
#include <cstdint>
#include <optional>
#include <map>
#include <string>
#include <vector>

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
// The same for many articles in a fixed number of queries; an article
// without any discount is missing from the map.
std::map<int64_t, PositionsRabatt> ResolveCustomerItemDiscounts(const db::DB& db, int64_t customerID,
                                                                const std::vector<int64_t>& productIDs);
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

// One discount row for display.
struct CustomerDiscount {
  int64_t ID = 0, CustomerID = 0, ProductID = 0;  // ProductID 0: a category discount
  std::string ProductSKU, ProductName;
  double ListPriceNet = 0;
  int64_t CategoryID = 0;  // 0: an article discount
  std::string CategoryName, CategoryPath;
  double DiscountPct = 0;
  std::string Note;
  bool FesterPreis = false;  // a customer or group price makes the discount void
  // The list price after the discount, rounded to cents.
  double PreisNachRabatt() const;
};

// The discounts of one customer.
struct KundenRabattUebersicht {
  double PauschalPct = 0;
  std::string GruppeName;
  double GruppePct = 0;
  std::vector<CustomerDiscount> Artikel, Kategorien;
  bool HatRabatte() const { return PauschalPct > 0 || GruppePct > 0 || !Artikel.empty() || !Kategorien.empty(); }
};

// One entry of the indented category choice.
struct KategorieWahl {
  int64_t ID = 0;
  std::string Name, Pfad;
  int64_t Tiefe = 0;
  // Tiefe em spaces.
  std::string Einzug() const;
};

class CustomerDiscountRepository {
 public:
  explicit CustomerDiscountRepository(db::DB db) : DB(std::move(db)) {}
  // Every category once, in tree order (by sort, then name); categories
  // reachable only through a cycle of parents are left out.
  std::vector<KategorieWahl> KategorienAuswahl() const;
  // The customer's flat, group, article and category discounts; an id
  // below 1 gives an empty overview.
  KundenRabattUebersicht Uebersicht(int64_t customerID) const;
  // The same with the customer's flat discount and group as read already;
  // mitZeilen false: the caller knows the customer has no article or category
  // discount, none is read.
  KundenRabattUebersicht Uebersicht(int64_t customerID, double pauschalPct, const std::string& gruppeName,
                                    double gruppePct, bool mitZeilen = true) const;
  void SetPauschal(int64_t customerID, double pct) const;
  // True when an existing discount was updated.
  bool Save(int64_t customerID, int64_t productID, int64_t categoryID, const std::string& note, double pct) const;
  // Returns the customer of the deleted row.
  int64_t Delete(int64_t id) const;
  // The customer a discount belongs to; none for an unknown discount.
  std::optional<int64_t> CustomerOf(int64_t id) const;
  db::DB DB;
};

}  // namespace kh::betriebe
