#include "finance/bankimport/status.h"

#include <cmath>
#include <set>

#include "common/log.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::finance {

namespace {

int64_t cent(double euro) { return static_cast<int64_t>(std::llround(euro * 100)); }

const char* const kLebend =
    "COALESCE(b.`is_cancelled`, 0) = 0 AND COALESCE(b.`is_storno`, 0) = 0 AND COALESCE(b.`cancel_booking_id`, 0) = 0";

std::string platzhalter(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += i ? ", ?" : "?";
  return s;
}

}  // namespace

ErrBereitsGebucht::ErrBereitsGebucht() : Error(kBereitsGebucht) {}

ErrBuchungWeichtVonBewegungAb::ErrBuchungWeichtVonBewegungAb(double bewegung, double gebucht)
    : Error("Die Buchung verändert das Bankkonto um " + fmtde::Num(gebucht, 2) + " €, die Kontobewegung beträgt aber " +
            fmtde::Num(bewegung, 2) + " € (Differenz " + fmtde::Num(money::RoundN(bewegung - gebucht, 2), 2) +
            " €). Es wurde nichts gebucht, damit das Konto im Programm nicht vom Kontoauszug abweicht."),
      Bewegung(bewegung),
      Gebucht(gebucht) {}

GebuchterBetrag BewegungGebuchterBetrag(db::Session& q, int64_t lineID, const std::string& matchType, int64_t bookingID,
                                         const std::vector<int64_t>& geschrieben) {
  GebuchterBetrag g;
  auto r = q.queryOpt(
      "SELECT t.`amount`, a.`chart_account_id` FROM `bank_import_transactions` t JOIN `bank_imports` i ON i.`id` = "
      "t.`import_id` JOIN `bank_accounts` a ON a.`id` = i.`bank_account_id` WHERE t.`id` = ?",
      {lineID});
  if (!r) return g;
  g.Bewegung = money::RoundN(r->get<double>(0), 2);
  int64_t konto = r->opt<int64_t>(1).value_or(0);
  if (konto <= 0 || bookingID <= 0) return g;
  db::Params p;
  std::string auswahl;
  if (matchType == "existing_contract") {
    // An instalment booked before: the booking, its rows, and the bookings
    // of the same reference and date written with it that no other line
    // claims.
    auswahl =
        "(b.`id` = ? OR b.`parent_booking_id` = ? OR (b.`id` > ? AND EXISTS (SELECT 1 FROM `bookings` h WHERE h.`id` = ? "
        "AND h.`reference` = b.`reference` AND h.`booking_date` = b.`booking_date`) AND NOT EXISTS (SELECT 1 FROM "
        "`bank_import_transactions` c WHERE c.`booking_id` = b.`id` AND c.`id` <> ?)))";
    p = {bookingID, bookingID, bookingID, bookingID, lineID};
  } else if (matchType == "existing_payment" || matchType == "existing_payment_corrected" || geschrieben.empty()) {
    auswahl = "(b.`id` = ? OR b.`parent_booking_id` = ?)";
    p = {bookingID, bookingID};
  } else {
    // Exactly the bookings this operation wrote (and their VAT rows); a
    // booking committed meanwhile by another request never enters.
    std::set<int64_t> ids(geschrieben.begin(), geschrieben.end());
    ids.insert(bookingID);
    auswahl = "(b.`id` IN (" + platzhalter(ids.size()) + ") OR b.`parent_booking_id` IN (" + platzhalter(ids.size()) + "))";
    for (int pass = 0; pass < 2; ++pass)
      for (int64_t id : ids) p.push_back(id);
  }
  db::Params v = {konto, konto, konto, konto};
  v.insert(v.end(), p.begin(), p.end());
  db::Row s = q.queryRow("SELECT COALESCE(SUM(CASE WHEN b.`debit_account_id` = ? AND b.`credit_account_id` <> ? THEN "
                         "ROUND(b.`amount` * 100) WHEN b.`credit_account_id` = ? AND b.`debit_account_id` <> ? THEN "
                         "-ROUND(b.`amount` * 100) ELSE 0 END), 0) FROM `bookings` b WHERE " +
                             auswahl + " AND " + kLebend,
                         v);
  g.Vergleichbar = true;
  g.Gebucht = static_cast<double>(static_cast<int64_t>(std::llround(s.get<double>(0)))) / 100.0;
  return g;
}

void pruefeBewegungGebucht(db::Session& q, int64_t lineID, const std::string& matchType, int64_t bookingID,
                           const std::vector<int64_t>& geschrieben) {
  GebuchterBetrag g = BewegungGebuchterBetrag(q, lineID, matchType, bookingID, geschrieben);
  if (!g.Vergleichbar) return;
  if (cent(g.Bewegung) != cent(g.Gebucht)) throw ErrBuchungWeichtVonBewegungAb(g.Bewegung, g.Gebucht);
}

void BuchungPasstZurBewegung(db::Session& q, int64_t lineID, int64_t debitID, int64_t creditID, double amount) {
  auto r = q.queryOpt(
      "SELECT t.`amount`, t.`status`, a.`chart_account_id` FROM `bank_import_transactions` t JOIN `bank_imports` i ON "
      "i.`id` = t.`import_id` JOIN `bank_accounts` a ON a.`id` = i.`bank_account_id` WHERE t.`id` = ?",
      {lineID});
  if (!r) throw Error("die Kontobewegung #" + std::to_string(lineID) + " gibt es nicht");
  if (r->get<std::string>(1) == "booked") throw ErrBereitsGebucht();
  int64_t konto = r->opt<int64_t>(2).value_or(0);
  if (konto <= 0) throw Error("für das Bankkonto der Kontobewegung ist kein Sachkonto hinterlegt");
  db::Row k = q.queryRow("SELECT `account_number`, `name` FROM `chart_of_accounts` WHERE `id` = ?", {konto});
  double bewegung = money::RoundN(r->get<double>(0), 2), betrag = money::RoundN(amount, 2);
  double wirkung = debitID == konto && creditID == konto ? 0 : debitID == konto ? betrag : creditID == konto ? -betrag : 0;
  if (std::abs(wirkung - bewegung) < 0.005) return;
  throw Error("Die Buchung gehört zur Kontobewegung über " + fmtde::Num(bewegung, 2) +
              " € und muss deshalb das Konto " + trim(k.opt<std::string>(0).value_or("")) + " " +
              k.opt<std::string>(1).value_or("") + " " + (bewegung < 0 ? "im Haben" : "im Soll") + " mit genau " +
              fmtde::Num(std::abs(bewegung), 2) + " € bebuchen. Bitte Betrag und Konten prüfen; es wurde nichts gebucht.");
}

void MarkiereBewegungGebucht(db::Tx& tx, int64_t lineID, const std::string& matchType, int64_t bookingID,
                             const std::vector<int64_t>& geschrieben) {
  // The line row is locked on MariaDB, so that a second request waits here
  // and then finds the line booked.
  auto r = tx.queryOpt(std::string("SELECT `status`, `booking_id`, `match_type` FROM `bank_import_transactions` WHERE "
                                   "`id` = ?") +
                           (tx.dialect() == db::kMariaDB ? " FOR UPDATE" : ""),
                       {lineID});
  if (!r) throw ErrBereitsGebucht();
  if (r->get<std::string>(0) == "booked") throw ErrBereitsGebucht();
  if (r->opt<int64_t>(1).value_or(0) > 0 && r->opt<std::string>(2).value_or("") != "possible_duplicate")
    throw ErrBereitsGebucht();
  pruefeBewegungGebucht(tx, lineID, matchType, bookingID, geschrieben);
  auto n = tx.exec(
      "UPDATE `bank_import_transactions` SET `status` = 'booked', `match_type` = ?, `booking_id` = ? WHERE `id` = ? AND "
      "`status` <> 'booked' AND (`booking_id` IS NULL OR `booking_id` = 0 OR `match_type` = 'possible_duplicate')",
      {matchType.empty() ? db::Value() : db::Value(matchType), bookingID > 0 ? db::Value(bookingID) : db::Value(), lineID});
  if (n.rowsAffected == 0) throw ErrBereitsGebucht();
}

void RememberBankImportDismissed(db::Session& q, int64_t bankAccountID, int64_t userID, const BankImportTransaction& t) {
  if (bankAccountID < 1) return;
  std::string ref = t.ReferenceValue();
  if (ref.empty()) ref = t.Reference.value_or("");
  db::Params p = {bankAccountID, BuildBankImportMatchKey(bankAccountID, t), t.TransactionDate.substr(0, 10),
                  money::RoundN(t.Amount, 2), ersteZeichen(ref, 500), ersteZeichen(t.CounterpartyName(), 200),
                  userID > 0 ? db::Value(userID) : db::Value()};
  std::string ins =
      "INSERT INTO `bank_import_dismissed` (`bank_account_id`, `match_key`, `transaction_date`, `amount`, `reference`, "
      "`counterparty`, `created_by`) VALUES (?, ?, ?, ?, ?, ?, ?) ";
  try {
    if (q.dialect() == db::kMariaDB)
      q.exec(ins + "ON DUPLICATE KEY UPDATE `transaction_date` = VALUES(`transaction_date`), `amount` = "
                   "VALUES(`amount`), `reference` = VALUES(`reference`), `counterparty` = VALUES(`counterparty`)",
             p);
    else
      q.exec(ins + "ON CONFLICT (`match_key`) DO UPDATE SET `transaction_date` = excluded.`transaction_date`, `amount` = "
                   "excluded.`amount`, `reference` = excluded.`reference`, `counterparty` = excluded.`counterparty`",
             p);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Bankimport: verworfene Position konnte nicht vermerkt werden: " + std::string(e.what()));
  }
}

}  // namespace kh::finance
