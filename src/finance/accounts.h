#pragma once
// The chart of accounts shared by every business, and the two tables that
// restrict which business is offered which account.
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::finance {

struct Account {
  int64_t ID = 0;
  std::string AccountNumber;
  std::string Name;
  std::string AccountType;
  bool IsActive = false;
  bool IsSystem = false;
  std::optional<int64_t> ParentID;
  std::optional<std::string> ParentName;  // "number name" of the parent
  std::optional<std::string> Description;
  bool TaxRelevant = false;
  bool DatevAutomatic = false;
  std::string DatevTaxKey;
  // The VAT rate the account stands for (a revenue, VAT or DATEV automatic
  // account of a rate), stored with the account: its name may change.
  std::optional<double> VatRate;
  // Marked as cash account itself (report key "cash"); a sub-account of a
  // marked account is one by inheritance (KassenkontoVon, finance/ledger.h).
  bool IsCash = false;
  // What the account stands for where its report key does not tell it
  // ("intra_eu_supply", "bad_debt", …; empty: nothing of the kind). The
  // standard charts give it by number; on an account of the user's own
  // (Eigen) the user sets it.
  std::string AccountKind;
  std::string ReportKey;
  // Not an account of the standard charts nor one the system made.
  bool Eigen = false;
  double Balance = 0;  // only from ListWithBalances
  // Only from ListWithBalances: the account's rows on either side (reversed
  // rows and reversals included), over all years and within its period.
  int64_t BookingCount = 0, PeriodCount = 0;
};

struct AccountInput {
  std::string AccountNumber;
  std::string Name;
  std::string AccountType;
  bool TaxRelevant = false;
  int64_t ParentID = 0;
  std::string Description;
  bool DatevAutomatic = false;
  std::string DatevTaxKey;
  bool IsCash = false;
  std::string AccountKind;
};

// Everything the edit page of an account saves.
struct AccountEdit {
  int64_t ID = 0;
  std::string Name;
  bool Active = false, TaxRelevant = false;
  int64_t ParentID = 0;
  std::string Description;
  bool DatevAutomatic = false;
  std::string DatevTaxKey;
  // The cash mark; a system account keeps its mark whatever is given.
  bool IsCash = false;
  // The kind of an account of the user's own; none keeps the stored one (a
  // standard account keeps the kind of its number).
  std::optional<std::string> AccountKind;
  bool Blocked = false;
  // The assignments among the businesses the form offered; assignments to
  // businesses outside it stay as they are when Restricted.
  std::vector<int64_t> Betriebe;
  std::vector<int64_t> Angeboten;
  bool Restricted = false;
};

class AccountRepository {
 public:
  explicit AccountRepository(db::DB db) : DB(std::move(db)) {}

  std::vector<Account> List(bool activeOnly) const;
  // The active accounts of one type, by number.
  std::vector<Account> ActiveOfType(const std::string& type) const;
  Account Get(int64_t id) const;  // db::NoRows when missing
  // The whole chart with balances and row counts; PeriodCount counts the
  // rows dated from..to (both YYYY-MM-DD), 0 when no period is given.
  std::vector<Account> ListWithBalances(const std::string& from = "", const std::string& to = "") const;
  // With betriebe, the new account serves only those businesses (assigned
  // in the same transaction); without, every business.
  int64_t Create(const AccountInput& in, const std::vector<int64_t>& betriebe = {}) const;
  void UpdateNameActive(int64_t id, const std::string& name, bool active, bool taxRelevant, int64_t parentID,
                        const std::string& description) const;
  void UpdateDatev(int64_t id, bool automatic, const std::string& taxKey) const;
  bool IsBlocked(int64_t id) const;
  void SetBlocked(int64_t id, bool blocked) const;
  // Every account blocked for all businesses.
  std::set<int64_t> BlockedIDs() const;
  std::vector<int64_t> AssignedBetriebe(int64_t id) const;
  void SetAssignedBetriebe(int64_t id, const std::vector<int64_t>& betriebe) const;
  // The accounts offered only to listed businesses none of which is among
  // the given ones (all assigned accounts for no business).
  std::set<int64_t> AssignedOnlyOutside(const std::vector<int64_t>& betriebe) const;
  // Name, flags, DATEV marks, block and assignments in one transaction;
  // a refused DATEV key changes nothing.
  void SaveEdit(const AccountEdit& e) const;
  bool HasBookings(int64_t id) const;
  // NotFound for an account that is not there.
  void Delete(int64_t id) const;

  db::DB DB;
};

// The tax an account brings along itself: a fixed DATEV tax key (2, 3, 5:
// output VAT at 7, 19, 16 %; 7, 8, 9: input VAT at 16, 7, 19 %) or, for a
// DATEV automatic account, the rate in its name ("Wareneingang 19 %
// Vorsteuer"). Rate and mode ("input" or "output"); none for an account
// without such a key (postage, insurance, rent), whatever its type.
struct KontoSteuer {
  double Satz = 0;
  std::string Art;
};
std::optional<KontoSteuer> SteuerDesKontos(const Account& a);

// The kinds an account of the type and report key may carry; throws
// Invalid naming the field „Funktion“ for another one. An empty kind is
// always allowed.
void pruefeKontoart(const std::string& kind, const std::string& accountType, const std::string& reportKey);
// The kinds an account of the type and report key may carry, for the form.
std::vector<std::string> KontoartenFuer(const std::string& accountType, const std::string& reportKey);

// Throws with the German message when the (trimmed) key is no valid DATEV tax key.
void pruefeDatevSteuerschluessel(const std::string& key);

// The account a business means by a number: its own (kept for it) or else
// the shared one, never another business's own; without a business (0) the
// shared one before any other. The SELECT of `spalten` (of alias c), at most
// one row, its values appended to p. Every lookup by number goes through it.
std::string KontoNachNummerSQL(const std::string& spalten, int64_t betrieb, const std::string& nummer, bool nurAktiv,
                               db::Params& p);
template <class Q>
std::optional<int64_t> KontoIDNachNummer(Q& q, int64_t betrieb, const std::string& nummer, bool nurAktiv = true) {
  db::Params p;
  const std::string sql = KontoNachNummerSQL("c.`id`", betrieb, nummer, nurAktiv, p);
  auto r = q.queryOpt(sql, p);
  if (!r) return std::nullopt;
  return r->template get<int64_t>(0);
}

// The active account with the number (the shared one before another), and the
// active account with the id; none when there is no such account.
std::optional<int64_t> AktivesKontoMitNummer(const db::DB& db, const std::string& nummer);
std::optional<int64_t> AktivesKontoMitID(const db::DB& db, int64_t id);
// The account's number and name; none when it is missing.
std::optional<std::pair<std::string, std::string>> KontoNummerUndName(const db::DB& db, int64_t id);
// The accounts kept for businesses other than these (assigned to others
// only, or the ledger account of a bank account tied to others only, as the
// declaration of the chart of accounts says): an account bound to one
// business is offered, accepted and listed only there. Empty for no
// business. Throws the database's error.
std::set<int64_t> KontenAndererBetriebe(const db::DB& db, const std::vector<int64_t>& betriebe);
// Those of the accounts that carry the report key.
std::set<int64_t> KontenMitSchluessel(const db::DB& db, const std::vector<int64_t>& ids, const std::string& reportKey);

}  // namespace kh::finance
