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
#include "finance/ledger.h"
#include "finance/sepa/sepa_intern.h"
#include "finance/sepa/sepa_queue.h"
#include "money/money.h"

namespace kh::finance {

namespace {

using money::RoundN;

bool gleich(double a, double b) { return std::fabs(a - b) < 0.005; }

const char* const kRechnungen =
    "SELECT d.`id`, d.`document_type`, d.`status`, d.`sepa_mandate_id`, d.`total_gross`, COALESCE(d.`paid_amount`, "
    "0), d.`document_number`, d.`betrieb_id`, m.`mandate_reference`, m.`iban`, m.`bic`, m.`account_holder`, "
    "m.`sign_date`, m.`sequence_type`, m.`status`, m.`last_used`, m.`betrieb_id`, m.`amend_orig_reference`, "
    "m.`amend_orig_iban`, NULL, NULL, d.`customer_id`, r.`id`, r.`status`, r.`account_holder`, "
    "r.`iban`, r.`bic`, r.`mandate_reference`, r.`mandate_sign_date`, r.`sequence_type`, r.`amount`, "
    "r.`reference_number`, r.`remittance_info`, r.`mandate_amend_reference`, r.`mandate_amend_iban`, lu.`zuletzt`, "
    "m.`id` FROM `documents` d LEFT JOIN `customer_sepa_mandates` m ON m.`id` = d.`sepa_mandate_id` LEFT JOIN "
    "`sepa_requests` r ON r.`source_type` = 'betrieb_invoice' "
    "AND r.`source_id` = d.`id` LEFT JOIN (SELECT q.`mandate_reference` AS `ref`, MAX(x.`execution_date`) AS "
    "`zuletzt` FROM `sepa_export_items` i JOIN `sepa_exports` x ON x.`id` = i.`export_id` AND x.`status` <> "
    "'cancelled' JOIN `sepa_requests` q ON q.`id` = i.`request_id` AND q.`request_type` = 'direct_debit' GROUP BY "
    "q.`mandate_reference`) lu ON m.`last_used` IS NULL AND lu.`ref` = m.`mandate_reference` ";

std::string text(const db::Row& r, size_t i) { return r.at(i).isNull() ? "" : r.at(i).asString(); }

struct Soll {
  std::string holder, iban, bic, ref, signDate, seq, nummer, zweck, amendRef, amendIBAN;
  double betrag = 0;
};

}  // namespace

void SepaExportRepository::rechnungenAbgleichen(std::optional<int64_t> documentID) const {
  db::Rows rows;
  try {
    if (documentID)
      rows = DB.query(std::string(kRechnungen) + "WHERE d.`id` = ?", {*documentID});
    else
      rows = DB.query(std::string(kRechnungen) +
                      "WHERE (d.`document_type` IN ('invoice','dunning') AND d.`sepa_mandate_id` IS NOT NULL) OR "
                      "r.`id` IS NOT NULL ORDER BY d.`id`");
  } catch (...) {
    if (documentID) rethrowWrapped("SEPA-Rechnung " + std::to_string(*documentID) + " konnte nicht geladen werden");
    rethrowWrapped("SEPA-Lastschriftquellen konnten nicht geladen werden");
  }
  auto now = Jetzt();
  for (const auto& r : rows) {
    int64_t id = r.get<int64_t>(0);
    if (id <= 0) continue;
    std::string typ = text(r, 1), status = text(r, 2);
    bool mitMandat = !r.at(3).isNull();
    double rest = RoundN(r.opt<double>(4).value_or(0) - r.get<double>(5), 2);
    std::optional<int64_t> orderID = r.opt<int64_t>(22);
    std::string orderStatus = text(r, 23);
    if (orderStatus == "paid" || orderStatus == "returned") continue;
    if (orderStatus == "exported") {
      if (status == "paid" || (rest <= 0.001 && status != "cancelled"))
        DB.exec("UPDATE `sepa_requests` SET `status` = 'paid' WHERE `id` = ? AND `status` = 'exported'", {*orderID});
      continue;
    }
    std::string mStatus = text(r, 14);
    std::string zuletzt = !r.at(15).isNull() ? normalizeDate(r.at(15)) : (r.at(35).isNull() ? "" : normalizeDate(r.at(35)));
    bool verfallen = MandatVerfallen(zuletzt, now);
    if (mStatus == "active" && verfallen && mitMandat && !r.at(36).isNull()) {
      try {
        DB.exec("UPDATE `customer_sepa_mandates` SET `status` = 'expired' WHERE `id` = ? AND `status` = 'active'",
                {r.get<int64_t>(36)});
      } catch (const std::exception& e) {
        // The expiry is noted again by the next run; the order is cancelled below either way.
        log::line(log::kWarnung, std::string("SEPA-Mandat nicht als abgelaufen vermerkt: ") + e.what());
      }
    }
    int64_t mBetrieb = r.opt<int64_t>(16).value_or(0);
    bool einziehbar = mitMandat && mStatus == "active" && (mBetrieb == 0 || mBetrieb == r.opt<int64_t>(7).value_or(0)) &&
                      !verfallen &&
                      (status == "open" || status == "sent" || status == "overdue" || status == "partially_paid") &&
                      (typ == "invoice" || typ == "dunning") && rest > 0.001 && !trim(text(r, 9)).empty();
    if (!einziehbar) {
      if (orderID && orderStatus == "open")
        DB.exec("UPDATE `sepa_requests` SET `status` = 'cancelled' WHERE `id` = ? AND `status` = 'open'", {*orderID});
      continue;
    }
    Soll s;
    s.holder = trim(text(r, 11));
    if (s.holder.empty()) {
      // Without a holder on the mandate: the customer's name (read only here).
      s.holder = "Kunde";
      if (auto c = DB.queryOpt("SELECT `company_name`, `first_name`, `last_name` FROM `customers` WHERE `id` = ?",
                               {r.opt<int64_t>(21).value_or(0)})) {
        std::string n = customerDisplayName(std::optional<std::string>(text(*c, 0)), text(*c, 1), text(*c, 2), 0);
        if (n != "Kunde #0") s.holder = n;
      }
    }
    for (char c : text(r, 9))
      if (c != ' ') s.iban += char(std::toupper(static_cast<unsigned char>(c)));
    s.bic = text(r, 10);
    s.ref = text(r, 8);
    s.signDate = text(r, 12).substr(0, 10);
    std::string seq = trim(text(r, 13));
    s.seq = (seq == "FRST" || seq == "RCUR" || seq == "OOFF" || seq == "FNAL") ? seq : "RCUR";
    s.betrag = rest;
    s.nummer = trim(text(r, 6));
    if (s.nummer.empty()) s.nummer = "RE-" + std::to_string(id);
    s.zweck = betriebe::SepaKuerzen("Rechnung " + s.nummer, 140);
    s.amendRef = text(r, 17);
    s.amendIBAN = text(r, 18);
    auto norm = [](const std::string& v) { return trim(v); };
    bool unveraendert = orderID && orderStatus == "open" && text(r, 24) == s.holder && text(r, 25) == s.iban &&
                        norm(text(r, 26)) == norm(s.bic) && norm(text(r, 27)) == norm(s.ref) &&
                        text(r, 28).substr(0, 10) == s.signDate &&
                        text(r, 29) == s.seq && gleich(r.opt<double>(30).value_or(0), s.betrag) &&
                        text(r, 31) == s.nummer && text(r, 32) == s.zweck && norm(text(r, 33)) == norm(s.amendRef) &&
                        norm(text(r, 34)) == norm(s.amendIBAN);
    if (unveraendert) continue;
    db::Params p{id, s.holder, s.iban, sepaintern::nullWennLeer(s.bic), sepaintern::nullWennLeer(s.ref), sepaintern::nullWennLeer(s.signDate.substr(0, 10)),
                 s.seq, s.betrag, s.nummer, s.zweck, sepaintern::nullWennLeer(s.amendRef), sepaintern::nullWennLeer(s.amendIBAN)};
    try {
      std::string werte =
          "INSERT INTO `sepa_requests` (`request_type`, `source_type`, `source_id`, `bank_account_id`, "
          "`account_holder`, `iban`, `bic`, `mandate_reference`, `mandate_sign_date`, `sequence_type`, `amount`, "
          "`reference_number`, `remittance_info`, `requested_date`, `status`, `mandate_amend_reference`, "
          "`mandate_amend_iban`) VALUES ('direct_debit', 'betrieb_invoice', ?, NULL, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, "
          "'open', ?, ?)";
      DB.exec(werte + sepaintern::upsertKlausel(DB, {"account_holder", "iban", "bic", "mandate_reference",
                                                   "mandate_sign_date", "sequence_type", "amount", "reference_number",
                                                   "remittance_info", "status", "mandate_amend_reference",
                                                   "mandate_amend_iban"}),
              p);
    } catch (...) {
      rethrowWrapped("SEPA-Lastschriftvormerkung für Rechnung " + std::to_string(id) +
                     " konnte nicht synchronisiert werden");
    }
  }
}

void SepaExportRepository::SyncSepaRequests() const {
  // Orders of invoices that are gone.
  DB.exec("UPDATE `sepa_requests` SET `status` = 'cancelled' WHERE `source_type` = 'betrieb_invoice' AND `status` = "
          "'open' AND NOT EXISTS (SELECT 1 FROM `documents` d WHERE d.`id` = `sepa_requests`.`source_id`)");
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
    if (id >= 1) EnsureBookingTransferSepaRequest(DB, id);
  }
  ueberweisungenAbgleichen();
}

void SepaExportRepository::syncInvoiceDirectDebitRequest(int64_t documentID) const {
  // The whole synchronisation restricted to one document reads the same way;
  // it is cheap enough for the single callers (return re-queue).
  auto doc = DB.queryOpt("SELECT `id` FROM `documents` WHERE `id` = ?", {documentID});
  if (!doc) {
    DB.exec("UPDATE `sepa_requests` SET `status` = 'cancelled' WHERE `source_type` = 'betrieb_invoice' AND "
            "`source_id` = ? AND `status` = 'open'",
            {documentID});
    return;
  }
  rechnungenAbgleichen(documentID);
}

}  // namespace kh::finance
