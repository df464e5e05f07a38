/*
 * Reads figures from the database that are shown next to records, using grouped SQL so that
 * counting and summing happen in the database. The three functions are independent, share no state
 * and write nothing. Keys without a matching row are missing from the returned maps, so a caller
 * has to treat a missing key as zero.
 */
#include "betriebe/vertraege/reiterzahlen.h"

#include <algorithm>

#include "db/inliste.h"

namespace kh::betriebe {

// A position with only `period_from` set counts in the second figure alone: the first COALESCE is
// NULL for it, the comparison fails and the CASE yields 0. A kind whose positions all lie outside
// the range still appears, with 0 and 0.
std::map<std::string, KostenartZahlen> KostenpositionenJeArt(const db::DB& db, int64_t premiseID,
                                                             const std::string& von, const std::string& bis) {
  std::map<std::string, KostenartZahlen> out;
  for (const auto& row : db.query(
           "SELECT `cost_type`, SUM(CASE WHEN COALESCE(`due_date`, `valid_from`) >= ? AND COALESCE(`due_date`, "
           "`valid_from`) < ? THEN 1 ELSE 0 END), SUM(CASE WHEN COALESCE(`due_date`, `valid_from`, `period_from`) "
           ">= ? AND COALESCE(`due_date`, `valid_from`, `period_from`) < ? THEN 1 ELSE 0 END) FROM "
           "`betrieb_premise_costs` WHERE `premise_id` = ? GROUP BY `cost_type`",
           {von, bis, von, bis, premiseID}))
    out[row.get<std::string>(0)] = {row.get<int64_t>(1), row.get<int64_t>(2)};
  return out;
}

std::optional<KontoMitEuerSchluessel> KontoMitEuerSchluesselLesen(const db::DB& db, int64_t betriebID,
                                                                  int64_t accountID) {
  // NULLIF turns an empty key of the business into NULL, so that it falls through to the account's
  // own key instead of hiding it.
  auto r = db.queryOpt(
      "SELECT a.`account_number`, a.`name`, COALESCE(NULLIF((SELECT e.`euer_key` FROM `betrieb_euer_accounts` e "
      "WHERE e.`betrieb_id` = ? AND e.`chart_account_id` = a.`id` LIMIT 1), ''), a.`report_key`, '') FROM "
      "`chart_of_accounts` a WHERE a.`id` = ?",
      {betriebID, accountID});
  if (!r) return std::nullopt;
  return KontoMitEuerSchluessel{r->get<std::string>(0), r->get<std::string>(1), r->get<std::string>(2)};
}

std::map<std::string, std::pair<double, int64_t>> GebuchteAufwaendeJeReferenz(
    const db::DB& db, const std::vector<std::string>& referenzen, const std::string& von, const std::string& bis,
    int64_t betriebID) {
  std::map<std::string, std::pair<double, int64_t>> out;
  // 450 references make three queries of 200, 200 and 50; an empty list makes none. A reference
  // repeated in a later batch overwrites its entry with the same figures and is not added twice.
  for (size_t ab = 0; ab < referenzen.size(); ab += 200) {
    db::Params p(referenzen.begin() + ab, referenzen.begin() + std::min(referenzen.size(), ab + 200));
    const std::string liste = db::platzhalter(p.size());
    // The order must follow the placeholders in the text: the references first, then the dates and
    // the business.
    p.push_back(von);
    p.push_back(bis);
    p.push_back(betriebID);
    for (const auto& row : db.query(
             "SELECT b.`reference`, SUM(b.`amount`), COUNT(*) FROM `bookings` b JOIN `chart_of_accounts` a ON "
             "a.`id` = b.`debit_account_id` WHERE b.`reference` IN (" + liste + ") AND b.`booking_date` BETWEEN ? "
             "AND ? AND COALESCE(b.`is_vat_booking`, 0) = 0 AND COALESCE(b.`is_cancelled`, 0) = 0 AND "
             "COALESCE(b.`is_storno`, 0) = 0 AND COALESCE(b.`cancel_booking_id`, 0) = 0 AND a.`account_type` = "
             "'expense' AND b.`betrieb_id` = ? GROUP BY b.`reference`",
             p))
      out[row.get<std::string>(0)] = {row.get<double>(1), row.get<int64_t>(2)};
  }
  return out;
}

}  // namespace kh::betriebe
