#pragma once
// The account pickers of the business form and the accounts it proposes
// per VAT rate as long as the business has stored none of its own. All
// functions only read and never fail: a failing query gives an empty list
// or the id 0.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "betriebe/stamm/kontenwahl.h"
#include "web/betriebe/extras.h"

namespace kh::web {

// The accounts of a repository read as picker entries.
accOption alsOption(betriebe::KontoWahl k);
std::vector<accOption> alsOptionen(std::vector<betriebe::KontoWahl> konten);
// Removes blocked accounts, and (business above 0) the accounts kept for
// other businesses.
std::vector<accOption> filterAccountsForBetrieb(const db::DB& db, std::vector<accOption> opts, int64_t betriebID);
// The business form's lists: as filterAccountsForBetrieb, and for a business
// not yet saved (0) without the accounts kept for any business.
std::vector<accOption> accountsForBetriebForm(const db::DB& db, std::vector<accOption> opts, int64_t betriebID);
std::vector<accOption> mainDbInputVatAccounts(const db::DB& db);
std::vector<accOption> mainDbOutputVatAccounts(const db::DB& db);
// The money accounts (finance::Zahlungskonten): tills, bank, clearing and
// PayPal accounts by their kind and their sub-accounts; none when the
// chart has none, never some other asset account.
std::vector<accOption> mainDbLiquidityAccounts(const db::DB& db);
// The money accounts a payment or an instalment of the business is booked
// to, in the order of mainDbLiquidityAccounts.
std::vector<accOption> betriebePaymentAccountOptions(const db::DB& db, int64_t betriebID);
// The business's bank ledger account, 0 when none.
int64_t betriebBankSachkonto(const db::DB& db, int64_t betriebID);
// Named option lists as one script value {"name":[{"id":…,"label":"number –
// name"}, …], …}, so that a page embeds each list once however many pickers
// use it.
std::string kontenListenJSON(const std::vector<std::pair<std::string, std::vector<accOption>>>& listen);

// "19 %", "7,5 %", "10,75 %".
std::string trimRateLabel(double rate);
// The id of the first number (in order) that is an active account; 0 when none.
int64_t chartAccountIDByNumber(const db::DB& db, const std::vector<std::string>& numbers);
int64_t defaultRevenueAccountForRate(const db::DB& db, double rate);
// (output-VAT account, input-VAT account) proposed for the rate.
std::pair<int64_t, int64_t> defaultVatAccountsForRate(const db::DB& db, double rate);

// One line of the revenue and VAT accounts per rate of the bookkeeping tab.
struct vatRateRow {
  std::string Key;
  double Rate = 0;
  bool IsFree = false;
  std::string Label;
  int64_t RevenueID = 0, OutputID = 0, InputID = 0, EUInputID = 0;
  std::string EUInputSuggestion, EUOutputSuggestion;
};
BOOST_DESCRIBE_STRUCT(vatRateRow, (),
                      (Key, Rate, IsFree, Label, RevenueID, OutputID, InputID, EUInputID, EUInputSuggestion,
                       EUOutputSuggestion))

// The rows of the rates valid today (business 0: not yet saved), highest
// rate first, "0.00" last, with stored accounts or the proposals.
std::vector<vatRateRow> betriebRevenueRateRows(const db::DB& db, int64_t betriebID);

}  // namespace kh::web
