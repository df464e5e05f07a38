#pragma once
// Recognition rules: how a recurring bank payment of one counterparty was
// booked, learned from manual bookings and proposed for later lines.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/error.h"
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
  // Name is still to be made from RawName: a look-up that ends at the IBAN
  // never needs it.
  bool NameOffen = false;
  // PurposePattern is still to be made from Zweck, for the same reason: it
  // only chooses among several rules.
  bool ZweckOffen = false;
  std::string Zweck;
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
// The same with the name left for the look-up to make when it gets there.
RuleFingerprint FingerprintFuerSuche(const RegelZeile& z);
bool WildcardMatches(std::string_view pattern, std::string_view text);
bool ZweckGleich(std::string_view a, std::string_view b);

// The characters of a name pattern that are neither "*" nor white space.
size_t musterKernLaenge(std::string_view muster);
// The rules selected by the SQL tail (conditions, order); throws on failure.
// "SELECT <the rule columns> FROM `bank_import_rules` ", the head of
// regelnAbfragen (also of each part of a UNION of rule selections).
const std::string& regelSpalten();
std::vector<BankImportRule> regelnAbfragen(const db::DB& db, const std::string& wo, const db::Params& p);

// Rules read once for the look-ups of one list (a page of statement lines):
// the rules with a name pattern, which every look-up with a name weighs,
// and the rules with a fixed name that a look-up without an exact name match
// compares by their normal form, each normalised once. Only for look-ups
// that may all see the rules as they stood at the first one (nothing learned
// in between); not shared between threads.
class RegelVorrat {
 public:
  struct NamensRegel {
    BankImportRule Regel;
    std::string Name;  // NormalizeName of the rule's name
  };
  const std::vector<NamensRegel>& namensRegeln(const db::DB& db, bool autoBookOnly, const std::string& direction);
  const std::vector<BankImportRule>& musterRegeln(const db::DB& db, bool autoBookOnly, const std::string& direction);
  // The rules without IBAN and name, which a look-up of a line without
  // either weighs by the purpose alone.
  const std::vector<BankImportRule>& zweckRegeln(const db::DB& db, bool autoBookOnly, const std::string& direction);

  // Reads for the lines of a list the rules of their IBANs and the best
  // rule of each exact name at once, in a few statements, instead of one or
  // two per line. A failure is logged and leaves the look-ups to read for
  // themselves, as without it.
  void vorladen(const db::DB& db, const std::vector<RegelZeile>& zeilen);
  // What vorladen read: nullptr for a key it did not read.
  const std::vector<BankImportRule>* ibanRegeln(const std::string& direction, const std::string& iban) const;
  const std::optional<BankImportRule>* namensTreffer(const std::string& direction, const std::string& name,
                                                     const std::string& zweckMuster) const;

 private:
  std::map<std::pair<bool, std::string>, std::vector<NamensRegel>> namen_;
  std::map<std::pair<bool, std::string>, std::vector<BankImportRule>> muster_;
  std::map<std::pair<bool, std::string>, std::vector<BankImportRule>> zweck_;
  std::map<std::pair<std::string, std::string>, std::vector<BankImportRule>> iban_;
  std::map<std::tuple<std::string, std::string, std::string>, std::optional<BankImportRule>> treffer_;
};

std::optional<BankImportRule> findBankImportRuleRowMode(const db::DB& db, bool autoBookOnly, const RuleFingerprint& fp,
                                                       RegelVorrat* vorrat = nullptr);
// Counts a matching rule again, or learns a new one; failures are logged,
// the booking that triggered the learning stands.
void LearnBankImportRule(const db::DB& db, const RegelZeile& z, const BankImportRuleLearnInput& in);
std::optional<BankImportSuggestion> SuggestBankImportRule(const db::DB& db, const RegelZeile& z,
                                                         RegelVorrat* vorrat = nullptr);
// The VAT account of a booking's first VAT row, 0 without one.
int64_t UStKontoDerBuchung(const db::DB& db, int64_t bookingID);

// Rule administration.
struct BankImportRuleUpdate {
  std::string Label, MatchName, MatchIban;
  int64_t BetriebID = 0, DebitAccountID = 0, CreditAccountID = 0;
  double VatRate = 0;
  bool HasVatRate = false;
  int64_t VatAccountID = 0;
  std::string VatBookingMode;
  bool IsActive = false, AutoBook = false;
  std::string MatchPurpose;
  bool HasMatchPurpose = false;
};

// The rule was saved, but without the release for unattended booking.
class ErrVollautomatikAbgelehnt : public Error {
 public:
  explicit ErrVollautomatikAbgelehnt(std::string grund)
      : Error(ErrorKind::Invalid, "Regel gespeichert, aber ohne Vollautomatik: " + grund), Grund(std::move(grund)) {}
  std::string Grund;
};

std::vector<BankImportRule> ListRules(const db::DB& db, const std::string& search, const std::string& direction,
                                      const std::string& active);
BankImportRule GetRule(const db::DB& db, int64_t id);
// Saves the rule in one statement; throws ErrVollautomatikAbgelehnt when
// the release was refused (the rule is then stored without it).
void UpdateRule(const db::DB& db, int64_t id, const BankImportRuleUpdate& u);
void DeleteRules(const db::DB& db, const std::vector<int64_t>& ids);
// All or nothing: one active rule that fails the release check or whose
// name pattern is too broad leaves every listed rule unchanged.
void BulkSetAutoBook(const db::DB& db, const std::vector<int64_t>& ids, bool on);
// Empty when the rule may book unattended, else the refusal.
std::string validateAutoBookRule(db::Session& q, const std::string& direction, int64_t betriebID, int64_t debitID,
                                 int64_t creditID);
bool AutoBookPatternZuBreit(std::string_view pattern);
std::string autoBookPatternFehler(std::string_view pattern);
std::string ExportRecurringRules(const db::DB& db);
struct RegelImport {
  int64_t Importiert = 0, Uebersprungen = 0;
  std::vector<std::string> Hinweise;
};
// One transaction: a file is taken in whole or not at all.
RegelImport ImportRecurringRules(const db::DB& db, std::string_view bytes);

// Whether a rule with this direction and these (normalised) patterns exists
// for a business outside the allowed ones (nullopt: every business is
// allowed, so none is outside).
bool RegelEinesFremdenBetriebs(const db::DB& db, const std::string& richtung, const std::string& iban,
                               const std::string& name, const std::string& zweck,
                               const std::optional<std::vector<int64_t>>& erlaubt);

}  // namespace kh::finance
