#pragma once
// Booking statement lines: the texts every booking from a line carries,
// finding a booking that already belongs to a line, and booking several
// selected lines in one transaction. All postings of the bank import go
// through this file's helpers and the ledger.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "finance/bankimport/bankimport.h"
#include "finance/ledger.h"

namespace kh::finance {

std::string BankImportKurztext(std::string_view text, int max);
std::string BankImportBeschreibung(std::string_view text, std::string_view counterparty);
std::string BankImportBuchungstext(std::string_view preferred, std::string_view fallback, const BankImportTransaction& t);
std::string BankImportNotizen(const BankImportTransaction* t, std::string_view prefix);
std::string buildBulkDescription(std::string_view tmpl, std::string_view fallback, const BankImportTransaction& t);

struct ExistingImportBooking {
  int64_t ID = 0;
  std::string Nummer, Datum;
};
// The booking the line points to, else one an earlier import of the same
// movement produced or that carries the line's match key.
std::optional<ExistingImportBooking> ResolveImportBookingLink(db::Session& q, int64_t bankAccountID,
                                                              const BankImportTransaction& t);
std::optional<ExistingImportBooking> FindExistingBookedImportBooking(db::Session& q, int64_t bankAccountID,
                                                                     const BankImportTransaction& t);
// ResolveImportBookingLink for many lines (each with its run's bank account)
// at once, in one statement for a page's lines: the i-th answer is the i-th
// line's, as that look-up gives it.
std::vector<std::optional<ExistingImportBooking>> ResolveImportBookingLinks(
    db::Session& q, const std::vector<std::pair<int64_t, const BankImportTransaction*>>& zeilen);

struct BulkBookInput {
  int64_t DebitAccountID = 0, CreditAccountID = 0, OtherAccountID = 0, BetriebID = 0;
  std::string DescriptionTemplate, Reference;
  bool EnableVat = false;
  double VatRate = 0;
  int64_t VatAccountID = 0;
  std::string VatBookingMode;
  int64_t CreatedBy = 0;
};
struct BulkBookResult {
  int Booked = 0, Skipped = 0, Linked = 0;
  std::vector<std::string> Errors;
};
// All selected lines in one transaction: nothing is booked when one fails.
BulkBookResult BulkBook(const BankImportRepository& repo, const std::vector<int64_t>& lineIDs,
                        const BookingRepository& bookings, const BulkBookInput& in);

}  // namespace kh::finance
