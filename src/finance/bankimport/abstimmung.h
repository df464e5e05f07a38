#pragma once
// Reconciling a statement file with the booked movements of the bank's
// ledger account, on whole cents and whole days, without importing.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "finance/bankimport/bankimport.h"

namespace kh::finance {

struct BookedMovement {
  int64_t BookingID = 0;
  std::string BookingNumber, Date, Description;
  double Amount = 0;  // positive when the ledger account is debited
  int64_t Parts = 0;
};

struct ReconcileMatch {
  BankImportTx Tx;
  std::vector<BookedMovement> Parts;
};

struct ReconcileAbweichung {
  BankImportTx Tx;
  BookedMovement Booking;
  double Differenz = 0;
};

struct ReconcileResult {
  int64_t BankAccountID = 0;
  std::string From, To;
  int64_t Tolerance = 0, TxCount = 0, BookedCount = 0;
  std::vector<ReconcileMatch> Matched;
  std::vector<BankImportTx> MissingBookings;
  std::vector<BookedMovement> ExtraBookings;
  std::vector<ReconcileAbweichung> Abweichungen;
  double SumAbweichung = 0, SumStatement = 0, SumBooked = 0, SumMissing = 0, SumExtra = 0, Diff = 0;
};

// Every statement line of the upload (a ZIP archive taken apart).
std::vector<BankImportTx> ParseStatementFile(const std::string& fileName, std::string_view bytes);
// The movements of the ledger account in the period: the bookings of one
// statement line and a VAT row with its parent count as one movement. More
// than kBewegungenHoechstens postings in the period are refused
// (ErrorKind::Invalid) rather than compared in part.
inline constexpr int64_t kBewegungenHoechstens = 200000;
std::vector<BookedMovement> BookedBankMovements(const db::DB& db, int64_t accountID, const std::string& from,
                                                const std::string& to);
ReconcileResult Reconcile(const std::vector<BankImportTx>& lines, const std::vector<BookedMovement>& booked,
                          int64_t toleranceDays);
double dateDiffDays(const std::string& a, const std::string& b);

}  // namespace kh::finance
