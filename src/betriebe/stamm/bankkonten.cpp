/*
 * Finds a free ledger number for a bank account, and creates, reads and updates bank accounts.
 * NextBankChartAccountNumber only looks the number up; it is taken once CreateBankAccount has
 * stored it. The functions work on the caller's session and begin or commit no transaction
 * themselves, so grouping the steps is up to the caller.
 */
#include "betriebe/stamm/bankkonten.h"

#include <set>

#include "common/error.h"

namespace kh::betriebe {
namespace {

db::Value bkText(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }

}  // namespace

std::string NextBankChartAccountNumber(db::Session& q) {
  auto rahmen = q.queryOpt("SELECT `value` FROM `settings` WHERE `key` = 'chart_frame'");
  // Only the exact text "skr04" selects 1800; a missing or empty setting gives 1200.
  int start = rahmen && rahmen->opt<std::string>(0).value_or("") == "skr04" ? 1800 : 1200;
  std::set<std::string> belegt;
  // Where the database compares these as text, longer numbers such as 12005 may come back too;
  // they do no harm, as the loop looks for exact four-digit matches.
  for (const auto& r : q.query("SELECT `account_number` FROM `chart_of_accounts` WHERE `account_number` BETWEEN ? AND ?",
                               {std::to_string(start), std::to_string(start + 99)}))
    belegt.insert(r.get<std::string>(0));
  // The lowest gap wins: with 1200 and 1202 taken, the result is 1201.
  for (int n = start; n < start + 100; ++n)
    if (!belegt.count(std::to_string(n))) return std::to_string(n);
  throw Error("Kein freies Bankkonto im Kontenrahmen (" + std::to_string(start) + " bis " +
              std::to_string(start + 99) + ").");
}

int64_t CreateBankAccount(db::Session& q, const BankAccountInput& in, const std::string& chartNumber) {
  // Checked before the first insert, so that a missing IBAN leaves no ledger account behind.
  if (in.IBAN.empty()) throw Error("Bitte eine IBAN angeben.");
  // The ledger account comes first because the bank account row stores its id.
  int64_t konto = q.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, "
                         "`account_group`, `report_section`, `report_key`) VALUES (?, ?, 'asset', 'liquide_mittel', "
                         "'asset', 'bank')",
                         {chartNumber, in.Name})
                     .lastInsertId;
  return q.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `bic`, `bank_name`, `account_holder`, `currency`, "
                "`is_default`, `is_active`, `opening_balance`, `opening_balance_date`, `chart_account_id`) VALUES "
                "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {in.Name, in.IBAN, bkText(in.BIC), bkText(in.BankName), in.AccountHolder, in.Currency,
                 int64_t(in.IsDefault), int64_t(in.IsActive), in.OpeningBalance, bkText(in.OpeningBalanceDate),
                 konto})
      .lastInsertId;
}

BankAccount GetBankAccount(db::Session& q, int64_t id) {
  auto r = q.queryRow("SELECT `id`, `name`, `iban`, `short_code`, `chart_account_id` FROM `bank_accounts` WHERE `id` = ?",
                      {id});
  return {r.get<int64_t>(0), r.get<std::string>(1), r.get<std::string>(2), r.opt<std::string>(3),
          r.opt<int64_t>(4)};
}

// Overwrites each listed column, so the caller must pass the complete input: an empty BIC replaces
// the stored one. A new name does not reach the ledger account, and an unknown id raises no error
// here.
void UpdateBankAccount(db::Session& q, int64_t id, const BankAccountInput& in) {
  q.exec("UPDATE `bank_accounts` SET `name` = ?, `iban` = ?, `bic` = ?, `bank_name` = ?, `account_holder` = ?, "
         "`currency` = ?, `is_default` = ?, `is_active` = ?, `opening_balance` = ?, `opening_balance_date` = ? "
         "WHERE `id` = ?",
         {in.Name, in.IBAN, bkText(in.BIC), bkText(in.BankName), in.AccountHolder, in.Currency,
          int64_t(in.IsDefault), int64_t(in.IsActive), in.OpeningBalance, bkText(in.OpeningBalanceDate), id});
}

}  // namespace kh::betriebe
