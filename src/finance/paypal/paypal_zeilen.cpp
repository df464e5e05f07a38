// The imported PayPal lines as the matching and booking of a line reads
// and marks them.
#include "common/strings.h"
#include "db/inliste.h"
#include "finance/ledger.h"
#include "finance/paypal/paypal.h"

namespace kh::finance {

// The result need not line up with `lineIDs`: an id without a row gives no entry, a NULL account
// gives 0, and no order is asked for. For the ids 4 and 9 with only 4 stored, one entry comes
// back.
std::vector<int64_t> PaypalKontenDerZeilen(const db::DB& db, const std::vector<int64_t>& lineIDs) {
  std::vector<int64_t> out;
  // An empty list needs no query, and MariaDB would reject an empty `IN ()`.
  if (lineIDs.empty()) return out;
  db::Params p;
  const std::string platz = db::inListe(lineIDs, p);
  for (const auto& row :
       db.query("SELECT `paypal_account_id` FROM `paypal_import_transactions` WHERE `id` IN (" + platz + ")", p))
    out.push_back(row.opt<int64_t>(0).value_or(0));
  return out;
}

// Two outcomes stay apart: none when the import row does not exist, 0 when it exists without an
// account.
std::optional<int64_t> PaypalKontoDesImports(const db::DB& db, int64_t importID) {
  auto row = db.queryOpt("SELECT `paypal_account_id` FROM `paypal_imports` WHERE `id` = ?", {importID});
  if (!row) return std::nullopt;
  return row->opt<int64_t>(0).value_or(0);
}

// Both joins are inner joins, so a line whose import or account row is gone reads as none, just
// like an unknown id. The numbers in the reads below are positions in this SELECT list and must
// move with it.
std::optional<PaypalZeile> PaypalZeileLesen(const db::DB& db, int64_t lineID) {
  auto r = db.queryOpt(
      "SELECT t.`id`, t.`paypal_account_id`, t.`amount`, COALESCE(t.`fee_amount`, 0), t.`transaction_date`, "
      "COALESCE(t.`paypal_transaction_id`, ''), COALESCE(t.`counterparty_name`, ''), COALESCE(t.`reference`, ''), "
      "COALESCE(i.`source_type`, 'api'), i.`imported_at`, COALESCE(t.`status`, ''), COALESCE(t.`booking_id`, 0) "
      "FROM `paypal_import_transactions` t JOIN `paypal_imports` i ON i.`id` = t.`import_id` JOIN `paypal_accounts` a "
      "ON a.`id` = t.`paypal_account_id` WHERE t.`id` = ?",
      {lineID});
  if (!r) return std::nullopt;
  PaypalZeile z;
  z.ID = r->get<int64_t>(0);
  z.KontoID = r->get<int64_t>(1);
  z.Betrag = r->get<double>(2);
  z.Gebuehr = r->get<double>(3);
  z.Datum = normalizeDate(r->at(4)).substr(0, 10);
  z.TxID = r->get<std::string>(5);
  z.Partei = r->get<std::string>(6);
  z.Referenz = r->get<std::string>(7);
  z.Quelle = r->get<std::string>(8);
  z.Importiert = r->at(9).isNull() ? "" : r->get<std::string>(9).substr(0, 19);
  z.Status = r->get<std::string>(10);
  z.BookingID = r->get<int64_t>(11);
  return z;
}

// The account is part of the condition: a line of another account gives the same empty result as a
// missing one.
std::optional<PaypalZeilenStand> PaypalZeilenStandImKonto(const db::DB& db, int64_t lineID, int64_t accountID) {
  auto z = db.queryOpt("SELECT COALESCE(`status`, ''), COALESCE(`booking_id`, 0) FROM `paypal_import_transactions` "
                       "WHERE `id` = ? AND `paypal_account_id` = ?",
                       {lineID, accountID});
  if (!z) return std::nullopt;
  return PaypalZeilenStand{z->get<std::string>(0), z->get<int64_t>(1)};
}

// Check and mark are one UPDATE, so of two callers claiming the same line only one gets true.
// Splitting it into a read and a write would let both book.
bool PaypalZeileBeanspruchen(db::Session& tx, int64_t lineID, const std::string& matchType) {
  auto u = tx.exec("UPDATE `paypal_import_transactions` SET `status` = 'booked', `match_type` = ? WHERE `id` = ? AND "
                   "`status` <> 'booked' AND COALESCE(`booking_id`, 0) = 0",
                   {matchType, lineID});
  return u.rowsAffected == 1;
}

// An id of 0 or less stores NULL, which the claim above counts as not booked; the status stays as
// it is.
void PaypalZeileMitBuchung(db::Session& tx, int64_t lineID, int64_t bookingID) {
  tx.exec("UPDATE `paypal_import_transactions` SET `booking_id` = ? WHERE `id` = ?",
          {bookingID > 0 ? db::Value(bookingID) : db::Value(), lineID});
  if (bookingID <= 0) return;
  const std::string notiz = PaypalBuchungsnotiz(tx, lineID);
  if (trim(notiz).empty()) return;
  auto row = tx.queryOpt("SELECT COALESCE(`notes`, '') FROM `bookings` WHERE `id` = ?", {bookingID});
  const std::string alt = row ? row->get<std::string>(0) : "";
  // A repeated call adds nothing, because the note is already in the text. Notes "A" and a new
  // note "B" become "A", a line break and "B".
  if (alt.find(notiz) != std::string::npos) return;
  tx.exec("UPDATE `bookings` SET `notes` = ? WHERE `id` = ?", {alt.empty() ? notiz : alt + "\n" + notiz, bookingID});
}

}  // namespace kh::finance
