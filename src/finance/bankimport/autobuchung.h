#pragma once
// The unattended booking run: open statement lines booked by the released
// recognition rule the import proposes for them, one transaction per line,
// never a line that belongs to a document, a SEPA payment or a booking.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/db.h"
#include "finance/bankimport/bankimport.h"
#include "finance/ledger.h"

namespace kh::finance {

struct AutoBookResult {
  int64_t Booked = 0, Linked = 0, Skipped = 0;
  std::vector<std::string> Hints;
  int64_t NoSuggestion = 0, NotReleased = 0, PossibleDuplicates = 0, AlreadyHandled = 0, DocumentReferenced = 0;
  std::vector<std::string> NotBookedNotes;
};

// The empty text, or why the line must not be booked by rule.
using AutoBookExclusion = std::function<std::string(const BankImportTransaction&)>;

// The SEPA tests of the payment orders, which live above this package:
// whether the line returns an order of ours, or shows one we exported.
struct AutoBookSepa {
  std::function<bool(const BankImportTransaction&)> Ruecklaeufer, EigeneZahlung;
};

AutoBookResult AutoBookPendingTransactions(const db::DB& db, const BankImportRepository& repo,
                                           const BookingRepository& bookings, int64_t userID,
                                           const std::vector<AutoBookExclusion>& exclusions,
                                           const AutoBookSepa& sepa = {});
AutoBookResult AutoBookPendingTransactionsForKonto(const db::DB& db, const BankImportRepository& repo,
                                                   const BookingRepository& bookings, int64_t bankAccountID,
                                                   int64_t userID, const std::vector<AutoBookExclusion>& exclusions,
                                                   const AutoBookSepa& sepa = {});
AutoBookResult autoBookTransactions(const db::DB& db, const BankImportRepository& repo,
                                    const BookingRepository& bookings, const std::vector<BankImportTransaction>& lines,
                                    int64_t userID, const std::vector<AutoBookExclusion>& exclusions,
                                    const AutoBookSepa& sepa = {});
std::string belegbezugDerBewegung(const db::DB& db, const BankImportTransaction& t, const AutoBookSepa& sepa = {});
std::string regelName(const std::string& label, int64_t ruleID);
std::string fmtDatumKurz(const std::string& datum);

}  // namespace kh::finance
