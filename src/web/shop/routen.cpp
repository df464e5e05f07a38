/*
 * Binds the URLs of the shop connection pages to their handlers, each with the access check that
 * runs for it. The check follows the path: fixed paths ask only for the right, while paths with
 * {id} also name the table and path parameter of the record concerned.
 */
#include "web/shop/routen.h"

#include "web/shop/shop.h"

namespace kh::web {

void shopRouten(Routen& r) {
  const auto z = Zugang::recht("betriebe.settings");
  const auto verbindung = Zugang::recht("betriebe.settings").datensatzVon("shop", "id");
  r.get("/betriebe/shop", z, handleShopList);
  r.get("/betriebe/shop/new", z, handleShopNewForm);
  r.get("/betriebe/shop/{id}/edit", verbindung, handleShopEditForm);
  // Save and sync carry the connection's id in the form, so this check cannot see whose connection
  // is meant.
  r.post("/betriebe/shop/save", z, handleShopSave);
  r.post("/betriebe/shop/{id}/delete", verbindung, handleShopDelete);
  r.get("/betriebe/shop/{id}/test", verbindung, handleShopTest);
  r.get("/betriebe/shop/{id}/refresh-statuses", verbindung, handleShopRefreshStatuses);
  r.post("/betriebe/shop/sync", z, handleShopSync);
  r.get("/betriebe/shop/{id}/hinweise", verbindung, handleShopHinweise);
  r.post("/betriebe/shop/{id}/hinweise/{order}/erledigt",
         Zugang::recht("betriebe.settings").datensatzVon("shop", "id").kindVon("shop_order", "order", "id"),
         handleShopHinweisErledigt);
  r.post("/betriebe/shop-customer-mapping/{id}/unlink",
         Zugang::recht("betriebe.customers").datensatzVon("shop_customer_mapping", "id").fehlendMitMeldung(),
         handleShopCustomerUnlink);
}

}  // namespace kh::web
