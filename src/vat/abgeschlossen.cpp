/*
 * Counts a business's final or submitted actual-taxation returns whose period, be it month,
 * quarter or year, covers the given month.
 */
#include "vat/vat.h"

namespace kh::vat {

// Whole-number division gives the quarter for months 1 to 12: March is 5 / 3 = 1, April 6 / 3 = 2.
// An annual return matches on its year alone.
int64_t AbgeschlosseneIstVoranmeldungenImMonat(const db::DB& db, int64_t betriebID, int jahr, int monat) {
  return db
      .queryRow("SELECT COUNT(*) FROM `vat_returns` WHERE `betrieb_id` = ? AND `taxation_type` = 'ist' AND "
                "`period_year` = ? AND `status` IN ('final', 'submitted') AND ((`return_type` = 'monthly' "
                "AND `period_month` = ?) OR (`return_type` = 'quarterly' AND `period_quarter` = ?) OR "
                "`return_type` = 'annual')",
                {betriebID, int64_t(jahr), int64_t(monat), int64_t((monat + 2) / 3)})
      .get<int64_t>(0);
}

}  // namespace kh::vat
