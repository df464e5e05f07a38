/*
 * Finds the net price of a variant for a customer and project, and maintains the agreed prices per
 * customer and per customer group. The search goes from project price to customer price to group
 * price and ends at the list price; the single form asks source by source, the batch form loads
 * each source once and picks in memory. Both must keep the same order and share listenNettopreis
 * for the last step. The repositories write the customer and group tables that the search reads,
 * both through preisSpeichern.
 */
#include "betriebe/artikel/preise.h"

#include <map>

#include "common/error.h"
#include "common/log.h"
#include "db/inliste.h"
#include "money/money.h"

namespace kh::betriebe {
namespace {

// One price column of a single row; an absent row, a NULL or a failed read
// count as no price.
template <class Q>
std::optional<double> preisLesen(Q& q, const char* sql, const db::Params& args) {
  // The statement has to select the price as its first column. nullopt sends the caller on to the
  // next source, whereas a stored 0 is a real price and ends the search. A DBError leaves through
  // rethrowWrapped and does not become nullopt.
  try {
    auto r = q.queryOpt(sql, args);
    if (!r || r->at(0).isNull()) return std::nullopt;
    // The type of r depends on Q, so the compiler needs the word template to read get<double> as a
    // template call.
    return r->template get<double>(0);
  } catch (const db::DBError&) {
    // a failed read must not price a line as if there were no rule
    rethrowWrapped("Preis ermitteln");
  }
}

// The list net price from the columns variant net, variant gross, (article
// id), article net, article gross and rate starting at column `ab`: the
// variant's net price, else the article's, else a gross price converted.
double listenNettopreis(const db::Row& v, size_t ab) {
  // Relative to ab the columns are 0 variant net, 1 variant gross, 2 article id, 3 article net, 4
  // article gross and 5 rate. A SELECT that feeds this function has to keep that order.
  auto vNetto = v.opt<double>(ab);
  // Zero counts as not set here, unlike in the agreed prices: a variant with net 0 falls through
  // to the article.
  if (vNetto && *vNetto > 0) return *vNetto;
  double aNetto = v.get<double>(ab + 3);
  if (aNetto > 0) return aNetto;
  // A rate of 19 gives the factor 1.19, so a variant gross of 119 becomes 100 and an article gross
  // of 10 becomes 8.4034. A rate of -100 gives 0, and the check below then avoids the division.
  double faktor = 1 + v.get<double>(ab + 5) / 100;
  if (faktor > 0) {
    auto vBrutto = v.opt<double>(ab + 1);
    if (vBrutto && *vBrutto > 0) return money::RoundN(*vBrutto / faktor, 4);
    double aBrutto = v.get<double>(ab + 4);
    if (aBrutto > 0) return money::RoundN(aBrutto / faktor, 4);
  }
  // Without any usable list price the result is 0; nettopreisAuf still reports the variant as
  // found.
  return 0;
}

// A template so that the same search runs on a plain handle and inside a transaction. Quelle stays
// empty in this form; only the batch form fills it.
template <class Q>
Nettopreis nettopreisAuf(Q& q, int64_t variantID, int64_t customerID, int64_t projectID) {
  std::optional<db::Row> v;
  try {
    v = q.queryOpt("SELECT v.`price_net`, v.`price_gross`, p.`id`, p.`price_net`, p.`price_gross`, p.`tax_rate` "
                   "FROM `product_variants` v JOIN `products` p ON p.`id` = v.`product_id` WHERE v.`id` = ?",
                   {variantID});
  } catch (const db::DBError&) {
    // a failed read must not price a line as if there were no rule
    rethrowWrapped("Preis ermitteln");
  }
  // An unknown variant, or one whose article is missing, yields false, which sets it apart from a
  // found price of 0.
  if (!v) return {0, false};
  // Agreed prices are stored per article, so all variants of an article share them and they beat a
  // variant's own list price.
  int64_t artikel = v->template get<int64_t>(2);
  // An id of 0 or less means no project, and the query is skipped; the customer below is treated
  // the same way.
  if (projectID > 0) {
    if (auto p = preisLesen(q,
                            "SELECT `price_net` FROM `erp_project_product_prices` WHERE `project_id` = ? AND "
                            "`product_id` = ?",
                            {projectID, artikel}))
      return {*p, true};
  }
  if (customerID > 0) {
    if (auto p = preisLesen(q,
                            "SELECT `price_net` FROM `customer_product_prices` WHERE `customer_id` = ? AND "
                            "`product_id` = ?",
                            {customerID, artikel}))
      return {*p, true};
    // Asked only when the customer has no price of their own. The join goes through the customer's
    // current group, so a change of group takes effect at the next call.
    if (auto p = preisLesen(q,
                            "SELECT g.`price_net` FROM `customers` c JOIN `customer_group_prices` g ON "
                            "g.`customer_group_id` = c.`customer_group_id` WHERE c.`id` = ? AND "
                            "c.`customer_group_id` > 0 AND g.`product_id` = ?",
                            {customerID, artikel}))
      return {*p, true};
  }
  // The offset is 0 because this SELECT starts with the variant's net price; the batch form has
  // the variant id in front and passes 1.
  return {listenNettopreis(*v, 0), true};
}

// An empty note is stored as NULL and therefore reads back as an absent optional.
db::Value preisNotiz(const std::string& n) { return n.empty() ? db::Value() : db::Value(n); }

// Shared write path of customer and group prices: looks up the row of owner and article, then
// inserts or updates it. tabelle and besitzer become part of the SQL text because identifiers
// cannot be bound, so they must be fixed names from the code, as both callers pass. fehlend is the
// message for a missing id, wer the subject of the other messages.
void preisSpeichern(const db::DB& db, const char* tabelle, const char* besitzer, int64_t besitzerID,
                    int64_t productID, const std::string& note, double preis, const std::string& wer,
                    const char* fehlend) {
  if (besitzerID <= 0 || productID <= 0) throw Error(fehlend);
  std::string t = tabelle, b = besitzer;
  std::optional<db::Row> r;
  try {
    r = db.queryOpt("SELECT `id` FROM `" + t + "` WHERE `" + b + "` = ? AND `product_id` = ?", {besitzerID, productID});
  } catch (const std::exception&) {
    rethrowWrapped(wer + " konnte nicht geprüft werden");
  }
  if (!r) {
    try {
      db.exec("INSERT INTO `" + t + "` (`" + b + "`, `product_id`, `price_net`, `note`) VALUES (?, ?, ?, ?)",
              {besitzerID, productID, preis, preisNotiz(note)});
    } catch (const std::exception&) {
      rethrowWrapped(wer + " konnte nicht angelegt werden");
    }
    return;
  }
  try {
    // Note and price are replaced together, so saving with an empty note clears an earlier one.
    db.exec("UPDATE `" + t + "` SET `price_net` = ?, `note` = ? WHERE `id` = ?",
            {preis, preisNotiz(note), r->get<int64_t>(0)});
  } catch (const std::exception&) {
    rethrowWrapped(wer + " konnte nicht aktualisiert werden");
  }
}

}  // namespace

Nettopreis ArtikelNettopreis(const db::DB& q, int64_t variantID, int64_t customerID, int64_t projectID) {
  return nettopreisAuf(q, variantID, customerID, projectID);
}
// Reads through the open transaction and so sees changes that it has not committed yet.
Nettopreis ArtikelNettopreis(db::Tx& q, int64_t variantID, int64_t customerID, int64_t projectID) {
  return nettopreisAuf(q, variantID, customerID, projectID);
}

// Loads the variants first, then the agreed prices of their articles, and combines them in memory.
// That takes at most four query calls, however long the list is.
std::map<int64_t, Nettopreis> ArtikelNettopreise(const db::DB& q, const std::vector<int64_t>& variantIDs,
                                                 int64_t customerID, int64_t projectID) {
  std::map<int64_t, Nettopreis> out;
  if (variantIDs.empty()) return out;
  db::Params ids;
  const std::string liste = db::inListe(variantIDs, ids);
  // Keyed by variant id, so an id listed twice gives one entry, and an id without a row gives
  // none.
  std::map<int64_t, db::Row> varianten;
  try {
    // CROSS JOIN keeps SQLite's loop on the listed variants: with a long
    // list it otherwise walks every article and tests each of its variants
    // against the whole list (a second instead of milliseconds for 5,000).
    for (auto& r : q.query("SELECT v.`id`, v.`price_net`, v.`price_gross`, p.`id`, p.`price_net`, p.`price_gross`, "
                           "p.`tax_rate` FROM `product_variants` v CROSS JOIN `products` p ON p.`id` = "
                           "v.`product_id` WHERE v.`id` IN (" + liste + ")",
                           ids))
      varianten.emplace(r.get<int64_t>(0), std::move(r));
  } catch (const db::DBError&) {
    // a failed read must not price a line as if there were no rule
    rethrowWrapped("Preis ermitteln");
  }
  // Two variants of one article put its id in twice. That does no harm inside IN, but the number
  // of placeholders has to match this list, duplicates included.
  db::Params artikel;
  for (const auto& [id, r] : varianten) artikel.emplace_back(r.get<int64_t>(3));
  const std::string artikelListe = db::platzhalter(artikel.size());
  // Prices per article of one source; a failing read counts as none.
  auto preise = [&](const std::string& sql, int64_t besitzer) {
    // The passed statement has to return product_id and price_net in this order and end in a WHERE
    // with a single ?, because the article condition is appended with AND.
    std::map<int64_t, double> m;
    // No owner or no variant found: the source stays empty without a query.
    if (besitzer <= 0 || artikel.empty()) return m;
    // The owner's ? stands before the article list, so its value must be bound first.
    db::Params p{besitzer};
    p.insert(p.end(), artikel.begin(), artikel.end());
    try {
      // A NULL price is left out, so the article falls through to the next source just as in the
      // single form. A price of 0 is kept.
      for (const auto& r : q.query(sql + " AND `product_id` IN (" + artikelListe + ")", p))
        if (!r.at(1).isNull()) m.emplace(r.get<int64_t>(0), r.get<double>(1));
    } catch (const db::DBError&) {
      // a failed read must not price a line as if there were no rule
      rethrowWrapped("Preis ermitteln");
    }
    return m;
  };
  auto projekt = preise("SELECT `product_id`, `price_net` FROM `erp_project_product_prices` WHERE `project_id` = ?",
                        projectID);
  auto kunde = preise("SELECT `product_id`, `price_net` FROM `customer_product_prices` WHERE `customer_id` = ?",
                      customerID);
  auto gruppe = preise("SELECT g.`product_id`, g.`price_net` FROM `customers` c JOIN `customer_group_prices` g ON "
                       "g.`customer_group_id` = c.`customer_group_id` WHERE c.`id` = ? AND c.`customer_group_id` > 0",
                       customerID);
  for (const auto& [id, r] : varianten) {
    int64_t a = r.get<int64_t>(3);
    // Starts from the list price at offset 1 and lets the first matching source replace it. With a
    // project price of 0 and a customer price of 12.5 the result is 0 from "projekt".
    Nettopreis n{listenNettopreis(r, 1), true, ""};
    if (auto it = projekt.find(a); it != projekt.end()) n = {it->second, true, "projekt"};
    else if (auto k = kunde.find(a); k != kunde.end()) n = {k->second, true, "kunde"};
    else if (auto g = gruppe.find(a); g != gruppe.end()) n = {g->second, true, "gruppe"};
    out[id] = n;
  }
  return out;
}

// The flag tells an agreed price of 0 from no agreed price; a missing group or article id gives
// false without a query.
std::pair<double, bool> resolveGroupPrice(const db::DB& db, int64_t groupID, int64_t productID) {
  if (groupID <= 0 || productID <= 0) return {0, false};
  try {
    auto r = db.queryOpt("SELECT `price_net` FROM `customer_group_prices` WHERE `customer_group_id` = ? AND "
                         "`product_id` = ?",
                         {groupID, productID});
    if (r) return {r->get<double>(0), true};
  } catch (const db::DBError&) {
    // a failed read must not price a line as if there were no rule
    rethrowWrapped("Preis ermitteln");
  }
  return {0, false};
}

// Knows neither project nor list prices. The discount code relies on the flag: true means a fixed
// price is agreed, whether by customer or by group.
std::pair<double, bool> ResolveCustomerNetPrice(const db::DB& db, int64_t productID, int64_t customerID) {
  if (productID <= 0 || customerID <= 0) return {0, false};
  try {
    auto r = db.queryOpt("SELECT `price_net` FROM `customer_product_prices` WHERE `customer_id` = ? AND `product_id` = ?",
                         {customerID, productID});
    if (r) return {r->get<double>(0), true};
    auto c = db.queryOpt("SELECT `customer_group_id` FROM `customers` WHERE `id` = ?", {customerID});
    // No such customer, or a customer without a group, means there is no group price to look for.
    if (!c || c->at(0).isNull()) return {0, false};
    return resolveGroupPrice(db, c->get<int64_t>(0), productID);
  } catch (const db::DBError&) {
    // a failed read must not price a line as if there were no rule
    rethrowWrapped("Preis ermitteln");
  }
}

// Negative when the agreed price lies above the list price: list 10 and agreed 12 give -2.
double CustomerPrice::Savings() const { return money::RoundN(ListPriceNet - PriceNet, 2); }
double GroupPrice::Savings() const { return money::RoundN(ListPriceNet - PriceNet, 2); }

std::vector<CustomerPrice> CustomerPriceRepository::List(int64_t customerID) const {
  db::Rows rows;
  try {
    // The LEFT JOIN on units keeps prices of articles without a unit; their code and name stay
    // empty.
    rows = DB.query("SELECT c.`id`, c.`customer_id`, c.`product_id`, p.`sku`, p.`name`, u.`code`, u.`name`, "
                    "p.`price_net`, c.`price_net`, c.`note` FROM `customer_product_prices` c JOIN `products` p ON "
                    "p.`id` = c.`product_id` LEFT JOIN `units` u ON u.`id` = p.`unit_id` WHERE c.`customer_id` = ? "
                    "ORDER BY p.`name`",
                    {customerID});
  } catch (const std::exception&) {
    rethrowWrapped("Kundenpreise konnten nicht geladen werden");
  }
  std::vector<CustomerPrice> out;
  // The values fill the struct by position, so the SELECT, this list and the member order of
  // CustomerPrice must change together.
  for (const auto& r : rows)
    out.push_back({r.get<int64_t>(0), r.get<int64_t>(1), r.get<int64_t>(2), r.get<std::string>(3),
                   r.get<std::string>(4), r.opt<std::string>(5), r.opt<std::string>(6), r.get<double>(7),
                   r.get<double>(8), r.opt<std::string>(9)});
  return out;
}

void CustomerPriceRepository::Save(int64_t customerID, int64_t productID, const std::string& note,
                                   double priceNet) const {
  preisSpeichern(DB, "customer_product_prices", "customer_id", customerID, productID, note, priceNet, "Kundenpreis",
                 "bitte einen Artikel auswählen");
}

// The number of deleted rows is not looked at, so an unknown id passes silently.
void CustomerPriceRepository::Delete(int64_t id) const {
  try {
    DB.exec("DELETE FROM `customer_product_prices` WHERE `id` = ?", {id});
  } catch (const std::exception&) {
    rethrowWrapped("Kundenpreis konnte nicht entfernt werden");
  }
}

std::vector<GroupPrice> GroupPriceRepository::List(int64_t groupID) const {
  db::Rows rows;
  try {
    rows = DB.query("SELECT g.`id`, g.`customer_group_id`, g.`product_id`, p.`sku`, p.`name`, p.`price_net`, "
                    "g.`price_net`, g.`note`, u.`code`, u.`name` FROM `customer_group_prices` g JOIN `products` p ON "
                    "p.`id` = g.`product_id` LEFT JOIN `units` u ON u.`id` = p.`unit_id` WHERE g.`customer_group_id` "
                    "= ? ORDER BY p.`name`",
                    {groupID});
  } catch (const std::exception&) {
    rethrowWrapped("Gruppen-Preise konnten nicht geladen werden");
  }
  std::vector<GroupPrice> out;
  // Filled by position as well, but in another order than CustomerPrice: here both prices and the
  // note come before the unit.
  for (const auto& r : rows)
    out.push_back({r.get<int64_t>(0), r.get<int64_t>(1), r.get<int64_t>(2), r.get<std::string>(3),
                   r.get<std::string>(4), r.get<double>(5), r.get<double>(6), r.opt<std::string>(7),
                   r.opt<std::string>(8), r.opt<std::string>(9)});
  return out;
}

void GroupPriceRepository::Save(int64_t groupID, int64_t productID, const std::string& note, double priceNet) const {
  preisSpeichern(DB, "customer_group_prices", "customer_group_id", groupID, productID, note, priceNet,
                 "Gruppen-Preis", "bitte Kundengruppe und Artikel auswählen");
}

void GroupPriceRepository::Delete(int64_t id) const {
  try {
    DB.exec("DELETE FROM `customer_group_prices` WHERE `id` = ?", {id});
  } catch (const std::exception&) {
    rethrowWrapped("Gruppen-Preis konnte nicht entfernt werden");
  }
}

std::vector<KundenpreisDesArtikels> CustomerPriceRepository::ListByProduct(int64_t productID) const {
  std::vector<KundenpreisDesArtikels> out;
  // COALESCE turns NULL names into "", which lets them be read with get instead of opt. Database
  // errors reach the caller without a message of this class.
  for (const auto& row : DB.query(
           "SELECT cp.`id`, cp.`price_net`, cp.`note`, c.`id`, COALESCE(c.`customer_number`, ''), "
           "COALESCE(c.`company_name`, ''), COALESCE(c.`first_name`, ''), COALESCE(c.`last_name`, '') "
           "FROM `customer_product_prices` cp JOIN `customers` c ON c.`id` = cp.`customer_id` "
           "WHERE cp.`product_id` = ? ORDER BY c.`company_name`, c.`last_name`, c.`first_name`",
           {productID})) {
    KundenpreisDesArtikels k;
    k.ID = row.get<int64_t>(0);
    k.PriceNet = row.get<double>(1);
    k.Note = row.opt<std::string>(2);
    k.CustomerID = row.get<int64_t>(3);
    k.CustomerNumber = row.get<std::string>(4);
    k.Company = row.get<std::string>(5);
    k.FirstName = row.get<std::string>(6);
    k.LastName = row.get<std::string>(7);
    out.push_back(std::move(k));
  }
  return out;
}

std::vector<GruppenpreisDesArtikels> GroupPriceRepository::ListByProduct(int64_t productID) const {
  std::vector<GruppenpreisDesArtikels> out;
  // A group without a discount is reported with 0. The inner join drops prices whose group no
  // longer exists.
  for (const auto& row : DB.query(
           "SELECT gp.`id`, gp.`price_net`, gp.`note`, g.`id`, g.`name`, COALESCE(g.`discount_pct`, 0) "
           "FROM `customer_group_prices` gp JOIN `customer_groups` g ON g.`id` = gp.`customer_group_id` "
           "WHERE gp.`product_id` = ? ORDER BY g.`name`",
           {productID})) {
    GruppenpreisDesArtikels g;
    g.ID = row.get<int64_t>(0);
    g.PriceNet = row.get<double>(1);
    g.Note = row.opt<std::string>(2);
    g.GroupID = row.get<int64_t>(3);
    g.GroupName = row.get<std::string>(4);
    g.DiscountPct = row.get<double>(5);
    out.push_back(std::move(g));
  }
  return out;
}

// Looks at the customer's own price only; a price through the group does not count.
bool CustomerPriceRepository::Exists(int64_t customerID, int64_t productID) const {
  return DB.queryOpt("SELECT 1 FROM `customer_product_prices` WHERE `customer_id` = ? AND `product_id` = ?",
                     {customerID, productID})
      .has_value();
}

std::optional<int64_t> CustomerPriceRepository::CustomerOf(int64_t id) const {
  auto r = DB.queryOpt("SELECT `customer_id` FROM `customer_product_prices` WHERE `id` = ?", {id});
  if (!r) return std::nullopt;
  return r->get<int64_t>(0);
}

}  // namespace kh::betriebe
