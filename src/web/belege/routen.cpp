#include "web/belege/routen.h"

#include "web/belege/listen.h"

namespace kh::web {

void belegeRouten(Routen& r) {
  // The document lists: plain GET pages confined to the user's businesses;
  // the handlers add the permission of the document kind.
  r.get("/betriebe/invoices", Zugang::recht("betriebe.view"), handleInvoicesList);
  r.get("/betriebe/delivery-notes", Zugang::recht("betriebe.view"), handleDeliveryNotesList);
  r.get("/betriebe/offers", Zugang::recht("betriebe.view"), handleOffersList);
  r.get("/betriebe/self-billing", Zugang::recht("betriebe.view"), handleSelfBillingList);
}

}  // namespace kh::web
