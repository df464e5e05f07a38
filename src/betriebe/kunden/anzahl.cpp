/*
 * One aggregate query yields the count, 0 for an empty table.
 */
#include "betriebe/kunden/anzahl.h"

namespace kh::betriebe {

int64_t AnzahlAktiverKunden(const db::DB& db) {
  return db.queryRow("SELECT COUNT(*) FROM `customers` WHERE `is_active` = 1").get<int64_t>(0);
}

}  // namespace kh::betriebe
