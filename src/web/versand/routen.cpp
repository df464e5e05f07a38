#include "web/versand/routen.h"

#include "web/belege/versandbox.h"
#include "web/versand/belegetiketten.h"
#include "web/versand/versand.h"

namespace kh::web {

void versandRouten(Routen& r) {
  const auto recht = [] { return Zugang::recht("betriebe.shipping"); };
  r.get("/betriebe/shipping", recht(), handleShippingPage);
  const auto beleg = [&] { return recht().datensatzVon("document", "id"); };
  r.post("/betriebe/documents/{id}/shipping-excluded", beleg(), handleDocumentShippingExcluded);
  r.post("/betriebe/documents/{id}/shipping", beleg(), handleDocumentShippingCreate);
  r.post("/betriebe/documents/shipping-batch", recht(), handleDocumentShippingBatch);
}

}  // namespace kh::web
