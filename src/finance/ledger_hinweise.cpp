/*
 * Gives two kinds of advice on a posting: a hint when the account types suggest swapped sides, and
 * a warning when a cost centre's yearly budget reaches its warning level. The two functions share
 * no state and change no data. The first judges its arguments alone, while the second reads the
 * budget, adds up the year's expenses and weighs them together with the new amount.
 */
#include "common/log.h"
#include "common/strings.h"
#include "finance/ledger.h"
#include "money/money.h"

namespace kh::finance {

std::optional<Plausibilitaetshinweis> PruefeBuchungsrichtung(const std::string& sollArt, const std::string& habenArt,
                                                             const std::string& sollLabel, const std::string& habenLabel) {
  std::string s = toLower(trim(sollArt)), h = toLower(trim(habenArt));
  // Has to be tested before the two single cases, as this pair satisfies both of them.
  if (s == "revenue" && h == "expense")
    return Plausibilitaetshinweis{"Im Soll steht ein Ertragskonto (" + sollLabel + ") und im Haben ein Aufwandskonto (" +
                                      habenLabel + ").",
                                  "Üblich ist die umgekehrte Richtung: Aufwand im Soll, Ertrag im Haben."};
  if (s == "revenue")
    return Plausibilitaetshinweis{"Im Soll steht ein Ertragskonto (" + sollLabel + ").",
                                  "Erlöse werden üblicherweise im Haben gebucht - sind Soll und Haben vertauscht?"};
  if (h == "expense")
    return Plausibilitaetshinweis{"Im Haben steht ein Aufwandskonto (" + habenLabel + ").",
                                  "Aufwendungen werden üblicherweise im Soll gebucht - sind Soll und Haben vertauscht?"};
  return std::nullopt;
}

std::optional<BudgetWarning> BookingRepository::CheckCostCenterBudget(int64_t costCenterID, const std::string& date,
                                                                      double amount) const {
  if (costCenterID <= 0 || date.size() < 4) return std::nullopt;
  std::optional<db::Row> cc;
  try {
    cc = DB.queryOpt("SELECT `name`, `budget_annual`, `budget_warning_pct` FROM `cost_centers` WHERE `id` = ?", {costCenterID});
  } catch (const std::exception& e) {
    // An unreadable budget costs only the warning; a failing sum further down is thrown to the
    // caller.
    log::line(log::kWarnung, "Budget der Kostenstelle " + std::to_string(costCenterID) + " nicht lesbar: " + e.what());
    return std::nullopt;
  }
  if (!cc || cc->at(1).isNull() || cc->get<double>(1) <= 0) return std::nullopt;
  double budget = cc->get<double>(1);
  std::string jahr = date.substr(0, 4);
  double sum = 0;
  try {
    sum = DB.queryRow(
                "SELECT COALESCE(SUM(b.`amount`),0) FROM `bookings` b JOIN `chart_of_accounts` a ON a.`id` = "
                "b.`debit_account_id` WHERE b.`cost_center_id` = ? AND a.`account_type` = 'expense' AND b.`is_cancelled` = 0 "
                "AND COALESCE(b.`is_storno`,0) = 0 AND COALESCE(b.`cancel_booking_id`,0) = 0 AND b.`booking_date` LIKE ?",
                {costCenterID, jahr + "%"})
              .get<double>(0);
  } catch (const std::exception& e) {
    throw Error(std::string("Budgetprüfung fehlgeschlagen: ") + e.what(), std::current_exception());
  }
  // The amount must not be stored yet, or it would count twice.
  double total = sum + amount;
  double pct = total / budget * 100;
  // The unrounded percentage decides, and reaching the limit is enough: budget 1000, 750 booked,
  // 60 new and limit 80 give 81 and a warning.
  if (pct < cc->get<double>(2)) return std::nullopt;
  return BudgetWarning{cc->get<std::string>(0), money::RoundN(total, 2), budget, money::RoundN(pct, 2)};
}

}  // namespace kh::finance
