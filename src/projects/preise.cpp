// Project prices of articles, the travel cost of a project on a date and
// the current net value of a delivery note.
#include "betriebe/artikel/preise.h"
#include "betriebe/artikel/standardsaetze.h"
#include "common/error.h"
#include "projects/intern.h"
#include "projects/projects.h"

namespace kh::projects {

// Lists the agreed prices of one project, each next to the article's own list price. The inner
// join drops a row whose article is gone, and the id settles the order of equal names.
std::vector<ProjectPrice> ProjectPriceRepository::ListPrices(int64_t projectID) const {
  db::Rows rows;
  try {
    rows = DB.query("SELECT pp.`id`, pp.`project_id`, pp.`product_id`, pr.`sku`, pr.`name`, pr.`price_net`, "
                    "pp.`price_net`, pp.`note` FROM `erp_project_product_prices` pp JOIN `products` pr ON pr.`id` = "
                    "pp.`product_id` WHERE pp.`project_id` = ? ORDER BY pr.`name`, pp.`id`",
                    {projectID});
  } catch (const std::exception&) {
    rethrowWrapped("Projekt-Preise konnten nicht geladen werden");
  }
  std::vector<ProjectPrice> out;
  out.reserve(rows.size());
  // Columns are read by their position in the SELECT. Index 5, the list price, may be NULL and
  // then counts as 0.
  for (const auto& r : rows)
    out.push_back({r.get<int64_t>(0), r.get<int64_t>(1), r.get<int64_t>(2), r.get<std::string>(3),
                   r.get<std::string>(4), r.opt<double>(5).value_or(0), r.get<double>(6), r.opt<std::string>(7)});
  return out;
}

// Keeps one price per project and article: a row that exists is overwritten and keeps its id,
// otherwise one is inserted. Lookup and write share a transaction, which is run again as a whole
// on a lock conflict.
void ProjectPriceRepository::SavePrice(int64_t projectID, int64_t productID, const std::string& note,
                                       double priceNet) const {
  if (projectID <= 0 || productID <= 0) throw Invalid("bitte einen Artikel auswählen");
  db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    auto r = tx.queryOpt("SELECT `id` FROM `erp_project_product_prices` WHERE `project_id` = ? AND `product_id` = ?" +
                             sperre(tx.dialect()),
                         {projectID, productID});
    try {
      if (r)
        tx.exec("UPDATE `erp_project_product_prices` SET `price_net` = ?, `note` = ? WHERE `id` = ?",
                {priceNet, textOderNull(note), r->get<int64_t>(0)});
    } catch (const std::exception& e) {
      // A transient error has to leave unwrapped so that the retry around this block can recognise
      // it; the others get the readable message.
      if (db::isTransient(e)) throw;
      rethrowWrapped("Projekt-Preis konnte nicht aktualisiert werden");
    }
    try {
      if (!r)
        tx.exec("INSERT INTO `erp_project_product_prices` (`project_id`, `product_id`, `price_net`, `note`) VALUES "
                "(?, ?, ?, ?)",
                {projectID, productID, priceNet, textOderNull(note)});
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
      rethrowWrapped("Projekt-Preis konnte nicht angelegt werden");
    }
    tx.commit();
  });
}

// Returns the project the price belonged to, read before the row is gone. Deleting the same id
// twice ends in NotFound.
int64_t ProjectPriceRepository::DeletePrice(int64_t priceID) const {
  auto r = DB.queryOpt("SELECT `project_id` FROM `erp_project_product_prices` WHERE `id` = ?", {priceID});
  if (!r) throw NotFound("Projekt-Preis nicht gefunden");
  try {
    DB.exec("DELETE FROM `erp_project_product_prices` WHERE `id` = ?", {priceID});
  } catch (const std::exception&) {
    rethrowWrapped("Projekt-Preis konnte nicht gelöscht werden");
  }
  return r->get<int64_t>(0);
}

// The default without the project's own amount, as {amount, applies}. A rule of 0 gives {0, true}
// and no rule gives {0, false}, so callers must look at the flag and not at the amount.
std::pair<double, bool> Repository::AnfahrtVorgabe(const Project& p, const std::string& date) const {
  auto [stufe, ok, wert] = betriebe::BetriebDefaultPriceRepository(DB).ResolveTravelCost(
      p.CustomerID.value_or(0), p.BetriebID.value_or(0), date);
  return {ok ? wert : 0, ok};
}

// The project's own cost wins on any date, but only above 0: a stored 0 falls through to the
// default.
std::pair<double, bool> Repository::ResolveTravelCost(const Project& p, const std::string& date) const {
  if (p.TravelCost && *p.TravelCost > 0) return {*p.TravelCost, true};
  return AnfahrtVorgabe(p, date);
}

// nullopt clears the project's own cost, because v then stays NULL. A given 0 is stored, yet
// ResolveTravelCost treats it like none.
void Repository::SetTravelCost(int64_t projectID, std::optional<double> amount) const {
  if (amount && *amount < 0) throw Invalid("die Anfahrtskosten dürfen nicht negativ sein");
  db::Value v;
  if (amount) v = RoundN(*amount, 2);
  DB.exec("UPDATE `erp_projects` SET `travel_cost` = ? WHERE `id` = ?", {v, projectID});
}

// Lines with a variant are valued at the current article price for this customer and project, free
// lines at the price stored on them. A failed read is logged and also returns 0, so 0 does not
// prove an empty note.
double DeliveryNoteNet(const db::DB& db, int64_t deliveryNoteID, int64_t customerID, int64_t projectID) {
  db::Rows rows;
  try {
    rows = db.query("SELECT COALESCE(`variant_id`, 0), `quantity`, `unit_price_net` FROM `document_items` WHERE "
                    "`document_id` = ? ORDER BY `id`",
                    {deliveryNoteID});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Wert des Lieferscheins " + std::to_string(deliveryNoteID) + " lesen: " + e.what());
    return 0;
  }
  std::vector<int64_t> varianten;
  for (const auto& r : rows)
    if (r.get<int64_t>(0) > 0) varianten.push_back(r.get<int64_t>(0));
  // the article prices of all lines in a fixed number of queries
  const auto preise = betriebe::ArtikelNettopreise(db, varianten, customerID, projectID);
  double summe = 0;
  for (const auto& r : rows) {
    const int64_t v = r.get<int64_t>(0);
    double preis = r.opt<double>(2).value_or(0);
    if (v > 0) {
      auto it = preise.find(v);
      // A variant without a price counts as 0 and does not fall back to the line's stored price.
      preis = it != preise.end() && it->second.Gefunden ? it->second.Preis : 0;
    }
    summe += r.get<double>(1) * preis;
  }
  // Only the sum is rounded, so fractions of a cent from several lines still add up.
  return RoundN(summe, 2);
}

}  // namespace kh::projects
