// The direct-debit requests of invoices and their returns, as the invoice
// and return pages read and settle them.
#include "finance/sepa/sepa_queue.h"

namespace kh::finance {

std::optional<LastschriftVormerkung> LetzteLastschriftZumBeleg(const db::DB& db, int64_t documentID) {
  auto z = db.queryOpt("SELECT `status`, `amount` FROM `sepa_requests` WHERE `source_type` = 'betrieb_invoice' "
                       "AND `source_id` = ? ORDER BY `id` DESC LIMIT 1",
                       {documentID});
  if (!z) return std::nullopt;
  return LastschriftVormerkung{z->at(0).asString(), z->get<double>(1)};
}

bool SepaVormerkungVorhanden(const db::DB& db, int64_t requestID) {
  return db.queryOpt("SELECT 1 FROM `sepa_requests` WHERE `id` = ?", {requestID}).has_value();
}

bool RuecklaeuferErledigen(const db::DB& db, int64_t requestID) {
  return db
             .exec("UPDATE `sepa_requests` SET `status` = 'cancelled' WHERE `id` = ? AND `status` = 'returned'",
                   {requestID})
             .rowsAffected != 0;
}

}  // namespace kh::finance
