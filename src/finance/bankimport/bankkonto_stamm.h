#pragma once
// Reads of a bank account's master fields inside a caller's transaction.
#include <cstdint>
#include <optional>
#include <string>

#include "db/db.h"

namespace kh::finance {

struct BankkontoStamm {
  std::string ShortCode;            // "" when none
  std::optional<int64_t> ChartAccountID;
  double OpeningBalance = 0;
  std::string OpeningBalanceDate;   // YYYY-MM-DD, "" when none
};
// None when there is no such bank account.
std::optional<BankkontoStamm> BankkontoStammLesen(db::Tx& tx, int64_t bankAccountID);

}  // namespace kh::finance
