// The register against the ledger: an incoming invoice booked after its
// asset took over the acquisition, and the check of the asset accounts.
#include <cmath>
#include <map>

#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "db/inliste.h"
#include "finance/anlagen/anlagen.h"
#include "finance/anlagen/anlagen_intern.h"
#include "finance/ledger.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::finance {

namespace {

// Condition for a posting that still counts: neither cancelled nor itself a reversal, and with no
// reversal linked to it. COALESCE reads a NULL flag as 0. The text names the alias `b`, so a
// statement that appends it must give `bookings` that alias.
const char* const kLebend =
    "COALESCE(b.`is_cancelled`, 0) = 0 AND COALESCE(b.`is_storno`, 0) = 0 AND b.`cancel_booking_id` IS NULL";

}  // namespace

// Runs wholly in the caller's transaction and returns the number of assets changed. A second call
// finds none of them again: each then points to a posting of the invoice or to nothing, and the
// join on 'asset_acquisition' no longer matches.
int64_t AnschaffungenDerRechnungUebernehmenTx(db::Tx& tx, int64_t invoiceID, int64_t userID) {
  // Only what an asset posted itself: an acquisition that already is a
  // posting of the invoice stays as it is.
  const auto anlagen = tx.query(std::string("SELECT a.`id`, COALESCE(a.`account_id`, 0), b.`id` FROM `assets` a JOIN "
                                            "`bookings` b ON b.`id` = a.`acquisition_booking_id` WHERE "
                                            "a.`linked_incoming_invoice_id` = ? AND b.`source_type` = "
                                            "'asset_acquisition' AND b.`source_id` = a.`id` AND ") +
                                    kLebend + " ORDER BY a.`id`",
                                {invoiceID});
  if (anlagen.empty()) return 0;
  const auto nummer = tx.queryOpt("SELECT COALESCE(`invoice_number`, '') FROM `incoming_invoices` WHERE `id` = ?",
                                  {invoiceID});
  std::string rechnung = nummer ? trim(nummer->get<std::string>(0)) : "";
  // An invoice without a number is named by its id in the booking text, such as "#17".
  if (rechnung.empty()) rechnung = "#" + std::to_string(invoiceID);
  BookingRepository ledger(db::DB{});
  int64_t n = 0;
  for (const auto& r : anlagen) {
    const int64_t anlage = r.get<int64_t>(0), konto = r.get<int64_t>(1), alt = r.get<int64_t>(2);
    auto zeile = tx.queryRow(std::string(kBookingSelect) + " WHERE b.`id` = ?", {alt});
    Booking b;
    scanBooking(zeile, b);
    // Reversed in the period of the acquisition while it is open, else today.
    std::string datum = b.BookingDate;
    // The pair holds the year's id and a flag that rules out posting in it. It starts as {0,
    // true}, which the checks below read as "no usable year".
    std::pair<int64_t, bool> jahr{0, true};
    try {
      jahr = fiscalYearForTx(tx, datum);
    } catch (const db::NoRows&) {
      jahr = {0, true};  // no year for its day: today's, below
    }
    // A posting dated in a closed year, or on a day with no year, is reversed with today's date.
    // The year has to be looked up again, so that date and fiscal year id stay a matching pair.
    if (jahr.first == 0 || jahr.second) {
      datum = uhr::heuteISO();
      try {
        jahr = fiscalYearForTx(tx, datum);
      } catch (const db::NoRows&) {
        jahr = {0, true};  // refused just below
      }
      // Nothing here rolls back. Assets handled earlier in the loop are undone only if the caller
      // drops the transaction on this exception.
      if (jahr.first == 0 || jahr.second)
        throw Conflict("Die Anschaffungsbuchung " + b.BookingNumber + " der Anlage zur Eingangsrechnung " + rechnung +
                       " lässt sich nicht stornieren: kein offenes Geschäftsjahr.");
    }
    // The reversal goes to the same `betrieb_id` as the posting it cancels; a NULL there is passed
    // on as no value.
    const auto betrieb = tx.queryRow("SELECT `betrieb_id` FROM `bookings` WHERE `id` = ?", {alt}).opt<int64_t>(0);
    ledger.insertStornoTx(tx, generateBookingNumberTx(tx, datum), jahr.first, datum,
                          "Anschaffung von der Buchung der Eingangsrechnung " + rechnung + " übernommen", b,
                          std::nullopt, userID, betrieb);
    // Looks for the invoice's own posting on the asset's account. With several, the largest amount
    // wins, then the lowest id: of 800 and 1200 the one over 1200 is linked.
    auto eigene = tx.queryOpt(std::string("SELECT b.`id` FROM `bookings` b WHERE b.`source_id` = ? AND "
                                          "b.`source_type` IN ('incoming_invoice', 'incoming_invoice_expense') AND "
                                          "b.`debit_account_id` = ? AND ") +
                                  kLebend + " ORDER BY b.`amount` DESC, b.`id` LIMIT 1",
                              {invoiceID, konto});
    // Without such a posting the link becomes NULL, so the asset does not keep pointing to the
    // reversed acquisition.
    tx.exec("UPDATE `assets` SET `acquisition_booking_id` = ? WHERE `id` = ?",
            {eigene ? db::Value(eigene->get<int64_t>(0)) : db::Value(), anlage});
    ++n;
  }
  return n;
}

std::string AnlagenkontoAbweichung::Text() const {
  return "Anlagenkonto " + Konto + " (ID " + std::to_string(KontoID) + "): Anlagenverzeichnis " +
         fmtde::Money(Verzeichnis) + " (" + std::to_string(Anlagen) + " Anlage(n)), Saldo laut Buchungen " +
         fmtde::Money(Saldo);
}

// Sums the register per account in one query and the ledger in a second, then reports the accounts
// where the two differ. Accounts that no asset uses are not looked at.
AnlagenkontenBefund AnlagenkontenPruefen(const db::DB& db) {
  AnlagenkontenBefund out;
  struct Konto {
    std::string name;
    int64_t anlagen = 0;
    double verzeichnis = 0, saldo = 0;
  };
  // Keyed by account id, so the differences come out in ascending order of id.
  std::map<int64_t, Konto> konten;
  // A disposal writes the book value off; a pool item leaves the pool only
  // with its last fifth.
  for (const auto& r : db.query(
           "SELECT a.`account_id`, COUNT(*), SUM(CASE WHEN a.`status` = 'disposed' AND a.`depreciation_method` <> "
           "'pool' THEN 0 ELSE a.`current_book_value` END), COALESCE(MAX(c.`account_number`), ''), "
           "COALESCE(MAX(c.`name`), '') FROM `assets` a LEFT JOIN `chart_of_accounts` c ON c.`id` = a.`account_id` "
           "WHERE a.`account_id` IS NOT NULL GROUP BY a.`account_id`")) {
    Konto& k = konten[r.get<int64_t>(0)];
    k.anlagen = r.get<int64_t>(1);
    k.verzeichnis = r.opt<double>(2).value_or(0);
    k.name = trim(r.get<std::string>(3) + " " + r.get<std::string>(4));
    out.Anlagen += k.anlagen;
  }
  // Without accounts the IN lists below would be empty, so the check ends with an empty result.
  if (konten.empty()) return out;
  std::vector<int64_t> ids;
  for (const auto& [id, k] : konten) ids.push_back(id);
  db::Params p;
  // Both lists hold the same ids but each needs its own placeholders. The calls share `p` and must
  // stay in the order in which the two lists appear in the SQL.
  const std::string soll = db::inListe(ids, p);
  const std::string haben = db::inListe(ids, p);
  // Debits count plus and credits minus: 1000 debited and 200 credited give a balance of 800.
  // UNION ALL is needed because a plain UNION would merge two postings of the same account and
  // amount into one.
  for (const auto& r : db.query(std::string("SELECT x.`konto`, SUM(x.`betrag`) FROM (SELECT b.`debit_account_id` AS "
                                            "`konto`, b.`amount` AS `betrag` FROM `bookings` b WHERE "
                                            "b.`debit_account_id` IN (") +
                                    soll + ") AND " + kLebend +
                                    " UNION ALL SELECT b.`credit_account_id`, -b.`amount` FROM `bookings` b WHERE "
                                    "b.`credit_account_id` IN (" +
                                    haben + ") AND " + kLebend + ") x GROUP BY x.`konto`",
                                p))
    konten[r.get<int64_t>(0)].saldo = r.opt<double>(1).value_or(0);
  // An account without a live posting has no row in the ledger query and keeps the balance 0, so
  // its full register value shows up as a difference.
  for (const auto& [id, k] : konten) {
    ++out.Konten;
    const double verzeichnis = money::Round2(k.verzeichnis), saldo = money::Round2(k.saldo);
    // Both sides are rounded to cents, so a real difference is at least 0.01. The limit of 0.004
    // lets only the inexactness of doubles pass.
    if (std::fabs(verzeichnis - saldo) > 0.004)
      out.Abweichungen.push_back({id, k.name.empty() ? "#" + std::to_string(id) : k.name, verzeichnis, saldo, k.anlagen});
  }
  return out;
}

}  // namespace kh::finance
