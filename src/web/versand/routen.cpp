#include "web/versand/routen.h"

#include "web/versand/versand.h"

namespace kh::web {

void versandRouten(Routen& r) {
  const auto recht = [] { return Zugang::recht("betriebe.shipping"); };
  r.get("/betriebe/shipping", recht(), handleShippingPage);
}

}  // namespace kh::web
