// Planned transfers of bookings and their orders in the SEPA queue.
#include <cmath>

#include "betriebe/stamm/kennungen.h"
#include "betriebe/sepa/refund_sepa.h"
#include "common/strings.h"
#include "finance/sepa/sepa_intern.h"
#include "finance/sepa/sepa_queue.h"
#include "common/uhr.h"

namespace kh::finance {

// Checks the input and inserts the planned transfer in the caller's transaction. It neither
// commits nor creates the SEPA order; the caller has to call EnsureBookingTransferSepaRequest
// after its commit, as CreateBookingTransfer does.
int64_t CreateBookingTransferTx(db::Tx& tx, const BookingTransferInput& in) {
  std::string holder = trim(in.AccountHolder);
  std::string iban;
  // Removes the spaces of the printed grouping and raises the letters, so "de12 34" is checked and
  // stored as "DE1234". The cast is needed because toupper is undefined for negative char values.
  for (char c : trim(in.IBAN))
    if (c != ' ') iban += char(std::toupper(static_cast<unsigned char>(c)));
  if (in.BookingID <= 0 || in.BankAccountID <= 0 || holder.empty() || iban.empty())
    throw Error("für eine geplante Überweisung werden Buchung, Absender-Bankkonto, Kontoinhaber und IBAN benötigt");
  if (!betriebe::IsValidIBAN(iban)) throw Error("die IBAN " + iban + " ist ungültig (Prüfziffer) – bitte prüfen");
  // An unknown recipient type is not an error, it is stored as NULL.
  db::Value typ = (in.RecipientType == "member" || in.RecipientType == "contact" || in.RecipientType == "other")
                      ? db::Value(in.RecipientType)
                      : db::Value();
  int64_t id = 0;
  try {
    id = tx.exec("INSERT INTO `booking_transfers` (`booking_id`, `bank_account_id`, `recipient_type`, `recipient_id`, "
                 "`account_holder`, `iban`, `bic`, `bank_name`, `status`, `created_by`, `amount`, `description`) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'planned', ?, ?, ?)",
                 {in.BookingID, in.BankAccountID, typ, in.RecipientID > 0 ? db::Value(in.RecipientID) : db::Value(),
                  holder, iban, sepaintern::nullWennLeer(trim(in.BIC)), sepaintern::nullWennLeer(trim(in.BankName)),
                  in.CreatedBy > 0 ? db::Value(in.CreatedBy) : db::Value(), in.Amount,
                  sepaintern::nullWennLeer(trim(in.Description))})
             .lastInsertId;
  } catch (...) {
    rethrowWrapped("geplante Überweisung konnte nicht angelegt werden");
  }
  return id;
}

// Works in two stages: the transfer is committed first, then its order is written. A failure in
// the second stage therefore leaves the transfer in place.
int64_t CreateBookingTransfer(const db::DB& db, const BookingTransferInput& in) {
  int64_t id = 0;
  {
    // The inner block ends the transaction before the order is written through db.
    auto tx = db.begin();
    id = CreateBookingTransferTx(tx, in);
    tx.commit();
  }
  try {
    EnsureBookingTransferSepaRequest(db, id);
  } catch (const std::exception& e) {
    // Carries the id of the stored transfer, so that a caller can tell this from a failed insert
    // and need not create the transfer a second time. The original exception travels along.
    throw BookingTransferOhneAuftrag(id, e.what(), std::current_exception());
  }
  return id;
}

// Brings the one order of a transfer in line with the transfer and its booking. It can be called
// repeatedly: it inserts a missing order, updates a differing one and leaves a matching one alone.
void EnsureBookingTransferSepaRequest(const db::DB& db, int64_t transferID) {
  std::optional<db::Row> r;
  try {
    // The LEFT JOIN keeps a transfer whose booking is gone; the NULL in b.`id` then tells so. The
    // booking's gross amount comes before its `amount`, and the transfer's own amount counts only
    // when both are NULL.
    r = db.queryOpt(
        "SELECT t.`booking_id`, t.`bank_account_id`, t.`account_holder`, t.`iban`, t.`bic`, t.`status`, "
        "COALESCE(b.`gross_amount`, b.`amount`, t.`amount`, 0), CASE WHEN b.`description` IS NULL THEN "
        "t.`description` ELSE b.`description` END, b.`id`, COALESCE(b.`is_cancelled`, 0), b.`cancel_booking_id` FROM "
        "`booking_transfers` t LEFT JOIN `bookings` b ON b.`id` = t.`booking_id` WHERE t.`id` = ?",
        {transferID});
  } catch (...) {
    rethrowWrapped("geplante Überweisung " + std::to_string(transferID) + " nicht gefunden");
  }
  // A missing row is no exception of the query, so it needs its own check.
  if (!r) throw Error("geplante Überweisung " + std::to_string(transferID) + " nicht gefunden: " + db::NoRows().what());
  std::string vorhanden = betriebe::SepaVormerkungStatus(db, "booking_transfer", transferID);
  // An order already exported or paid must not change afterwards, even if the booking has been
  // edited or reversed since.
  if (vorhanden == "exported" || vorhanden == "paid") return;
  std::string st = r->get<std::string>(5);
  if (st == "exported") return;
  // A planned transfer gives an open order, and one cancelled earlier is opened again if the
  // booking still stands.
  std::string status = (st == "paid" || st == "cancelled") ? "cancelled" : "open";
  // A reversed (or deleted) booking is no longer to be paid.
  if (r->at(8).isNull() || r->get<int64_t>(9) != 0 || !r->at(10).isNull()) status = "cancelled";
  int64_t bookingID = r->get<int64_t>(0);
  // Booking 42 gives the reference "42"; without a booking, transfer 7 gives "BT-7".
  std::string nummer = bookingID > 0 ? std::to_string(bookingID) : "BT-" + std::to_string(transferID);
  std::string zweck = trim(r->at(7).isNull() ? "" : r->get<std::string>(7));
  if (zweck.empty()) zweck = "Überweisung";
  // Shortened before the comparison below, which would otherwise find a long text different from
  // the stored one on every call.
  zweck = betriebe::SepaKuerzen(zweck, 140);
  // The order of the values has to match the placeholders of the INSERT below, starting with
  // `source_id`.
  db::Params p{transferID, r->get<int64_t>(1), r->get<std::string>(2), r->get<std::string>(3),
               r->at(4).isNull() ? db::Value() : db::Value(r->get<std::string>(4)), r->get<double>(6), nummer, zweck,
               sepaTag(uhr::jetzt()), status};
  // An order that stands as it would be written stays as it is: the queue
  // is brought in step on every view of its page, and a view changes
  // nothing (not even the day it was asked for).
  try {
    if (auto ist = db.queryOpt("SELECT COALESCE(`bank_account_id`, 0), COALESCE(`account_holder`, ''), "
                               "COALESCE(`iban`, ''), COALESCE(`bic`, ''), COALESCE(`amount`, 0), "
                               "COALESCE(`reference_number`, ''), COALESCE(`remittance_info`, ''), `status` FROM "
                               "`sepa_requests` WHERE `source_type` = 'booking_transfer' AND `source_id` = ?",
                               {transferID})) {
      // NULL is read as empty, as COALESCE does for the stored order, so a missing BIC counts as
      // equal on both sides.
      const std::string bic = r->at(4).isNull() ? "" : r->get<std::string>(4);
      // Amounts are doubles and count as equal below half a cent: 100.004 against 100 writes
      // nothing, 100.01 updates the order.
      if (ist->get<int64_t>(0) == r->get<int64_t>(1) && ist->get<std::string>(1) == r->get<std::string>(2) &&
          ist->get<std::string>(2) == r->get<std::string>(3) && ist->get<std::string>(3) == bic &&
          std::fabs(ist->get<double>(4) - r->get<double>(6)) < 0.005 && ist->get<std::string>(5) == nummer &&
          ist->get<std::string>(6) == zweck && ist->get<std::string>(7) == status)
        return;
    }
  } catch (...) {
    rethrowWrapped("SEPA-Auftrag zur geplanten Überweisung konnte nicht gelesen werden");
  }
  std::string ins =
      "INSERT INTO `sepa_requests` (`request_type`, `source_type`, `source_id`, `bank_account_id`, `account_holder`, "
      "`iban`, `bic`, `amount`, `reference_number`, `remittance_info`, `requested_date`, `status`, `sequence_type`) "
      "VALUES ('credit_transfer', 'booking_transfer', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'OOFF')";
  try {
    // The columns listed are those an existing order takes over. The requested date is among them,
    // so an order that is rewritten gets today's date.
    db.exec(ins + sepaintern::upsertKlausel(db, {"bank_account_id", "account_holder", "iban", "bic", "amount",
                                                 "reference_number", "remittance_info", "requested_date", "status"}),
            p);
  } catch (...) {
    rethrowWrapped("SEPA-Auftrag zur geplanten Überweisung konnte nicht angelegt werden");
  }
}

}  // namespace kh::finance
