#pragma once
// Refund transfers of credit notes in the shared SEPA queue, and the SEPA
// date and text helpers: TARGET2 business days, execution dates, field
// lengths and the status of a queued request.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

struct RefundSepaRequest {
  int64_t ID = 0;
  double Amount = 0;
  std::string Status;
};

struct BankAccountOption {
  int64_t ID = 0;
  std::string Name, IBAN;
  bool IsDefault = false;
};

struct MandatVorschlag {
  std::string AccountHolder, IBAN, BIC;
};

class RefundSepaRepository {
 public:
  explicit RefundSepaRepository(db::DB db) : DB(std::move(db)) {}

  std::optional<RefundSepaRequest> ExistingRefund(int64_t creditNoteID) const;
  std::vector<BankAccountOption> ActiveBankAccounts() const;
  std::vector<BankAccountOption> MainDBBankAccounts() const;
  MandatVorschlag CustomerMandatePrefill(int64_t customerID) const;
  int64_t BetriebMainBankAccountID(int64_t betriebID) const;
  // Creates or replaces the open refund request of the credit note; returns
  // the amount used.
  double Create(double amount, int64_t creditNoteID, int64_t betriebID, const std::string& holder,
                const std::string& iban, const std::string& bic, int64_t bankAccountID) const;

  db::DB DB;
};

// Status of the SEPA request of a source; empty when none or unreadable.
std::string SepaVormerkungStatus(const db::DB& db, const std::string& sourceType, int64_t sourceID);
std::string SepaVormerkungStatus(db::Tx& tx, const std::string& sourceType, int64_t sourceID);
// Trimmed and cut to at most n characters (not bytes), trimmed again.
std::string SepaKuerzen(const std::string& s, size_t n);
bool SepaGeschaeftstag(std::chrono::sys_days d);
std::chrono::sys_days SepaNaechsterGeschaeftstag(std::chrono::sys_days d, int n);
// Date "YYYY-MM-DD" and a hint (empty when nothing was changed).
std::pair<std::string, std::string> SepaAusfuehrungsdatum(const std::string& requested, int leadDays,
                                                          std::chrono::sys_days today);

}  // namespace kh::betriebe
