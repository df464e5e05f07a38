/*
 * Reads and writes articles, their default variants and their categories over SQL. Create and
 * Update open a transaction around their Tx counterparts, which first normalise the input (checks,
 * rate lookup, missing price, column limits) and then bind it through one column list and one
 * value list that must stay in step. The reading methods share one SELECT and one row mapper, tied
 * together by column position, and the lists add a common filter and sort order. Cost prices live
 * on the article and on its variants, so a change to the article's price is carried over to them,
 * each writing path by its own rule.
 */
#include "betriebe/artikel/artikel.h"

#include <cmath>
#include <cstdio>
#include <optional>

#include "common/error.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "db/inliste.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "schema/regel.h"
#include "schema/spalten.h"

namespace kh::betriebe {
namespace {

// The column order is a contract with scanProduct, which reads by position: 0 is the id, 33 the
// stock sum. A column put in the middle shifts every index after it. The LEFT JOINs keep articles
// without category or unit, and COALESCE gives an article without stock rows a 0. The text stops
// before WHERE so that callers can append their filter and order.
const char* const kArtikelAbfrage =
    "SELECT p.`id`, p.`sku`, p.`name`, p.`description`, p.`short_description`, p.`type`, p.`category_id`, "
    "c.`name`, p.`tax_rate`, p.`tax_rate_id`, p.`price_net`, p.`price_gross`, p.`cost_price`, p.`track_stock`, "
    "p.`track_batches`, p.`track_serial`, p.`track_expiry`, p.`is_active`, p.`preferred_shipping_carrier_id`, "
    "p.`preferred_shipping_option`, p.`unit_id`, u.`name`, u.`code`, p.`weight_kg`, p.`manufacturer`, "
    "p.`manufacturer_sku`, p.`ean`, p.`amazon_asin`, p.`amazon_sku`, p.`ebay_item_number`, p.`ebay_sku`, "
    "p.`has_variants`, p.`min_stock`, "
    "COALESCE((SELECT SUM(sl.`quantity`) FROM `stock_levels` sl JOIN `product_variants` v ON v.`id` = "
    "sl.`variant_id` WHERE v.`product_id` = p.`id`), 0) AS `total_stock` "
    "FROM `products` p LEFT JOIN `product_categories` c ON c.`id` = p.`category_id` "
    "LEFT JOIN `units` u ON u.`id` = p.`unit_id`";

// Columns that may be NULL, the joined category and unit among them, are read with opt and stay
// empty in the product; the others are read with get.
Product scanProduct(const db::Row& r) {
  Product p;
  p.ID = r.get<int64_t>(0);
  p.SKU = r.get<std::string>(1);
  p.Name = r.get<std::string>(2);
  p.Description = r.opt<std::string>(3);
  p.ShortDescription = r.opt<std::string>(4);
  p.Type = r.get<std::string>(5);
  p.CategoryID = r.opt<int64_t>(6);
  p.CategoryName = r.opt<std::string>(7);
  p.TaxRate = r.get<double>(8);
  p.TaxRateID = r.opt<int64_t>(9);
  p.PriceNet = r.get<double>(10);
  p.PriceGross = r.get<double>(11);
  p.CostPrice = r.opt<double>(12);
  p.TrackStock = r.get<int64_t>(13) != 0;
  p.TrackBatches = r.get<int64_t>(14) != 0;
  p.TrackSerial = r.get<int64_t>(15) != 0;
  p.TrackExpiry = r.get<int64_t>(16) != 0;
  p.IsActive = r.get<int64_t>(17) != 0;
  p.ShippingCarrierID = r.opt<int64_t>(18);
  p.ShippingOption = r.opt<std::string>(19);
  p.UnitID = r.opt<int64_t>(20);
  p.UnitName = r.opt<std::string>(21);
  p.UnitCode = r.opt<std::string>(22);
  p.WeightKg = r.opt<double>(23);
  p.Manufacturer = r.opt<std::string>(24);
  p.ManufacturerSKU = r.opt<std::string>(25);
  p.EAN = r.opt<std::string>(26);
  p.AmazonASIN = r.opt<std::string>(27);
  p.AmazonSKU = r.opt<std::string>(28);
  p.EbayItemNumber = r.opt<std::string>(29);
  p.EbaySKU = r.opt<std::string>(30);
  p.HasVariants = r.get<int64_t>(31) != 0;
  p.MinStock = r.get<double>(32);
  p.TotalStock = r.get<double>(33);
  return p;
}

// Ending of the default variant's number: article ART-0007 gets the variant ART-0007-DEF.
constexpr const char* kStandardEndung = "-DEF";

// An empty text is stored as NULL, so a cleared field does not leave an empty string behind.
db::Value nzs(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }
// Only 0 means "no reference". A negative id would pass here, but for category, unit and tax rate
// it has been refused before in artikelNormalisieren.
db::Value nziProduct(int64_t id) { return id == 0 ? db::Value() : db::Value(id); }
// Zero counts as "not given" and becomes NULL; UpdateTx follows the same reading when it compares
// the old and the new cost price.
db::Value nzf(double f) { return f == 0 ? db::Value() : db::Value(f); }

// Runs before everything else in artikelNormalisieren, so an article without number or name costs
// no query.
void validateProduct(const ProductInput& in) {
  if (in.SKU.empty() || in.Name.empty()) throw Error("SKU und Name sind Pflichtfelder");
}

// Reads through the handle or the caller's transaction.
template <class Abfrage>
void resolveTaxRate(Abfrage& db, ProductInput& in) {
  // Without a rate id the percentage in the input stands as it came.
  if (in.TaxRateID == 0) return;
  // A rate that is not there fails the save: a guessed 19 % would be a
  // wrong price on every document of the article.
  auto r = in.TaxRateID > 0 ? db.queryOpt("SELECT `rate` FROM `tax_rates` WHERE `id` = ?", {in.TaxRateID}) : std::nullopt;
  // A negative id ends here too, without a query having been made.
  if (!r)
    throw schema::WertFehler("products", "tax_rate_id", schema::SpaltenRegel("products", "tax_rate_id")->label,
                             std::to_string(in.TaxRateID), "gibt es nicht");
  // The stored rate replaces the percentage that came with the input, so prices are checked and
  // derived with the rate the id names.
  in.TaxRate = r->template get<double>(0);
}

// The category and the unit an article names are there: a form, an import
// and the catalogue pull alike are told which one is not, never the
// database's refusal.
template <class Abfrage>
void artikelVerweise(Abfrage& db, const ProductInput& in) {
  for (const auto& [spalte, id] : {std::pair<const char*, int64_t>{"category_id", in.CategoryID}, {"unit_id", in.UnitID}}) {
    // 0 is "none chosen" and is written as NULL by nziProduct.
    if (id == 0) continue;
    const schema::Regel* r = schema::SpaltenRegel("products", spalte);
    // The table to search comes from the column's schema rule. A rule without a table is a mistake
    // in the program and not in the input, hence the plain Error instead of a message for the
    // field.
    if (!r || r->verweis.empty()) throw Error(std::string("products.") + spalte + " verweist auf keine Tabelle");
    if (id < 0 || !db.queryOpt("SELECT 1 FROM `" + r->verweis + "` WHERE `id` = ?", {id}))
      throw schema::WertFehler("products", spalte, r->label, std::to_string(id), "gibt es nicht");
  }
}

}  // namespace

// Checks two given prices against each other; if one is missing there is nothing to compare, and
// resolvePrices fills it later. The expected gross is the net price plus tax, rounded to cents:
// 10.00 net at 19 % expects 11.90, so 11.91 passes and 11.95 is refused with the expected price in
// the message.
void bruttoZuNettoPruefen(const char* tabelle, double netto, double brutto, double satz) {
  if (netto <= 0 || brutto <= 0) return;
  const double erwartet = money::RoundN(netto * (1 + satz / 100), 2);
  // One cent of difference is allowed for prices rounded elsewhere. The tiny surplus on 0.01 keeps
  // a difference of exactly one cent from failing through binary floating point.
  if (std::fabs(money::RoundN(brutto, 2) - erwartet) <= 0.0100001) return;
  throw schema::SpaltenFehler(tabelle, "price_gross",
                              "„Brutto-Preis“: «" + fmtde::germanThousands(brutto, 2) + "» passt nicht zum Netto-Preis " +
                                  fmtde::germanThousands(netto, 2) + " € bei " + fmtde::Qty(satz) +
                                  " % USt – brutto wären es " + fmtde::germanThousands(erwartet, 2) +
                                  " €; bitte einen der beiden Preise leeren oder anpassen.");
}

namespace {

void resolvePrices(ProductInput& in) {
  double f = 1 + in.TaxRate / 100;
  if (in.PriceGross <= 0 && in.PriceNet > 0) in.PriceGross = money::RoundN(in.PriceNet * f, 4);
  else if (in.PriceNet <= 0 && in.PriceGross > 0) in.PriceNet = money::RoundN(in.PriceGross / f, 4);
}

// Every amount and quantity within its column, the price the form did not
// give (gross from net) as much as the typed ones: the same answer on both
// engines instead of a value SQLite keeps and MariaDB refuses.
void artikelGrenzen(const ProductInput& in, bool bruttoAbgeleitet) {
  schema::BetragPruefen("products", "price_net", in.PriceNet, "Netto-Preis");
  // A derived gross price that is too large is reported on the net price, the field that was
  // filled in. The plain check further down would blame a field the user left empty.
  if (bruttoAbgeleitet) {
    if (auto m = schema::BetragZuGross("products", "price_gross", in.PriceGross); !m.empty())
      throw schema::ZuGross("products", "price_net",
                            "„Netto-Preis“: " + m + " – der Bruttopreis daraus wären " +
                                fmtde::germanThousands(in.PriceGross, 2) + " €.");
  }
  schema::BetragPruefen("products", "price_gross", in.PriceGross, "Brutto-Preis");
  schema::BetragPruefen("products", "cost_price", in.CostPrice, "EK-Preis");
  schema::MengePruefen("products", "weight_kg", in.WeightKg, "Gewicht (kg)");
  schema::MengePruefen("products", "min_stock", in.MinStock, "Meldebestand");
}

// The prices and the rate an article has stored: an edit that leaves all
// three as they are typed nothing new, and is not refused for prices kept
// from before the rule.
struct gespeichertePreise {
  double netto = 0, brutto = 0, satz = 0;
};

// Brings the input in place into the form that artikelWerte binds, and throws at the first broken
// rule. The order matters: the rate must be settled before prices are compared or derived, the
// typed prices are compared before resolvePrices fills the gap, and the limits come last so that
// they see the derived price as well. Creating passes no bisher, so there the price check is not
// skipped.
template <class Abfrage>
void artikelNormalisieren(Abfrage& db, ProductInput& in, const std::optional<gespeichertePreise>& bisher = std::nullopt) {
  validateProduct(in);
  // a kind of the column's list; none given is physical
  in.Type = schema::WertPruefen("products", "type", in.Type);
  if (in.Type.empty()) in.Type = "physical";
  artikelVerweise(db, in);
  resolveTaxRate(db, in);
  // Noted before resolvePrices runs; afterwards a derived gross price looks like a typed one.
  const bool bruttoAbgeleitet = in.PriceGross <= 0 && in.PriceNet > 0;
  // Four decimals are also what resolvePrices derives, so noise in the last digits of a double
  // does not count as a change.
  const auto gleich = [](double a, double b) { return money::RoundN(a, 4) == money::RoundN(b, 4); };
  // Stored prices of 10.00 and 12.50 at 19 % do not match, yet they pass if sent back unchanged;
  // once one of the three values differs, the check applies again. The rate compared is the one
  // resolveTaxRate has just read, so a percentage changed in `tax_rates` counts as a change too.
  if (!bisher || !gleich(bisher->netto, in.PriceNet) || !gleich(bisher->brutto, in.PriceGross) ||
      !gleich(bisher->satz, in.TaxRate))
    bruttoZuNettoPruefen("products", in.PriceNet, in.PriceGross, in.TaxRate);
  resolvePrices(in);
  artikelGrenzen(in, bruttoAbgeleitet);
}

// Carrier and option are one choice: unless both are given, this function and sendungsartOption
// both return NULL, so neither column is filled alone. An option made of blanks counts as not
// given.
db::Value sendungsartSchnittstelle(const ProductInput& in) {
  if (in.ShippingCarrierID > 0 && !trim(in.ShippingOption).empty()) return in.ShippingCarrierID;
  return {};
}
// Must keep the same condition as sendungsartSchnittstelle; the option is stored trimmed.
db::Value sendungsartOption(const ProductInput& in) {
  if (in.ShippingCarrierID > 0 && !trim(in.ShippingOption).empty()) return trim(in.ShippingOption);
  return {};
}

// The 29 writable columns in the order of kArtikelSchreibSpalten.
db::Params artikelWerte(const ProductInput& in) {
  // Optional texts, references, cost price and weight go through the NULL helpers. The two sales
  // prices and the minimum stock are bound as they are, so a 0 stays a 0 there.
  return {in.SKU,
          in.Name,
          nzs(in.Description),
          nzs(in.ShortDescription),
          in.Type,
          nziProduct(in.CategoryID),
          nziProduct(in.UnitID),
          in.TaxRate,
          nziProduct(in.TaxRateID),
          in.PriceNet,
          in.PriceGross,
          nzf(in.CostPrice),
          nzf(in.WeightKg),
          nzs(in.EAN),
          nzs(in.Manufacturer),
          nzs(in.ManufacturerSKU),
          nzs(in.AmazonASIN),
          nzs(in.AmazonSKU),
          nzs(in.EbayItemNumber),
          nzs(in.EbaySKU),
          in.TrackStock,
          in.HasVariants,
          in.TrackBatches,
          in.TrackSerial,
          in.TrackExpiry,
          in.MinStock,
          in.IsActive,
          sendungsartSchnittstelle(in),
          sendungsartOption(in)};
}
// CreateTx builds its INSERT and UpdateTx its SET list from this array. A new column needs an
// entry here and its value at the same place in artikelWerte; two swapped entries of like type
// would land in each other's column without an error.
const char* const kArtikelSchreibSpalten[] = {
    "sku",           "name",          "description",      "short_description", "type",
    "category_id",   "unit_id",       "tax_rate",         "tax_rate_id",       "price_net",
    "price_gross",   "cost_price",    "weight_kg",        "ean",               "manufacturer",
    "manufacturer_sku", "amazon_asin", "amazon_sku",      "ebay_item_number",  "ebay_sku",
    "track_stock",   "has_variants",  "track_batches",    "track_serial",      "track_expiry",
    "min_stock",     "is_active",     "preferred_shipping_carrier_id", "preferred_shipping_option"};

// The order is pasted into the SQL text and not bound, so it must be fixed text from the code, as
// both callers pass it. The table is joined to itself for the parent's name, which stays empty for
// a top category. The count covers articles with this as their main category, not those joined
// through `product_category_links`.
std::vector<ProductCategory> kategorienLesen(const db::DB& db, const std::string& order) {
  auto rows = db.query(
      "SELECT c.`id`, c.`parent_id`, pc.`name`, c.`name`, c.`slug`, c.`sort`, "
      "(SELECT COUNT(*) FROM `products` p WHERE p.`category_id` = c.`id`) "
      "FROM `product_categories` c LEFT JOIN `product_categories` pc ON pc.`id` = c.`parent_id` ORDER BY " +
      order);
  std::vector<ProductCategory> out;
  for (const auto& r : rows) {
    ProductCategory c;
    c.ID = r.get<int64_t>(0);
    c.ParentID = r.opt<int64_t>(1);
    c.ParentName = r.opt<std::string>(2);
    c.Name = r.get<std::string>(3);
    c.Slug = r.opt<std::string>(4);
    c.Sort = r.get<int64_t>(5);
    c.ProductCount = r.get<int64_t>(6);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

// Each run of other characters becomes a single hyphen, and hyphens at the ends are cut: "Kabel &
// Stecker" gives "kabel-stecker". The loop works on bytes, so the two bytes of an umlaut fall into
// one hyphen and "Töpfe" gives "t-pfe".
std::string slugify(const std::string& s) {
  std::string low = toLower(s), out;
  bool strich = false;
  for (unsigned char ch : low) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) {
      out += char(ch);
      strich = false;
    } else if (!strich) {
      out += '-';
      strich = true;
    }
  }
  size_t a = out.find_first_not_of('-');
  // No letter or digit was found; SaveCategoryTx then stores NULL as the slug.
  if (a == std::string::npos) return "";
  size_t b = out.find_last_not_of('-');
  return out.substr(a, b - a + 1);
}

// Reads the digits after the last hyphen: "ART-0012" gives 12, while "ART", "ART-" and "ART-12a"
// give nothing.
std::optional<int64_t> parseNumericSuffix(const std::string& sku) {
  auto teile = split(sku, '-');
  if (teile.size() < 2) return std::nullopt;
  const std::string& last = teile.back();
  // Eighteen digits fit into 64 bits, so the conversion at the end cannot overflow.
  if (last.empty() || last.size() > 18) return std::nullopt;
  for (char c : last)
    if (c < '0' || c > '9') return std::nullopt;
  return std::stoll(last);
}

// Category 0 means no category filter, as artikelFilter adds one only from 1 on.
std::vector<Product> ProductRepository::List(const std::string& q) const { return ListFiltered(q, 0); }

std::vector<Product> ProductRepository::ListFiltered(const std::string& q, int64_t categoryID) const {
  return ListFilteredSorted(q, categoryID, "name", "asc");
}

namespace {

// The search and category condition of the article lists, with its
// arguments.
std::string artikelFilter(const std::string& q, int64_t categoryID, db::Params& args) {
  // Articles switched off stay out of the lists. As this condition is present in every case,
  // further ones can be appended with AND, which ListPage relies on.
  std::string where = " WHERE p.`is_active` = 1";
  if (!q.empty()) {
    std::string like = "%" + q + "%";
    where +=
        " AND (p.`sku` LIKE ? OR p.`name` LIKE ? OR p.`ean` LIKE ? OR p.`manufacturer_sku` LIKE ? OR EXISTS "
        "(SELECT 1 FROM `product_variants` v WHERE v.`product_id` = p.`id` AND (v.`sku` LIKE ? OR v.`ean` LIKE ?)) "
        "OR EXISTS (SELECT 1 FROM `product_suppliers` s WHERE s.`product_id` = p.`id` AND s.`supplier_sku` LIKE ?))";
    // One argument for each question mark above: four columns of the article, two of its variants
    // and the supplier's number.
    for (int i = 0; i < 7; ++i) args.push_back(like);
  }
  // An article belongs to a category through its main category or through an extra link. EXISTS
  // instead of a join keeps an article with several matches from appearing twice.
  if (categoryID >= 1) {
    where +=
        " AND (p.`category_id` = ? OR EXISTS (SELECT 1 FROM `product_category_links` l WHERE l.`product_id` = "
        "p.`id` AND l.`category_id` = ?))";
    args.push_back(categoryID);
    args.push_back(categoryID);
  }
  return where;
}

// The order of the article lists; the id breaks ties so that a page cut in
// SQL is stable.
std::string artikelReihenfolge(const std::string& sort, const std::string& dir, bool mitID) {
  // The sort key only selects one of these fixed columns, so the caller's text does not get into
  // the SQL, and an unknown key sorts by name. `total_stock` is an alias: a query sorted by stock
  // has to select the sum under that name.
  std::string spalte = "p.`name`";
  if (sort == "sku") spalte = "p.`sku`";
  else if (sort == "category") spalte = "c.`name`";
  else if (sort == "unit") spalte = "u.`code`";
  else if (sort == "net") spalte = "p.`price_net`";
  else if (sort == "gross") spalte = "p.`price_gross`";
  else if (sort == "vat") spalte = "p.`tax_rate`";
  else if (sort == "stock") spalte = "`total_stock`";
  // Anything other than "desc", in upper or lower case, sorts ascending.
  std::string richtung = toLower(dir) == "desc" ? " DESC" : " ASC";
  std::string order = " ORDER BY " + spalte + richtung;
  if (spalte != "p.`name`") order += ", p.`name` ASC";
  if (mitID) order += ", p.`id` ASC";
  return order;
}

// The same sum as in kArtikelAbfrage, needed as an expression because a WHERE cannot use an alias
// of its own SELECT. Both must stay alike, or the filter for low stock would disagree with the
// stock shown. The outer query has to call `products` p.
const char* const kBestandSumme =
    "COALESCE((SELECT SUM(sl.`quantity`) FROM `stock_levels` sl JOIN `product_variants` v ON v.`id` = "
    "sl.`variant_id` WHERE v.`product_id` = p.`id`), 0)";

}  // namespace

// Loads every match at once, without a limit; ListPage is the way to read a part. The arguments
// are filled by artikelFilter in the order of its question marks.
std::vector<Product> ProductRepository::ListFilteredSorted(const std::string& q, int64_t categoryID,
                                                           const std::string& sort, const std::string& dir) const {
  db::Params args;
  std::string where = artikelFilter(q, categoryID, args);
  std::string order = artikelReihenfolge(sort, dir, false);
  db::Rows rows;
  try {
    rows = DB.query(std::string(kArtikelAbfrage) + where + order, args);
  } catch (const std::exception&) {
    rethrowWrapped("Artikel laden fehlgeschlagen");
  }
  std::vector<Product> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(scanProduct(r));
  return out;
}

// Counts first, moves the page into the existing range and then reads only that page. With 61
// matches and 30 per page there are 3 pages, so a request for page 9 gets page 3 from offset 60.
// perPage must be greater than 0, as the page count divides by it.
ProductSeite ProductRepository::ListPage(const std::string& q, int64_t categoryID, bool unterMindest,
                                         const std::string& sort, const std::string& dir, int64_t page,
                                         int64_t perPage) const {
  db::Params args;
  std::string where = artikelFilter(q, categoryID, args);
  // Lists articles strictly below their minimum, and only those that track stock and have a
  // minimum: a stock of 5 with a minimum of 5 does not appear.
  if (unterMindest)
    where += std::string(" AND p.`track_stock` = 1 AND p.`min_stock` > 0 AND ") + kBestandSumme + " < p.`min_stock`";
  ProductSeite out;
  try {
    // No joins are needed for counting, since the filter refers only to p and to its own
    // subqueries.
    out.Total = DB.queryRow("SELECT COUNT(*) FROM `products` p" + where, args).get<int64_t>(0);
    out.Pages = (out.Total + perPage - 1) / perPage;
    out.Page = page < 1 ? 1 : page;
    if (out.Pages > 0 && out.Page > out.Pages) out.Page = out.Pages;
    // Nothing matched: Pages is 0, and Page remains as asked for, but at least 1.
    if (out.Total == 0) return out;
    // Limit and offset are appended after the filter's arguments, as their question marks come
    // last in the text.
    db::Params seite = args;
    seite.push_back(perPage);
    seite.push_back((out.Page - 1) * perPage);
    // The page's ids are cut first over the narrow rows, so that the stock
    // sums and the joined names are read for its 30 rows only (and for the
    // sort by stock, which needs the sum of every row).
    const std::string order = artikelReihenfolge(sort, dir, true);
    // Category and unit are joined here as well because the sort order may refer to their columns.
    const std::string schmal = std::string("SELECT p.`id` AS `id`") +
                               (sort == "stock" ? std::string(", ") + kBestandSumme + " AS `total_stock`" : "") +
                               " FROM `products` p LEFT JOIN `product_categories` c ON c.`id` = p.`category_id` "
                               "LEFT JOIN `units` u ON u.`id` = p.`unit_id`" +
                               where + order + " LIMIT ? OFFSET ?";
    // The extra layer named `seite` is needed because MariaDB does not accept LIMIT directly
    // inside an IN subquery. IN itself keeps no order, so the same order is applied again outside.
    auto rows = DB.query(std::string(kArtikelAbfrage) + " WHERE p.`id` IN (SELECT `id` FROM (" + schmal +
                             ") `seite`)" + order,
                         seite);
    out.Products.reserve(rows.size());
    for (const auto& r : rows) out.Products.push_back(scanProduct(r));
  } catch (const std::exception&) {
    rethrowWrapped("Artikel laden fehlgeschlagen");
  }
  return out;
}

// Does not look at `is_active`: an article that has been switched off can still be opened here,
// although the lists leave it out.
Product ProductRepository::Get(int64_t id) const {
  return scanProduct(DB.queryRow(std::string(kArtikelAbfrage) + " WHERE p.`id` = ?", {id}));
}

// Proposes the number after the highest one in use: ART-0007 and ART-0012 lead to ART-0013, and
// the gap between them is not filled. Nothing is reserved by the call.
std::string ProductRepository::NextSKU() const {
  auto rows = DB.query("SELECT `sku` FROM `products` WHERE `sku` LIKE 'ART-%'");
  int64_t m = 0;
  for (const auto& r : rows) {
    // Numbers without a purely numeric ending are passed over. Only the part after the last hyphen
    // counts, so ART-X-5 is taken as 5.
    auto n = parseNumericSuffix(r.get<std::string>(0));
    if (n && *n > m) m = *n;
  }
  auto format = [](int64_t n) {
    char buf[32];
    // Pads to at least four digits and grows beyond that: 13 gives ART-0013, 10000 gives
    // ART-10000.
    std::snprintf(buf, sizeof buf, "ART-%04lld", static_cast<long long>(n));
    return std::string(buf);
  };
  for (int64_t n = m + 1; n < m + 1000; ++n) {
    std::string kandidat = format(n);
    if (DB.queryRow("SELECT COUNT(*) FROM `products` WHERE `sku` = ?", {kandidat}).get<int64_t>(0) == 0)
      return kandidat;
  }
  // Reached only if 999 candidates in a row were taken; the first of them is then returned.
  return format(m + 1);
}

// The length of the variant's number column less the four characters of the ending: a column of 64
// would leave 60 for the article.
int64_t ArtikelnummerHoechstens() {
  return schema::Spaltenlaenge("product_variants", "sku") - int64_t(std::string_view(kStandardEndung).size());
}

// Article and default variant are written in one transaction, so a failure of the second insert
// does not leave an article without its variant.
int64_t ProductRepository::Create(ProductInput in) const {
  return DB.transaction([&](db::Tx& tx) { return CreateTx(tx, std::move(in)); });
}

// For callers that already hold a transaction. The input is taken by value, so the normalising
// does not alter the caller's copy. Returns the id of the article, not that of the variant.
int64_t ProductRepository::CreateTx(db::Tx& tx, ProductInput in) const {
  artikelNormalisieren(tx, in);
  // The default variant carries the number with "-DEF" in a column of the
  // same length, and documents find the article by that pairing: a number
  // that leaves no room for the ending is refused, not cut.
  const int64_t platz = ArtikelnummerHoechstens();
  // Counts characters and not bytes, so an umlaut counts once. A limit of 0 or less switches the
  // check off.
  if (platz > 0 && int64_t(runeCount(in.SKU)) > platz)
    throw Invalid("Artikelnummer: höchstens " + std::to_string(platz) + " Zeichen");
  std::string spalten;
  for (const char* s : kArtikelSchreibSpalten) {
    if (!spalten.empty()) spalten += ", ";
    spalten += "`" + std::string(s) + "`";
  }
  // Names and question marks come from the same array, so their numbers agree.
  const std::string fragen = db::platzhalter(std::size(kArtikelSchreibSpalten));
  int64_t id = 0;
  try {
    id = tx.exec("INSERT INTO `products` (" + spalten + ") VALUES (" + fragen + ")", artikelWerte(in)).lastInsertId;
  } catch (const std::exception&) {
    rethrowWrapped("Artikel konnte nicht angelegt werden (SKU bereits vergeben?)");
  }
  try {
    // Stock is kept per variant, so even an article without variants of its own needs this row. It
    // starts with the article's cost price, with 0 again stored as NULL.
    tx.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `cost_price`, `is_default`, `is_active`) "
            "VALUES (?, ?, ?, 1, 1)",
            {id, in.SKU + kStandardEndung, nzf(in.CostPrice)});
  } catch (const std::exception&) {
    rethrowWrapped("Standard-Variante konnte nicht angelegt werden");
  }
  return id;
}

void ProductRepository::Update(int64_t id, ProductInput in) const {
  DB.transaction([&](db::Tx& tx) { UpdateTx(tx, id, std::move(in)); });
}

// The stored prices are read first so that artikelNormalisieren can recognise an edit that leaves
// them alone. If the id does not exist, bisher stays empty and the price check runs as for a new
// article.
void ProductRepository::UpdateTx(db::Tx& tx, int64_t id, ProductInput in) const {
  std::optional<gespeichertePreise> bisher;
  if (auto r = tx.queryOpt("SELECT `price_net`, `price_gross`, `tax_rate` FROM `products` WHERE `id` = ?", {id}))
    bisher = gespeichertePreise{r->get<double>(0), r->get<double>(1), r->get<double>(2)};
  artikelNormalisieren(tx, in, bisher);
  std::string sets;
  for (const char* s : kArtikelSchreibSpalten) {
    if (!sets.empty()) sets += ", ";
    sets += "`" + std::string(s) + "` = ?";
  }
  auto werte = artikelWerte(in);
  // The id belongs to the question mark in WHERE and therefore follows the column values.
  werte.push_back(id);
  // The function is called on the spot, so that its early returns end the cost price step.
  [&] {
    // The purchase price before the change, read under the row's lock: only a
    // changed price is passed on, so that the variants' own prices and the
    // moving averages of goods receipts survive an edit of other fields.
    std::string sperre = tx.dialect() == db::kMariaDB ? " FOR UPDATE" : "";
    // The lock clause is added on MariaDB only; SQLite has no FOR UPDATE.
    auto alt = tx.queryOpt("SELECT `cost_price` FROM `products` WHERE `id` = ?" + sperre, {id});
    try {
      tx.exec("UPDATE `products` SET " + sets + " WHERE `id` = ?", werte);
    } catch (const std::exception&) {
      rethrowWrapped("Artikel konnte nicht aktualisiert werden");
    }
    // There was no such article, so there is no price to pass on.
    if (!alt) return;
    std::optional<double> altPreis = alt->opt<double>(0);
    std::optional<double> neuPreis;
    // 0 is "no price" here, matching what nzf has just written to the article.
    if (in.CostPrice != 0) neuPreis = in.CostPrice;
    // Unchanged means that both are missing or that both agree to four decimals.
    bool gleich = (!altPreis && !neuPreis) || (altPreis && neuPreis && money::RoundN(*altPreis, 4) == money::RoundN(*neuPreis, 4));
    if (gleich) return;
    try {
      // The default variant follows the article in any case, another one only while it still has
      // the article's old price. From 5.00 to 6.00, a variant at 5.00 moves along and one at 5.40
      // keeps its own. The case without an old price needs its own statement, because in SQL a
      // comparison with = never matches NULL.
      if (altPreis)
        tx.exec("UPDATE `product_variants` SET `cost_price` = ? WHERE `product_id` = ? AND (`is_default` = 1 OR "
                "`cost_price` = ?)",
                {neuPreis, id, *altPreis});
      else
        tx.exec("UPDATE `product_variants` SET `cost_price` = ? WHERE `product_id` = ? AND (`is_default` = 1 OR "
                "`cost_price` IS NULL)",
                {neuPreis, id});
    } catch (const std::exception&) {
      rethrowWrapped("Varianten-Einkaufspreis konnte nicht aktualisiert werden");
    }
  }();
}

// With variantID 0 the price goes to the article and to all its variants, including those with a
// price of their own, which UpdateTx would spare. With a variant given, only that variant changes
// and the article keeps its price.
void ProductRepository::SaveCostPriceQuick(int64_t productID, int64_t variantID, std::optional<double> price) const {
  if (productID <= 0) throw NotFound("Artikel nicht gefunden");
  db::Value wert;
  // Without a price the value stays NULL and clears the column. A given 0 is stored as 0 here,
  // since nzf is not involved.
  if (price) wert = money::RoundN(*price, 4);
  if (variantID != 0) {
    // a variant of another article, or none, is refused rather than left
    // unchanged without a word
    if (variantID < 0 ||
        !DB.queryOpt("SELECT 1 FROM `product_variants` WHERE `id` = ? AND `product_id` = ?", {variantID, productID}))
      throw Invalid("„Variante“: «" + std::to_string(variantID) + "» ist keine Variante des Artikels.");
    try {
      DB.exec("UPDATE `product_variants` SET `cost_price` = ? WHERE `id` = ? AND `product_id` = ?",
              {wert, variantID, productID});
    } catch (const std::exception&) {
      rethrowWrapped("Einkaufspreis konnte nicht gespeichert werden");
    }
    return;
  }
  // Both updates succeed or fail together, so article and variants do not drift apart.
  DB.transaction([&](db::Tx& tx) {
    try {
      tx.exec("UPDATE `products` SET `cost_price` = ? WHERE `id` = ?", {wert, productID});
    } catch (const std::exception&) {
      rethrowWrapped("Einkaufspreis konnte nicht gespeichert werden");
    }
    try {
      tx.exec("UPDATE `product_variants` SET `cost_price` = ? WHERE `product_id` = ?", {wert, productID});
    } catch (const std::exception&) {
      rethrowWrapped("Varianten-Einkaufspreis konnte nicht aktualisiert werden");
    }
  });
}

// Returns true if the article was deleted and false if it was only switched off. The three counts
// are added up, so a single document line, stock movement or receipt is enough to keep it.
bool ProductRepository::DeleteOrDeactivate(int64_t id) const {
  // Document lines, stock movements and goods receipts keep an article: deleting
  // it would take its stock journal with it.
  int64_t n = DB.queryRow(
                    "SELECT (SELECT COUNT(*) FROM `document_items` di JOIN `product_variants` v ON v.`id` = "
                    "di.`variant_id` WHERE v.`product_id` = ?) + (SELECT COUNT(*) FROM `stock_movements` m JOIN "
                    "`product_variants` v ON v.`id` = m.`variant_id` WHERE v.`product_id` = ?) + (SELECT COUNT(*) "
                    "FROM `goods_receipts` g WHERE g.`product_id` = ?)",
                    {id, id, id})
                  .get<int64_t>(0);
  if (n == 0) {
    DB.exec("DELETE FROM `products` WHERE `id` = ?", {id});
    return true;
  }
  // From here on the lists leave the article out, while Get and its documents still find it.
  DB.exec("UPDATE `products` SET `is_active` = 0 WHERE `id` = ?", {id});
  return false;
}

std::vector<ProductCategory> ProductRepository::Categories() const { return kategorienLesen(DB, "c.`name`"); }

// Top categories come first, because their missing parent name sorts as an empty text; the others
// follow grouped by parent, then by sort number and name.
std::vector<ProductCategory> ProductRepository::CategoriesForList() const {
  return kategorienLesen(DB, "COALESCE(pc.`name`, ''), c.`sort`, c.`name`");
}

void ProductRepository::SaveCategory(int64_t id, const std::string& name, const std::string& slug, int64_t parentID,
                                     int64_t sort) const {
  DB.transaction([&](db::Tx& tx) { SaveCategoryTx(tx, id, name, slug, parentID, sort); });
}

// An id below 1 creates a category, any other changes the one it names. A parentID of 0 makes it a
// top category.
void ProductRepository::SaveCategoryTx(db::Tx& tx, int64_t id, const std::string& name, const std::string& slug,
                                       int64_t parentID, int64_t sort) const {
  std::string n = trim(name);
  if (n.empty()) throw Error("bitte einen Kategorienamen angeben");
  // A parent that is none of the categories is the user's to correct, not
  // a failure of the database's key.
  if (parentID < 0 || (parentID > 0 && !tx.queryOpt("SELECT 1 FROM `product_categories` WHERE `id` = ?", {parentID})))
    throw Invalid("Überkategorie: die gewählte Kategorie gibt es nicht");
  std::string gespeichert;
  if (id >= 1) {
    try {
      // The stored slug is kept for the case that none is typed; a read that fails is reported as
      // a category not found.
      gespeichert = tx.queryRow("SELECT `slug` FROM `product_categories` WHERE `id` = ?", {id}).get<std::string>(0);
    } catch (const std::exception&) {
      rethrowWrapped("Kategorie nicht gefunden");
    }
    if (parentID >= 1) {
      if (parentID == id) throw Error("eine Kategorie kann sich nicht selbst übergeordnet sein");
      // Walks from the new parent up to the top. Meeting the category itself on the way means it
      // would end up below itself: with A over B over C, saving A under C visits C, B and A and is
      // refused.
      int64_t cur = parentID;
      // The limit of 50 steps ends the walk even if the stored parents already form a loop that
      // does not contain this category.
      for (int step = 0; step < 50; ++step) {
        if (cur == id) throw ErrKategorieZirkel();
        // A failed read fails the save instead of ending the walk as if no loop were there.
        std::optional<db::Row> r = tx.queryOpt("SELECT `parent_id` FROM `product_categories` WHERE `id` = ?", {cur});
        // The top is reached, or the row is not there: no loop through this category.
        if (!r || r->at(0).isNull()) break;
        cur = r->get<int64_t>(0);
      }
    }
  }
  // The typed slug goes first, then the stored one, and only then one made from the name. Renaming
  // a category therefore leaves its slug as it was.
  std::string s = trim(slug);
  if (s.empty()) s = trim(gespeichert);
  if (s.empty()) s = slugify(n);
  db::Value slugWert = s.empty() ? db::Value() : db::Value(s);
  db::Value parent = parentID == 0 ? db::Value() : db::Value(parentID);
  if (id < 1) {
    try {
      tx.exec("INSERT INTO `product_categories` (`parent_id`, `name`, `slug`, `sort`) VALUES (?, ?, ?, ?)",
              {parent, n, slugWert, sort});
    } catch (const std::exception&) {
      rethrowWrapped("Kategorie konnte nicht angelegt werden");
    }
    return;
  }
  try {
    tx.exec("UPDATE `product_categories` SET `parent_id` = ?, `name` = ?, `slug` = ?, `sort` = ? WHERE `id` = ?",
            {parent, n, slugWert, sort, id});
  } catch (const std::exception&) {
    rethrowWrapped("Kategorie konnte nicht aktualisiert werden");
  }
}

// Refused as long as an article has this as its main category. Subcategories are not deleted along
// with it; they become top categories and do not move to the parent of the deleted one.
void ProductRepository::DeleteCategory(int64_t id) const {
  DB.transaction([&](db::Tx& tx) {
    if (tx.queryRow("SELECT COUNT(*) FROM `products` WHERE `category_id` = ?", {id}).get<int64_t>(0) > 0)
      throw ErrKategorieVerwendet();
    // Has to run before the DELETE, so that no subcategory still refers to the row when it goes.
    tx.exec("UPDATE `product_categories` SET `parent_id` = NULL WHERE `parent_id` = ?", {id});
    tx.exec("DELETE FROM `product_categories` WHERE `id` = ?", {id});
  });
}

// Gives the variant's number together with the article's name, tax rate and unit. Net and gross
// each come from the variant if it has a value there, otherwise from the article. An unknown
// variant gives an empty result.
std::optional<VariantenArtikel> ArtikelDerVariante(const db::DB& db, int64_t variantID) {
  auto v = db.queryOpt(
      "SELECT v.`product_id`, v.`sku`, p.`name`, COALESCE(v.`name_suffix`, ''), "
      "COALESCE(v.`price_net`, p.`price_net`), COALESCE(v.`price_gross`, p.`price_gross`), p.`tax_rate`, "
      "COALESCE(u.`code`, '') FROM `product_variants` v JOIN `products` p ON p.`id` = v.`product_id` "
      "LEFT JOIN `units` u ON u.`id` = p.`unit_id` WHERE v.`id` = ?",
      {variantID});
  if (!v) return std::nullopt;
  VariantenArtikel a;
  a.ProductID = v->get<int64_t>(0);
  a.SKU = v->get<std::string>(1);
  a.Name = v->get<std::string>(2);
  a.Zusatz = v->get<std::string>(3);
  a.Netto = v->get<double>(4);
  a.Brutto = v->get<double>(5);
  a.TaxRate = v->get<double>(6);
  a.Einheit = v->get<std::string>(7);
  return a;
}

// Articles switched off count as well, since their rows still hold the number.
bool ArtikelnummerVergeben(const db::DB& db, const std::string& sku) {
  return db.queryOpt("SELECT 1 FROM `products` WHERE `sku` = ?", {sku}).has_value();
}

// Asks the same as ArtikelnummerVergeben, on the repository's own handle.
bool ProductRepository::SkuVergeben(const std::string& sku) const {
  return DB.queryOpt("SELECT `id` FROM `products` WHERE `sku` = ?", {sku}).has_value();
}

}  // namespace kh::betriebe
