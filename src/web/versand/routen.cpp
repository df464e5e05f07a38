/*
 * Binds the shipping URLs to their handlers and states for each one the access it needs. All of
 * them ask for the same right; routes with an {id} in the path also name the kind of record the id
 * stands for, a carrier, a shipment or a document. Routes without one take their ids from the
 * request, so a check per record is left to the handler.
 */
#include "web/versand/routen.h"

#include "web/belege/versandbox.h"
#include "web/versand/belegetiketten.h"
#include "web/versand/versand.h"

namespace kh::web {

void versandRouten(Routen& r) {
  // Builds a new value on each call, so a condition added for one route doesn't carry over to the
  // next.
  const auto recht = [] { return Zugang::recht("betriebe.shipping"); };
  const auto verbindung = [&] { return recht().datensatzVon("carrier", "id"); };
  r.get("/betriebe/shipping", recht(), handleShippingPage);
  r.get("/betriebe/shipping/carriers/new", recht(), handleShippingCarrierNewForm);
  r.get("/betriebe/shipping/carriers/{id}/edit", verbindung(), handleShippingCarrierEditForm);
  r.post("/betriebe/shipping/carriers/save", recht(), handleShippingCarrierSave);
  r.post("/betriebe/shipping/carriers/{id}/delete", verbindung(), handleShippingCarrierDelete);
  r.post("/betriebe/shipping/carriers/{id}/default", verbindung(), handleShippingCarrierSetDefault);
  r.post("/betriebe/shipping/carriers/{id}/test", verbindung(), handleShippingCarrierTest);
  // the notification of every business's shipments
  r.post("/betriebe/shipping/settings", recht().einrichtung("settings"), handleShippingSettingsSave);
  r.post("/betriebe/shipping/notify", recht(), handleShippingNotifySend);
  // Same handler as the route above, here with the shipment named in the path and checked as a
  // record.
  r.post("/betriebe/shipping/{id}/notify", recht().datensatzVon("shipment", "id"), handleShippingNotifySend);
  r.post("/betriebe/shipping/create", recht(), handleShippingCreate);
  r.post("/betriebe/shipping/{id}/cancel", recht().datensatzVon("shipment", "id"), handleShippingCancel);
  r.post("/betriebe/shipping/anschriften", recht(), handleShippingAnschriften);
  r.post("/betriebe/shipping/carriers/{id}/address-check", verbindung(), handleShippingCarrierAddressCheck);
  r.get("/betriebe/shipping/{id}/label", recht().datensatzVon("shipment", "id"), handleShippingLabelDownload);
  r.post("/betriebe/shipping/labels", recht(), handleShippingLabelsBatch);
  r.post("/betriebe/shipping/labels/pdf", recht(), handleShippingLabelsMergedPDF);
  // In these routes {id} is a document, not a shipment.
  const auto beleg = [&] { return recht().datensatzVon("document", "id"); };
  r.post("/betriebe/documents/{id}/shipping-excluded", beleg(), handleDocumentShippingExcluded);
  r.post("/betriebe/documents/{id}/shipping", beleg(), handleDocumentShippingCreate);
  r.post("/betriebe/documents/{id}/shipping-address", beleg(), handleDocumentShippingAddress);
  // The ticked documents come in the body, so the handler checks access to each document's
  // business itself.
  r.post("/betriebe/documents/shipping-batch", recht(), handleDocumentShippingBatch);
}

}  // namespace kh::web
