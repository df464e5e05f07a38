#pragma once
// Status changes of stored statement lines: booking a line exactly once,
// with the test that its bookings move the bank's ledger account by the
// line's amount; setting lines aside and back, deleting ignored lines for
// good, removing the open lines of a run, archiving a run.
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "db/db.h"
#include "finance/bankimport/bankimport.h"

namespace kh::finance {

// A line that is booked already (or was changed meanwhile).
class ErrBereitsGebucht : public Error {
 public:
  ErrBereitsGebucht();
};
inline constexpr const char* kBereitsGebucht =
    "Diese Position ist bereits gebucht bzw. verknüpft – es wurde nichts erneut gebucht. Bitte die Seite neu laden.";

// Bookings that move the bank's ledger account by another amount than the
// statement line.
class ErrBuchungWeichtVonBewegungAb : public Error {
 public:
  ErrBuchungWeichtVonBewegungAb(double bewegung, double gebucht);
  double Bewegung, Gebucht;
};

// What the bookings of a line move on the bank's ledger account. The
// bookings are those this operation wrote (the booking and its VAT rows
// when none are named), or, for a link to an earlier payment or contract
// instalment, that booking with its own rows.
struct GebuchterBetrag {
  bool Vergleichbar = false;
  double Bewegung = 0, Gebucht = 0;
};
GebuchterBetrag BewegungGebuchterBetrag(db::Session& q, int64_t lineID, const std::string& matchType, int64_t bookingID,
                                         const std::vector<int64_t>& geschrieben = {});
// Throws ErrBuchungWeichtVonBewegungAb when a comparison is possible and
// the amounts differ by a cent or more.
void pruefeBewegungGebucht(db::Session& q, int64_t lineID, const std::string& matchType, int64_t bookingID,
                           const std::vector<int64_t>& geschrieben = {});
// The check of a booking about to be entered for a line by hand.
void BuchungPasstZurBewegung(db::Session& q, int64_t lineID, int64_t debitID, int64_t creditID, double amount);

// A booked line whose bookings do not move the bank's ledger account by its
// amount.
struct BewegungMitAbweichung {
  int64_t TxID = 0, ImportID = 0;
  std::string Datum, Gegenseite, Zweck;
  double Bewegung = 0, Gebucht = 0, Differenz = 0;
  int64_t BuchungID = 0;
  std::string BuchungNummer;
};
// The booked lines of the bank account whose bookings (the stored one,
// those with the line's match key or the line as source, their VAT rows,
// and the further rows a payment wrote beside them) differ from the line by
// a cent or more, newest first. The account's bookings are read once, not
// per line.
std::vector<BewegungMitAbweichung> GebuchteBewegungenMitAbweichung(const db::DB& db, int64_t bankAccountID);

// Marks the line booked inside the transaction that wrote its bookings;
// ErrBereitsGebucht when it is booked or linked already, or was changed
// between the read and the update.
void MarkiereBewegungGebucht(db::Tx& tx, int64_t lineID, const std::string& matchType, int64_t bookingID,
                             const std::vector<int64_t>& geschrieben = {});

// Remembers the line so that later imports skip it; failures are logged.
void RememberBankImportDismissed(db::Session& q, int64_t bankAccountID, int64_t userID, const BankImportTransaction& t);

}  // namespace kh::finance
