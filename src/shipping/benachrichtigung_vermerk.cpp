// The record of the notices sent to a shipment's recipient.
#include "shipping/shipments.h"

namespace kh::shipping {

void BenachrichtigungVermerken(const db::DB& db, int64_t shipmentID, const std::string& zeit, const std::string& an) {
  db.exec("UPDATE `shipping_shipments` SET `notify_sent_at` = ?, `notify_sent_to` = ?, "
          "`notify_count` = COALESCE(`notify_count`, 0) + 1 WHERE `id` = ?",
          {zeit, an, shipmentID});
}

// The IS NULL condition lets one caller win: of two at once, one changes the row and gets true,
// the other false, as does an unknown id. The count stays as it was until BenachrichtigungGezaehlt
// raises it.
bool BenachrichtigungBeanspruchen(const db::DB& db, int64_t shipmentID, const std::string& zeit,
                                  const std::string& an) {
  return db
             .exec("UPDATE `shipping_shipments` SET `notify_sent_at` = ?, `notify_sent_to` = ? WHERE `id` = ? AND "
                   "`notify_sent_at` IS NULL",
                   {zeit, an, shipmentID})
             .rowsAffected == 1;
}

// Takes back a claim only while time and count are still the given ones, so a notice that
// BenachrichtigungVermerken has counted in between is kept.
void BenachrichtigungFreigeben(const db::DB& db, int64_t shipmentID, const std::string& zeit, int64_t anzahl) {
  db.exec("UPDATE `shipping_shipments` SET `notify_sent_at` = NULL, `notify_sent_to` = NULL WHERE `id` = ? AND "
          "`notify_sent_at` = ? AND COALESCE(`notify_count`, 0) = ?",
          {shipmentID, zeit, anzahl});
}

void BenachrichtigungGezaehlt(const db::DB& db, int64_t shipmentID) {
  db.exec("UPDATE `shipping_shipments` SET `notify_count` = COALESCE(`notify_count`, 0) + 1 WHERE `id` = ?",
          {shipmentID});
}

}  // namespace kh::shipping
