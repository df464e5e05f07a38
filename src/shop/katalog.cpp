/*
 * Writes a shop's catalogue into the local product tables and, in the other direction, sends local
 * stock totals to the shop. ImportCatalog reads the lookup data once into a Lauf, checks the
 * products' values, then passes them in chunks to upsertShopProduct, which settles categories, tax
 * rate and unit and hands the variants to upsertShopVariant. Products and variants are matched by
 * their mapped shop ids first and by SKU second, so a repeated import updates rows instead of
 * adding them. During a chunk's transaction the Lauf points to a key filter and a category cache
 * that save queries; both describe uncommitted writes and must go when that transaction ends.
 * PushStockToShop shares no memory with the import, just the mapping rows it stored.
 */
#include "shop/katalog.h"

#include <boost/json.hpp>

#include <array>
#include <cmath>
#include <exception>
#include <map>
#include <set>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "money/money.h"
#include "shop/adapter.h"
#include "shop/bestand.h"
#include "shop/felder.h"
#include "shop/import.h"
#include "subscriptions/subscriptions.h"

namespace kh::shop {
namespace {

// The shop's unit words and the unit codes they stand for.
const std::map<std::string, std::string>& einheitWoerter() {
  // Built on the first call and kept for the life of the program. The words must be in the form
  // falten yields, because einheitAus folds the text before it looks here: "Stk." becomes "stk."
  // and finds C62.
  static const std::map<std::string, std::string> m = [] {
    std::map<std::string, std::string> out;
    const std::pair<const char*, std::vector<const char*>> tabelle[] = {
        {"C62", {"stück", "stueck", "stk", "stk.", "st", "piece", "pcs"}},
        {"KGM", {"kg", "kilogramm"}},
        {"GRM", {"g", "gramm"}},
        {"TNE", {"t", "tonne"}},
        {"LTR", {"l", "liter"}},
        {"MLT", {"ml", "milliliter"}},
        {"MTR", {"m", "meter"}},
        {"CMT", {"cm"}},
        {"MMT", {"mm"}},
        {"KMT", {"km"}},
        {"MTK", {"m²", "qm", "quadratmeter"}},
        {"MTQ", {"m³", "kubikmeter"}},
        {"HUR", {"h", "std", "stunde", "stunden"}},
        {"LS", {"pauschale"}},
        {"SET", {"set"}},
        {"PR", {"paar"}},
        {"XPK", {"packung", "karton"}},
    };
    // Turns the table round, from a code with many words to one entry per word. A word listed
    // under two codes would end up with the later one.
    for (const auto& [code, woerter] : tabelle)
      for (const char* w : woerter) out[w] = code;
    return out;
  }();
  return m;
}

// Lower case of ASCII and of the German capitals: the one comparison of
// category and unit names on both engines.
std::string falten(const std::string& s) {
  // An umlaut takes more than one byte in UTF-8, so it is replaced as a whole string and not
  // character by character.
  std::string t = toLower(s);
  for (const auto& [gross, klein] : {std::pair{"Ä", "ä"}, {"Ö", "ö"}, {"Ü", "ü"}, {"²", "²"}})
    t = replaceAll(std::move(t), gross, klein);
  return t;
}

// Inactive units are loaded too: einheitAus falls back to them by name, and a match by exact code
// does not look at aktiv.
struct Einheit {
  int64_t id = 0;
  std::string code, name;
  bool aktiv = false;
};

// The order by id decides between units that match equally well, since einheitAus returns the
// first hit.
std::vector<Einheit> einheitenLaden(const db::DB& db) {
  std::vector<Einheit> out;
  for (const auto& r : db.query("SELECT `id`, `code`, `name`, `is_active` FROM `units` ORDER BY `id`"))
    out.push_back({r.get<int64_t>(0), r.get<std::string>(1), r.get<std::string>(2), r.get<int64_t>(3) != 0});
  return out;
}

// Goes from the surest match to the weakest: known word, exact code, name, folded code. Empty or
// unmatched text ends at C62, and the result is 0 if the table has no such unit either.
int64_t einheitAus(const std::vector<Einheit>& einheiten, const std::string& roh) {
  // Returns 0 for "no such code"; the callers below test for that and go on to the next rule.
  auto mitCode = [&](const std::string& code) -> int64_t {
    for (const auto& e : einheiten)
      if (e.code == code) return e.id;
    return 0;
  };
  const std::string text = trim(roh);
  if (!text.empty()) {
    const std::string klein = falten(text);
    // A known word counts only if the units table has its code. Without a KGM row, "kg" goes on to
    // the rules below and can still meet a unit that is itself coded or named "kg".
    if (auto it = einheitWoerter().find(klein); it != einheitWoerter().end())
      if (int64_t id = mitCode(it->second)) return id;
    if (int64_t id = mitCode(text)) return id;
    // Two passes, so that an active unit wins over an inactive one of the same name even if the
    // inactive one has the lower id.
    for (bool aktiv : {true, false})
      for (const auto& e : einheiten)
        if (e.aktiv == aktiv && falten(e.name) == klein) return e.id;
    for (const auto& e : einheiten)
      if (e.aktiv && falten(e.code) == klein) return e.id;
  }
  return mitCode("C62");
}

// The rate is a percentage, 19 and not 0.19, as nettoBruttoErgaenzen expects it.
struct Steuersatz {
  int64_t id = 0;
  double rate = 0;
  std::string key;
};

// The order by sort matters: of several rates with the same percentage, steuersatzAus takes the
// first suitable one.
std::vector<Steuersatz> steuersaetzeLaden(const db::DB& db) {
  std::vector<Steuersatz> out;
  for (const auto& r :
       db.query("SELECT `id`, `rate`, `rate_key` FROM `tax_rates` WHERE `is_active` = 1 ORDER BY `sort`, `id`"))
    out.push_back({r.get<int64_t>(0), r.get<double>(1), r.get<std::string>(2)});
  return out;
}

// A negative rate means that none was given and yields 0, as does a rate without a matching row.
// Rows keyed free, standard or reduced win over other keys: with two rows at 0 percent, the one
// keyed free is taken even if the other comes first.
int64_t steuersatzAus(const std::vector<Steuersatz>& saetze, double rate) {
  if (rate < 0) return 0;
  const double soll = money::RoundN(rate, 2);
  int64_t anderer = 0;
  for (const auto& s : saetze) {
    // Both sides are rounded to two places, so 19.001 matches 19; the small tolerance absorbs what
    // binary fractions leave over.
    if (std::fabs(money::RoundN(s.rate, 2) - soll) > 1e-9) continue;
    if (s.key == "free" || s.key == "standard" || s.key == "reduced") return s.id;
    // Remembers the first match with another key and keeps looking, because a preferred key may
    // still follow.
    if (!anderer) anderer = s.id;
  }
  return anderer;
}

// Tidies generated SKUs and slugs: with an empty SKU, "-SHOP-3-77" becomes "SHOP-3-77". Text made
// of dashes alone becomes empty.
std::string ohneRandStriche(const std::string& s) {
  size_t a = s.find_first_not_of('-');
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of('-');
  return s.substr(a, b - a + 1);
}

// Which of a chunk's keys may already exist: read once per chunk, so that
// the many products and variants that are new skip their lookups. A key is
// looked up as before when the first read found it, when a key like it was
// written in the chunk since, or when it is not plain ASCII (the engine's
// collation may then match it to another text).
class Schluesselfilter {
 public:
  // The values index the arrays of this class and the queries in lesen, so their order must stay
  // in step with pruefung; kArten is the count and must stay last.
  enum Art { MappingExt, MappingEltern, VariantenSku, ArtikelSku, kArten };

  // Folds case and trailing spaces, which a collation may ignore: "AB-1 " and "ab-1" both give
  // "ab-1". No value means that the text has a byte outside printable ASCII and nothing can be
  // said about what it equals.
  static std::optional<std::string> falte(const std::string& s) {
    std::string t;
    for (unsigned char c : s) {
      if (c < 0x20 || c > 0x7E) return std::nullopt;
      t += static_cast<char>(std::tolower(c));
    }
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  }

  using Listen = std::array<std::vector<std::string>, kArten>;

  // Must run before the chunk's first write, with the keys spelled as they will later be asked
  // for. What is written afterwards has to be reported through geschrieben.
  void lesen(db::Tx& tx, int64_t verbindung, const Listen& schluessel) {
    static const char* const pruefung[kArten] = {
        "EXISTS (SELECT 1 FROM `shop_product_mapping` m WHERE m.`shop_connection_id` = ? AND m.`external_id` = k.x)",
        "EXISTS (SELECT 1 FROM `shop_product_mapping` m WHERE m.`shop_connection_id` = ? AND m.`external_parent_id` "
        "= k.x)",
        "EXISTS (SELECT 1 FROM `product_variants` v WHERE v.`sku` = k.x)",
        "EXISTS (SELECT 1 FROM `products` p WHERE p.`sku` = k.x)"};
    for (int art = 0; art < kArten; ++art) {
      const auto& liste = schluessel[art];
      // Limits the size of a statement: 450 keys go as 200, 200 and 50, and an empty list sends no
      // query.
      for (size_t von = 0; von < liste.size(); von += kJeAbfrage) {
        const size_t bis = std::min(liste.size(), von + kJeAbfrage);
        std::string sql = "SELECT k.i FROM (";
        db::Params p;
        for (size_t i = von; i < bis; ++i) {
          // The first SELECT names the columns i and x for the whole union; the following ones
          // just add rows.
          sql += i == von ? "SELECT ? AS i, ? AS x" : " UNION ALL SELECT ?, ?";
          p.push_back(static_cast<int64_t>(i));
          p.push_back(liste[i]);
        }
        sql += ") k WHERE ";
        sql += pruefung[art];
        // The connection's placeholder stands behind the key list in the statement, so its value
        // must be pushed last. The two SKU checks have no such placeholder.
        if (art == MappingExt || art == MappingEltern) p.push_back(verbindung);
        // The query returns the key's index, not the stored text, so the key is remembered in the
        // spelling it was asked with. If "Ab" matches a stored "AB" under the collation, "Ab" is
        // what goes into the set and what vielleicht will find.
        for (const auto& r : tx.query(sql, p)) vorhanden_[art].insert(liste[r.get<int64_t>(0)]);
      }
    }
  }

  // Whether the lookup of the key can find anything.
  bool vielleicht(Art art, const std::string& key) const {
    // A true answer costs at most a needless query, while a false one skips it. A plain ASCII key
    // that was neither passed to lesen nor written since therefore counts as absent.
    if (vorhanden_[art].count(key) || unsicher_[art]) return true;
    const auto f = falte(key);
    return !f || geschrieben_[art].count(*f);
  }
  // A written key that cannot be folded might equal many later ones under the collation, so from
  // then on every lookup of that kind goes to the database.
  void geschrieben(Art art, const std::string& key) {
    if (const auto f = falte(key)) geschrieben_[art].insert(*f);
    else unsicher_[art] = true;
  }

 private:
  static constexpr size_t kJeAbfrage = 200;
  // vorhanden_ holds keys as they were sent, geschrieben_ holds them folded; a key must be put in
  // and asked for in the matching form.
  std::set<std::string> vorhanden_[kArten], geschrieben_[kArten];
  bool unsicher_[kArten] = {};
};

// Categories already written in the current transaction with the same
// values: a later product of the chunk naming them again leaves them be.
struct KategorieEintrag {
  // extEltern is the parent's id in the shop, eltern the local id of the parent row.
  std::string ext, name, slug, extEltern, pfad;
  int64_t sort = 0, eltern = 0;
  // Makes the struct usable as a map key and compares all its fields, so an entry that differs in
  // just its sort or parent is written again.
  auto operator<=>(const KategorieEintrag&) const = default;
};

// What one import run reads once.
struct Lauf {
  db::DB db;
  int64_t verbindung = 0;
  int64_t lager = 0;
  // True if the shop's quantities replace the local stock; when false, the import leaves stock
  // levels alone.
  bool shopBestand = false;
  // Stock changes by variant id that the shop has not been told of yet, filled only when
  // shopBestand is set.
  std::map<int64_t, double> ausstehend;
  std::vector<Einheit> einheiten;
  std::vector<Steuersatz> saetze;
  // The percentage used when neither the shop nor the stored product gives one. ImportCatalog
  // replaces the initial value before the first product is written.
  double regel = 19;
  // Taken once, so the mapping rows written by one run carry the same time.
  std::string jetzt;
  // Within a chunk's transaction only; none when products go one by one.
  Schluesselfilter* filter = nullptr;
  // Maps an entry to its local category id and lives exactly as long as filter does.
  std::map<KategorieEintrag, int64_t>* kategorien = nullptr;

  // Without a filter the answer is true, so each lookup goes to the database.
  bool vielleicht(Schluesselfilter::Art art, const std::string& key) const {
    return !filter || filter->vielleicht(art, key);
  }
  // Can be const because it changes the filter behind the pointer, not the Lauf. Empty keys are
  // dropped, since they are not looked up.
  void geschrieben(Schluesselfilter::Art art, const std::string& key) const {
    if (filter && !key.empty()) filter->geschrieben(art, key);
  }
};

// primaer is 0 when no category was accepted; otherwise it is also one of the ids.
struct KategorienErgebnis {
  int64_t primaer = 0, angelegt = 0;
  std::vector<int64_t> ids;  // in the order sent, each once
};

// Finds a category below one parent by folded name, so "MÖBEL" meets "Möbel"; the lowest id wins.
// The top level needs a query of its own, because a comparison with NULL by = matches nothing.
int64_t kategorieNachName(db::Tx& tx, int64_t eltern, const std::string& name) {
  const std::string gesucht = falten(name);
  auto zeilen = eltern ? tx.query("SELECT `id`, `name` FROM `product_categories` WHERE `parent_id` = ? ORDER BY `id`",
                                  {eltern})
                       : tx.query("SELECT `id`, `name` FROM `product_categories` WHERE `parent_id` IS NULL ORDER BY "
                                  "`id`");
  for (const auto& r : zeilen)
    if (falten(r.get<std::string>(1)) == gesucht) return r.get<int64_t>(0);
  return 0;
}

// For writes the import can do without: an exception is logged and becomes false, and the caller's
// transaction goes on. Writes whose result later steps depend on must not be hidden in here
// without a check afterwards.
bool protokolliert(const char* was, const std::function<void()>& f) {
  // A category that cannot be written leaves the product without it; the
  // log says why, and the next run tries again.
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Katalogabgleich: ") + was + ": " + e.what());
    return false;
  }
}

// Treats the list as a path from the top down: the entry accepted last becomes the parent of the
// next. "Garten", "Möbel", "Stühle" become three levels. The shop's own parent id is stored in the
// mapping but does not shape the tree.
KategorienErgebnis upsertShopCategories(db::Tx& tx, const Lauf& l, const std::vector<ProductCategory>& kategorien) {
  KategorienErgebnis out;
  int64_t eltern = 0;
  for (size_t i = 0; i < kategorien.size(); ++i) {
    const auto& k = kategorien[i];
    const std::string ext = trim(k.ExternalID);
    const std::string name = decodeShopText(trim(k.Name));
    // A skipped entry leaves eltern as it was, so the next one hangs below the last accepted
    // category.
    if (ext.empty() || name.empty()) continue;
    std::string slug = trim(k.Slug);
    if (slug.empty()) slug = kategorieSlug(name);
    // A sort of 0 counts as not given and the position in the list is used: the third entry gets
    // 2.
    const int64_t sort = k.Sort != 0 ? k.Sort : static_cast<int64_t>(i);
    const KategorieEintrag eintrag{ext, name, slug, trim(k.ParentExternalID), trim(k.Path), sort, eltern};
    if (l.kategorien)
      if (auto it = l.kategorien->find(eintrag); it != l.kategorien->end()) {
        // Written so in this transaction: the same steps would find it and
        // change nothing.
        const int64_t id = it->second;
        // The first accepted category is primary until one is flagged; of several flagged ones the
        // last wins. The same rule stands at the end of the loop and must be changed in both
        // places.
        if (!out.primaer || k.IsPrimary) out.primaer = id;
        if (std::find(out.ids.begin(), out.ids.end(), id) == out.ids.end()) out.ids.push_back(id);
        eltern = id;
        continue;
      }
    auto zuordnung = tx.queryOpt("SELECT `id`, `category_id` FROM `shop_category_mapping` WHERE "
                                 "`shop_connection_id` = ? AND `external_id` = ?",
                                 {l.verbindung, ext});
    const db::Value elternWert = eltern ? db::Value(eltern) : db::Value();
    // With no mapping for the shop id, a category of the same name under the same parent is
    // adopted instead of making a second one.
    int64_t id = zuordnung ? zuordnung->get<int64_t>(1) : kategorieNachName(tx, eltern, name);
    bool ganz = true;
    if (id) {
      // Two shop ids can lead to the same local category; without this check the row would become
      // its own parent.
      if (id == eltern) continue;
      ganz = protokolliert("Kategorie nicht aktualisiert", [&] {
        tx.exec("UPDATE `product_categories` SET `parent_id` = ?, `name` = ?, `slug` = ?, `sort` = ? WHERE `id` = ?",
                {elternWert, name, leerAlsNull(slug), sort, id});
      });
    } else {
      protokolliert("Kategorie nicht angelegt", [&] {
        id = tx.exec("INSERT INTO `product_categories` (`parent_id`, `name`, `slug`, `sort`) VALUES (?, ?, ?, ?)",
                     {elternWert, name, leerAlsNull(slug), sort})
                 .lastInsertId;
      });
      // After a failed insert id is still 0. The entry is left out, and the next one hangs below
      // the last category that worked.
      if (!id) continue;
      ++out.angelegt;
    }
    const db::Value extEltern = leerAlsNull(trim(k.ParentExternalID)), pfad = leerAlsNull(trim(k.Path));
    if (l.kategorien) {
      // What this entry writes changes the category row and the mappings of
      // its shop id and of its category: entries remembered with either
      // are looked up again.
      for (auto it = l.kategorien->begin(); it != l.kategorien->end();)
        it = it->first.ext == ext || it->second == id ? l.kategorien->erase(it) : std::next(it);
    }
    // The call stands before "&& ganz" on purpose: in the other order a failed category update
    // would keep the mapping from being written at all.
    ganz = protokolliert("Kategorie-Zuordnung nicht gespeichert", [&] {
      // A known shop id updates its own row. Otherwise a row this connection already has for the
      // category takes over the new shop id: category 12 mapped to "5" is mapped to "9" when the
      // shop sends the same name under "9". A new row comes only if neither exists.
      if (zuordnung) {
        tx.exec("UPDATE `shop_category_mapping` SET `category_id` = ?, `external_parent_id` = ?, `path` = ?, "
                "`last_synced_at` = ? WHERE `id` = ?",
                {id, extEltern, pfad, l.jetzt, zuordnung->get<int64_t>(0)});
      } else if (tx.exec("UPDATE `shop_category_mapping` SET `external_id` = ?, `external_parent_id` = ?, `path` = "
                         "?, `last_synced_at` = ? WHERE `shop_connection_id` = ? AND `category_id` = ?",
                         {ext, extEltern, pfad, l.jetzt, l.verbindung, id})
                     .rowsAffected == 0) {
        tx.exec("INSERT INTO `shop_category_mapping` (`shop_connection_id`, `category_id`, `external_id`, "
                "`external_parent_id`, `path`, `last_synced_at`) VALUES (?, ?, ?, ?, ?, ?)",
                {l.verbindung, id, ext, extEltern, pfad, l.jetzt});
      }
    }) && ganz;
    // Remembered only when both the category and its mapping were written, so that after a logged
    // failure the next product naming it tries again.
    if (l.kategorien && ganz) l.kategorien->emplace(eintrag, id);
    if (!out.primaer || k.IsPrimary) out.primaer = id;
    if (std::find(out.ids.begin(), out.ids.end(), id) == out.ids.end()) out.ids.push_back(id);
    eltern = id;
  }
  return out;
}

// A product made just now has no links to delete. The links go in one
// statement per 100.
void syncProductCategoryLinks(db::Tx& tx, int64_t produkt, bool neu, const KategorienErgebnis& k) {
  // The old links are replaced as a whole, so a product that comes without categories ends up with
  // none.
  if (!neu) tx.exec("DELETE FROM `product_category_links` WHERE `product_id` = ?", {produkt});
  constexpr size_t kJeAnweisung = 100;
  for (size_t von = 0; von < k.ids.size(); von += kJeAnweisung) {
    const size_t bis = std::min(k.ids.size(), von + kJeAnweisung);
    std::string sql = "INSERT INTO `product_category_links` (`product_id`, `category_id`, `is_primary`) VALUES ";
    db::Params p;
    for (size_t i = von; i < bis; ++i) {
      sql += i == von ? "(?, ?, ?)" : ", (?, ?, ?)";
      // As the ids are distinct and contain primaer, exactly one link is marked primary.
      p.insert(p.end(), {produkt, k.ids[i], k.ids[i] == k.primaer ? 1 : 0});
    }
    tx.exec(sql, p);
  }
}

// Tells whether a variant of the product is already mapped on this connection to a different shop
// product. A mapping without a parent id counts as different, since ext is not empty here.
bool artikelGehoertAnderemShopArtikel(db::Tx& tx, int64_t verbindung, int64_t produkt, const std::string& ext) {
  return tx
      .queryOpt("SELECT 1 FROM `shop_product_mapping` m JOIN `product_variants` v ON v.`id` = m.`variant_id` WHERE "
                "m.`shop_connection_id` = ? AND v.`product_id` = ? AND COALESCE(m.`external_parent_id`, '') <> ? "
                "LIMIT 1",
                {verbindung, produkt, ext})
      .has_value();
}

// No attributes give an empty string and not "{}", which the callers' leerAlsNull is then meant to
// store as NULL.
std::string attributeJSON(const AttributeMap& m) {
  if (m.empty()) return {};
  boost::json::object o;
  for (const auto& [k, v] : m) o[k] = v;
  return boost::json::serialize(o);
}

// Finds the variant by shop id, then by SKU, and otherwise creates it; then come its mapping and,
// if the shop owns the stock, its level. A failed update of the variant row is just logged, while
// a failed insert, mapping or stock change throws and so ends the caller's transaction.
void upsertShopVariant(db::Tx& tx, const Lauf& l, int64_t produkt, const std::string& shopProdukt, bool erste,
                       const ProductVariant& v) {
  std::string ext = trim(v.ExternalID);
  // A variant without a shop id of its own is mapped under its product's id.
  if (ext.empty()) ext = shopProdukt;
  const std::string sku = trim(v.SKU);
  int64_t zuordnung = 0, variante = 0;
  if (l.vielleicht(Schluesselfilter::MappingExt, ext))
    if (auto r = tx.queryOpt("SELECT `id`, `variant_id` FROM `shop_product_mapping` WHERE `shop_connection_id` = ? "
                             "AND `external_id` = ? ORDER BY `id` LIMIT 1",
                             {l.verbindung, ext}))
      zuordnung = r->get<int64_t>(0), variante = r->get<int64_t>(1);
  bool konflikt = false;
  if (!variante && !sku.empty() && l.vielleicht(Schluesselfilter::VariantenSku, sku))
    if (auto r = tx.queryOpt("SELECT `id` FROM `product_variants` WHERE `sku` = ? ORDER BY `id` LIMIT 1", {sku})) {
      variante = r->get<int64_t>(0);
      // The SKU belongs to a variant already mapped to another shop id on this connection. Taking
      // it over would tie two shop variants to one row, so a new variant is made instead.
      if (tx.queryOpt("SELECT 1 FROM `shop_product_mapping` WHERE `shop_connection_id` = ? AND `variant_id` = ? AND "
                      "`external_id` <> ? LIMIT 1",
                      {l.verbindung, variante, ext}))
        konflikt = true, variante = 0;
    }
  std::string skuSpeichern = sku;
  // The connection and the shop id make the SKU distinct: "A1" on connection 3 with shop id 88
  // becomes "A1-SHOPVAR-3-88", and an empty SKU becomes "SHOPVAR-3-88".
  if (sku.empty() || konflikt)
    skuSpeichern = ohneRandStriche(sku + "-SHOPVAR-" + std::to_string(l.verbindung) + "-" + ext);
  const std::string attribute = attributeJSON(v.Attributes), zusatz = decodeShopText(v.NameSuffix);
  // The first variant is marked as default even if the shop flags none.
  const int64_t standard = v.IsDefault || erste ? 1 : 0;
  const bool neu = !variante;
  if (neu) {
    try {
      variante = tx.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `name_suffix`, `attributes`, "
                         "`price_net`, `price_gross`, `is_default`, `is_active`) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                         {produkt, skuSpeichern, leerAlsNull(zusatz), leerAlsNull(attribute), v.PriceNet, v.PriceGross,
                          standard, v.IsActive ? 1 : 0})
                     .lastInsertId;
    } catch (const std::exception&) {
      rethrowWrapped("Variante " + quote(skuSpeichern) + " konnte nicht angelegt werden");
    }
  } else {
    // If another variant holds the wanted SKU, this one keeps its present SKU, and the remaining
    // columns can still be updated.
    if (tx.queryOpt("SELECT 1 FROM `product_variants` WHERE `sku` = ? AND `id` <> ?", {skuSpeichern, variante}))
      skuSpeichern = tx.queryRow("SELECT `sku` FROM `product_variants` WHERE `id` = ?", {variante}).get<std::string>(0);
    protokolliert("Variante nicht aktualisiert", [&] {
      tx.exec("UPDATE `product_variants` SET `product_id` = ?, `sku` = ?, `name_suffix` = ?, `attributes` = ?, "
              "`price_net` = ?, `price_gross` = ?, `is_default` = ?, `is_active` = ? WHERE `id` = ?",
              {produkt, skuSpeichern, leerAlsNull(zusatz), leerAlsNull(attribute), v.PriceNet, v.PriceGross, standard,
               v.IsActive ? 1 : 0, variante});
    });
  }
  // Also runs when the update above was only logged as failed; a key marked in vain costs one
  // extra query.
  l.geschrieben(Schluesselfilter::VariantenSku, skuSpeichern);
  try {
    // external_sku keeps what the shop sent, even where the variant carries a generated SKU;
    // PushStockToShop addresses the shop with it.
    const db::Value eltern = leerAlsNull(shopProdukt), extSku = leerAlsNull(sku);
    if (zuordnung) {
      tx.exec("UPDATE `shop_product_mapping` SET `variant_id` = ?, `external_parent_id` = ?, `external_sku` = ?, "
              "`last_synced_at` = ? WHERE `id` = ?",
              {variante, eltern, extSku, l.jetzt, zuordnung});
    } else if (neu || tx.exec("UPDATE `shop_product_mapping` SET `external_id` = ?, `external_parent_id` = ?, "
                              "`external_sku` = ?, `last_synced_at` = ? WHERE `shop_connection_id` = ? AND "
                              "`variant_id` = ?",
                              {ext, eltern, extSku, l.jetzt, l.verbindung, variante})
                          .rowsAffected == 0) {
      // A variant made just now has no mapping yet.
      tx.exec("INSERT INTO `shop_product_mapping` (`shop_connection_id`, `variant_id`, `external_id`, "
              "`external_parent_id`, `external_sku`, `last_synced_at`) VALUES (?, ?, ?, ?, ?, ?)",
              {l.verbindung, variante, ext, eltern, extSku, l.jetzt});
    }
  } catch (const std::exception&) {
    rethrowWrapped("Shop-Zuordnung für Variante " + quote(skuSpeichern) + " konnte nicht gespeichert werden");
  }
  // Without these two marks the filter would still report the ids as absent, and the same product
  // sent twice in a chunk could be taken for new the second time.
  l.geschrieben(Schluesselfilter::MappingExt, ext);
  l.geschrieben(Schluesselfilter::MappingEltern, shopProdukt);
  if (l.shopBestand) {
    // Changes booked here and not yet reported belong on top of the shop's level.
    auto it = l.ausstehend.find(variante);
    // A shop level of 10 with an unreported change of -2 gives 8. Without the addition, the import
    // would undo the local change.
    const double soll = v.Quantity + (it == l.ausstehend.end() ? 0 : it->second);
    try {
      SetzeGesamtbestandTx(tx, l.db, variante, l.lager, "Bestandsabgleich aus Shop-Import", soll);
    } catch (const std::exception&) {
      rethrowWrapped("Bestand von " + quote(skuSpeichern) + " konnte nicht übernommen werden");
    }
  }
}

// The product id (0: ignored) and the categories created.
std::pair<int64_t, int64_t> upsertShopProduct(db::Tx& tx, const Lauf& l, const Product& p) {
  const std::string ext = trim(p.ExternalID), name = trim(p.Name), sku = trim(p.SKU);
  // The id 0 tells ImportCatalog to count neither a product nor variants.
  if (ext.empty() || name.empty()) return {0, 0};
  int64_t produkt = 0;
  bool nurSku = false;
  // A product without variants is mapped under its own shop id, whereas one with variants can be
  // recognised only by the parent id in its variants' mappings. Hence the two lookups.
  const std::pair<Schluesselfilter::Art, const char*> nachShopID[] = {
      {Schluesselfilter::MappingExt,
       "SELECT v.`product_id` FROM `shop_product_mapping` m JOIN `product_variants` v ON v.`id` = m.`variant_id` "
       "WHERE m.`shop_connection_id` = ? AND m.`external_id` = ? ORDER BY m.`id` LIMIT 1"},
      {Schluesselfilter::MappingEltern,
       "SELECT v.`product_id` FROM `shop_product_mapping` m JOIN `product_variants` v ON v.`id` = m.`variant_id` "
       "WHERE m.`shop_connection_id` = ? AND m.`external_parent_id` = ? ORDER BY m.`id` LIMIT 1"}};
  for (const auto& [art, sql] : nachShopID)
    if (l.vielleicht(art, ext))
      if (auto r = tx.queryOpt(sql, {l.verbindung, ext})) {
        produkt = r->get<int64_t>(0);
        break;
      }
  // A match by SKU is weaker than one by shop id, so it is tried only afterwards and noted in
  // nurSku for the check below.
  if (!produkt && !sku.empty()) {
    const std::pair<Schluesselfilter::Art, const char*> nachSku[] = {
        {Schluesselfilter::VariantenSku,
         "SELECT `product_id` FROM `product_variants` WHERE `sku` = ? ORDER BY `id` LIMIT 1"},
        {Schluesselfilter::ArtikelSku, "SELECT `id` FROM `products` WHERE `sku` = ? ORDER BY `id` LIMIT 1"}};
    for (const auto& [art, sql] : nachSku)
      if (!l.vielleicht(art, sku)) continue;
      else if (auto r = tx.queryOpt(sql, {sku})) {
        produkt = r->get<int64_t>(0);
        nurSku = true;
        break;
      }
  }
  bool fremd = false;
  // The product found by SKU already belongs to another shop product. It is left untouched, and
  // this one is created under a generated SKU.
  if (produkt && nurSku && artikelGehoertAnderemShopArtikel(tx, l.verbindung, produkt, ext)) fremd = true, produkt = 0;

  // Must come before the product is written, because its row stores the primary category's id.
  const KategorienErgebnis kat = upsertShopCategories(tx, l, p.Categories);
  const std::string beschreibung = decodeShopText(p.Description), kurz = decodeShopText(p.ShortDescription);
  const std::string anzeigename = decodeShopText(name);

  double satz = p.TaxRate;
  double netto = p.PriceNet, brutto = p.PriceGross;
  // A copy, because missing prices are filled in and a variant may be added, while p stays as the
  // shop sent it.
  std::vector<ProductVariant> varianten = p.Variants;
  // A negative rate means that the shop gave none: the stored product's rate applies, or failing
  // that the run's default. Only in this case are missing net or gross prices worked out; with a
  // given rate the prices are taken as sent.
  if (satz < 0) {
    satz = l.regel;
    if (produkt)
      if (auto r = tx.queryOpt("SELECT `tax_rate` FROM `products` WHERE `id` = ?", {produkt}); r && !r->at(0).isNull())
        satz = r->get<double>(0);
    std::tie(netto, brutto) = nettoBruttoErgaenzen(netto, brutto, satz);
    for (auto& v : varianten) std::tie(v.PriceNet, v.PriceGross) = nettoBruttoErgaenzen(v.PriceNet, v.PriceGross, satz);
  }
  const int64_t satzID = steuersatzAus(l.saetze, satz);
  std::string skuSpeichern = sku;
  // Shop id 77 on connection 3 turns a disputed "A1" into "A1-SHOP-3-77". schluesselSammeln builds
  // the same text, so a change of the pattern has to be made in both.
  if (sku.empty() || fremd)
    skuSpeichern = ohneRandStriche(sku + "-SHOP-" + std::to_string(l.verbindung) + "-" + ext);
  const int64_t einheit = einheitAus(l.einheiten, p.UnitCode);
  // A weight of 0 or less counts as unknown. It is inserted as NULL, and the update's COALESCE
  // then keeps the stored weight.
  const db::Value gewicht = p.WeightKg > 0 ? db::Value(p.WeightKg) : db::Value();
  const db::Value kategorie = kat.primaer ? db::Value(kat.primaer) : db::Value();
  const db::Value satzWert = satzID ? db::Value(satzID) : db::Value();
  const db::Value einheitWert = einheit ? db::Value(einheit) : db::Value();
  const bool neu = !produkt;
  if (neu) {
    try {
      produkt = tx.exec("INSERT INTO `products` (`sku`, `name`, `description`, `short_description`, `type`, "
                        "`category_id`, `tax_rate`, `tax_rate_id`, `price_net`, `price_gross`, `track_stock`, "
                        "`has_variants`, `unit_id`, `weight_kg`, `is_active`) VALUES (?, ?, ?, ?, 'physical', ?, ?, ?, "
                        "?, ?, 1, ?, ?, ?, ?)",
                        {skuSpeichern, anzeigename, leerAlsNull(beschreibung), leerAlsNull(kurz), kategorie, satz,
                         satzWert, netto, brutto, p.HasVariants ? 1 : 0, einheitWert, gewicht, p.IsActive ? 1 : 0})
                    .lastInsertId;
    } catch (const std::exception&) {
      rethrowWrapped("Artikel " + quote(anzeigename) + " konnte nicht angelegt werden");
    }
  } else {
    try {
      // As with variants, a SKU held by another product is not taken; this product keeps the one
      // it has.
      if (tx.queryOpt("SELECT 1 FROM `products` WHERE `sku` = ? AND `id` <> ?", {skuSpeichern, produkt}))
        skuSpeichern = tx.queryRow("SELECT `sku` FROM `products` WHERE `id` = ?", {produkt}).get<std::string>(0);
      // type is set on insert and is missing here, so a type changed locally survives the next
      // import; name, texts, prices and category are overwritten.
      tx.exec("UPDATE `products` SET `sku` = ?, `name` = ?, `description` = ?, `short_description` = ?, "
              "`category_id` = ?, `tax_rate` = ?, `tax_rate_id` = ?, `price_net` = ?, `price_gross` = ?, "
              "`track_stock` = 1, `has_variants` = ?, `unit_id` = ?, `weight_kg` = COALESCE(?, `weight_kg`), "
              "`is_active` = ? WHERE `id` = ?",
              {skuSpeichern, anzeigename, leerAlsNull(beschreibung), leerAlsNull(kurz), kategorie, satz, satzWert,
               netto, brutto, p.HasVariants ? 1 : 0, einheitWert, gewicht, p.IsActive ? 1 : 0, produkt});
    } catch (const std::exception&) {
      rethrowWrapped("Artikel " + quote(anzeigename) + " konnte nicht aktualisiert werden");
    }
  }
  l.geschrieben(Schluesselfilter::ArtikelSku, skuSpeichern);
  try {
    syncProductCategoryLinks(tx, produkt, neu, kat);
  } catch (const std::exception&) {
    rethrowWrapped("Kategoriezuordnungen für Artikel " + quote(anzeigename) + " konnten nicht gespeichert werden");
  }
  // Prices, stock and mappings hang on variants, so a product without any gets one under its own
  // shop id. It takes skuSpeichern and not the shop's SKU, so that a generated SKU carries over.
  if (varianten.empty()) {
    ProductVariant v;
    v.ExternalID = ext;
    v.ExternalParentID = ext;
    v.SKU = skuSpeichern;
    v.PriceNet = netto;
    v.PriceGross = brutto;
    v.Quantity = p.Quantity;
    v.IsActive = p.IsActive;
    v.IsDefault = 1;
    varianten.push_back(std::move(v));
  }
  for (size_t i = 0; i < varianten.size(); ++i) upsertShopVariant(tx, l, produkt, ext, i == 0, varianten[i]);
  return {produkt, kat.angelegt};
}

// The keys a product is looked up by: their shop ids and
// SKUs, their variants' shop ids and SKUs, and the SKU a product without
// variants gives its one variant.
void schluesselSammeln(int64_t verbindung, const Product& p, Schluesselfilter::Listen& k) {
  // The keys must be trimmed and built as in upsertShopProduct and upsertShopVariant: the filter
  // reports a plain ASCII key that is missing here as absent, and its row would not be found.
  // Duplicates do no harm.
  const std::string ext = trim(p.ExternalID), sku = trim(p.SKU);
  if (ext.empty()) return;
  k[Schluesselfilter::MappingExt].push_back(ext);
  k[Schluesselfilter::MappingEltern].push_back(ext);
  if (!sku.empty()) {
    k[Schluesselfilter::VariantenSku].push_back(sku);
    k[Schluesselfilter::ArtikelSku].push_back(sku);
  }
  // Whether the generated SKU will be needed is known only when the product is written, so it is
  // collected in any case.
  if (p.Variants.empty())
    k[Schluesselfilter::VariantenSku].push_back(
        ohneRandStriche(sku + "-SHOP-" + std::to_string(verbindung) + "-" + ext));
  for (const auto& v : p.Variants) {
    if (const std::string e = trim(v.ExternalID); !e.empty()) k[Schluesselfilter::MappingExt].push_back(e);
    if (const std::string s = trim(v.SKU); !s.empty()) k[Schluesselfilter::VariantenSku].push_back(s);
  }
}

// A product is left to the subscriptions if its own SKU is listed or if all its variants' SKUs
// are. A single unlisted variant is enough to import the whole product.
bool istAboArtikel(const std::set<std::string>& abo, const Product& p) {
  if (abo.empty()) return false;
  if (abo.count(subscriptions::normalisiereArtikelnummer(p.SKU))) return true;
  // Without this line an empty variant list would pass the loop and count as fully listed.
  if (p.Variants.empty()) return false;
  for (const auto& v : p.Variants)
    if (!abo.count(subscriptions::normalisiereArtikelnummer(v.SKU))) return false;
  return true;
}

}  // namespace

// Turns each run of other characters into one dash. Bytes of umlauts count as such: "Möbel & Co"
// gives "m-bel-co". A name without ASCII letters or digits gives an empty slug.
std::string kategorieSlug(const std::string& name) {
  std::string out;
  bool strich = false;
  for (unsigned char c : name) {
    if (std::isalnum(c) && c < 0x80) {
      out += static_cast<char>(std::tolower(c));
      strich = false;
    } else if (!strich) {
      out += '-';
      strich = true;
    }
  }
  return ohneRandStriche(out);
}

// Fills in the one price that is 0 from the other, to four places: gross 119 at 19 percent gives
// net 100. If both are set or both are 0, they come back unchanged.
std::pair<double, double> nettoBruttoErgaenzen(double net, double gross, double rate) {
  if (net == 0 && gross != 0) return {money::RoundN(gross / (1 + rate / 100), 4), gross};
  if (gross == 0 && net != 0) return {net, money::RoundN(net * (1 + rate / 100), 4)};
  return {net, gross};
}

// Reads the units table on every call; the import therefore loads the list once and uses
// einheitAus directly.
int64_t einheitAusCode(const db::DB& db, const std::string& text) { return einheitAus(einheitenLaden(db), text); }

// A tax table that cannot be read is logged and gives 0, which the caller cannot tell from a rate
// without a match.
int64_t resolveTaxRateID(const db::DB& db, double rate) {
  if (rate < 0) return 0;
  try {
    return steuersatzAus(steuersaetzeLaden(db), rate);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Steuersätze nicht lesbar: ") + e.what());
    return 0;
  }
}

// A given id is returned unchecked. Otherwise the business's warehouse with the lowest id is used,
// and if there is none, one is created: business 7 gets the code "SHOP-7". This happens outside
// the import's transactions, so the warehouse stays even if the import then fails.
int64_t ensureDefaultWarehouse(const db::DB& db, int64_t betriebID, int64_t warehouseID) {
  if (warehouseID > 0) return warehouseID;
  try {
    if (auto r = db.queryOpt("SELECT `id` FROM `warehouses` WHERE `betrieb_id` = ? ORDER BY `id` LIMIT 1", {betriebID}))
      return r->get<int64_t>(0);
  } catch (const std::exception&) {
    rethrowWrapped("Standardlager konnte nicht ermittelt werden");
  }
  const std::string nr = std::to_string(betriebID);
  int64_t id = 0;
  try {
    id = db.exec("INSERT INTO `warehouses` (`betrieb_id`, `code`, `name`, `address`, `is_active`) VALUES (?, ?, ?, "
                 "NULL, 1)",
                 {betriebID, "SHOP-" + nr, "Shop-Standardlager " + nr})
             .lastInsertId;
  } catch (const std::exception&) {
    rethrowWrapped("Shop-Standardlager konnte nicht angelegt werden");
  }
  if (id <= 0) throw Error("Shop-Standardlager-ID konnte nicht ermittelt werden: keine ID vergeben");
  return id;
}

std::string KatalogErgebnis::Text() const {
  std::string t = "Artikel abgeglichen: " + std::to_string(Artikel) + " Artikel / " + std::to_string(Varianten) +
                  " Varianten / " + std::to_string(Kategorien) + " Kategorien.";
  if (AboUebersprungen > 0)
    t += " " + std::to_string(AboUebersprungen) +
         " Abo-Artikel übersprungen (Bestellungen dazu verarbeitet die Abo-Verwaltung).";
  return t;
}

// The counts cover committed products only. If Fehler is set once writing has begun, the products
// counted up to then stay stored.
KatalogErgebnis ImportCatalog(const db::DB& db, int64_t connectionID, int64_t betriebID,
                              const std::vector<Product>& produkte, int64_t defaultWarehouseID, bool shopOwnsStock) {
  KatalogErgebnis r;
  Lauf l;
  l.db = db;
  l.verbindung = connectionID;
  l.shopBestand = shopOwnsStock;
  try {
    l.lager = ensureDefaultWarehouse(db, betriebID, defaultWarehouseID);
  } catch (const std::exception& e) {
    r.Fehler = e.what();
    return r;
  }
  std::set<std::string> abo;
  try {
    abo = subscriptions::AboArtikelnummern(db, betriebID);
    l.einheiten = einheitenLaden(db);
    l.saetze = steuersaetzeLaden(db);
    {
      // The inner block ends the read before the first write transaction begins.
      auto s = db.beginRead();
      l.regel = regelsteuersatz(s);
    }
  } catch (const std::exception& e) {
    r.Fehler = e.what();
    return r;
  }
  // Every value of the catalogue by the rule of its column before the
  // first product is written: a product the import cannot store as the shop
  // has it is named, and nothing of the pull is taken.
  for (const Product& p : produkte) {
    // Products the import passes over anyway are not checked, so a bad value in one of them cannot
    // stop the run.
    if (trim(p.ExternalID).empty() || trim(p.Name).empty() || istAboArtikel(abo, p)) continue;
    if (std::string grund = artikelwerteNachRegeln(p); !grund.empty()) {
      r.Fehler = grund;
      return r;
    }
  }
  if (shopOwnsStock) l.ausstehend = AusstehendeBestandsdeltas(db, connectionID);
  l.jetzt = uhr::jetztText();
  // Counts into the counter it is given and not into r, so that the counts of a failed transaction
  // can be thrown away with it.
  auto einer = [&](db::Tx& tx, const Product& p, KatalogErgebnis& zaehler) {
    if (istAboArtikel(abo, p)) {
      ++zaehler.AboUebersprungen;
      return;
    }
    auto [produkt, angelegt] = upsertShopProduct(tx, l, p);
    zaehler.Kategorien += angelegt;
    if (produkt) {
      ++zaehler.Artikel;
      zaehler.Varianten += p.Variants.empty() ? 1 : static_cast<int64_t>(p.Variants.size());
    }
  };
  // Products go in chunks, one transaction each, so that the writer is
  // held for a bounded time and the keys of a chunk are read at once.
  constexpr size_t kArtikelJeAbschnitt = 50, kVariantenJeAbschnitt = 200;
  for (size_t von = 0; von < produkte.size();) {
    size_t bis = von, varianten = 0;
    // The limit is tested before a product is added, so a chunk may exceed it: 150 variants and
    // then a product with 100 make 250. At least one product is taken each time, which keeps the
    // outer loop moving.
    while (bis < produkte.size() && bis - von < kArtikelJeAbschnitt && varianten < kVariantenJeAbschnitt)
      varianten += std::max<size_t>(1, produkte[bis++].Variants.size());
    KatalogErgebnis teil;
    try {
      Schluesselfilter filter;
      std::map<KategorieEintrag, int64_t> kategorien;
      db::Tx tx = db.begin();
      Schluesselfilter::Listen schluessel;
      for (size_t i = von; i < bis; ++i)
        if (!istAboArtikel(abo, produkte[i])) schluesselSammeln(connectionID, produkte[i], schluessel);
      filter.lesen(tx, connectionID, schluessel);
      // Both point to locals of this try block, so they have to be cleared on either way out of
      // it.
      l.filter = &filter;
      l.kategorien = &kategorien;
      for (size_t i = von; i < bis; ++i) einer(tx, produkte[i], teil);
      tx.commit();
    } catch (const std::exception& e) {
      // Again one product per transaction: those before the failing one
      // are kept, and its error ends the import.
      l.filter = nullptr;
      l.kategorien = nullptr;
      log::line(log::kWarnung, std::string("Katalogabgleich: Abschnitt einzeln wiederholt: ") + e.what());
      // teil is not added, because its chunk was not committed. If the 8th product is the one that
      // fails, the first 7 are stored and counted here and the run ends there, without the later
      // chunks.
      for (size_t i = von; i < bis; ++i) {
        try {
          db::Tx tx = db.begin();
          KatalogErgebnis eins;
          einer(tx, produkte[i], eins);
          tx.commit();
          r.Artikel += eins.Artikel;
          r.Varianten += eins.Varianten;
          r.Kategorien += eins.Kategorien;
          r.AboUebersprungen += eins.AboUebersprungen;
        } catch (const std::exception& e) {
          r.Fehler = e.what();
          return r;
        }
      }
      von = bis;
      continue;
    }
    // The objects behind these pointers ended with the try block; the pointers must not survive
    // into the next round.
    l.filter = nullptr;
    l.kategorien = nullptr;
    r.Artikel += teil.Artikel;
    r.Varianten += teil.Varianten;
    r.Kategorien += teil.Kategorien;
    r.AboUebersprungen += teil.AboUebersprungen;
    von = bis;
  }
  return r;
}

// Returns how many entries the shop accepted and how many were sent; subscription articles are in
// neither number.
std::pair<int64_t, int64_t> PushStockToShop(const db::DB& db, Adapter& a, int64_t connectionID) {
  struct Eintrag {
    BestandsZiel ziel;
    double menge = 0;
  };
  std::vector<Eintrag> eintraege;
  // The entries are gathered before the first call to the shop, so a read error means that nothing
  // was sent.
  try {
    const int64_t betrieb =
        db.queryRow("SELECT `betrieb_id` FROM `shop_connections` WHERE `id` = ?", {connectionID}).get<int64_t>(0);
    const std::set<std::string> abo = subscriptions::AboArtikelnummern(db, betrieb);
    // The quantity is the sum over all the variant's warehouses, not just the one the import books
    // to; without stock rows it is 0.
    for (const auto& r : db.query(
             "SELECT m.`external_id`, COALESCE(m.`external_parent_id`, ''), COALESCE(m.`external_sku`, ''), v.`sku`, "
             "COALESCE((SELECT SUM(s.`quantity`) FROM `stock_levels` s WHERE s.`variant_id` = m.`variant_id`), 0) "
             "FROM `shop_product_mapping` m JOIN `product_variants` v ON v.`id` = m.`variant_id` WHERE "
             "m.`shop_connection_id` = ? ORDER BY m.`id`",
             {connectionID})) {
      Eintrag e{{r.get<std::string>(0), r.get<std::string>(1), r.get<std::string>(2)}, r.get<double>(4)};
      // Either SKU is enough to skip the entry, since the local one may differ from the one the
      // shop knows.
      if (abo.count(subscriptions::normalisiereArtikelnummer(e.ziel.SKU)) ||
          abo.count(subscriptions::normalisiereArtikelnummer(r.get<std::string>(3))))
        continue;
      eintraege.push_back(std::move(e));
    }
  } catch (const std::exception&) {
    rethrowWrapped("Zuordnungen konnten nicht geladen werden");
  }
  // An adapter that can take the full target also gets the parent id and the SKU; for any other
  // the pointer is null and the shop id alone has to do.
  auto* ziel = Faehigkeit<BestandsZielSender>(a);
  int64_t ok = 0;
  for (const auto& e : eintraege) {
    const PushResult r = ziel ? ziel->PushStockZiel(e.ziel, e.menge) : a.PushStock(e.ziel.ExternalID, e.menge);
    // A refused entry does not stop the rest; the caller sees it as a first number smaller than
    // the second.
    if (r.OK) ++ok;
    else log::line(log::kWarnung, "Bestand für " + e.ziel.ExternalID + " nicht übernommen: " + r.Message);
  }
  return {ok, static_cast<int64_t>(eintraege.size())};
}

}  // namespace kh::shop
