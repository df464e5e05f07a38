/*
 * Defines what the kept totals in `booking_totals` should contain and decides which periods they
 * can answer. One SELECT over the live postings serves both the check and the rebuild, so the two
 * cannot disagree on what is right. The date functions work on text alone and return months in the
 * same "YYYY-MM" form that the SELECT produces.
 */
#include "finance/buchungssummen.h"

#include <vector>

#include "common/error.h"
#include "db/summentabelle.h"

namespace kh::finance {

namespace {

// A posting counts only if it is neither cancelled nor itself a reversal. NULL passes as 0 in the
// last two columns, but not in `is_cancelled`.
const char* kSummenLebend =
    "`is_cancelled` = 0 AND COALESCE(`is_storno`, 0) = 0 AND COALESCE(`cancel_booking_id`, 0) = 0";

// These names, and those of the values below, have to match the column aliases in
// summenAusBuchungen.
const std::vector<std::string> kSummenSchluessel = {"month", "cost_center_id", "betrieb_id", "debit_account_id",
                                                    "credit_account_id"};
const std::vector<std::string> kSummenWerte = {"amount_cents", "postings"};

std::string summenMonat(const db::DB& db) {
  return db.isSQLite() ? "substr(`booking_date`, 1, 7)" : "DATE_FORMAT(`booking_date`, '%Y-%m')";
}

// The totals the live postings give, in the columns of `booking_totals`.
std::string summenAusBuchungen(const db::DB& db) {
  const std::string m = summenMonat(db);
  // GROUP BY repeats the COALESCE expressions because the aliases share the names of the raw
  // columns. Grouping by the raw column would put NULL and 0 into separate groups that both come
  // out with key 0.
  return "SELECT " + m +
         " AS `month`, COALESCE(`cost_center_id`, 0) AS `cost_center_id`, COALESCE(`betrieb_id`, 0) AS `betrieb_id`, "
         "`debit_account_id`, `credit_account_id`, SUM(" +
         db::centSQL(db, "amount") + ") AS `amount_cents`, COUNT(*) AS `postings` FROM `bookings` WHERE " +
         kSummenLebend + " GROUP BY " + m +
         ", COALESCE(`cost_center_id`, 0), COALESCE(`betrieb_id`, 0), `debit_account_id`, `credit_account_id`";
}

// Length and digits are tested first, so the indexing stays in bounds and stoi cannot throw. The
// day is not checked against the month; callers compare it themselves.
bool summenDatum(const std::string& s, int& j, int& m, int& t) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  j = std::stoi(s.substr(0, 4));
  m = std::stoi(s.substr(5, 2));
  t = std::stoi(s.substr(8, 2));
  return m >= 1 && m <= 12;
}

// Needs `m` from 1 to 12, which summenDatum ensures. February has 29 days in 2024 and 2000, but 28
// in 1900.
int summenTageImMonat(int j, int m) {
  static const int tage[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((j % 4 == 0 && j % 100 != 0) || j % 400 == 0)) return 29;
  return tage[m - 1];
}

}  // namespace

std::optional<std::pair<std::string, std::string>> GanzeMonate(const std::string& von, const std::string& bis) {
  int j1 = 0, m1 = 0, t1 = 0, j2 = 0, m2 = 0, t2 = 0;
  if (!summenDatum(von, j1, m1, t1) || !summenDatum(bis, j2, m2, t2)) return std::nullopt;
  // The last day must match exactly: 2026-04-31 is refused because April gives 30.
  if (t1 != 1 || t2 != summenTageImMonat(j2, m2)) return std::nullopt;
  return std::make_pair(von.substr(0, 7), bis.substr(0, 7));
}

std::optional<std::string> MonatsAnfang(const std::string& datum) {
  int j = 0, m = 0, t = 0;
  if (!summenDatum(datum, j, m, t) || t != 1) return std::nullopt;
  return datum.substr(0, 7);
}

int64_t BuchungssummenAbweichungen(const db::DB& db) {
  try {
    return db::summenAbweichungen(db, "booking_totals", kSummenSchluessel, kSummenWerte, summenAusBuchungen(db));
  } catch (...) {
    rethrowWrapped("Buchungssummen prüfen fehlgeschlagen");
  }
}

void BuchungssummenNeuAufbauen(const db::DB& db) {
  try {
    // Uses the same columns and SELECT as the check above, so a change to either applies to both.
    db::summenNeuAufbauen(db, "booking_totals", kSummenSchluessel, kSummenWerte, summenAusBuchungen(db));
  } catch (...) {
    rethrowWrapped("Buchungssummen neu aufbauen fehlgeschlagen");
  }
}

}  // namespace kh::finance
