#pragma once
// Default accounts of a business on the one chart of accounts (SKR03 or
// SKR04), its accounts per VAT rate, and the account lookups they use.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

// "skr03"/"skr04" when the frame names one (any case, blanks around);
// otherwise detected from the active accounts; otherwise as passed.
std::string ErkenneKontenrahmen(const db::DB& db, const std::string& frame);
// Id of the active account with exactly that number, or 0.
int64_t accountByNumberAktiv(const db::DB& db, const std::string& number);
// Id of an active account with the report key (lowest number first), or 0.
int64_t accountByReportKey(const db::DB& db, const std::string& reportKey);
// Id of an active account with one of the numbers, or 0.
int64_t accountByNumber(const db::DB& db, const std::vector<std::string>& numbers);
// (cost account, own-use account) proposed for vehicles; 0 where none.
std::pair<int64_t, int64_t> SuggestVehicleAccounts(const db::DB& db);
int64_t SuggestPremiseAccount(const db::DB& db, const std::string& premiseType);

// The accounts of a business per VAT rate as the business form saves them.
class VatAccountRepository {
 public:
  explicit VatAccountRepository(db::DB db) : DB(std::move(db)) {}
  // Account ids of 0 are stored as NULL; all four 0 removes the row.
  void Save(int64_t betriebID, double rate, int64_t revenue, int64_t output, int64_t input, int64_t euInput) const;
  db::DB DB;
};

// Free number next to a source account for a business's own copy.
std::string nextAccountNumber(const db::DB& db, const std::string& sourceNumber);

}  // namespace kh::betriebe
