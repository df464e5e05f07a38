/*
 * Reads through the caller's transaction, so that its own uncommitted changes are seen, and turns
 * a NULL short code or date into "" and a NULL balance into 0, while a missing ledger link stays
 * empty.
 */
#include "finance/bankimport/bankkonto_stamm.h"

#include "finance/ledger.h"

namespace kh::finance {

std::optional<BankkontoStamm> BankkontoStammLesen(db::Tx& tx, int64_t bankAccountID) {
  auto alt = tx.queryOpt("SELECT `short_code`, `chart_account_id`, `opening_balance`, `opening_balance_date` "
                         "FROM `bank_accounts` WHERE `id` = ?",
                         {bankAccountID});
  if (!alt) return std::nullopt;
  return BankkontoStamm{alt->opt<std::string>(0).value_or(""), alt->opt<int64_t>(1), alt->opt<double>(2).value_or(0),
                        alt->at(3).isNull() ? "" : normalizeDate(alt->at(3))};
}

}  // namespace kh::finance
