/*
 * Lets the database count the active products, so no rows are loaded.
 */
#include "betriebe/artikel/anzahl.h"

namespace kh::betriebe {

int64_t AnzahlAktiverArtikel(const db::DB& db) {
  return db.queryRow("SELECT COUNT(*) FROM `products` WHERE `is_active` = 1").get<int64_t>(0);
}

}  // namespace kh::betriebe
