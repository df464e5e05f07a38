/*
 * Works out which percentage a customer gets on an article and maintains the customer's discounts.
 * The first rule that applies wins and nothing is added up: a discount on the article, then the
 * nearest discounted category, then the customer group. ArtikelRabattFuerKunde puts a check in
 * front, so that a fixed price from the project, customer or group rules out a discount. The flat
 * discount stored with the customer is separate and is read, set and carried over on a change of
 * customer. Category rules run on a map of the whole tree that is loaded for each call.
 */
#include "betriebe/artikel/rabatte.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <optional>
#include <map>
#include <set>
#include <vector>

#include "betriebe/artikel/preise.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "db/inliste.h"

namespace kh::betriebe {
namespace {

// A row of the category tree; parent 0 marks a top category.
struct kategorieKnoten {
  int64_t id = 0, parent = 0;
  std::string name;
  int64_t sort = 0;
};

std::map<int64_t, kategorieKnoten> ladeKategorien(const db::DB& db) {
  std::map<int64_t, kategorieKnoten> m;
  for (const auto& r : db.query("SELECT `id`, COALESCE(`parent_id`, 0), `name`, `sort` FROM `product_categories`"))
    m[r.get<int64_t>(0)] = {r.get<int64_t>(0), r.get<int64_t>(1), r.get<std::string>(2), r.get<int64_t>(3)};
  return m;
}

// The names from the top category down to the given one, joined by " › ";
// a cycle of parents ends the walk.
std::string kategoriePfad(const std::map<int64_t, kategorieKnoten>& karte, int64_t id) {
  std::vector<std::string> namen;
  // insert reports false for an id already seen, which ends the loop when parents form a cycle.
  std::set<int64_t> besucht;
  while (id > 0 && besucht.insert(id).second) {
    auto k = karte.find(id);
    // A parent id without a row ends the walk, and the names found so far make up the path.
    if (k == karte.end()) break;
    // The walk goes upwards, so each name goes in front of the ones already found.
    namen.insert(namen.begin(), k->second.name);
    id = k->second.parent;
  }
  std::string out;
  for (size_t i = 0; i < namen.size(); ++i) out += (i ? " \u203A " : "") + namen[i];
  return out;
}

std::string rabattKlein(std::string s) {
  // std::tolower is undefined for negative values other than EOF, and char may be signed, hence
  // the cast. It works byte by byte, so a multi-byte letter is not treated as one character.
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// distanz counts the steps up from a start category; 0 means the start category itself carries the
// discount.
struct KategorieTreffer {
  bool gefunden = false;
  int distanz = 0;
  double prozent = 0;
  std::string name;
};

// The nearest discounted category above any of the start categories; on
// equal distance the higher percentage.
KategorieTreffer naechsteRabattKategorie(const std::map<int64_t, double>& rabatte, const std::vector<int64_t>& start,
                                         const std::map<int64_t, kategorieKnoten>& karte) {
  KategorieTreffer best;
  for (int64_t s : start) {
    // Fresh for each start, since two starts may share ancestors and each has to walk them at its
    // own distance.
    std::set<int64_t> besucht;
    int64_t cur = s;
    for (int distanz = 0; cur > 0 && besucht.insert(cur).second; ++distanz) {
      auto k = karte.find(cur);
      if (k == karte.end()) break;
      auto r = rabatte.find(cur);
      if (r != rabatte.end()) {
        // Nearness beats size: 5 % at distance 0 wins over 20 % at distance 1, and the percentage
        // decides only at equal distance. A discount of 0 % counts as a hit too and hides the ones
        // above it.
        if (!best.gefunden || distanz < best.distanz || (distanz == best.distanz && r->second > best.prozent))
          best = {true, distanz, r->second, k->second.name};
        // Anything higher on this chain would be farther away, so the walk can stop at its first
        // hit.
        break;
      }
      cur = k->second.parent;
    }
  }
  return best;
}

// The customer's category discounts by category; empty when none or the
// read fails.
std::map<int64_t, double> kategorieRabatte(const db::DB& db, int64_t customerID) {
  std::map<int64_t, double> rabatte;
  try {
    for (const auto& r : db.query("SELECT `category_id`, `discount_pct` FROM `customer_discounts` WHERE "
                                  "`customer_id` = ? AND `category_id` IS NOT NULL",
                                  {customerID}))
      rabatte[r.get<int64_t>(0)] = r.get<double>(1);
  } catch (const db::DBError&) {
    // a failed read must not price a line as if there were no rule
    rethrowWrapped("Rabatt ermitteln");
  }
  return rabatte;
}

KategorieTreffer kategorieRabatt(const db::DB& db, int64_t customerID, int64_t productID) {
  // Read first because a customer without category discounts then needs neither the article's
  // categories nor the tree.
  auto rabatte = kategorieRabatte(db, customerID);
  if (rabatte.empty()) return {};
  std::vector<int64_t> start;
  try {
    auto p = db.queryOpt("SELECT `category_id` FROM `products` WHERE `id` = ?", {productID});
    // The article's main category and its linked categories are equal starting points. A category
    // that appears in both is walked twice without changing the result.
    if (p && !p->at(0).isNull() && p->get<int64_t>(0) > 0) start.push_back(p->get<int64_t>(0));
    for (const auto& r : db.query("SELECT `category_id` FROM `product_category_links` WHERE `product_id` = ?",
                                  {productID}))
      start.push_back(r.get<int64_t>(0));
  } catch (const db::DBError&) {
    // a failed read must not price a line as if there were no rule
    rethrowWrapped("Rabatt ermitteln");
  }
  if (start.empty()) return {};
  std::map<int64_t, kategorieKnoten> karte;
  try {
    karte = ladeKategorien(db);
  } catch (const db::DBError&) {
    // a failed read must not price a line as if there were no rule
    rethrowWrapped("Rabatt ermitteln");
  }
  return naechsteRabattKategorie(rabatte, start, karte);
}

// The discount of the customer's group, if any.
std::optional<PositionsRabatt> gruppenRabatt(const db::DB& db, int64_t customerID) {
  try {
    auto g = db.queryOpt("SELECT g.`name`, g.`discount_pct` FROM `customers` c JOIN `customer_groups` g ON g.`id` = "
                         "c.`customer_group_id` WHERE c.`id` = ?",
                         {customerID});
    // A group discount of NULL or 0 gives nullopt, so no source is named for a discount that does
    // nothing.
    if (g && !g->at(1).isNull() && g->get<double>(1) > 0)
      return PositionsRabatt{g->get<double>(1), "gruppe", "", g->get<std::string>(0)};
  } catch (const db::DBError&) {
    // a failed read must not price a line as if there were no rule
    rethrowWrapped("Rabatt ermitteln");
  }
  return std::nullopt;
}

}  // namespace

double CustomerDiscount::PreisNachRabatt() const {
  // Multiplying by 100 before rounding keeps two decimals: 15 % off 19.99 is 16.9915 and becomes
  // 16.99.
  return std::round((1 - DiscountPct / 100) * ListPriceNet * 100) / 100;
}

std::string KategorieWahl::Einzug() const {
  std::string out;
  // One em space (U+2003) per level, so a top category with Tiefe 0 gets no indent.
  for (int64_t i = 0; i < Tiefe; ++i) out += "\u2003";
  return out;
}

// Lists the categories depth first, each parent directly before its children, with depth and full
// path for every entry.
std::vector<KategorieWahl> CustomerDiscountRepository::KategorienAuswahl() const {
  auto karte = ladeKategorien(DB);
  std::map<int64_t, std::vector<const kategorieKnoten*>> kinder;
  // A category whose parent has no row is filed under 0 and so appears at the top level. The
  // stored pointers refer into karte, which must not change until the walk is done.
  for (const auto& [id, k] : karte) kinder[karte.count(k.parent) ? k.parent : 0].push_back(&k);
  for (auto& [_, liste] : kinder)
    std::stable_sort(liste.begin(), liste.end(), [](const kategorieKnoten* a, const kategorieKnoten* b) {
      // Siblings go by their sort value first and by name without regard to case second.
      if (a->sort != b->sort) return a->sort < b->sort;
      return rabattKlein(a->name) < rabattKlein(b->name);
    });
  std::vector<KategorieWahl> out;
  std::set<int64_t> gelistet;
  // A std::function because the lambda calls itself, which a lambda held in auto could not do by
  // name.
  std::function<void(int64_t, int64_t)> gehen = [&](int64_t eltern, int64_t tiefe) {
    auto it = kinder.find(eltern);
    if (it == kinder.end()) return;
    for (const kategorieKnoten* k : it->second) {
      if (!gelistet.insert(k->id).second) continue;
      out.push_back({k->id, k->name, kategoriePfad(karte, k->id), tiefe});
      gehen(k->id, tiefe + 1);
    }
  };
  gehen(0, 0);
  return out;
}

// Fetches the customer's flat discount and group, then hands over to the overload that takes these
// values, which spares a caller who already has them the query.
KundenRabattUebersicht CustomerDiscountRepository::Uebersicht(int64_t customerID) const {
  if (customerID < 1) return {};
  double pauschal = 0, gruppePct = 0;
  std::string gruppe;
  try {
    auto r = DB.queryRow("SELECT COALESCE(c.`discount_pct`, 0), COALESCE(g.`name`, ''), COALESCE(g.`discount_pct`, 0) "
                         "FROM `customers` c LEFT JOIN `customer_groups` g ON g.`id` = c.`customer_group_id` "
                         "WHERE c.`id` = ?",
                         {customerID});
    pauschal = r.get<double>(0);
    gruppe = r.get<std::string>(1);
    gruppePct = r.get<double>(2);
  } catch (const std::exception&) {
    rethrowWrapped("Kunde nicht gefunden");
  }
  return Uebersicht(customerID, pauschal, gruppe, gruppePct);
}

KundenRabattUebersicht CustomerDiscountRepository::Uebersicht(int64_t customerID, double pauschalPct,
                                                              const std::string& gruppeName, double gruppePct,
                                                              bool mitZeilen) const {
  KundenRabattUebersicht u;
  if (customerID < 1) return u;
  u.PauschalPct = pauschalPct;
  u.GruppeName = gruppeName;
  u.GruppePct = gruppePct;
  // Without rows the caller gets just the passed values, and no query runs.
  if (!mitZeilen) return u;
  std::vector<db::Row> zeilen;
  try {
    zeilen = DB.query("SELECT d.`id`, COALESCE(d.`product_id`, 0), COALESCE(p.`sku`, ''), COALESCE(p.`name`, ''), "
                      "COALESCE(p.`price_net`, 0), COALESCE(d.`category_id`, 0), d.`discount_pct`, "
                      "COALESCE(d.`note`, '') FROM `customer_discounts` d "
                      "LEFT JOIN `products` p ON p.`id` = d.`product_id` WHERE d.`customer_id` = ? "
                      "ORDER BY p.`name`, d.`id`",
                      {customerID});
  } catch (const std::exception&) {
    rethrowWrapped("Kundenrabatte konnten nicht geladen werden");
  }
  // Loaded at the first category row and reused for the others; a customer with article discounts
  // only never loads it.
  std::optional<std::map<int64_t, kategorieKnoten>> karte;
  for (const auto& r : zeilen) {
    CustomerDiscount d;
    d.ID = r.get<int64_t>(0);
    d.CustomerID = customerID;
    d.CategoryID = r.get<int64_t>(5);
    d.DiscountPct = r.get<double>(6);
    d.Note = r.get<std::string>(7);
    // The COALESCE in the SELECT turns a missing id into 0, so above 0 means the row has such a
    // target. Each row lands in one of the two lists.
    if (d.CategoryID > 0) {
      if (!karte) karte = ladeKategorien(DB);
      if (auto k = karte->find(d.CategoryID); k != karte->end()) d.CategoryName = k->second.name;
      d.CategoryPath = kategoriePfad(*karte, d.CategoryID);
      u.Kategorien.push_back(std::move(d));
    } else if (r.get<int64_t>(1) > 0) {
      d.ProductID = r.get<int64_t>(1);
      d.ProductSKU = r.get<std::string>(2);
      d.ProductName = r.get<std::string>(3);
      d.ListPriceNet = r.get<double>(4);
      // Tells whether a customer or group price exists for the article. In that case
      // ArtikelRabattFuerKunde returns 0, and the discount listed here has no effect there.
      d.FesterPreis = ResolveCustomerNetPrice(DB, d.ProductID, customerID).second;
      u.Artikel.push_back(std::move(d));
    }
  }
  // The path is put together in memory, so SQL cannot sort by it. Article rows keep the order of
  // the query.
  std::stable_sort(u.Kategorien.begin(), u.Kategorien.end(), [](const CustomerDiscount& a, const CustomerDiscount& b) {
    return rabattKlein(a.CategoryPath) < rabattKlein(b.CategoryPath);
  });
  return u;
}

double RabattProzent(double p) {
  // The finite check is needed for NaN, which would pass both comparisons. The limits 0 and 100
  // are allowed, and 33.333 is rounded to 33.33.
  if (!std::isfinite(p) || p < 0 || p > 100) throw Error("der Rabatt muss zwischen 0 und 100 % liegen");
  return std::round(p * 100) / 100;
}

double CustomerPauschalRabatt(const db::DB& db, int64_t customerID) {
  if (customerID <= 0) return 0;
  try {
    auto r = db.queryOpt("SELECT COALESCE(`discount_pct`, 0) FROM `customers` WHERE `id` = ?", {customerID});
    // An unknown customer counts as one without a flat discount.
    return r ? r->get<double>(0) : 0;
  } catch (const db::DBError&) {
    // a failed read must not price a line as if there were no rule
    rethrowWrapped("Rabatt ermitteln");
  }
}

// Resolves one article. Without a valid customer the result is the default value, and without a
// valid article only the group discount can apply.
PositionsRabatt ResolveCustomerItemDiscount(const db::DB& db, int64_t customerID, int64_t productID) {
  if (customerID <= 0) return {};
  if (productID > 0) {
    try {
      auto r = db.queryOpt("SELECT `discount_pct` FROM `customer_discounts` WHERE `customer_id` = ? AND "
                           "`product_id` = ?",
                           {customerID, productID});
      // The existence of the row decides, not its value: an article discount of 0 % switches off
      // category and group discounts for this article.
      if (r) return {r->get<double>(0), "artikel", "", ""};
    } catch (const db::DBError&) {
      // a failed read must not price a line as if there were no rule
      rethrowWrapped("Rabatt ermitteln");
    }
    auto k = kategorieRabatt(db, customerID, productID);
    if (k.gefunden) return {k.prozent, "kategorie", k.name, ""};
  }
  return gruppenRabatt(db, customerID).value_or(PositionsRabatt{});
}

// Gives the same answers as the single form but loads the rules once for all articles. An article
// to which no rule applies is missing from the map, so callers must not expect an entry for each
// id.
std::map<int64_t, PositionsRabatt> ResolveCustomerItemDiscounts(const db::DB& db, int64_t customerID,
                                                                const std::vector<int64_t>& productIDs) {
  std::map<int64_t, PositionsRabatt> out;
  if (customerID <= 0) return out;
  std::vector<int64_t> ids;
  // The set removes duplicates, and ids of 0 or less are dropped, so these get no entry even when
  // the customer has a group discount.
  for (int64_t p : std::set<int64_t>(productIDs.begin(), productIDs.end()))
    if (p > 0) ids.push_back(p);
  std::map<int64_t, double> artikel;
  try {
    // the first row of an article counts, as for a single article
    for (const auto& r : db.query("SELECT `product_id`, `discount_pct` FROM `customer_discounts` WHERE "
                                  "`customer_id` = ? AND `product_id` IS NOT NULL ORDER BY `id`",
                                  {customerID}))
      artikel.emplace(r.get<int64_t>(0), r.get<double>(1));
  } catch (const db::DBError&) {
    // a failed read must not price a line as if there were no rule
    rethrowWrapped("Rabatt ermitteln");
  }
  auto rabatte = kategorieRabatte(db, customerID);
  std::map<int64_t, std::vector<int64_t>> start;
  std::map<int64_t, kategorieKnoten> karte;
  // Without category discounts or articles, neither the article categories nor the tree are
  // needed.
  if (!rabatte.empty() && !ids.empty()) {
    try {
      // in slices, so that no statement exceeds the bound-value limits
      for (size_t von = 0; von < ids.size(); von += 500) {
        // For 1200 ids the slices are 0 to 500, 500 to 1000 and 1000 to 1200; bis is exclusive.
        size_t bis = std::min(ids.size(), von + 500);
        const db::Params p(ids.begin() + von, ids.begin() + bis);
        const std::string liste = db::platzhalter(p.size());
        // The comparison with 0 also drops NULL. Both queries append to the same list, so main and
        // linked categories compete as equals.
        for (const auto& r : db.query(
                 "SELECT `id`, `category_id` FROM `products` WHERE `category_id` > 0 AND `id` IN (" + liste + ")", p))
          start[r.get<int64_t>(0)].push_back(r.get<int64_t>(1));
        for (const auto& r : db.query("SELECT `product_id`, `category_id` FROM `product_category_links` WHERE "
                                      "`product_id` IN (" + liste + ")",
                                      p))
          start[r.get<int64_t>(0)].push_back(r.get<int64_t>(1));
      }
      karte = ladeKategorien(db);
    } catch (const db::DBError&) {
      // a failed read must not price a line as if there were no rule
      rethrowWrapped("Rabatt ermitteln");
    }
  }
  // Read once, since the group discount depends on the customer and not on the article.
  auto gruppe = gruppenRabatt(db, customerID);
  for (int64_t p : ids) {
    // Same order as in the single form: article, category, group. An entry of 0 % also ends the
    // search here.
    if (auto a = artikel.find(p); a != artikel.end()) {
      out[p] = {a->second, "artikel", "", ""};
      continue;
    }
    if (auto st = start.find(p); st != start.end() && !karte.empty()) {
      auto k = naechsteRabattKategorie(rabatte, st->second, karte);
      if (k.gefunden) {
        out[p] = {k.prozent, "kategorie", k.name, ""};
        continue;
      }
    }
    if (gruppe) out[p] = *gruppe;
  }
  return out;
}

// Returns the percentage to take off the price found for this variant, or 0 when that price was
// fixed by agreement.
double ArtikelRabattFuerKunde(const db::DB& db, int64_t variantID, int64_t customerID, int64_t projectID) {
  int64_t artikel = 0;
  if (variantID > 0) {
    try {
      auto r = db.queryOpt("SELECT `product_id` FROM `product_variants` WHERE `id` = ?", {variantID});
      if (r) artikel = r->get<int64_t>(0);
    } catch (const db::DBError&) {
      // a failed read must not price a line as if there were no rule
      rethrowWrapped("Rabatt ermitteln");
    }
  }
  // Discounts hang on the article, so an unknown variant gets none, not even the group discount.
  if (artikel <= 0 || customerID <= 0) return 0;
  // A project price is final. The check comes before the customer rules, as it does in the price
  // search.
  if (projectID > 0) {
    try {
      if (db.queryRow("SELECT COUNT(*) FROM `erp_project_product_prices` WHERE `project_id` = ? AND `product_id` = ?",
                      {projectID, artikel})
              .get<int64_t>(0) > 0)
        return 0;
    } catch (const db::DBError&) {
      // a failed read must not price a line as if there were no rule
      rethrowWrapped("Rabatt ermitteln");
    }
  }
  // The same holds for a price agreed with the customer or their group: on such an article no
  // percentage is taken off on top.
  if (ResolveCustomerNetPrice(db, artikel, customerID).second) return 0;
  return ResolveCustomerItemDiscount(db, customerID, artikel).Prozent;
}

// Decides whether a document's flat discount follows a change of customer. One entered by hand
// stays; an empty one, or one that matches the old customer's, gives way to the new customer's.
PauschalWechsel pauschalBeiKundenwechsel(const db::DB& db, int64_t alterKunde, int64_t neuerKunde,
                                         const std::string& typ, double wert) {
  PauschalWechsel unveraendert{typ, false, wert};
  if (neuerKunde == alterKunde || neuerKunde <= 0) return unveraendert;
  double alt = CustomerPauschalRabatt(db, alterKunde);
  // No amount, or a type other than the two known ones, counts as no discount of its own.
  bool ohneEigenen = wert <= 0 || (typ != "percent" && typ != "absolute");
  // Percentages are kept to two decimals, so half a hundredth absorbs floating-point noise without
  // merging different values. An entry that happens to equal the old customer's percentage is
  // treated as taken over.
  bool vomAltenKunden = typ == "percent" && alt > 0 && std::fabs(wert - alt) < 0.005;
  if (!ohneEigenen && !vomAltenKunden) return unveraendert;
  double neu = CustomerPauschalRabatt(db, neuerKunde);
  // From a customer with 5 % to one with 10 %, a value of 5 becomes 10. If the new customer has
  // none, the next line clears it.
  if (neu > 0) return {"percent", true, neu};
  if (vomAltenKunden) return {"", true, 0};
  return unveraendert;
}

void CustomerDiscountRepository::SetPauschal(int64_t customerID, double pct) const {
  // Checked and rounded before the UPDATE, so an invalid percentage never reaches the database.
  double p = RabattProzent(pct);
  int64_t n = 0;
  try {
    n = DB.exec("UPDATE `customers` SET `discount_pct` = ? WHERE `id` = ?", {p, customerID}).rowsAffected;
  } catch (const std::exception&) {
    rethrowWrapped("Pauschalrabatt konnte nicht gespeichert werden");
  }
  if (n == 0) throw NotFound("Kunde nicht gefunden");
}

bool CustomerDiscountRepository::Save(int64_t customerID, int64_t productID, int64_t categoryID,
                                      const std::string& note, double pct) const {
  if (customerID <= 0) throw Error("Kunde fehlt");
  // Equal truth values mean that both targets or neither were given, and a discount needs exactly
  // one.
  if ((productID > 0) == (categoryID > 0)) throw Error("bitte entweder einen Artikel oder eine Kategorie auswählen");
  double p = RabattProzent(pct);
  std::string n = trim(note), gekuerzt;
  size_t zeichen = 0;
  for (size_t i = 0; i < n.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so the limit is 200
    // characters, not bytes. The loop stops at the first byte of character 201 and never cuts one
    // in half.
    if ((static_cast<unsigned char>(n[i]) & 0xC0) != 0x80 && ++zeichen > 200) break;
    gekuerzt += n[i];
  }
  db::Value notiz = gekuerzt.empty() ? db::Value() : db::Value(gekuerzt);
  // The targets are checked up front so that the caller learns which one is missing instead of
  // getting a general save error.
  if (!DB.queryOpt("SELECT 1 FROM `customers` WHERE `id` = ?", {customerID})) throw NotFound("Kunde nicht gefunden");
  if (productID > 0 && !DB.queryOpt("SELECT 1 FROM `products` WHERE `id` = ?", {productID}))
    throw NotFound("Artikel nicht gefunden");
  if (categoryID > 0 && !DB.queryOpt("SELECT 1 FROM `product_categories` WHERE `id` = ?", {categoryID}))
    throw NotFound("Kategorie nicht gefunden");
  // spalte goes into the SQL text, which is possible because it can only be one of these two
  // literals.
  std::string spalte = productID > 0 ? "product_id" : "category_id";
  int64_t ziel = productID > 0 ? productID : categoryID;
  auto r = DB.queryOpt("SELECT `id` FROM `customer_discounts` WHERE `customer_id` = ? AND `" + spalte + "` = ?",
                       {customerID, ziel});
  try {
    if (!r) {
      DB.exec("INSERT INTO `customer_discounts` (`customer_id`, `" + spalte +
                  "`, `discount_pct`, `note`) VALUES (?, ?, ?, ?)",
              {customerID, ziel, p, notiz});
      // The return value tells what happened: false for a new discount, true for a changed one.
      return false;
    }
    DB.exec("UPDATE `customer_discounts` SET `discount_pct` = ?, `note` = ? WHERE `id` = ?",
            {p, notiz, r->get<int64_t>(0)});
  } catch (const std::exception&) {
    rethrowWrapped("Rabatt konnte nicht gespeichert werden");
  }
  return true;
}

int64_t CustomerDiscountRepository::Delete(int64_t id) const {
  // Reads the owner before deleting, because the return value names the customer whose discount
  // was removed.
  auto r = DB.queryOpt("SELECT `customer_id` FROM `customer_discounts` WHERE `id` = ?", {id});
  if (!r) throw NotFound("Rabatt nicht gefunden");
  int64_t kunde = r->get<int64_t>(0);
  try {
    DB.exec("DELETE FROM `customer_discounts` WHERE `id` = ?", {id});
  } catch (const std::exception&) {
    rethrowWrapped("Rabatt konnte nicht entfernt werden");
  }
  return kunde;
}

std::optional<int64_t> CustomerDiscountRepository::CustomerOf(int64_t id) const {
  auto r = DB.queryOpt("SELECT `customer_id` FROM `customer_discounts` WHERE `id` = ?", {id});
  if (!r) return std::nullopt;
  return r->get<int64_t>(0);
}

}  // namespace kh::betriebe
