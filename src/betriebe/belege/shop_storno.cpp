/*
 * Writes the events of a sales document back to the shop orders that refer to it by `document_id`.
 * Cancelling asks for a report to the shop, handing out a draft replaces its stored fingerprint,
 * and deleting a draft detaches the orders. The first two are single conditional updates that
 * match no row when nothing applies. The deletion reads the orders first, because each order's
 * open note decides what is written, and it relies on the caller's transaction to keep both steps
 * together.
 */
#include "betriebe/belege/shop_storno.h"

#include "betriebe/belege/beleg_intern.h"
#include "common/error.h"
#include "common/uhr.h"
#include "fmtde/fmtde.h"

namespace kh::betriebe {

namespace {

// All conditions sit in the update itself, so no state can change between a check and the write.
// An order already requested or reported keeps its first time. Amounts below half a cent count as
// unpaid, and both the document's paid amount and the sum of its payments must pass that test.
constexpr const char* kAnfordern =
    "UPDATE `shop_orders` SET `shop_cancel_requested_at` = ?, `shop_push_message` = NULL WHERE `document_id` = ? AND "
    "`shop_cancel_requested_at` IS NULL AND `shop_cancel_pushed_at` IS NULL AND EXISTS (SELECT 1 FROM "
    "`shop_connections` sc WHERE sc.`id` = `shop_orders`.`shop_connection_id` AND TRIM(COALESCE(sc.`status_on_cancelled`, "
    "'')) <> '-') AND EXISTS (SELECT 1 FROM `documents` d WHERE d.`id` = `shop_orders`.`document_id` AND "
    "d.`document_type` = 'invoice' AND COALESCE(d.`is_locked`, 0) = 1 AND ABS(COALESCE(d.`paid_amount`, 0)) < 0.005) "
    "AND ABS((SELECT COALESCE(SUM(p.`amount`), 0) FROM `payments` p WHERE p.`document_id` = `shop_orders`.`document_id`)) "
    "< 0.005";

// One body for both overloads, since a session and the database offer the same exec call.
template <class E>
void anfordern(E& e, int64_t documentID) {
  try {
    e.exec(kAnfordern, {uhr::jetztText(), documentID});
  } catch (const std::exception&) {
    rethrowWrapped("Storno für den Shop konnte nicht vermerkt werden");
  }
}

}  // namespace

void ShopStornoAnfordern(db::Session& s, int64_t documentID) { anfordern(s, documentID); }
void ShopStornoAnfordern(const db::DB& db, int64_t documentID) { anfordern(db, documentID); }

void ShopEntwurfAusgegeben(const db::DB& db, int64_t documentID) {
  try {
    // NULL is tested separately because a comparison with NULL is not true in SQL. Orders that
    // carry the mark already are not written again.
    db.exec("UPDATE `shop_orders` SET `draft_fingerprint` = ? WHERE `document_id` = ? AND (`draft_fingerprint` IS NULL "
            "OR `draft_fingerprint` <> ?)",
            {kEntwurfAusgegeben, documentID, kEntwurfAusgegeben});
  } catch (const std::exception&) {
    rethrowWrapped("Ausgabe des Entwurfs konnte bei der Shop-Bestellung nicht vermerkt werden");
  }
}

void ShopEntwurfGeloescht(db::Tx& tx, int64_t documentID, const std::string& belegNummer, double zurueck) {
  try {
    // A database without the shop table has no order to detach, and the deletion goes on.
    if (!db::tableExistsOn(tx, "shop_orders")) return;
    const db::Rows zeilen = tx.query(
        "SELECT `id`, COALESCE(`action_note`, ''), COALESCE(`action_note_kind`, ''), `action_note_at` IS NOT NULL "
        "FROM `shop_orders` WHERE `document_id` = ?",
        {documentID});
    for (const auto& z : zeilen) {
      const int64_t id = z.get<int64_t>(0);
      const std::string art = z.get<std::string>(2);
      // A note that asked for the draft to be looked at says what became of
      // it; one about a payment of the draft has nothing left to ask.
      if (z.get<int64_t>(3) != 0 && (art == "storno" || art == "aenderung")) {
        std::string text = z.get<std::string>(1);
        // Closes the old note with a full stop before the new sentence: "Bitte prüfen" becomes
        // "Bitte prüfen. Rechnungsentwurf …".
        if (!text.empty() && text.back() != '.') text += ".";
        text += " Rechnungsentwurf " + belegNummer + " am " + fmtde::Date(uhr::heuteISO()) + " gelöscht";
        // Quantities have four decimals, so anything up to half of the last place counts as no
        // goods put back.
        text += zurueck > 0.00005 ? ", Lagerabgang zurückgebucht (" + fmtde::Qty(zurueck) + " Stück)." : ".";
        tx.exec("UPDATE `shop_orders` SET `document_id` = NULL, `draft_fingerprint` = NULL, `action_note` = ?, "
                "`action_note_kind` = 'geloescht', `action_note_at` = ? WHERE `id` = ?",
                {text, uhr::jetztText(), id});
      } else {
        // Without an open note of those two kinds the note fields are cleared along with the link.
        tx.exec("UPDATE `shop_orders` SET `document_id` = NULL, `draft_fingerprint` = NULL, `action_note` = NULL, "
                "`action_note_kind` = NULL, `action_note_at` = NULL WHERE `id` = ?",
                {id});
      }
    }
  } catch (...) {
    belegFehlerWeiter("Shop-Bestellung des gelöschten Entwurfs konnte nicht angepasst werden");
  }
}

}  // namespace kh::betriebe
