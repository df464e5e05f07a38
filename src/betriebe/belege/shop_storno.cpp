#include "betriebe/belege/shop_storno.h"

#include "common/error.h"
#include "common/uhr.h"

namespace kh::betriebe {

namespace {

constexpr const char* kAnfordern =
    "UPDATE `shop_orders` SET `shop_cancel_requested_at` = ?, `shop_push_message` = NULL WHERE `document_id` = ? AND "
    "`shop_cancel_requested_at` IS NULL AND `shop_cancel_pushed_at` IS NULL AND EXISTS (SELECT 1 FROM "
    "`shop_connections` sc WHERE sc.`id` = `shop_orders`.`shop_connection_id` AND TRIM(COALESCE(sc.`status_on_cancelled`, "
    "'')) <> '-') AND EXISTS (SELECT 1 FROM `documents` d WHERE d.`id` = `shop_orders`.`document_id` AND "
    "d.`document_type` = 'invoice' AND COALESCE(d.`is_locked`, 0) = 1 AND ABS(COALESCE(d.`paid_amount`, 0)) < 0.005) "
    "AND ABS((SELECT COALESCE(SUM(p.`amount`), 0) FROM `payments` p WHERE p.`document_id` = `shop_orders`.`document_id`)) "
    "< 0.005";

template <class E>
void anfordern(E& e, int64_t documentID) {
  try {
    e.exec(kAnfordern, {uhr::jetztText(), documentID});
  } catch (const std::exception&) {
    rethrowWrapped("Storno für den Shop konnte nicht vermerkt werden");
  }
}

}  // namespace

void ShopStornoAnfordern(db::Session& s, int64_t documentID) { anfordern(s, documentID); }
void ShopStornoAnfordern(const db::DB& db, int64_t documentID) { anfordern(db, documentID); }

}  // namespace kh::betriebe
