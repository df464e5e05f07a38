#pragma once
// The bank accounts of the books, as far as the setup wizard keeps them:
// the next free bank ledger account, creating an account with its ledger
// account, reading and updating one.
#include <cstdint>
#include <optional>
#include <string>

#include "db/db.h"

namespace kh::betriebe {

struct BankAccountInput {
  std::string Name, IBAN, BIC, BankName, AccountHolder, Currency = "EUR";
  bool IsDefault = false, IsActive = true;
  double OpeningBalance = 0;
  std::string OpeningBalanceDate;  // empty: none
};

struct BankAccount {
  int64_t ID = 0;
  std::string Name, IBAN;
  std::optional<std::string> ShortCode;
  std::optional<int64_t> ChartAccountID;
};

// The first unused number of the bank range of the chart ("1200" … "1299"
// for SKR03, "1800" … "1899" for SKR04, by the setting "chart_frame").
std::string NextBankChartAccountNumber(db::Session& q);
// Creates the ledger account with that number and the bank account on it;
// returns the new bank account's id.
int64_t CreateBankAccount(db::Session& q, const BankAccountInput& in, const std::string& chartNumber);
// db::NoRows for an unknown id.
BankAccount GetBankAccount(db::Session& q, int64_t id);
// Stores the input; ledger account and short code stay.
void UpdateBankAccount(db::Session& q, int64_t id, const BankAccountInput& in);

}  // namespace kh::betriebe
