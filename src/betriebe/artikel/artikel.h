#pragma once
// The article master: articles (each with its default variant) and the
// article categories, shared by every business of the installation.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "db/db.h"

namespace kh::betriebe {

// A net and a gross price given together must agree at the rate: the
// gross, rounded to the cent, is the net with its VAT (a cent either way
// for the rounding of either). Throws schema::SpaltenFehler naming the
// gross price of the table, with the gross the net gives.
void bruttoZuNettoPruefen(const char* tabelle, double netto, double brutto, double satz);


struct Product {
  int64_t ID = 0;
  std::string SKU;
  std::string Name;
  std::optional<std::string> Description;
  std::optional<std::string> ShortDescription;
  std::string Type;
  std::optional<int64_t> CategoryID;
  std::optional<std::string> CategoryName;
  double TaxRate = 0;
  std::optional<int64_t> TaxRateID;
  double PriceNet = 0;
  double PriceGross = 0;
  std::optional<double> CostPrice;
  bool TrackStock = false;
  bool TrackBatches = false;
  bool TrackSerial = false;
  bool TrackExpiry = false;
  bool IsActive = false;
  std::optional<int64_t> ShippingCarrierID;
  std::optional<std::string> ShippingOption;
  std::optional<int64_t> UnitID;
  std::optional<std::string> UnitName;
  std::optional<std::string> UnitCode;
  std::optional<double> WeightKg;
  std::optional<std::string> Manufacturer;
  std::optional<std::string> ManufacturerSKU;
  std::optional<std::string> EAN;
  std::optional<std::string> AmazonASIN;
  std::optional<std::string> AmazonSKU;
  std::optional<std::string> EbayItemNumber;
  std::optional<std::string> EbaySKU;
  bool HasVariants = false;
  double MinStock = 0;
  double TotalStock = 0;
};

struct ProductInput {
  std::string SKU, Name, Description, ShortDescription, Type;
  int64_t CategoryID = 0;
  double TaxRate = 0;
  int64_t TaxRateID = 0;
  double PriceNet = 0, PriceGross = 0, CostPrice = 0;
  bool TrackStock = false, TrackBatches = false, TrackSerial = false, TrackExpiry = false, IsActive = false;
  int64_t ShippingCarrierID = 0;
  std::string ShippingOption;
  int64_t UnitID = 0;
  double WeightKg = 0;
  std::string Manufacturer, ManufacturerSKU, EAN, AmazonASIN, AmazonSKU, EbayItemNumber, EbaySKU;
  bool HasVariants = false;
  double MinStock = 0;
};

struct ProductCategory {
  int64_t ID = 0;
  std::optional<int64_t> ParentID;
  std::optional<std::string> ParentName;
  std::string Name;
  std::optional<std::string> Slug;
  int64_t Sort = 0;
  int64_t ProductCount = 0;
};

// Errors that callers recognise by type.
class ErrKategorieZirkel : public Invalid {
 public:
  ErrKategorieZirkel() : Invalid("diese Zuordnung ergäbe einen Zirkelbezug in der Kategorie-Hierarchie") {}
};
class ErrKategorieVerwendet : public Conflict {
 public:
  ErrKategorieVerwendet() : Conflict("Kategorie wird noch von Artikeln verwendet") {}
};

// One page of the article list and the size of the whole filtered list.
struct ProductSeite {
  std::vector<Product> Products;
  int64_t Total = 0;
  int64_t Pages = 0;
  int64_t Page = 1;  // the effective page: at least 1, at most Pages when there are any
};

// The longest article number a new article takes, in characters: its
// default variant carries the number with an ending in a column of the same
// length.
int64_t ArtikelnummerHoechstens();

class ProductRepository {
 public:
  explicit ProductRepository(db::DB db) : DB(std::move(db)) {}

  std::vector<Product> List(const std::string& q) const;
  std::vector<Product> ListFiltered(const std::string& q, int64_t categoryID) const;
  std::vector<Product> ListFilteredSorted(const std::string& q, int64_t categoryID, const std::string& sort,
                                          const std::string& dir) const;
  // The same list filtered, sorted and cut into pages in SQL; unterMindest
  // keeps the stock-kept articles whose total stock lies below a minimum
  // above 0. A page beyond the end gives the last page.
  ProductSeite ListPage(const std::string& q, int64_t categoryID, bool unterMindest, const std::string& sort,
                        const std::string& dir, int64_t page, int64_t perPage) const;
  // NoRows for an unknown id.
  Product Get(int64_t id) const;
  std::string NextSKU() const;
  // Whether an article already has the number.
  bool SkuVergeben(const std::string& sku) const;
  int64_t Create(ProductInput in) const;
  // The same in the caller's transaction (with what else the article's form
  // stores, so that the post is taken whole or not at all).
  int64_t CreateTx(db::Tx& tx, ProductInput in) const;
  void Update(int64_t id, ProductInput in) const;
  // The same inside the caller's transaction.
  void UpdateTx(db::Tx& tx, int64_t id, ProductInput in) const;
  void SaveCostPriceQuick(int64_t productID, int64_t variantID, std::optional<double> price) const;
  // True when the article was deleted, false when it was only deactivated.
  bool DeleteOrDeactivate(int64_t id) const;

  std::vector<ProductCategory> Categories() const;
  std::vector<ProductCategory> CategoriesForList() const;
  void SaveCategory(int64_t id, const std::string& name, const std::string& slug, int64_t parentID,
                    int64_t sort) const;
  // The same inside the caller's transaction.
  void SaveCategoryTx(db::Tx& tx, int64_t id, const std::string& name, const std::string& slug, int64_t parentID,
                      int64_t sort) const;
  void DeleteCategory(int64_t id) const;

  db::DB DB;
};

// Lower-case a to z and 0 to 9, every other run of characters one "-".
std::string slugify(const std::string& s);
// The number after the last "-", or nullopt when there is none.
std::optional<int64_t> parseNumericSuffix(const std::string& sku);

// What a document line takes from a variant: its article, number, name and
// name suffix, unit code ("" when none), net and gross price (the variant's,
// else the article's) and the article's VAT rate; none for an unknown
// variant.
struct VariantenArtikel {
  int64_t ProductID = 0;
  std::string SKU, Name, Zusatz, Einheit;
  double Netto = 0, Brutto = 0;
  double TaxRate = 0;
};
std::optional<VariantenArtikel> ArtikelDerVariante(const db::DB& db, int64_t variantID);
// Whether an article already carries the article number.
bool ArtikelnummerVergeben(const db::DB& db, const std::string& sku);

}  // namespace kh::betriebe
