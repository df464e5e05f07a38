// Deleting documents that are not binding yet: a draft, an offer not taken
// into an invoice, a delivery note neither finalised nor billed. Everything
// the document claimed is given back in the same transaction. The deletion
// holds the document's lock and tests its conditions again inside the
// transaction, so a document finalised meanwhile is never deleted.
#include <filesystem>
#include <set>

#include "betriebe/belege/belege.h"
#include "common/log.h"
#include "betriebe/belege/beleg_intern.h"
#include "betriebe/belege/entwurf_bestand.h"
#include "betriebe/belege/shop_storno.h"
#include "common/error.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "db/inliste.h"
#include "uploadpath/uploadpath.h"

namespace kh::betriebe {

namespace {

// The refusal of a deletion by the document's current state; empty when allowed.
std::string loeschenVerweigert(db::Session& s, int64_t id, const db::Row& k) {
  // The columns are read by position, so they must keep the order of the SELECT in DeleteDocument:
  // kind, status, lock.
  const std::string typ = k.get<std::string>(0), status = k.get<std::string>(1);
  const bool locked = k.get<int64_t>(2) == 1;
  if (typ == "offer") {
    // Every invoice made from the offer counts, drafts and cancelled ones included, since the
    // query does not look at their state.
    const auto n = s.queryRow("SELECT COUNT(*) FROM `documents` WHERE `parent_document_id` = ? AND `document_type` = "
                              "'invoice'",
                              {id})
                       .get<int64_t>(0);
    if (status == "billed" || n > 0)
      return "Angebot wurde bereits in eine Rechnung übernommen und kann nicht gelöscht werden.";
  } else if (typ == "delivery_note") {
    if (locked || status == "billed")
      return "Finalisierte oder bereits abgerechnete Lieferscheine können nicht gelöscht werden.";
    // A final invoice of its offer that billed the note's goods left their
    // stock to the note: without it they would never leave the stock.
    if (auto r = s.queryOpt("SELECT COALESCE(inv.`document_number`, '') FROM `document_items` i JOIN `documents` inv "
                            "ON inv.`id` = i.`document_id` WHERE i.`source_document_id` = ? AND inv.`document_type` = "
                            "'invoice' AND inv.`is_locked` = 1 AND inv.`status` <> 'cancelled' AND "
                            "inv.`cancelled_by_document_id` IS NULL ORDER BY inv.`id` LIMIT 1",
                            {id}))
      return "Die Waren dieses Lieferscheins sind mit Rechnung " + r->get<std::string>(0) +
             " berechnet: bitte den Lieferschein finalisieren statt ihn zu löschen.";
  } else if (locked || status == "sent" || status == "paid") {
    // This branch takes every kind other than offer and delivery note, so it covers credit notes
    // as well as invoices.
    return "Finalisierte Rechnungen können nicht gelöscht werden – nur storniert.";
  }
  return "";
}

}  // namespace

// Builds the text from what the deletion gave back; a figure of zero adds no sentence. A delivery
// note is reported as a draft, since only offers have their own wording.
std::string DeleteResult::Message() const {
  std::string m = IsOffer ? "Angebot gelöscht." : "Entwurf gelöscht.";
  if (ReleasedEntries > 0)
    m += " " + std::to_string(ReleasedEntries) +
         " Projekt-Position(en) sind wieder offen und können erneut abgerechnet werden.";
  if (ReleasedPeriods > 0) m += " " + std::to_string(ReleasedPeriods) + " Abo-Zeitraum/-Zeiträume sind wieder offen.";
  if (ReleasedPrepaid > 0)
    m += " " + std::to_string(ReleasedPrepaid) + " Anzahlungsrechnung(en) können erneut abgezogen werden.";
  if (ResetSources > 0) m += " " + std::to_string(ResetSources) + " Quellbeleg(e) wurden wieder auf „offen“ gesetzt.";
  // A remainder of the quantity at or below 0.00005 counts as nothing, so no sentence about a
  // return of practically 0 pieces appears.
  if (ReturnedStock > 0.00005) m += " Lagerabgang zurückgebucht (" + fmtde::Qty(ReturnedStock) + " Stück).";
  return m;
}

std::string DeleteResult::RedirectPath() const {
  if (IsOffer) return "/betriebe/offers";
  if (IsDelivery) return "/betriebe/delivery-notes";
  return "/betriebe/invoices";
}

// Works in a fixed order: take the lock, check and delete in one transaction, release the lock,
// then remove files and notify the subscriptions. Throws NotFound for an unknown id and Error with
// the reason for a refused one; in both cases nothing is committed.
DeleteResult BelegBearbeitung::DeleteDocument(int64_t id) const {
  const char* sel = "SELECT `document_type`, `status`, COALESCE(`is_locked`, 0), `betrieb_id`, "
                    "COALESCE(`parent_document_id`, 0), COALESCE(`document_number`, '') FROM `documents` WHERE `id` = ?";
  DeleteResult res;
  std::vector<int64_t> abos;
  std::vector<std::string> dateien;
  // Taken outside the retries, so the document stays locked between two attempts. It is released
  // by calling `freigeben`, which both the error path and the normal path must do.
  auto freigeben = belegSperren(id);
  try {
    db::mitWiederholung([&] {
      // A retry runs this whole block again, so the results of a failed attempt are dropped first;
      // otherwise subscriptions and file paths would be listed twice.
      res = DeleteResult{};
      abos.clear();
      dateien.clear();
      db::Tx tx = DB.begin();
      auto k = tx.queryOpt(sel, {id});
      if (!k) throw NotFound("Beleg nicht gefunden");
      if (const std::string nein = loeschenVerweigert(tx, id, *k); !nein.empty()) throw Error(nein);
      res.IsOffer = k->get<std::string>(0) == "offer";
      res.IsDelivery = k->get<std::string>(0) == "delivery_note";
      res.BetriebID = k->get<int64_t>(3);
      res.ReleasedEntries =
          tx.queryRow("SELECT COUNT(*) FROM `erp_project_entries` WHERE `billed_document_id` = ? AND `entry_type` <> "
                      "'credit_note'",
                      {id})
              .get<int64_t>(0);
      if (res.ReleasedEntries > 0)
        tx.exec("UPDATE `erp_project_entries` SET `billed` = 0, `billed_document_id` = NULL WHERE "
                "`billed_document_id` = ?",
                {id});
      tx.exec("DELETE FROM `project_invoice_items` WHERE `document_id` = ?", {id});
      // The table may not exist in a database; the number of released periods then stays 0.
      if (db::tableExistsOn(tx, "subscription_invoice_items")) {
        // The subscriptions can be found only through these rows, so they are collected before the
        // rows go. Rows without a subscription still count as released periods.
        for (const auto& r : tx.query("SELECT DISTINCT `subscription_id` FROM `subscription_invoice_items` WHERE "
                                      "`document_id` = ? AND `subscription_id` IS NOT NULL",
                                      {id}))
          abos.push_back(r.get<int64_t>(0));
        res.ReleasedPeriods =
            tx.queryRow("SELECT COUNT(*) FROM `subscription_invoice_items` WHERE `document_id` = ?", {id}).get<int64_t>(0);
        if (res.ReleasedPeriods > 0) tx.exec("DELETE FROM `subscription_invoice_items` WHERE `document_id` = ?", {id});
      }
      if (db::tableExistsOn(tx, "document_down_payments")) {
        res.ReleasedPrepaid =
            tx.queryRow("SELECT COUNT(*) FROM `document_down_payments` WHERE `final_document_id` = ?", {id})
                .get<int64_t>(0);
        if (res.ReleasedPrepaid > 0) tx.exec("DELETE FROM `document_down_payments` WHERE `final_document_id` = ?", {id});
      }
      // Sources are recorded on the position itself, in a table of further sources per position,
      // and as the parent document. The set merges the three, and all must be read before the
      // positions are deleted.
      std::set<int64_t> quellen;
      for (const auto& r : tx.query("SELECT DISTINCT `source_document_id` FROM `document_items` WHERE `document_id` = ? "
                                    "AND `source_document_id` IS NOT NULL",
                                    {id}))
        quellen.insert(r.get<int64_t>(0));
      for (const auto& r : tx.query("SELECT s.`source_document_id` FROM `document_items_sources` s JOIN "
                                    "`document_items` di ON di.`id` = s.`document_item_id` WHERE di.`document_id` = ?",
                                    {id}))
        quellen.insert(r.get<int64_t>(0));
      quellen.insert(k->get<int64_t>(4));
      // A document without a parent delivered 0 here, which is no document.
      quellen.erase(0);
      for (auto it = quellen.begin(); it != quellen.end();)
        it = *it < 0 ? quellen.erase(it) : std::next(it);
      if (!quellen.empty()) {
        const db::Params p(quellen.begin(), quellen.end());
        // Count and update share this condition, so the number reported is the number reset. If
        // the sources are a billed delivery note and an invoice, only the note goes back to
        // "open".
        const std::string wo = " WHERE `id` IN (" + db::platzhalter(p.size()) +
                               ") AND `status` = 'billed' AND `document_type` IN ('offer', 'delivery_note')";
        res.ResetSources = tx.queryRow("SELECT COUNT(*) FROM `documents`" + wo, p).get<int64_t>(0);
        if (res.ResetSources > 0) tx.exec("UPDATE `documents` SET `status` = 'open'" + wo, p);
      }
      // The goods a shop order's import took out for the draft come back,
      // and the order holding the draft is told.
      const std::string nummer = k->get<std::string>(5);
      // A draft may have no number yet; document 12 is then called "#12" in the texts.
      const std::string beleg = nummer.empty() ? "#" + std::to_string(id) : nummer;
      // Both calls work in this transaction while the document still exists, so stock and order
      // change only if the deletion is committed.
      res.ReturnedStock = EntwurfsabgangZurueckbuchen(tx, DB, id, 0, "Entwurf " + beleg + " gelöscht").Menge;
      ShopEntwurfGeloescht(tx, id, beleg, res.ReturnedStock);
      tx.exec("DELETE FROM `document_items` WHERE `document_id` = ?", {id});
      // The paths are read before their rows disappear. The files stay for now, because a removed
      // file could not be brought back if the transaction failed.
      dateien = anhangPfadeTx(tx, id);
      tx.exec("DELETE FROM `document_attachments` WHERE `document_id` = ?", {id});
      tx.exec("DELETE FROM `documents` WHERE `id` = ?", {id});
      tx.commit();
    });
  } catch (...) {
    freigeben();
    throw;
  }
  freigeben();
  // Runs after the commit and without the lock, using the paths of the attempt that succeeded.
  anhangDateienEntfernen(UploadsDir, dateien);
  // The callback is optional and is called only if the document had billed periods of a
  // subscription.
  if (!abos.empty() && ReleaseBilledPeriods) ReleaseBilledPeriods(abos);
  return res;
}

// Each id is deleted in its own transaction, so one failure does not undo the others. With ids 4,
// 5, 6 and 5 refused, two are processed and one is skipped; an id given twice is skipped the
// second time, as it no longer exists.
BulkResult BelegBearbeitung::BulkDeleteDrafts(const std::vector<int64_t>& ids, int64_t betriebID) const {
  BulkResult r;
  for (int64_t id : ids) {
    try {
      // Sorts out unknown, foreign and locked documents without a log entry. This read holds no
      // lock, so the binding check remains the one in DeleteDocument.
      auto k = DB.queryOpt("SELECT `betrieb_id`, COALESCE(`is_locked`, 0) FROM `documents` WHERE `id` = ?", {id});
      if (!k || k->get<int64_t>(0) != betriebID || k->get<int64_t>(1) != 0) {
        ++r.Skipped;
        continue;
      }
      DeleteDocument(id);
      ++r.Processed;
      r.ProcessedIDs.push_back(id);
    } catch (const std::exception& ex) {
      // A refusal or an error of the database ends up here: it is logged, counted as skipped, and
      // the loop goes on.
      log::line(log::kWarnung, "Entwurf " + std::to_string(id) + " nicht gelöscht: " + ex.what());
      ++r.Skipped;
    }
  }
  return r;
}

}  // namespace kh::betriebe
