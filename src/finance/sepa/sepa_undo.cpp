// Undoing exports: chosen waiting orders, or a whole export, go back to
// open; planned transfers back to planned; mandates get back the state they
// had before the collection.
#include "common/strings.h"
#include "db/inliste.h"
#include "finance/geldtuer.h"
#include "finance/sepa/sepa_queue.h"

namespace kh::finance {

namespace {

// The groups of the documents whose orders go back to open, locked before
// any of them changes: an order no longer exported is no longer money on
// its way, and what it queues again follows its group at the commit.
void belegeSperren(db::Tx& tx, const std::vector<std::pair<std::string, int64_t>>& quellen) {
  // Sorts the sources by the kind of lock they need. Planned transfers and incoming invoices match
  // neither branch and get no lock here.
  std::vector<int64_t> rechnungen, belege;
  for (const auto& [art, id] : quellen)
    if (art == "betrieb_invoice") rechnungen.push_back(id);
    else if (art == "betrieb_refund" || art == "self_billing") belege.push_back(id);
  AusgangRechnungenSperren(tx, rechnungen);
  // Registers the group's synchronisation to run before the commit, when the orders have already
  // been set back to open. It then adjusts or cancels them by what the invoice still owes.
  for (int64_t id : rechnungen) SepaGruppeVormerken(tx, id);
  AusgangGruppenSperren(tx, belege);
}

}  // namespace

// Must run after the orders being undone have left the status exported, otherwise they would count
// themselves as another collection of the mandate.
void mandatZuruecksetzen(db::Tx& tx, const std::string& mandate, const std::string& amendRef,
                         const std::string& amendIBAN) {
  int64_t andere = 0;
  try {
    andere = tx.queryRow("SELECT COUNT(*) FROM `sepa_requests` WHERE `request_type` = 'direct_debit' AND "
                         "`mandate_reference` = ? AND `status` IN ('exported','paid')",
                         {mandate})
                 .get<int64_t>(0);
  } catch (const std::exception&) {
    andere = 0;  // a failed count counts as no other collection
  }
  // Only a mandate without any other exported or paid debit counts as unused again. If two debits
  // were exported and one is undone, the count is 1, and the mandate stays RCUR with its last use.
  // OOFF and FNAL are kept in either case.
  if (andere == 0)
    tx.exec("UPDATE `customer_sepa_mandates` SET `last_used` = NULL, `sequence_type` = CASE WHEN `sequence_type` = "
            "'RCUR' THEN 'FRST' ELSE `sequence_type` END WHERE `mandate_reference` = ?",
            {mandate});
  // Puts back the former reference or IBAN that the order carried, so that the next collection can
  // report the change again. The two NULL tests keep an amendment noted on the mandate since then
  // from being overwritten.
  if (!trim(amendRef).empty() || !trim(amendIBAN).empty())
    tx.exec("UPDATE `customer_sepa_mandates` SET `amend_orig_reference` = ?, `amend_orig_iban` = ? WHERE "
            "`mandate_reference` = ? AND `amend_orig_reference` IS NULL AND `amend_orig_iban` IS NULL",
            {trim(amendRef).empty() ? db::Value() : db::Value(amendRef),
             trim(amendIBAN).empty() ? db::Value() : db::Value(amendIBAN), mandate});
}

int64_t SepaExportRepository::ResetQueueWaiting(const std::vector<int64_t>& ids) const {
  if (ids.empty()) return 0;
  db::Params p;
  const std::string in = db::inListe(ids, p);
  db::Rows rows;
  try {
    rows = DB.query("SELECT `id`, `source_type`, `source_id` FROM `sepa_requests` WHERE `status` = 'exported' AND `id` "
                    "IN (" + in + ")",
                    p);
  } catch (...) {
    rethrowWrapped("Vormerkungen konnten nicht geladen werden");
  }
  // Orders that are not exported were filtered out by the query, so a list of only open or paid
  // ids ends here without a transaction.
  if (rows.empty()) return 0;
  // The body can run more than once. It builds its list of sources and its transaction anew each
  // time and only reads the captured rows.
  db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    std::vector<std::pair<std::string, int64_t>> quellen;
    for (const auto& r : rows) quellen.emplace_back(r.get<std::string>(1), r.get<int64_t>(2));
    belegeSperren(tx, quellen);
    for (const auto& r : rows) {
      int64_t id = r.get<int64_t>(0);
      try {
        // The rows were read before the transaction began, so the status is tested again here: an
        // order that has become paid meanwhile is not reopened.
        tx.exec("UPDATE `sepa_requests` SET `status` = 'open', `last_exported_at` = NULL WHERE `id` = ? AND `status` = "
                "'exported'",
                {id});
      } catch (...) {
        rethrowWrapped("Vormerkung konnte nicht zurückgesetzt werden");
      }
      try {
        // The export itself stays in force and loses only this position. CancelQueueExport does
        // the opposite: it keeps the positions and marks the export as cancelled.
        tx.exec("DELETE FROM `sepa_export_items` WHERE `request_id` = ?", {id});
      } catch (...) {
        rethrowWrapped("Exportzuordnung konnte nicht entfernt werden");
      }
      if (r.get<std::string>(1) == "booking_transfer")
        tx.exec("UPDATE `booking_transfers` SET `status` = 'planned' WHERE `id` = ? AND `status` = 'exported'",
                {r.get<int64_t>(2)});
    }
    // A loop of its own, because mandatZuruecksetzen counts the orders still exported. With two
    // chosen orders on one mandate, doing both steps in one loop would count the second while
    // handling the first.
    for (const auto& r : rows) {
      auto m = tx.queryOpt("SELECT COALESCE(`mandate_reference`, ''), COALESCE(`mandate_amend_reference`, ''), "
                           "COALESCE(`mandate_amend_iban`, ''), `request_type` FROM `sepa_requests` WHERE `id` = ?",
                           {r.get<int64_t>(0)});
      if (m && m->get<std::string>(3) == "direct_debit" && !trim(m->get<std::string>(0)).empty())
        mandatZuruecksetzen(tx, m->get<std::string>(0), m->get<std::string>(1), m->get<std::string>(2));
    }
    tx.commit();
  });
  // Counts the orders found exported by the first query, not the rows the updates changed.
  return int64_t(rows.size());
}

void SepaExportRepository::CancelQueueExport(int64_t exportID) const {
  db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    db::Rows items;
    try {
      // The left join keeps positions whose order no longer exists; their status reads as empty,
      // and the loops below pass over them. Reading inside the transaction means that a repeated
      // run starts from fresh positions.
      items = tx.query("SELECT i.`request_id`, i.`source_type`, i.`source_id`, COALESCE(r.`status`, ''), "
                       "COALESCE(r.`mandate_reference`, ''), COALESCE(r.`mandate_amend_reference`, ''), "
                       "COALESCE(r.`mandate_amend_iban`, ''), COALESCE(r.`request_type`, '') FROM `sepa_export_items` "
                       "i LEFT JOIN `sepa_requests` r ON r.`id` = i.`request_id` WHERE i.`export_id` = ? ORDER BY "
                       "i.`id`",
                       {exportID});
    } catch (...) {
      rethrowWrapped("Exportpositionen konnten nicht geladen werden");
    }
    std::vector<std::pair<std::string, int64_t>> quellen;
    for (const auto& r : items)
      if (r.get<std::string>(3) == "exported") quellen.emplace_back(r.get<std::string>(1), r.get<int64_t>(2));
    belegeSperren(tx, quellen);
    for (const auto& r : items) {
      // Orders already paid, or reset one by one before, stay as they are although their export is
      // cancelled.
      if (r.get<std::string>(3) != "exported") continue;
      try {
        tx.exec("UPDATE `sepa_requests` SET `status` = 'open', `last_exported_at` = NULL WHERE `id` = ? AND `status` "
                "= 'exported'",
                {r.get<int64_t>(0)});
      } catch (...) {
        rethrowWrapped("Vormerkung konnte nicht zurückgesetzt werden");
      }
      if (r.get<std::string>(1) == "booking_transfer") {
        try {
          tx.exec("UPDATE `booking_transfers` SET `status` = 'planned' WHERE `id` = ? AND `status` = 'exported'",
                  {r.get<int64_t>(2)});
        } catch (...) {
          rethrowWrapped("geplante Überweisung konnte nicht zurückgesetzt werden");
        }
      }
    }
    // Again only after all orders have been reopened, so that none of this export's debits counts
    // as another use of its mandate.
    for (const auto& r : items)
      if (r.get<std::string>(3) == "exported" && r.get<std::string>(7) == "direct_debit" &&
          !trim(r.get<std::string>(4)).empty())
        mandatZuruecksetzen(tx, r.get<std::string>(4), r.get<std::string>(5), r.get<std::string>(6));
    try {
      // Besides marking the export, this takes its execution date out of the last use that
      // LastschriftZeilenSQL works out for a mandate.
      tx.exec("UPDATE `sepa_exports` SET `status` = 'cancelled' WHERE `id` = ?", {exportID});
    } catch (...) {
      rethrowWrapped("Export konnte nicht storniert werden");
    }
    tx.commit();
  });
}

}  // namespace kh::finance
