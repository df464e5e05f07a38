// The links between project entries and the invoice lines that bill them:
// reserving, billing and releasing entries through the life of an invoice,
// and the provisional stock-out of material entries while they are open.
#include "betriebe/belege/belegwerkzeuge.h"
#include "betriebe/belege/belegwerkzeuge_intern.h"
#include "betriebe/lager/lager.h"
#include "common/error.h"
#include "common/log.h"

namespace kh::betriebe {

namespace {

// Only a text for people to read. The movements are found again by `reference_type` and
// `reference_id`, so the wording can change without losing the link.
const std::string kProjektNotiz = "Warenausgang Projekt-Material #";

// Sets the source offer or delivery note of a released entry back to open.
void projektQuelleOeffnen(db::Session& s, int64_t eintrag) {
  // The source is read from the entry's own columns, so the entry's row must still exist, while
  // its billing state plays no part. Entries of other types match nothing, and a source whose
  // status is not 'billed' keeps it.
  s.exec("UPDATE `documents` SET `status` = 'open' WHERE `status` = 'billed' AND `document_type` IN ('offer', "
         "'delivery_note') AND `id` = (SELECT COALESCE(e.`source_offer_id`, e.`source_delivery_note_id`) FROM "
         "`erp_project_entries` e WHERE e.`id` = ? AND e.`entry_type` IN ('offer', 'delivery_note'))",
         {eintrag});
}

}  // namespace

// Reads the first column of each row as an integer; the order is the one the statement asks for.
std::vector<int64_t> intsAusAbfrage(db::Session& s, const std::string& sql, const db::Params& p) {
  std::vector<int64_t> out;
  for (const auto& r : s.query(sql, p)) out.push_back(r.get<int64_t>(0));
  return out;
}

// Has to be called before projektPositionenFreigeben, which deletes the very rows read here.
std::vector<int64_t> projektPositionenDerZeile(db::Session& s, int64_t zeile) {
  try {
    return intsAusAbfrage(s,
                          "SELECT DISTINCT `project_entry_id` FROM `project_invoice_items` WHERE `document_item_id` = "
                          "? ORDER BY `project_entry_id`",
                          {zeile});
  } catch (const std::exception&) {
    // No value is returned after this call, so it is relied on to leave by an exception.
    belegFehlerWeiter("Projekt-Positionen der Zeile konnten nicht ermittelt werden");
  }
}

std::vector<int64_t> projektPositionenFreigeben(db::Session& s, int64_t beleg, int64_t zeile,
                                                const std::vector<int64_t>& eintraege) {
  std::vector<int64_t> frei;
  s.exec("DELETE FROM `project_invoice_items` WHERE `document_item_id` = ?", {zeile});
  for (int64_t e : eintraege) {
    const auto n = s.queryRow("SELECT COUNT(*) FROM `project_invoice_items` WHERE `document_id` = ? AND "
                              "`project_entry_id` = ?",
                              {beleg, e})
                       .get<int64_t>(0);
    if (n > 0) continue;
    // The condition on `billed_document_id` protects an entry that belongs to another invoice by
    // now: it stays as it is, is not reported, and its source is not opened again.
    if (s.exec("UPDATE `erp_project_entries` SET `billed` = 0, `billed_document_id` = NULL WHERE `id` = ? AND "
               "`billed_document_id` = ?",
               {e, beleg})
            .rowsAffected == 0)
      continue;
    frei.push_back(e);
    projektQuelleOeffnen(s, e);
  }
  return frei;
}

// The ids are collected before the UPDATE clears the column they are selected by; read afterwards,
// the list would be empty. Entries of type 'credit_note' keep their state and are not returned,
// but the link rows of the invoice go for all entries.
std::vector<int64_t> projektPositionenNachStornoTx(db::Session& tx, int64_t rechnung) {
  // Every entry the invoice billed or still reserves: a cancelled invoice
  // bills nothing, as a deleted draft reserves nothing.
  const auto eintraege = intsAusAbfrage(tx,
                                        "SELECT `id` FROM `erp_project_entries` WHERE `billed_document_id` = ? AND "
                                        "`entry_type` <> 'credit_note' ORDER BY `id`",
                                        {rechnung});
  for (int64_t e : eintraege) projektQuelleOeffnen(tx, e);
  if (!eintraege.empty())
    tx.exec("UPDATE `erp_project_entries` SET `billed` = 0, `billed_document_id` = NULL WHERE `billed_document_id` = ? "
            "AND `entry_type` <> 'credit_note'",
            {rechnung});
  tx.exec("DELETE FROM `project_invoice_items` WHERE `document_id` = ?", {rechnung});
  return eintraege;
}

// The whole transaction lies inside the repeated function, so each new attempt begins, reads and
// commits afresh and never builds on ids from a failed one.
std::vector<int64_t> projektPositionenNachStorno(const db::DB& db, int64_t rechnung) {
  return db::mitWiederholung([&] {
    db::Tx tx = db.begin();
    auto eintraege = projektPositionenNachStornoTx(tx, rechnung);
    tx.commit();
    return eintraege;
  });
}

// Goes line by line on purpose of the count in projektPositionenFreigeben: an entry billed by two
// of the credited lines still has a link after the first and is reported once, after the second.
std::vector<int64_t> projektPositionenGutgeschriebenTx(db::Session& tx, int64_t rechnung,
                                                       const std::vector<int64_t>& zeilen) {
  std::vector<int64_t> frei;
  for (int64_t z : zeilen) {
    const auto eintraege = projektPositionenDerZeile(tx, z);
    if (eintraege.empty()) continue;
    for (int64_t e : projektPositionenFreigeben(tx, rechnung, z, eintraege)) frei.push_back(e);
  }
  return frei;
}

// Turns reservations into billings. The result names the entries that were set free instead of
// billed, so an empty one is the normal case.
std::vector<int64_t> EintraegeAbrechnenFuerBeleg(const db::DB& db, int64_t beleg) {
  // Most documents bill no project entries: one question instead of a
  // transaction that would find nothing to change.
  const auto r = db.queryRow(
      "SELECT EXISTS (SELECT 1 FROM `project_invoice_items` WHERE `document_id` = ?), EXISTS (SELECT 1 FROM "
      "`erp_project_entries` WHERE `billed_document_id` = ? AND `billed` = 0)",
      {beleg, beleg});
  // The second question is needed beside the first: an entry can still be reserved although all
  // link rows of the document are gone.
  if (r.get<int64_t>(0) == 0 && r.get<int64_t>(1) == 0) return {};
  return db::mitWiederholung([&] {
    db::Tx tx = db.begin();
    std::vector<int64_t> offen;
    const auto links =
        tx.queryRow("SELECT COUNT(*) FROM `project_invoice_items` WHERE `document_id` = ?", {beleg}).get<int64_t>(0);
    // Lines that were dropped can only be told apart while the document has link rows at all.
    // Without any, every entry reserved for it is billed.
    if (links > 0) {
      // reserved, but their lines were removed before finalisation
      offen = intsAusAbfrage(tx,
                             "SELECT e.`id` FROM `erp_project_entries` e WHERE e.`billed_document_id` = ? AND "
                             "e.`billed` = 0 AND NOT EXISTS (SELECT 1 FROM `project_invoice_items` p WHERE "
                             "p.`document_id` = ? AND p.`project_entry_id` = e.`id`) ORDER BY e.`id`",
                             {beleg, beleg});
      // Must come before the UPDATE below, which bills whatever still carries this document's id.
      for (int64_t e : offen)
        tx.exec("UPDATE `erp_project_entries` SET `billed_document_id` = NULL WHERE `id` = ? AND `billed` = 0", {e});
    }
    tx.exec("UPDATE `erp_project_entries` SET `billed` = 1 WHERE `billed_document_id` = ? AND `billed` = 0", {beleg});
    tx.commit();
    return offen;
  });
}

// The net of all movements of the entry per variant and warehouse. A sale of -3 followed by a
// return of +3 sums to 0; a negative sum is material that is still out.
std::vector<projektLagerStand> projektLagerStaende(db::Session& s, int64_t eintrag) {
  std::vector<projektLagerStand> out;
  for (const auto& r : s.query("SELECT `variant_id`, `warehouse_id`, SUM(`quantity`) FROM `stock_movements` WHERE "
                               "`reference_type` = 'project_entry' AND `reference_id` = ? GROUP BY `variant_id`, "
                               "`warehouse_id` ORDER BY `variant_id`, `warehouse_id`",
                               {eintrag}))
    out.push_back({r.get<int64_t>(0), r.get<int64_t>(1), r.get<double>(2)});
  return out;
}

// Works from the net of the movements already booked, so calling it again with the same arguments
// moves nothing more. With `entnehmen` it books the entry's material out once; without it,
// everything still out comes back.
void ProjektMaterialAbgleichenTx(db::Session& tx, const StockRepository* lager, int64_t eintrag, int64_t userID,
                                 bool entnehmen) {
  if (!lager || eintrag <= 0) return;
  auto e = tx.queryOpt("SELECT `entry_type`, COALESCE(`variant_id`, 0), `quantity` FROM `erp_project_entries` WHERE "
                       "`id` = ?",
                       {eintrag});
  // Only a stock-out needs the entry itself. A return goes by the movements alone and so also
  // works when the entry is deleted or has changed its type; `e` may be empty there and must not
  // be read before that branch returns.
  if (entnehmen && (!e || e->get<std::string>(0) != "material")) return;
  const auto staende = projektLagerStaende(tx, eintrag);
  const std::string notiz = kProjektNotiz + std::to_string(eintrag);
  if (!entnehmen) {
    // Each amount goes back to the variant and warehouse it was taken from, even if the entry
    // names another variant today.
    for (const auto& st : staende)
      if (st.menge < -0.00005)
        lager->MoveTx(tx, st.variantID, st.warehouseID, "return", -st.menge, "project_entry", eintrag,
                      "Storno " + notiz, userID);
    return;
  }
  const int64_t variante = e->get<int64_t>(1);
  const double menge = e->get<double>(2);
  if (variante <= 0 || menge <= 0) return;
  // Any amount of this variant still out counts as taken, whatever its size. For a changed
  // quantity the old stock-out has to be returned before a new one is booked.
  for (const auto& st : staende)
    if (st.variantID == variante && st.menge < -0.00005) return;
  auto t = tx.queryOpt("SELECT p.`track_stock` FROM `product_variants` v JOIN `products` p ON p.`id` = v.`product_id` "
                       "WHERE v.`id` = ?",
                       {variante});
  if (!t || t->get<int64_t>(0) != 1) return;
  auto w = tx.queryOpt("SELECT `id` FROM `warehouses` WHERE `is_active` = 1 ORDER BY `id` LIMIT 1");
  if (!w) return;
  // The active warehouse with the lowest id is the fallback for a variant without a stock level;
  // otherwise the warehouse holding most of it is used. Without an active warehouse nothing is
  // booked.
  int64_t lagerID = w->get<int64_t>(0);
  if (auto m = tx.queryOpt("SELECT `warehouse_id` FROM `stock_levels` WHERE `variant_id` = ? ORDER BY `quantity` DESC "
                           "LIMIT 1",
                           {variante}))
    lagerID = m->get<int64_t>(0);
  lager->MoveTx(tx, variante, lagerID, "sale", -menge, "project_entry", eintrag, notiz, userID);
}

void ProjektMaterialAbgleichen(const db::DB& db, const StockRepository* lager, int64_t eintrag, int64_t userID,
                               bool entnehmen) {
  if (!db || !lager) return;
  db::mitWiederholung([&] {
    db::Tx tx = db.begin();
    ProjektMaterialAbgleichenTx(tx, lager, eintrag, userID, entnehmen);
    tx.commit();
  });
}

// Each entry gets its own transaction, and a failure is only logged, so one entry that cannot be
// booked does not keep the others from their stock-out.
void projektPositionenWiederVorlaeufig(const DocumentRepository& r, const std::vector<int64_t>& eintraege) {
  if (eintraege.empty()) return;
  StockRepository lager(r.DB);
  lager.Dialect = r.dialect();
  for (int64_t e : eintraege) {
    try {
      ProjektMaterialAbgleichen(r.DB, &lager, e, 0, true);
    } catch (const std::exception& x) {
      log::line(log::kFehler, "Projekt-Position " + std::to_string(e) + ": vorläufiger Lagerabgang nicht erneuert: " + x.what());
    }
  }
}

// The invoice's lines must be written before this call, because the links are made by selecting
// them. `billed` stays 0 here: the entries are only reserved until EintraegeAbrechnenFuerBeleg
// bills them.
void quellPositionenReservierenTx(db::Session& tx, int64_t rechnung, int64_t quelle, const std::string& typ) {
  // A column name cannot be bound as a parameter, so it is put into the text from these two fixed
  // names. Any type other than delivery_note is treated as an offer.
  const std::string spalte = typ == "delivery_note" ? "source_delivery_note_id" : "source_offer_id";
  // Takes entries that are free, and also those still reserved for a document that no longer
  // exists; without the second case a deleted draft could block its entries for good.
  const auto eintraege = intsAusAbfrage(
      tx,
      "SELECT e.`id` FROM `erp_project_entries` e WHERE e.`entry_type` = ? AND e.`" + spalte +
          "` = ? AND e.`billed` = 0 AND (e.`billed_document_id` IS NULL OR NOT EXISTS (SELECT 1 FROM `documents` d "
          "WHERE d.`id` = e.`billed_document_id`)) ORDER BY e.`id`",
      {typ == "delivery_note" ? "delivery_note" : "offer", quelle});
  if (eintraege.empty()) return;
  for (int64_t e : eintraege) {
    try {
      // For a delivery note only the lines that come from it are linked, so lines of other sources
      // on the same invoice do not count for this entry. For an offer all lines of the invoice are
      // linked.
      if (typ == "delivery_note")
        tx.exec("INSERT INTO `project_invoice_items` (`project_entry_id`, `document_id`, `document_item_id`) SELECT ?, "
                "?, `id` FROM `document_items` WHERE `document_id` = ? AND `source_document_id` = ? ORDER BY `id`",
                {e, rechnung, rechnung, quelle});
      else
        tx.exec("INSERT INTO `project_invoice_items` (`project_entry_id`, `document_id`, `document_item_id`) SELECT ?, "
                "?, `id` FROM `document_items` WHERE `document_id` = ? ORDER BY `id`",
                {e, rechnung, rechnung});
    } catch (const std::exception&) {
      belegFehlerWeiter("Projekt-Position konnte nicht mit der Rechnung verknüpft werden");
    }
    tx.exec("UPDATE `erp_project_entries` SET `billed_document_id` = ? WHERE `id` = ?", {rechnung, e});
  }
}

}  // namespace kh::betriebe
