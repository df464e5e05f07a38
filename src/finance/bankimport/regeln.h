#pragma once
// Recognition rules: how a recurring bank payment of one counterparty was
// booked, learned from manual bookings and proposed for later lines.
#include <cstdint>
#include <optional>
#include <string>

#include "db/db.h"

namespace kh::finance {

struct BankImportRule {
  int64_t ID = 0;
  std::optional<std::string> Label, MatchIban, MatchName, MatchPurpose;
  std::string Direction;
  std::optional<int64_t> BetriebID, DebitAccountID, CreditAccountID;
  std::optional<double> VatRate;
  std::optional<int64_t> VatAccountID;
  std::optional<std::string> VatBookingMode;
  bool AutoBook = false;
  int64_t HitCount = 0;
  std::optional<std::string> LastUsedAt;
  bool IsActive = false;
};

struct BankImportSuggestion {
  int64_t RuleID = 0;
  std::string Label;
  int64_t BetriebID = 0, DebitAccountID = 0, CreditAccountID = 0;
  double VatRate = 0;
  int64_t VatAccountID = 0;
  std::string VatBookingMode;
  int64_t HitCount = 0;
  bool AutoBook = false;
};

struct RuleFingerprint {
  std::string Iban, Name, PurposePattern, Direction, RawName;
};

struct BankImportRuleLearnInput {
  std::string Purpose;
  int64_t BetriebID = 0, DebitAccountID = 0, CreditAccountID = 0;
  double VatRate = 0;
  int64_t VatAccountID = 0;
  std::string VatBookingMode;
};

// The statement line as the rules see it (a NULL column as empty text).
struct RegelZeile {
  std::string DebtorName, DebtorIBAN, CreditorName, CreditorIBAN;
  double Amount = 0;
  std::string Purpose;
};

std::string NormalizeIban(std::string_view iban);
std::string PurposePattern(std::string_view purpose);
std::string NormalisiereZweckMuster(std::string_view pattern);
RuleFingerprint Fingerprint(const RegelZeile& z);
bool WildcardMatches(std::string_view pattern, std::string_view text);
bool ZweckGleich(std::string_view a, std::string_view b);

std::optional<BankImportRule> findBankImportRuleRowMode(const db::DB& db, bool autoBookOnly, const RuleFingerprint& fp);
// Counts a matching rule again, or learns a new one; failures are logged,
// the booking that triggered the learning stands.
void LearnBankImportRule(const db::DB& db, const RegelZeile& z, const BankImportRuleLearnInput& in);
std::optional<BankImportSuggestion> SuggestBankImportRule(const db::DB& db, const RegelZeile& z);
// The VAT account of a booking's first VAT row, 0 without one.
int64_t UStKontoDerBuchung(const db::DB& db, int64_t bookingID);

}  // namespace kh::finance
