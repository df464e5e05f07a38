/*
 * Finds categories and articles for typed search words and answers small lookups about single
 * articles. The article search is split in two: one function builds the SQL with its parameters,
 * the other runs it and reads the columns by position, so the select list and the reading code
 * must change together. Words reach the database as bound parameters and not as part of the SQL
 * text. The remaining functions fetch category names, the default variant and the name with price
 * for given article ids.
 */
#include "betriebe/artikel/suchtreffer.h"

#include "common/strings.h"
#include "db/inliste.h"
#include "db/woertersuche.h"

namespace kh::betriebe {

std::vector<KategorieSuchtreffer> KategorienZuWoertern(const db::DB& db, const std::vector<std::string>& woerter) {
  auto [bed, p] = db::woerterBedingung({"c.`name`", "o.`name`"}, woerter);
  std::vector<KategorieSuchtreffer> out;
  // Without a condition there is nothing to search, and the empty brackets after WHERE would be
  // invalid SQL.
  if (bed.empty()) return out;
  // The left join keeps top categories, which have no parent; their parent name is read as empty
  // and sorts them first.
  for (const auto& row : db.query("SELECT c.`id`, c.`name`, o.`name` FROM `product_categories` c LEFT JOIN "
                                  "`product_categories` o ON o.`id` = c.`parent_id` WHERE (" +
                                      bed + ") ORDER BY COALESCE(o.`name`, ''), c.`name` LIMIT 15",
                                  p))
    out.push_back({row.get<int64_t>(0), db::textOderLeer(row, 1), db::textOderLeer(row, 2)});
  return out;
}

// Each word adds one AND group, so all words must match, though each may match in a different
// field. The words "rohr" and "15" give 9 + 9 patterns and the limit, 19 parameters. With no
// words, the active articles are listed up to the limit.
std::pair<std::string, db::Params> ArtikelTrefferAbfrage(const std::vector<std::string>& woerter, int limit) {
  std::string bed;
  db::Params p;
  for (const auto& w : woerter) {
    std::string muster = "%" + w + "%";
    bed += " AND (v.`sku` LIKE ? OR p.`sku` LIKE ? OR p.`name` LIKE ? OR v.`name_suffix` LIKE ? OR p.`ean` LIKE ? OR "
           "v.`ean` LIKE ? OR p.`manufacturer_sku` LIKE ? OR EXISTS (SELECT 1 FROM `product_category_links` l JOIN "
           "`product_categories` k ON k.`id` = l.`category_id` WHERE l.`product_id` = p.`id` AND k.`name` LIKE ?) OR "
           "EXISTS (SELECT 1 FROM `product_suppliers` ps WHERE ps.`product_id` = p.`id` AND (ps.`variant_id` IS NULL "
           "OR ps.`variant_id` = v.`id`) AND ps.`supplier_sku` LIKE ?))";
    // The count must equal the question marks in the group above: seven plain columns, the
    // category name and the supplier number. A new field there needs one more here.
    for (int i = 0; i < 9; ++i) p.emplace_back(muster);
  }
  // Added after the patterns because its placeholder stands last in the statement.
  p.emplace_back(int64_t(limit));
  // The variant's price and cost count only above 0, otherwise the article's are taken: a variant
  // at 0 with an article at 12.50 gives 12.50. Stock is the sum over all stock rows of the
  // variant, 0 when there are none. Both variant and article must be active.
  std::string sql =
      "SELECT v.`id`, p.`id`, v.`sku`, p.`name`, v.`name_suffix`, p.`tax_rate`, CASE WHEN v.`price_net` > 0 THEN "
      "v.`price_net` ELSE p.`price_net` END, u.`code`, p.`short_description`, CASE WHEN v.`cost_price` > 0 THEN "
      "v.`cost_price` ELSE COALESCE(p.`cost_price`, 0) END, p.`description`, p.`sku`, u.`name`, (SELECT "
      "COALESCE(SUM(sl.`quantity`), 0) FROM `stock_levels` sl WHERE sl.`variant_id` = v.`id`), "
      "COALESCE(p.`track_stock`, 0), COALESCE(p.`track_batches`, 0), COALESCE(p.`track_expiry`, 0), "
      "COALESCE(p.`track_serial`, 0) FROM `product_variants` v JOIN `products` p ON p.`id` = v.`product_id` LEFT JOIN "
      "`units` u ON u.`id` = p.`unit_id` WHERE v.`is_active` = 1 AND p.`is_active` = 1" +
      bed + " ORDER BY p.`name`, v.`is_default` DESC, v.`name_suffix` LIMIT ?";
  return {sql, p};
}

std::vector<ArtikelTreffer> ArtikelZuWoertern(const db::DB& db, const std::vector<std::string>& woerter, int limit) {
  auto [sql, p] = ArtikelTrefferAbfrage(woerter, limit);
  std::vector<ArtikelTreffer> out;
  for (const auto& row : db.query(sql, p)) {
    ArtikelTreffer t;
    // The positions follow the select list of ArtikelTrefferAbfrage, 0 to 17; a column inserted
    // there shifts those after it.
    t.VarianteID = row.get<int64_t>(0);
    t.ArtikelID = row.get<int64_t>(1);
    t.VarianteSku = db::textOderLeer(row, 2);
    t.Name = db::textOderLeer(row, 3);
    t.Namenszusatz = db::textOderLeer(row, 4);
    // Tax rate and prices stay optional, so a NULL remains distinguishable from 0.
    t.Steuersatz = row.opt<double>(5);
    t.Listenpreis = row.opt<double>(6);
    t.Einheitcode = db::textOderLeer(row, 7);
    t.Kurztext = db::textOderLeer(row, 8);
    t.Einkaufspreis = row.opt<double>(9);
    t.Beschreibung = db::textOderLeer(row, 10);
    t.ArtikelSku = db::textOderLeer(row, 11);
    t.Einheitname = db::textOderLeer(row, 12);
    t.Bestand = row.get<double>(13);
    t.Lagerfuehrung = row.get<int64_t>(14) == 1;
    t.Chargen = row.get<int64_t>(15) == 1;
    t.Verfallsdatum = row.get<int64_t>(16) == 1;
    t.Seriennummern = row.get<int64_t>(17) == 1;
    out.push_back(std::move(t));
  }
  return out;
}

std::map<int64_t, std::set<std::string>> KategorienDerArtikel(const db::DB& db, const std::vector<int64_t>& artikel) {
  std::map<int64_t, std::set<std::string>> out;
  // Returns early because an empty IN list is not valid SQL on MariaDB.
  if (artikel.empty()) return out;
  db::Params p;
  const std::string liste = db::inListe(artikel, p);
  for (const auto& k : db.query("SELECT l.`product_id`, k.`name` FROM `product_category_links` l JOIN "
                                "`product_categories` k ON k.`id` = l.`category_id` WHERE l.`product_id` IN (" +
                                    liste + ")",
                                p)) {
    std::string n = trim(db::textOderLeer(k, 1));
    // An article without a named category gets no entry at all, so callers must expect missing
    // keys. The set folds equal names into one.
    if (!n.empty()) out[k.get<int64_t>(0)].insert(n);
  }
  return out;
}

// Takes the variant marked as default, or the one with the lowest id when none is marked. Inactive
// variants are not left out; none comes back only for an article without variants.
std::optional<int64_t> StandardvarianteDesArtikels(const db::DB& db, int64_t artikelID) {
  auto v = db.queryOpt("SELECT `id` FROM `product_variants` WHERE `product_id` = ? ORDER BY `is_default` DESC, `id` "
                       "ASC LIMIT 1",
                       {artikelID});
  if (!v) return std::nullopt;
  return v->get<int64_t>(0);
}

std::optional<ArtikelNameUndPreis> ArtikelNameUndStandardpreis(const db::DB& db, int64_t artikelID) {
  // The inner select picks the variant by the same order as StandardvarianteDesArtikels. An
  // article without variants still gives a row, with NULL as the variant price.
  auto row = db.queryOpt("SELECT p.`name`, (SELECT v.`price_net` FROM `product_variants` v WHERE v.`product_id` = "
                         "p.`id` ORDER BY v.`is_default` DESC, v.`id` ASC LIMIT 1), p.`price_net` FROM `products` p "
                         "WHERE p.`id` = ?",
                         {artikelID});
  if (!row) return std::nullopt;
  // NULL and 0 are treated alike, both leading to the article's own price: variant 0 and article 8
  // give 8. If that is NULL too, the price is 0.
  double variante = row->opt<double>(1).value_or(0);
  return ArtikelNameUndPreis{db::textOderLeer(*row, 0), variante != 0 ? variante : row->opt<double>(2).value_or(0)};
}

}  // namespace kh::betriebe
