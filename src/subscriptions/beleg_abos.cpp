// The subscription data a sales document's page shows.
#include "subscriptions/subscriptions.h"

namespace kh::subscriptions {

std::optional<std::pair<int64_t, std::string>> AboDesBelegs(const db::DB& db, int64_t documentID) {
  auto z = db.queryOpt("SELECT a.`id`, a.`subscription_number` FROM `documents` d JOIN `subscriptions` a ON "
                       "a.`id` = d.`subscription_id` WHERE d.`id` = ?",
                       {documentID});
  if (!z) return std::nullopt;
  return std::make_pair(z->get<int64_t>(0), z->at(1).asString());
}

std::vector<AboPosition> AboPositionenDesBelegs(const db::DB& db, int64_t betriebID, int64_t documentID) {
  std::vector<AboPosition> out;
  for (const auto& z : db.query("SELECT i.`id`, COALESCE(i.`subscription_plan`, '') FROM `document_items` i JOIN "
                                "`subscription_products` p ON p.`betrieb_id` = ? AND LOWER(TRIM(p.`article_number`)) = "
                                "LOWER(TRIM(i.`sku`)) WHERE i.`document_id` = ? AND TRIM(COALESCE(i.`sku`, '')) <> ''",
                                {betriebID, documentID}))
    out.push_back({z.get<int64_t>(0), z.at(1).asString()});
  return out;
}

int64_t AbosDerBelegposition(const db::DB& db, int64_t itemID) {
  if (!db.tableExists("subscription_invoice_items")) return 0;
  return db
      .queryRow("SELECT COUNT(DISTINCT `subscription_id`) FROM `subscription_invoice_items` WHERE `document_item_id` = ?",
                {itemID})
      .get<int64_t>(0);
}

}  // namespace kh::subscriptions
