#pragma once
// The organisation's own bank accounts, each tied to an asset account of the
// ledger: the list with balance figures, the bookings that touch a bank
// without its ledger account, creating and changing an account together with
// its ledger account and the one default account.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::finance {

// One booking assigned to a bank account that does not run through the
// account's ledger account.
struct BankBuchungOhneSachkonto {
  int64_t ID = 0;
  std::string Nummer, Datum, Text, Soll, Haben;
  double Betrag = 0;
};

struct BankAccount {
  int64_t ID = 0;
  std::string Name;
  std::optional<std::string> ShortCode;
  std::string IBAN;
  std::optional<std::string> BIC, BankName;
  std::string AccountHolder, Currency;
  bool IsDefault = false, IsActive = false;
  double OpeningBalance = 0;
  std::optional<std::string> OpeningBalanceDate;
  double SumDebit = 0, SumCredit = 0;
  int64_t OrphanCount = 0;
  double OrphanSum = 0;
  std::vector<BankBuchungOhneSachkonto> OhneSachkonto;
  int64_t BeforeOpeningCount = 0;
  std::optional<int64_t> ChartAccountID;
  std::optional<std::string> ChartAccountNumber, ChartAccountName, SepaCreditorID, DefaultImportFormat;
  std::string AccountType;
  double Balance = 0;
  int64_t BookingCount = 0;
  // The opening balance stands in the ledger as an opening entry.
  bool OpeningBalanceBooked = false;
};

struct BankAccountInput {
  std::string Name, ShortCode, IBAN, BIC, BankName, AccountHolder, Currency;
  bool IsDefault = false, IsActive = true;
  double OpeningBalance = 0;
  std::string OpeningBalanceDate;  // "YYYY-MM-DD" or empty
  int64_t ChartAccountID = 0;
  std::string ChartAccountNumber;  // as typed; only its digits count
  std::string SepaCreditorID, DefaultImportFormat;
};

// Trimmed, IBAN without blanks, short code one or two capitals, unknown
// import formats dropped, "EUR" for an empty currency.
// The statement formats an account may preselect in the bank import
// ("camt053", "camt052", "mt940", "consors_csv", "consors_xlsx").
const std::vector<std::string>& ImportFormate();
void normalizeBankAccountInput(BankAccountInput& in);
// Throws the first missing field's message.
void validateBankAccount(const BankAccountInput& in);

class BankAccountRepository {
 public:
  explicit BankAccountRepository(db::DB db) : DB(std::move(db)) {}

  // All accounts of both kinds by name, with their figures.
  std::vector<BankAccount> List() const;
  // The same with their own columns and ledger account alone, without the
  // figures (balance, sums, bookings without ledger account all 0): for
  // the pages that choose or name an account.
  std::vector<BankAccount> Stammdaten() const;
  BankAccount Get(int64_t id) const;  // db::NoRows when missing
  // Newest first, at most limit rows.
  std::vector<BankBuchungOhneSachkonto> BuchungenOhneSachkonto(int64_t bankAccountID, int limit) const;

  // The row, its ledger account and link, and the one default, in one
  // transaction; the ledger number is drawn inside it.
  int64_t Create(const BankAccountInput& in) const;
  void Update(int64_t id, const BankAccountInput& in) const;
  // The same inside the caller's transaction (the setup wizard).
  int64_t CreateTx(db::Tx& tx, BankAccountInput in) const;
  void UpdateTx(db::Tx& tx, int64_t id, BankAccountInput in) const;

  // Links the bank account with the ledger account of that number (created
  // when missing), else refreshes its linked one, else creates one with the
  // next free number; returns the ledger account's id.
  int64_t EnsureChartAccountTx(db::Tx& tx, int64_t bankAccountID, const std::string& number) const;
  void EnsureAllChartAccounts() const;
  void DeactivateOrphanBankPlaceholders() const;
  // Exactly one active bank-kind account of each business stays its
  // default (and one of the accounts no business names); the preferred one
  // where it qualifies. With kontoID only the businesses of that account
  // (a save): the other businesses' accounts are not touched.
  void NormalizeDefaultsTx(db::Tx& tx, int64_t preferredID, int64_t kontoID = 0) const;
  void NormalizeDefaults(int64_t preferredID, int64_t kontoID = 0) const;

  // Books the account's opening balance as an opening entry: its ledger
  // account against the opening-balance account of the chart, on the
  // opening date (today without one), for the business. Once only: with
  // `schonGebuchtOk` an entry already there returns 0, otherwise it is a
  // conflict. Returns the booking id, 0 for a balance of zero.
  int64_t BookOpeningBalanceTx(db::Tx& tx, int64_t id, int64_t betriebID, int64_t userID,
                               bool schonGebuchtOk = false) const;
  int64_t BookOpeningBalance(int64_t id, int64_t betriebID, int64_t userID) const;

  db::DB DB;
};

// The kept totals of each bank account's live postings per account pair
// (`bank_account_totals`, which triggers keep in step with every write of a
// posting; the bank accounts' list reads its bookings without ledger
// account from them): the number of totals rows that differ from what the
// postings give (0 when right), and their rebuild from the postings in one
// transaction, for a database whose triggers were missing for a while.
int64_t BankkontosummenAbweichungen(const db::DB& db);
void BankkontosummenNeuAufbauen(const db::DB& db);
inline constexpr const char* kBankkontosummenTrigger = "kh_bankkontosummen_";

// The ledger account number proposed for a new bank account: the first free
// one of the bank range of the chart in use. On MariaDB the range is read
// with a lock, so that two creations never draw the same number.
std::string NextBankChartAccountNumber(db::Session& q);

// The opening balance of a bank account (0 when none) and its date (NULL
// when none); none when the account is missing.
struct BankAnfangsbestand {
  double Betrag = 0;
  db::Value Datum;
};
std::optional<BankAnfangsbestand> AnfangsbestandLesen(const db::DB& db, int64_t bankAccountID);
// Sets the opening balance of a PayPal bank account (no date: none).
void PaypalAnfangsbestandSetzen(const db::DB& db, int64_t bankAccountID, double betrag,
                                const std::optional<std::string>& datum);
// How many lines of the bank account's own imports (not of a run) are
// still open (new or matched) and how many are booked.
struct ImportzeilenStand {
  int64_t Offen = 0, Gebucht = 0;
};
ImportzeilenStand ImportzeilenDesBankkontos(const db::DB& db, int64_t bankAccountID);

}  // namespace kh::finance
