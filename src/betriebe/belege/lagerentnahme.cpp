// Where the goods of a delivery note come from: the withdrawal places of
// its stock-kept lines, set by hand or pre-filled from the default place,
// and the test before finalisation that they add up.
#include <algorithm>
#include <cmath>

#include "betriebe/belege/beleg_intern.h"
#include "common/log.h"
#include "betriebe/belege/belege.h"
#include "betriebe/lager/lager.h"
#include "betriebe/artikel/rabatte.h"
#include "common/error.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::betriebe {

namespace {

// Used for two refusals: the document is not a delivery note, or the line has no variant of a
// stock-kept product.
constexpr const char* kKeineEntnahme = "für diese Position lässt sich keine Lagerentnahme festlegen";

}  // namespace

// Keyed by line id, and a line without withdrawals has no key. The outer joins keep a row whose
// warehouse or bin record is not found, with empty names. A NULL bin reads as 0.
std::map<int64_t, std::vector<PositionsEntnahme>> BelegBearbeitung::EntnahmenZumBeleg(int64_t id) const {
  std::map<int64_t, std::vector<PositionsEntnahme>> m;
  for (const auto& r : q("SELECT s.`document_item_id`, s.`warehouse_id`, COALESCE(w.`name`, ''), COALESCE(s.`bin_id`, "
                         "0), COALESCE(b.`code`, ''), COALESCE(b.`name`, ''), s.`quantity` FROM `document_item_stock` s "
                         "JOIN `document_items` di ON di.`id` = s.`document_item_id` LEFT JOIN `warehouses` w ON w.`id` "
                         "= s.`warehouse_id` LEFT JOIN `warehouse_bins` b ON b.`id` = s.`bin_id` WHERE "
                         "di.`document_id` = ? ORDER BY s.`document_item_id`, s.`id`",
                         {id}))
    m[r.get<int64_t>(0)].push_back({r.get<int64_t>(0), r.get<int64_t>(1), r.get<std::string>(2), r.get<int64_t>(3),
                                    r.get<std::string>(4), r.get<std::string>(5), r.get<double>(6)});
  return m;
}

// The gate in front of every change to a line's withdrawals: the document exists, is a delivery
// note and is unlocked, and the line belongs to it and is stock-kept. Returns the variant and the
// quantity as stored, not rounded.
std::pair<int64_t, double> BelegBearbeitung::entnahmePosition(int64_t id, int64_t itemID) const {
  auto kopf = q1("SELECT `document_type`, COALESCE(`is_locked`, 0) FROM `documents` WHERE `id` = ?", {id});
  if (!kopf) throw NotFound("Beleg nicht gefunden");
  if (kopf->get<std::string>(0) != "delivery_note") throw Error(kKeineEntnahme);
  if (kopf->get<int64_t>(1) == 1) throw ErrBelegGesperrt();
  auto pos = q1("SELECT COALESCE(`variant_id`, 0), `quantity` FROM `document_items` WHERE `id` = ? AND `document_id` = ?",
                {itemID, id});
  if (!pos) throw NotFound("Position nicht gefunden");
  const int64_t variante = pos->get<int64_t>(0);
  // A line without a variant reads as 0, skips the product query and is refused like an article
  // that keeps no stock.
  bool gefuehrt = false;
  if (variante > 0) {
    auto t = q1("SELECT p.`track_stock` FROM `product_variants` v JOIN `products` p ON p.`id` = v.`product_id` "
                "WHERE v.`id` = ?",
                {variante});
    gefuehrt = t && t->get<int64_t>(0) == 1;
  }
  if (!gefuehrt) throw Error(kKeineEntnahme);
  return {variante, pos->get<double>(1)};
}

// Replaces all withdrawals of the line. Every entry and the sum are checked before the transaction
// starts, so a refused list leaves the stored rows as they were. An empty list, or one with zero
// quantities only, clears the line.
void BelegBearbeitung::EntnahmeSpeichern(int64_t id, int64_t itemID, const std::vector<EntnahmeEingabe>& stellen) const {
  const double positionsMenge = money::RoundN(entnahmePosition(id, itemID).second, 4);
  std::vector<EntnahmeEingabe> orte;
  double summe = 0;
  for (const auto& e : stellen) {
    const double menge = money::RoundN(e.Menge, 4);
    // Tested after rounding and before the place, so an entry left at zero needs no warehouse;
    // 0.00004 counts as zero too.
    if (menge == 0) continue;
    if (menge < 0) throw Error("die Entnahmemenge darf nicht negativ sein");
    if (e.WarehouseID < 1) throw Error("bitte einen Lagerort wählen");
    if (e.BinID < 1) {
      if (!q1("SELECT 1 FROM `warehouses` WHERE `id` = ?", {e.WarehouseID})) throw NotFound("Lagerort nicht gefunden");
    } else if (!q1("SELECT 1 FROM `warehouse_bins` WHERE `id` = ? AND `warehouse_id` = ?", {e.BinID, e.WarehouseID})) {
      throw Error("der gewählte Lagerplatz gehört nicht zum Lagerort");
    }
    // Any bin id below 1 means no bin and becomes 0, so that such entries for one warehouse
    // compare equal and merge. The first entry of a place fixes its position in the list.
    const int64_t platz = e.BinID < 1 ? 0 : e.BinID;
    auto it = std::find_if(orte.begin(), orte.end(),
                           [&](const EntnahmeEingabe& o) { return o.WarehouseID == e.WarehouseID && o.BinID == platz; });
    if (it == orte.end()) orte.push_back({e.WarehouseID, platz, menge});
    else it->Menge = money::RoundN(it->Menge + menge, 4);
    summe = money::RoundN(summe + menge, 4);
  }
  // Both sides have four decimals, so the tolerance of half the last digit only absorbs binary
  // noise. For a quantity of 5, an entry of 4.99996 was already rounded to 5 and passes, while
  // 5.0001 is off by 0.0001 and is refused.
  if (!orte.empty() && std::fabs(summe - positionsMenge) >= 0.00005)
    throw Error("die Entnahme (" + fmtde::Qty(summe) + ") muss der Positionsmenge (" + fmtde::Qty(positionsMenge) +
                ") entsprechen");
  inTx([&](const DocumentRepository& r) {
    r.x("DELETE FROM `document_item_stock` WHERE `document_item_id` = ?", {itemID});
    for (const auto& o : orte) {
      try {
        // A withdrawal without a bin is stored as NULL, which EntnahmenZumBeleg turns back into 0.
        r.x("INSERT INTO `document_item_stock` (`document_item_id`, `warehouse_id`, `bin_id`, `quantity`) VALUES (?, "
            "?, ?, ?)",
            {itemID, o.WarehouseID, o.BinID > 0 ? db::Value(o.BinID) : db::Value(), o.Menge});
      } catch (const std::exception&) {
        belegFehlerWeiter("Lagerentnahme konnte nicht gespeichert werden");
      }
    }
  });
}

// Puts the whole quantity on the variant's default place. Rows that exist already win, and without
// a default place the line stays empty.
void BelegBearbeitung::EntnahmeVorbelegen(int64_t id, int64_t itemID) const {
  const auto [variante, menge] = entnahmePosition(id, itemID);
  if (!(menge > 0)) return;
  auto n = q1("SELECT COUNT(*) FROM `document_item_stock` WHERE `document_item_id` = ?", {itemID});
  if (!n || n->get<int64_t>(0) > 0) return;
  auto st = StockRepository(DB).Standardstelle(variante);
  if (!st) return;
  EntnahmeSpeichern(id, itemID, {{st->WarehouseID, st->BinID, menge}});
}

// The ids are collected first, so the query is finished before rows are written. If the lines
// cannot be read, a warning is logged and nothing is pre-filled.
void BelegBearbeitung::EntnahmenVorbelegen(int64_t id) const {
  std::vector<int64_t> positionen;
  try {
    for (const auto& r : q("SELECT `id` FROM `document_items` WHERE `document_id` = ? AND `variant_id` IS NOT NULL", {id}))
      positionen.push_back(r.get<int64_t>(0));
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, "Lagerentnahmen des Belegs " + std::to_string(id) + " nicht vorbelegt, Positionen nicht lesbar: " + ex.what());
    return;
  }
  for (int64_t p : positionen) EntnahmeVorbelegen(id, p);
}

// Only a single row can follow the new quantity, as nothing tells how to split a change over
// several places. Rows of 1 and 3 stay when the quantity goes from 4 to 6, and entnahmenPruefen
// then refuses the document.
void BelegBearbeitung::EntnahmeMengeNachziehen(int64_t id, int64_t itemID) const {
  const double menge = entnahmePosition(id, itemID).second;
  auto n = q1("SELECT COUNT(*) FROM `document_item_stock` WHERE `document_item_id` = ?", {itemID});
  if (!n || n->get<int64_t>(0) != 1) return;
  x("UPDATE `document_item_stock` SET `quantity` = ? WHERE `document_item_id` = ?", {money::RoundN(menge, 4), itemID});
}

// Works on the loaded document without a query. A line without withdrawals passes; otherwise the
// sum must match the quantity to four decimals, and the first line that differs is named in the
// error.
void entnahmenPruefen(const Document& d) {
  for (const auto& it : d.Items) {
    if (it.Lagerentnahme.empty()) continue;
    double summe = 0;
    for (const auto& e : it.Lagerentnahme) summe += e.Menge;
    if (std::fabs(money::RoundN(summe, 4) - money::RoundN(it.Quantity, 4)) >= 0.00005)
      throw Error("Position " + std::to_string(it.Position) + " (" + it.Name + "): Die Lagerentnahme (" +
                  fmtde::Qty(summe) + ") entspricht nicht der Menge (" + fmtde::Qty(it.Quantity) +
                  "). Bitte die Entnahme anpassen");
  }
}

// Other document types and locked documents are left alone without an error; an unknown id throws
// NoRows.
void BelegBearbeitung::PauschalNachKunde(int64_t id, int64_t alterKunde, int64_t neuerKunde) const {
  auto k = q1("SELECT `document_type`, COALESCE(`global_discount_type`, ''), `global_discount_value`, "
              "COALESCE(`is_locked`, 0) FROM `documents` WHERE `id` = ?",
              {id});
  if (!k) throw db::NoRows();
  const std::string typ = k->get<std::string>(0);
  if (k->get<int64_t>(3) == 1 || (typ != "offer" && typ != "order_confirmation" && typ != "invoice")) return;
  // The flat discounts are read on the shared handle, so before the
  // transaction (SQLite has one connection).
  const auto w = pauschalBeiKundenwechsel(DB, alterKunde, neuerKunde, k->get<std::string>(1), k->get<double>(2));
  // An unchanged discount needs neither a write nor new totals.
  if (!w.Geaendert) return;
  inTx([&](const DocumentRepository& r) {
    // a finalisation in between wins: the locked document keeps its discount
    if (r.x("UPDATE `documents` SET `global_discount_type` = ?, `global_discount_value` = ? WHERE `id` = ? AND "
            "COALESCE(`is_locked`, 0) <> 1",
            {w.Typ.empty() ? db::Value() : db::Value(w.Typ), w.Wert, id})
            .rowsAffected > 0)
      r.recalcTotalsHier(id);
  });
}

}  // namespace kh::betriebe
