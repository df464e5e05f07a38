// The opening balance of a bank account and the state of its imported
// lines, as the PayPal pages show and set them.
#include "finance/bankimport/bankkonten.h"

namespace kh::finance {

// Returns nothing only for a missing row. A NULL balance reads as 0, while the date is passed on
// as the raw column value, so a NULL date stays NULL for the caller.
std::optional<BankAnfangsbestand> AnfangsbestandLesen(const db::DB& db, int64_t bankAccountID) {
  auto z = db.queryOpt("SELECT `opening_balance`, `opening_balance_date` FROM `bank_accounts` WHERE `id` = ?",
                       {bankAccountID});
  if (!z) return std::nullopt;
  return BankAnfangsbestand{z->opt<double>(0).value_or(0), z->at(1)};
}

// The condition on `account_type` makes this a silent no-op for an account of another type.
// Without a date NULL is written, which clears one set earlier.
void PaypalAnfangsbestandSetzen(const db::DB& db, int64_t bankAccountID, double betrag,
                                const std::optional<std::string>& datum) {
  db.exec("UPDATE `bank_accounts` SET `opening_balance` = ?, `opening_balance_date` = ? WHERE `id` = ? AND "
          "`account_type` = 'paypal'",
          {betrag, datum ? db::Value(*datum) : db::Value(), bankAccountID});
}

ImportzeilenStand ImportzeilenDesBankkontos(const db::DB& db, int64_t bankAccountID) {
  // An aggregate without GROUP BY yields one row even when nothing matches, and COALESCE turns its
  // NULL sums into 0. Lines in other states count in neither figure.
  auto z = db.queryRow(
      "SELECT COALESCE(SUM(CASE WHEN t.`status` IN ('new', 'matched') THEN 1 ELSE 0 END), 0), "
      "COALESCE(SUM(CASE WHEN t.`status` = 'booked' THEN 1 ELSE 0 END), 0) FROM `bank_import_transactions` t "
      "JOIN `bank_imports` i ON i.`id` = t.`import_id` WHERE i.`bank_account_id` = ? AND i.`lauf_id` IS NULL",
      {bankAccountID});
  return {z.get<int64_t>(0), z.get<int64_t>(1)};
}

}  // namespace kh::finance
