// Keeping the queue in step with its sources: direct debits of invoices with
// a mandate, planned transfers of bookings, and the state of queued credit
// transfers. The invoices are read in one statement; only orders whose
// values change are written.
#include <algorithm>
#include <cmath>

#include "betriebe/stamm/kennungen.h"
#include "betriebe/sepa/refund_sepa.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/geldtuer.h"
#include "finance/ledger.h"
#include "finance/sepa/sepa_intern.h"
#include "finance/sepa/sepa_queue.h"
#include "money/money.h"

namespace kh::finance {

void SepaExportRepository::belegAbgleichen(int64_t documentID, std::chrono::system_clock::time_point now) const {
  // Under the group's lock, as every door writes its money: the group is
  // read again there and its orders brought in step before the commit
  // (finance/sepa_abgleich.h), with this repository's clock.
  db::mitWiederholung([&] {
    DB.transaction([&](db::Tx& tx) {
      SepaGruppeVormerken(tx, documentID, now, true);
      try {
        AusgangSperren(tx, documentID);
      } catch (const NotFound&) {
        // The document is gone: its open order is cancelled.
        LastschriftAbgleichen(tx, documentID, now);
      }
    });
  });
}

void SepaExportRepository::rechnungenAbgleichen(std::optional<int64_t> documentID) const {
  db::Rows rows;
  try {
    if (documentID)
      rows = DB.query(LastschriftZeilenSQL(false) + "WHERE d.`id` = ?", {*documentID});
    else
      rows = DB.query(LastschriftZeilenSQL(true) +
                      "WHERE (d.`document_type` IN ('invoice','dunning') AND d.`sepa_mandate_id` IS NOT NULL) OR "
                      "r.`id` IS NOT NULL ORDER BY d.`id`");
  } catch (...) {
    if (documentID) rethrowWrapped("SEPA-Rechnung " + std::to_string(*documentID) + " konnte nicht geladen werden");
    rethrowWrapped("SEPA-Lastschriftquellen konnten nicht geladen werden");
  }
  const auto now = Jetzt();
  // Read in one statement; only an invoice whose order is out of step is
  // written, inside its group's lock.
  for (const auto& r : rows) {
    const int64_t id = r.get<int64_t>(0);
    if (id > 0 && LastschriftAbweichend(r, now)) belegAbgleichen(id, now);
  }
}

void SepaExportRepository::SyncSepaRequests() const {
  // Orders of invoices that are gone. Every step is repeated when it meets
  // a writer of the same rows (MariaDB's deadlock with a cancellation), as
  // each writer of the queue is.
  db::mitWiederholung([&] {
    DB.exec("UPDATE `sepa_requests` SET `status` = 'cancelled' WHERE `source_type` = 'betrieb_invoice' AND `status` = "
            "'open' AND NOT EXISTS (SELECT 1 FROM `documents` d WHERE d.`id` = `sepa_requests`.`source_id`)");
  });
  rechnungenAbgleichen(std::nullopt);
  // Planned transfers.
  db::Rows geplant;
  try {
    geplant = DB.query("SELECT `id` FROM `booking_transfers` WHERE `status` = 'planned' ORDER BY `id`");
  } catch (const std::exception& e) {
    // An unreadable list skips this step; the next run reads it again.
    log::line(log::kWarnung, std::string("geplante Überweisungen nicht gelesen: ") + e.what());
  }
  for (const auto& g : geplant) {
    int64_t id = g.get<int64_t>(0);
    if (id >= 1) db::mitWiederholung([&] { EnsureBookingTransferSepaRequest(DB, id); });
  }
  ueberweisungenAbgleichen();
}

void SepaExportRepository::syncInvoiceDirectDebitRequest(int64_t documentID) const {
  belegAbgleichen(documentID, Jetzt());
}

}  // namespace kh::finance
