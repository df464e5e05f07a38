/*
 * Reads and writes the variants of an article and the attribute values that describe them, and
 * answers small lookups on variants, units and prices. Save checks its input first, then switches
 * the default flag, writes the row and replaces the attribute assignments inside one transaction,
 * so a failure undoes the whole save. Delete removes a variant's row or only deactivates it,
 * depending on its stock movements. The two repositories keep nothing but a database handle, while
 * the free functions get theirs from the caller and let database errors pass unwrapped.
 */
#include "betriebe/artikel/varianten.h"
#include "schema/spalten.h"
#include "betriebe/artikel/variantenauswahl.h"
#include "common/error.h"
#include "common/log.h"
#include "money/money.h"
#include "db/inliste.h"
#include "schema/spalten.h"

namespace kh::betriebe {
namespace {

// An empty text is stored as NULL, so ListForProduct hands it back as an absent value and not as
// "".
db::Value nzsVar(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }

}  // namespace

// Inactive variants are listed too, with the default variant on top and the rest by id. An article
// without variants gives an empty list.
std::vector<Variant> VariantRepository::ListForProduct(int64_t productID) const {
  db::Rows rows;
  try {
    rows = DB.query("SELECT `id`, `product_id`, `sku`, `name_suffix`, `price_net`, `price_gross`, `cost_price`, `ean`, "
                    "`weight_kg`, `is_default`, `is_active` FROM `product_variants` WHERE `product_id` = ? "
                    "ORDER BY `is_default` DESC, `id`",
                    {productID});
  } catch (const std::exception&) {
    rethrowWrapped("Varianten konnten nicht geladen werden");
  }
  std::vector<Variant> out;
  // The values follow both the column order of the SELECT and the member order of Variant; a new
  // field has to go into the same place in all three.
  for (const auto& r : rows)
    out.push_back({r.get<int64_t>(0), r.get<int64_t>(1), r.get<std::string>(2), r.opt<std::string>(3),
                   r.opt<double>(4), r.opt<double>(5), r.opt<double>(6), r.opt<std::string>(7), r.opt<double>(8),
                   r.get<int64_t>(9) != 0, r.get<int64_t>(10) != 0});
  return out;
}

// One statement serves the whole list of ids. A variant without assignments gets no key in the
// map, so look it up with find or count before reading it.
std::map<int64_t, std::vector<int64_t>> VariantRepository::AttributeValuesForVariants(
    const std::vector<int64_t>& ids) const {
  std::map<int64_t, std::vector<int64_t>> out;
  // MySQL rejects an empty IN () as a syntax error, so no ids means no query.
  if (ids.empty()) return out;
  db::Params args;
  // args goes in empty here and is bound to the query below, so this call has to come first.
  const std::string in = db::inListe(ids, args);
  for (const auto& r : DB.query("SELECT `variant_id`, `attribute_value_id` FROM `product_variant_attributes` WHERE "
                                "`variant_id` IN (" + in + ")",
                                args))
    out[r.get<int64_t>(0)].push_back(r.get<int64_t>(1));
  return out;
}

// An id of 0 or less inserts, a larger one updates; either way the id of the row comes back. The
// UPDATE leaves product_id alone, but the default flags are cleared by in.ProductID, so the caller
// has to pass the article the variant belongs to.
int64_t VariantRepository::Save(int64_t id, const VariantInput& in) const {
  // Checked before the SKU, so input that lacks both is refused for its missing article.
  if (in.ProductID <= 0) throw ErrVarianteOhneArtikel();
  if (in.SKU.empty()) throw ErrVarianteOhneSKU();
  // The variant's own amounts within their columns, as the article's.
  if (in.PriceNet) schema::BetragPruefen("product_variants", "price_net", *in.PriceNet, "Netto-Preis");
  // An absent amount skips its check and is stored as NULL.
  if (in.PriceGross) schema::BetragPruefen("product_variants", "price_gross", *in.PriceGross, "Brutto-Preis");
  if (in.CostPrice) schema::BetragPruefen("product_variants", "cost_price", *in.CostPrice, "EK-Preis");
  if (in.WeightKg) schema::MengePruefen("product_variants", "weight_kg", *in.WeightKg, "Gewicht (kg)");
  // both prices of its own agree at the article's rate (an edit that keeps
  // both as they are stored typed nothing new)
  if (in.PriceNet && in.PriceGross) {
    // Stays false for a new variant and when either stored price is NULL, so the two prices are
    // then checked against each other.
    bool unveraendert = false;
    // Both sides are compared at four decimals, so noise in a double is no edit: 10.00001 and
    // 10.00004 both round to 10.0000.
    if (id > 0)
      if (auto v = DB.queryOpt("SELECT `price_net`, `price_gross` FROM `product_variants` WHERE `id` = ?", {id});
          v && v->opt<double>(0) && v->opt<double>(1))
        unveraendert = money::RoundN(*v->opt<double>(0), 4) == money::RoundN(*in.PriceNet, 4) &&
                       money::RoundN(*v->opt<double>(1), 4) == money::RoundN(*in.PriceGross, 4);
    // The rate is the article's, as the variant row has none; if the article is not found, the
    // comparison of the prices is skipped.
    if (!unveraendert)
      if (auto r = DB.queryOpt("SELECT `tax_rate` FROM `products` WHERE `id` = ?", {in.ProductID}))
        bruttoZuNettoPruefen("product_variants", *in.PriceNet, *in.PriceGross, r->get<double>(0));
  }
  // The lambda holds id by reference: an insert puts the new id into it, and the attribute rows
  // and the return value use it from there. An exception that leaves the lambda rolls back what
  // was written.
  return DB.transaction([&](db::Tx& tx) {
    if (in.IsDefault) {
      try {
        // This has to run before the row is written, since it clears the flag on the whole article
        // and would otherwise take it from the variant being saved. A save without IsDefault
        // leaves the other variants' flags as they are.
        tx.exec("UPDATE `product_variants` SET `is_default` = 0 WHERE `product_id` = ?", {in.ProductID});
      } catch (const std::exception&) {
        rethrowWrapped("Standardvariante konnte nicht umgesetzt werden");
      }
    }
    // Nine values in the column order that both statements share. The INSERT puts the article in
    // front of them, the UPDATE appends the id for its WHERE, so each binds ten.
    db::Params werte{in.SKU,        nzsVar(in.NameSuffix), in.PriceNet, in.PriceGross, in.CostPrice,
                     nzsVar(in.EAN), in.WeightKg,          in.IsDefault, in.IsActive};
    if (id <= 0) {
      werte.insert(werte.begin(), in.ProductID);
      try {
        id = tx.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `name_suffix`, `price_net`, `price_gross`, "
                     "`cost_price`, `ean`, `weight_kg`, `is_default`, `is_active`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     werte)
                 .lastInsertId;
      } catch (const std::exception&) {
        rethrowWrapped("Variante konnte nicht angelegt werden");
      }
    } else {
      werte.push_back(id);
      try {
        tx.exec("UPDATE `product_variants` SET `sku` = ?, `name_suffix` = ?, `price_net` = ?, `price_gross` = ?, "
                "`cost_price` = ?, `ean` = ?, `weight_kg` = ?, `is_default` = ?, `is_active` = ? WHERE `id` = ?",
                werte);
      } catch (const std::exception&) {
        rethrowWrapped("Variante konnte nicht gespeichert werden");
      }
    }
    // The old assignments are deleted and the list is written afresh, so values taken off the list
    // disappear without a comparison of old and new.
    if (in.AttributeValueIDs) {
      try {
        tx.exec("DELETE FROM `product_variant_attributes` WHERE `variant_id` = ?", {id});
      } catch (const std::exception&) {
        rethrowWrapped("Attributzuordnung konnte nicht zurückgesetzt werden");
      }
      // SQLite and MySQL spell "skip a row that is already there" differently; the repeated ids of
      // a list rely on it.
      std::string ins = tx.dialect() == db::kSQLite ? "INSERT OR IGNORE" : "INSERT IGNORE";
      for (int64_t wert : *in.AttributeValueIDs) {
        // none (0) is no value; an id of no value refuses the save, a
        // repeated one is stored once
        if (wert == 0) continue;
        // The value is looked up because MySQL's INSERT IGNORE would skip a row that breaks a
        // foreign key instead of failing, and the wrong id would go unnoticed.
        if (wert < 0 || !tx.queryOpt("SELECT 1 FROM `product_attribute_values` WHERE `id` = ?", {wert}))
          throw Invalid("„Attributwert“: «" + std::to_string(wert) + "» gibt es nicht.");
        tx.exec(ins + " INTO `product_variant_attributes` (`variant_id`, `attribute_value_id`) VALUES (?, ?)",
                {id, wert});
      }
    }
    return id;
  });
}

// Tells through Deaktiviert whether the row is still there, and names the article in both cases.
// Unknown and default variants are refused by exceptions before anything is written.
VariantLoeschung VariantRepository::Delete(int64_t id) const {
  std::optional<db::Row> r;
  try {
    r = DB.queryOpt("SELECT `product_id`, `is_default` FROM `product_variants` WHERE `id` = ?", {id});
  } catch (const db::DBError& e) {
    // A failed read only goes to the log; r stays empty, so the caller gets
    // ErrVarianteNichtGefunden.
    log::line(log::kFehler, std::string("Variante vor dem Löschen lesen: ") + e.what());
  }
  if (!r) throw ErrVarianteNichtGefunden();
  VariantLoeschung out;
  out.ProductID = r->get<int64_t>(0);
  // Comes before the movements are counted, so a default variant is refused even when it never
  // moved, and it is not deactivated either.
  if (r->get<int64_t>(1) != 0) throw ErrStandardvarianteLoeschen();
  // A single movement is enough to keep the row, since stock_movements points to the variant by
  // its id.
  int64_t n = DB.queryRow("SELECT COUNT(*) FROM `stock_movements` WHERE `variant_id` = ?", {id}).get<int64_t>(0);
  if (n == 0) {
    try {
      DB.exec("DELETE FROM `product_variants` WHERE `id` = ?", {id});
    } catch (const std::exception&) {
      rethrowWrapped("Variante konnte nicht gelöscht werden");
    }
    return out;
  }
  try {
    DB.exec("UPDATE `product_variants` SET `is_active` = 0 WHERE `id` = ?", {id});
  } catch (const std::exception&) {
    rethrowWrapped("Variante konnte nicht deaktiviert werden");
  }
  out.Deaktiviert = true;
  return out;
}

// Types with the same sort number are ordered by name, which keeps the order steady between calls.
std::vector<Attribute> AttributeRepository::List() const {
  db::Rows rows;
  try {
    rows = DB.query("SELECT `id`, `code`, `name`, `sort` FROM `product_attributes` ORDER BY `sort`, `name`");
  } catch (const std::exception&) {
    rethrowWrapped("Attributtypen konnten nicht geladen werden");
  }
  std::vector<Attribute> out;
  for (const auto& r : rows)
    out.push_back({r.get<int64_t>(0), r.get<std::string>(1), r.get<std::string>(2), r.get<int64_t>(3)});
  return out;
}

// Rows are appended as they arrive, so each list keeps the query's order by sort and value. An
// attribute without values has no key in the map.
std::map<int64_t, std::vector<AttributeValue>> AttributeRepository::ValuesByAttribute() const {
  db::Rows rows;
  try {
    rows = DB.query("SELECT `id`, `attribute_id`, `value` FROM `product_attribute_values` ORDER BY `sort`, `value`");
  } catch (const std::exception&) {
    rethrowWrapped("Attributwerte konnten nicht geladen werden");
  }
  std::map<int64_t, std::vector<AttributeValue>> out;
  for (const auto& r : rows)
    out[r.get<int64_t>(1)].push_back({r.get<int64_t>(0), r.get<int64_t>(1), r.get<std::string>(2)});
  return out;
}

void AttributeRepository::AddValue(int64_t attributeID, const std::string& value) const {
  // Nothing to add is not an error: a missing attribute or an empty text returns without a word.
  if (attributeID <= 0 || value.empty()) return;
  // ZuLang answers with a message, or with an empty text when the value fits. SQLite does not
  // enforce column lengths itself, so the check is made here.
  if (std::string m = schema::ZuLang("product_attribute_values", "value", value); !m.empty())
    throw Invalid("Attributwert: " + m);
  try {
    DB.exec("INSERT INTO `product_attribute_values` (`attribute_id`, `value`) VALUES (?, ?)", {attributeID, value});
  } catch (const std::exception& e) {
    // Kept before the lookup below, so that the failure of the INSERT can travel as the cause of
    // the new error.
    std::exception_ptr fehler = std::current_exception();
    // The INSERT is tried first and the pair looked up only after a failure: if it is there, the
    // value exists as wanted and the call succeeds. Adding "L" twice thus leaves one row.
    if (DB.queryOpt("SELECT 1 FROM `product_attribute_values` WHERE `attribute_id` = ? AND `value` = ?",
                    {attributeID, value}))
      return;
    throw Error(std::string("Attributwert konnte nicht angelegt werden: ") + e.what(), fehler);
  }
}

// COALESCE moves on only at NULL, so a variant price of 0 counts as set: the list shows 0 even
// when the article costs 12.50.
std::vector<VarianteZurAuswahl> AktiveVariantenZurAuswahl(const db::DB& db, int limit) {
  std::vector<VarianteZurAuswahl> out;
  for (const db::Row& row : db.query("SELECT v.`id`, v.`sku`, COALESCE(p.`name`, ''), COALESCE(v.`price_net`, p.`price_net`, 0) "
                                     "FROM `product_variants` v JOIN `products` p ON p.`id` = v.`product_id` "
                                     "WHERE v.`is_active` = 1 AND p.`is_active` = 1 ORDER BY p.`name`, v.`sku` LIMIT " +
                                     std::to_string(limit))) {
    out.push_back({row.get<int64_t>(0), row.get<std::string>(1), row.get<std::string>(2), row.get<double>(3)});
  }
  return out;
}

// 0 can stand for "none" because the database hands out ids from 1 on. Inactive variants are found
// as well.
int64_t VarianteMitSKU(const db::DB& db, const std::string& sku) {
  auto row = db.queryOpt("SELECT `id` FROM `product_variants` WHERE `sku` = ?", {sku});
  return row ? row->get<int64_t>(0) : 0;
}

// SKUs without a variant are left out, so the result can be shorter than skus and must not be
// matched to it by position.
std::vector<std::pair<std::string, int64_t>> VariantenMitSKUs(const db::DB& db, const std::vector<std::string>& skus) {
  std::vector<std::pair<std::string, int64_t>> out;
  if (skus.empty()) return out;
  const db::Params p(skus.begin(), skus.end());
  for (const db::Row& row : db.query("SELECT `sku`, `id` FROM `product_variants` WHERE `sku` IN (" +
                                         db::platzhalter(p.size()) + ") ORDER BY `id`",
                                     p))
    out.emplace_back(row.get<std::string>(0), row.get<int64_t>(1));
  return out;
}

// The variant's is_active is not asked, so a deactivated default is returned too.
std::optional<Standardvariante> StandardvarianteMitSKU(const db::DB& db, int64_t productID) {
  auto v = db.queryOpt("SELECT `id`, `sku` FROM `product_variants` WHERE `product_id` = ? AND `is_default` = 1 "
                       "ORDER BY `id` LIMIT 1",
                       {productID});
  if (!v) return std::nullopt;
  return Standardvariante{v->get<int64_t>(0), v->opt<std::string>(1).value_or("")};
}

std::optional<std::string> EinheitenCode(const db::DB& db, int64_t unitID) {
  auto u = db.queryOpt("SELECT `code` FROM `units` WHERE `id` = ?", {unitID});
  if (!u) return std::nullopt;
  return u->get<std::string>(0);
}

std::optional<ArtikelPreisstand> PreisstandDesArtikels(const db::DB& db, int64_t productID) {
  auto pr = db.queryOpt("SELECT COALESCE(`tax_rate`, 0), COALESCE(`price_net`, 0), COALESCE(`price_gross`, 0) FROM "
                        "`products` WHERE `id` = ?",
                        {productID});
  if (!pr) return std::nullopt;
  return ArtikelPreisstand{pr->get<double>(0), pr->get<double>(1), pr->get<double>(2)};
}

// The inner join also gives none for a variant whose article row is gone.
std::optional<VarianteMitArtikel> ArtikelUndSKUDerVariante(const db::DB& db, int64_t variantID) {
  auto v = db.queryOpt("SELECT p.`id`, p.`name`, COALESCE(v.`sku`, '') FROM `product_variants` v JOIN "
                       "`products` p ON p.`id` = v.`product_id` WHERE v.`id` = ?",
                       {variantID});
  if (!v) return std::nullopt;
  return VarianteMitArtikel{v->get<int64_t>(0), v->opt<std::string>(1).value_or(""), v->get<std::string>(2)};
}

// Reads through the caller's session, so it sees what that transaction has written but not yet
// committed.
std::optional<std::string> SKUDerVariante(db::Session& tx, int64_t variantID) {
  auto v = tx.queryOpt("SELECT `sku` FROM `product_variants` WHERE `id` = ?", {variantID});
  if (!v) return std::nullopt;
  // NULL is tested before the value is read as text, which keeps a known variant without a SKU
  // ("") apart from an unknown one (none).
  return v->at(0).isNull() ? std::string() : v->get<std::string>(0);
}

std::optional<int64_t> VariantRepository::ProductOf(int64_t variantID) const {
  auto v = DB.queryOpt("SELECT `product_id` FROM `product_variants` WHERE `id` = ?", {variantID});
  if (!v) return std::nullopt;
  return v->get<int64_t>(0);
}

// The unit is joined with LEFT JOIN, so an article without one still gives a result, with "" as
// the unit name.
std::optional<VariantKopf> VariantRepository::Kopf(int64_t variantID) const {
  auto v = DB.queryOpt("SELECT v.`sku`, COALESCE(v.`name_suffix`, ''), p.`name`, p.`id`, COALESCE(u.`name`, ''), "
                       "p.`track_stock` FROM `product_variants` v JOIN `products` p ON p.`id` = v.`product_id` LEFT "
                       "JOIN `units` u ON u.`id` = p.`unit_id` WHERE v.`id` = ?",
                       {variantID});
  if (!v) return std::nullopt;
  return VariantKopf{v->get<std::string>(0), v->get<std::string>(1), v->get<std::string>(2),
                     v->get<int64_t>(3),     v->get<std::string>(4), v->get<int64_t>(5) == 1};
}

// Two kinds of "none" meet here: the outer one means no such variant, an inner one means that the
// column is NULL.
std::optional<VariantRepository::EinkaufUndGewicht> VariantRepository::GespeicherterEinkaufUndGewicht(
    int64_t variantID) const {
  auto alt = DB.queryOpt("SELECT `cost_price`, `weight_kg` FROM `product_variants` WHERE `id` = ?", {variantID});
  if (!alt) return std::nullopt;
  return EinkaufUndGewicht{alt->opt<double>(0), alt->opt<double>(1)};
}

}  // namespace kh::betriebe
