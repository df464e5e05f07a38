/*
 * Counts invoices not yet fully paid in one query; the condition on the business is added only
 * when the access is restricted, otherwise all count.
 */
#include "betriebe/belege/anzahl.h"

#include <string>

namespace kh::betriebe {

int64_t AnzahlOffenerRechnungen(const db::DB& db, const BetriebFreigabe& freigabe) {
  const std::string bedingung = freigabe.Restricted ? " AND " + freigabe.sql("`betrieb_id`") : "";
  return db
      .queryRow("SELECT COUNT(*) FROM `documents` WHERE `document_type` = 'invoice' AND `status` IN ('open', 'sent', "
                "'partially_paid', 'overdue')" +
                bedingung)
      .get<int64_t>(0);
}

}  // namespace kh::betriebe
