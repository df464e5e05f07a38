// The read side of goods receipts: the paged list, one receipt, the places
// and the tracking text of its positions. A page of receipts is read in a
// fixed number of statements, whatever its size.
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "betriebe/lager/lagerorte.h"
#include "common/log.h"
#include "betriebe/lager/wareneingang.h"
#include "common/error.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::betriebe {
namespace {

// Places of the positions (goods-receipt row ids), per row id.
std::map<int64_t, std::vector<PositionsEntnahme>> einlagerungenZu(const db::DB& db, const std::vector<int64_t>& ids) {
  std::map<int64_t, std::vector<PositionsEntnahme>> out;
  // Without ids the list would read IN (), which is not valid SQL.
  if (ids.empty()) return out;
  db::Params p;
  for (auto id : ids) p.emplace_back(id);
  db::Rows rows;
  try {
    // Several movements of a row into the same bin, or into the same warehouse without a bin, are
    // added up to one place. The smallest movement id puts the places in the order they were
    // booked. reference_id means a receipt row only together with reference_type.
    rows = db.query(
        "SELECT m.`reference_id`, m.`warehouse_id`, w.`name`, COALESCE(m.`bin_id`, 0), COALESCE(b.`code`, ''), "
        "COALESCE(b.`name`, ''), SUM(m.`quantity`), MIN(m.`id`) AS erste FROM `stock_movements` m JOIN `warehouses` w "
        "ON w.`id` = m.`warehouse_id` LEFT JOIN `warehouse_bins` b ON b.`id` = m.`bin_id` WHERE m.`reference_type` = "
        "'goods_receipt' AND m.`reference_id` IN (" +
            db::platzhalter(ids.size()) +
            ") GROUP BY m.`reference_id`, m.`warehouse_id`, w.`name`, COALESCE(m.`bin_id`, 0), b.`code`, b.`name` "
            "ORDER BY m.`reference_id`, erste",
        p);
  } catch (const std::exception& e) {
    // Any other read error leaves the places out instead of failing the whole receipt; a transient
    // one goes to the caller.
    if (db::isTransient(e)) throw;
    return out;
  }
  for (const auto& r : rows) {
    PositionsEntnahme e;
    // ItemID holds the goods-receipt row id here and is also the map key.
    e.ItemID = r.get<int64_t>(0);
    e.WarehouseID = r.get<int64_t>(1);
    e.WarehouseName = r.get<std::string>(2);
    e.BinID = r.get<int64_t>(3);
    e.BinCode = r.get<std::string>(4);
    e.BinName = r.get<std::string>(5);
    // Summing in the database can leave floating-point noise; quantities are kept to four
    // decimals.
    e.Menge = money::RoundN(r.get<double>(6), 4);
    out[e.ItemID].push_back(std::move(e));
  }
  return out;
}

// Tracking texts of the positions, per row id; rows without any are absent.
std::map<int64_t, std::string> spurenZu(const db::DB& db, const std::vector<int64_t>& ids) {
  std::map<int64_t, std::string> out;
  if (ids.empty()) return out;
  db::Params p;
  for (auto id : ids) p.emplace_back(id);
  db::Rows rows;
  try {
    rows = db.query(
        "SELECT m.`reference_id`, COALESCE(b.`batch_number`, ''), b.`expiry_date`, m.`serial_number` FROM "
        "`stock_movements` m LEFT JOIN `stock_batches` b ON b.`id` = m.`batch_id` WHERE m.`reference_type` = "
        "'goods_receipt' AND m.`reference_id` IN (" +
            db::platzhalter(ids.size()) +
            ") AND (m.`batch_id` IS NOT NULL OR m.`serial_number` IS NOT NULL) ORDER BY m.`reference_id`, m.`id`",
        p);
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    return out;
  }
  // Collects one row's texts: labels in order of first appearance, gesehen to keep out repeats,
  // and serien for the serial numbers, which are joined at the end.
  struct teile {
    std::vector<std::string> labels;
    std::set<std::string> gesehen;
    std::vector<std::string> serien;
  };
  std::map<int64_t, teile> je;
  for (const auto& r : rows) {
    auto& t = je[r.get<int64_t>(0)];
    std::string key = r.get<std::string>(1);
    std::string label;
    // A batch number starting with "MHD-" is not shown as a batch; such a movement contributes
    // just its best-before date.
    if (!key.empty() && !key.starts_with("MHD-")) label = "Charge " + key;
    // The first ten characters are the date, so "2026-03-31 00:00:00" is formatted from
    // "2026-03-31". trim removes the leading blank when there is no batch text before it.
    if (auto mhd = r.opt<std::string>(2); mhd && !mhd->empty())
      label = trim(label + " MHD " + fmtde::formatDateDE(mhd->substr(0, 10)));
    // Movements of the same batch repeat its label, for instance one per serial number; insert
    // reports true for the first one only.
    if (!label.empty() && t.gesehen.insert(label).second) t.labels.push_back(label);
    if (auto sn = r.opt<std::string>(3); sn && !sn->empty()) t.serien.push_back(*sn);
  }
  for (auto& [id, t] : je) {
    // Added after the loop over the movements, so the serial numbers follow all batch labels as a
    // single part.
    if (!t.serien.empty()) t.labels.push_back("SN: " + join(t.serien, ", "));
    if (!t.labels.empty()) out[id] = join(t.labels, " · ");
  }
  return out;
}

// The receipts of the given receipt ids, whole, in the order of the ids;
// an id without rows is left out.
std::vector<Wareneingang> eingaengeLaden(const db::DB& db, const std::vector<int64_t>& receiptIDs) {
  std::vector<Wareneingang> out;
  if (receiptIDs.empty()) return out;
  db::Params p;
  for (auto id : receiptIDs) p.emplace_back(id);
  // The ids are bound twice because the statement contains the list twice: 3 receipts need 6
  // parameters.
  for (auto id : receiptIDs) p.emplace_back(id);
  std::string in = db::platzhalter(receiptIDs.size());
  db::Rows rows;
  try {
    // An ungrouped receipt is found by its own id, a grouped one by the group id. A group's first
    // row meets both conditions but is still returned once. Sorting by row id brings that first
    // row to the front, and the loop below relies on this for the header data.
    rows = db.query(
        "SELECT COALESCE(g.`receipt_group_id`, g.`id`), g.`id`, g.`product_id`, g.`variant_id`, "
        "COALESCE(NULLIF(v.`sku`, ''), NULLIF(p.`sku`, ''), ''), COALESCE(p.`name`, ''), COALESCE(v.`name_suffix`, ''), "
        "COALESCE(u.`name`, ''), g.`quantity`, g.`unit_cost_net`, g.`notes`, g.`received_date`, "
        "g.`supplier_contact_id`, COALESCE(g.`supplier_name`, ''), COALESCE(g.`reference`, ''), "
        "COALESCE(us.`display_name`, ''), g.`created_at` FROM `goods_receipts` g LEFT JOIN `product_variants` v ON "
        "v.`id` = g.`variant_id` LEFT JOIN `products` p ON p.`id` = g.`product_id` LEFT JOIN `units` u ON u.`id` = "
        "p.`unit_id` LEFT JOIN `users` us ON us.`id` = g.`created_by` WHERE g.`id` IN (" +
            in + ") OR g.`receipt_group_id` IN (" + in + ") ORDER BY g.`id`",
        p);
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    rethrowWrapped("Wareneingang konnte nicht geladen werden");
  }
  std::map<int64_t, Wareneingang> je;
  std::vector<int64_t> zeilenIDs;
  for (const auto& r : rows) {
    int64_t rid = 0;
    WareneingangZeile z;
    try {
      rid = r.get<int64_t>(0);
      z.ID = r.get<int64_t>(1);
      z.ProductID = r.get<int64_t>(2);
      z.VariantID = r.get<int64_t>(3);
      z.SKU = r.get<std::string>(4);
      z.Name = r.get<std::string>(5);
      // The variant's suffix is appended to the article name, so "Schraube" with "M8" becomes
      // "Schraube – M8".
      if (std::string suffix = trim(r.get<std::string>(6)); !suffix.empty()) z.Name += " – " + suffix;
      z.Einheit = r.get<std::string>(7);
      if (z.Einheit.empty()) z.Einheit = "Stück";
      z.Quantity = r.get<double>(8);
      z.UnitCostNet = r.get<double>(9);
      z.Notes = r.opt<std::string>(10);
    } catch (const std::exception&) {
      rethrowWrapped("Wareneingang konnte nicht geladen werden");
    }
    // neu is true just for the first row of a receipt. Date, supplier, reference and user are
    // taken from that row; later rows add only their position.
    auto [it, neu] = je.try_emplace(rid);
    auto& we = it->second;
    if (neu) {
      we.ID = rid;
      we.Datum = r.get<std::string>(11).substr(0, 10);
      we.SupplierContactID = r.opt<int64_t>(12);
      we.Lieferant = r.get<std::string>(13);
      we.Referenz = r.get<std::string>(14);
      we.ErfasstVon = r.get<std::string>(15);
      // Nineteen characters keep date and time to the second, as in "2026-03-31 14:05:09", and
      // drop any fraction.
      we.ErfasstAm = r.get<std::string>(16).substr(0, 19);
    }
    // Must come before the push_back, which moves z away.
    zeilenIDs.push_back(z.ID);
    we.Zeilen.push_back(std::move(z));
  }
  // Places and tracking texts are read once for the rows of all receipts together, not once per
  // receipt.
  auto plaetze = einlagerungenZu(db, zeilenIDs);
  auto spuren = spurenZu(db, zeilenIDs);
  // The map is sorted by id, but the caller's order counts: the list asks for newest date first.
  for (auto id : receiptIDs) {
    auto it = je.find(id);
    if (it == je.end()) continue;
    for (auto& z : it->second.Zeilen) {
      if (auto pl = plaetze.find(z.ID); pl != plaetze.end()) z.Einlagerung = std::move(pl->second);
      if (auto sp = spuren.find(z.ID); sp != spuren.end()) z.SpurText = sp->second;
    }
    out.push_back(std::move(it->second));
    // The entry is empty after the move. Erasing it means that an id passed twice yields its
    // receipt once, not a second time without content.
    je.erase(it);
  }
  return out;
}

}  // namespace

std::string PositionsEntnahme::Text() const { return lagerstelleText(WarehouseName, BinCode); }

// BinID decides here, not the code as in Text.
std::string PositionsEntnahme::TextLang() const { return BinID == 0 ? WarehouseName + " (ohne Platz)" : Text(); }

std::string EntnahmeText(const std::vector<PositionsEntnahme>& stellen, const std::string& einheit) {
  if (stellen.empty()) return "";
  // A single place needs no quantity, since it holds the whole position.
  if (stellen.size() == 1) return stellen.front().Text();
  std::vector<std::string> teile;
  // trim removes the blank left at the end when the unit is empty.
  for (const auto& s : stellen) teile.push_back(trim(s.TextLang() + ": " + fmtde::Qty(s.Menge) + " " + einheit));
  return join(teile, "; ");
}

// Rounded to cents per row so that the total agrees with the rows as shown: 3 × 1.118 is 3.35, and
// two such rows make 6.70, not 6.71.
double WareneingangZeile::Summe() const { return money::RoundN(Quantity * UnitCostNet, 2); }

std::string WareneingangZeile::EinlagerungText() const { return EntnahmeText(Einlagerung, Einheit); }

double Wareneingang::Summe() const {
  double s = 0;
  for (const auto& z : Zeilen) s += z.Summe();
  // The parts are already rounded; this removes the noise of adding them as doubles.
  return money::RoundN(s, 2);
}

double Wareneingang::Menge() const {
  double s = 0;
  // Adds the plain numbers whatever unit each row has.
  for (const auto& z : Zeilen) s += z.Quantity;
  return money::RoundN(s, 4);
}

// Builds the conditions once, uses them to count the receipts and to pick the ids of one page, and
// then loads those receipts whole. A search that matches one row of a receipt therefore shows all
// its rows.
WareneingangSeite GoodsReceiptRepository::Wareneingaenge(const WareneingangFilter& f) const {
  int64_t proSeite = f.ProSeite < 1 ? 25 : f.ProSeite;
  int64_t seite = f.Seite < 1 ? 1 : f.Seite;
  // Conditions and parameters grow in step: the placeholders are filled by position, so each value
  // must be added in the order of its condition.
  std::vector<std::string> bed;
  db::Params p;
  if (std::string q = trim(f.Suche); !q.empty()) {
    std::string muster = "%" + q + "%";
    bed.push_back("(g.`supplier_name` LIKE ? OR g.`reference` LIKE ? OR v.`sku` LIKE ? OR p.`name` LIKE ? OR "
                  "p.`sku` LIKE ?)");
    // One copy for each of the five placeholders.
    for (int i = 0; i < 5; ++i) p.emplace_back(muster);
  }
  if (!f.Von.empty()) {
    bed.push_back("g.`received_date` >= ?");
    p.emplace_back(f.Von);
  }
  if (!f.Bis.empty()) {
    bed.push_back("g.`received_date` <= ?");
    p.emplace_back(f.Bis);
  }
  if (f.LagerIDs) {
    if (f.LagerIDs->empty()) {
      // An empty list cannot be written as IN (), so a condition that is never true stands in,
      // giving a total of 0 and no receipts.
      bed.push_back("1 = 0");
    } else {
      // A receipt of several rows is listed by its first row, the one whose
      // warehouse decides whether its page may be opened.
      bed.push_back("EXISTS (SELECT 1 FROM `goods_receipts` g0 WHERE g0.`id` = COALESCE(g.`receipt_group_id`, g.`id`) "
                    "AND g0.`warehouse_id` IN (" +
                    db::platzhalter(f.LagerIDs->size()) + "))");
      for (auto id : *f.LagerIDs) p.emplace_back(id);
    }
  }
  // The left joins keep receipts whose variant or article no longer exists.
  std::string von =
      " FROM `goods_receipts` g LEFT JOIN `product_variants` v ON v.`id` = g.`variant_id` LEFT JOIN `products` p ON "
      "p.`id` = g.`product_id`";
  if (!bed.empty()) von += " WHERE " + join(bed, " AND ");
  WareneingangSeite out;
  try {
    // Counts receipts, not rows: one with three positions counts once, which keeps the total in
    // line with the grouped page query.
    out.Total = DB.queryRow("SELECT COUNT(DISTINCT COALESCE(g.`receipt_group_id`, g.`id`))" + von, p).get<int64_t>(0);
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    rethrowWrapped("Wareneingänge konnten nicht gezählt werden");
  }
  std::vector<int64_t> ids;
  try {
    db::Params seitenP = p;
    seitenP.emplace_back(proSeite);
    // Limit and offset come after the filter values, as in the statement. Page 3 with 25 per page
    // skips 50 receipts.
    seitenP.emplace_back(proSeite * (seite - 1));
    // The filter works on rows, so the group is dated by the latest matching row. The receipt id
    // breaks ties, which keeps receipts of the same day in a fixed order from page to page.
    auto rows = DB.query("SELECT COALESCE(g.`receipt_group_id`, g.`id`) AS rid, MAX(g.`received_date`) AS datum" + von +
                             " GROUP BY COALESCE(g.`receipt_group_id`, g.`id`) ORDER BY datum DESC, rid DESC LIMIT ? "
                             "OFFSET ?",
                         seitenP);
    for (const auto& r : rows) {
      ids.push_back(r.get<int64_t>(0));
    }
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    rethrowWrapped("Wareneingänge konnten nicht geladen werden");
  }
  out.Eingaenge = eingaengeLaden(DB, ids);
  return out;
}

Wareneingang GoodsReceiptRepository::Wareneingang(int64_t id) const {
  // Any row of a receipt may be asked for; with rows 41 to 43 in group 41, id 43 leads to 41 and
  // so to the whole receipt.
  auto r = DB.queryOpt("SELECT COALESCE(`receipt_group_id`, `id`) FROM `goods_receipts` WHERE `id` = ?", {id});
  if (!r) throw db::NoRows();
  auto liste = eingaengeLaden(DB, {r->get<int64_t>(0)});
  // The rows can disappear between the two reads, so the result is checked again.
  if (liste.empty()) throw db::NoRows();
  // Without std::move the vector element would be copied, as it is not a local variable.
  return std::move(liste.front());
}

std::vector<ArtikelWareneingang> GoodsReceiptRepository::LetzteDesArtikels(int64_t productID,
                                                                          const ErlaubteBetriebe& erlaubt) const {
  db::Params args{productID};
  std::string filter;
  // No value adds no filter. An empty list leaves the central warehouses, which have no business;
  // otherwise those of the listed businesses are added.
  if (erlaubt) {
    filter = " AND (w.`betrieb_id` IS NULL";
    // args already holds the article id, and the business ids follow it, matching the place of the
    // filter after the first placeholder.
    if (!erlaubt->empty()) filter += " OR w.`betrieb_id` IN (" + db::inListe(*erlaubt, args) + ")";
    filter += ")";
  }
  std::vector<ArtikelWareneingang> out;
  for (const auto& row : DB.query(
           "SELECT g.`id`, g.`received_date`, COALESCE(g.`variant_id`, 0), v.`sku`, g.`supplier_contact_id`, "
           "g.`supplier_name`, COALESCE(g.`quantity`, 0), COALESCE(g.`unit_cost_net`, 0) "
           "FROM `goods_receipts` g LEFT JOIN `product_variants` v ON v.`id` = g.`variant_id` "
           "LEFT JOIN `warehouses` w ON w.`id` = g.`warehouse_id` WHERE g.`product_id` = ?" +
               filter + " ORDER BY g.`received_date` DESC, g.`id` DESC LIMIT 50",
           args)) {
    ArtikelWareneingang g;
    g.ID = row.get<int64_t>(0);
    g.ReceivedDate = row.get<std::string>(1).substr(0, 10);
    g.VariantID = row.get<int64_t>(2);
    g.VariantSKU = row.opt<std::string>(3);
    g.SupplierID = row.opt<int64_t>(4);
    g.SupplierName = row.opt<std::string>(5);
    g.Quantity = row.get<double>(6);
    g.UnitCostNet = row.get<double>(7);
    out.push_back(std::move(g));
  }
  return out;
}

std::map<int64_t, std::vector<PositionsEntnahme>> GoodsReceiptRepository::EinlagerungenZu(
    const std::vector<int64_t>& ids) const {
  return einlagerungenZu(DB, ids);
}

std::vector<PositionsEntnahme> GoodsReceiptRepository::EinlagerungZu(int64_t id) const {
  auto m = einlagerungenZu(DB, {id});
  auto it = m.find(id);
  // An id without places is absent from the map and gives an empty list.
  return it == m.end() ? std::vector<PositionsEntnahme>{} : std::move(it->second);
}

std::string SpurZuWareneingang(const db::DB& db, int64_t id) {
  try {
    auto m = spurenZu(db, {id});
    auto it = m.find(id);
    return it == m.end() ? "" : it->second;
  } catch (const std::exception& ex) {
    // spurenZu passes transient errors on and a row may fail to convert. Both end here with a log
    // entry, because the text is an extra that must not stop its caller.
    log::line(log::kWarnung, "Herkunft des Wareneingangs " + std::to_string(id) + " nicht lesbar: " + ex.what());
    return "";
  }
}

}  // namespace kh::betriebe
