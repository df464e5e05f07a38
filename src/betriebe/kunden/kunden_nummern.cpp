// The two calls through which the customer code draws and previews customer
// numbers.
#include "betriebe/kunden/kunden_intern.h"
#include "betriebe/stamm/nummernkreise.h"

namespace kh::betriebe::kunden_intern {

std::string kundennummerZiehen(Numbering* n, int64_t betriebID, const std::string& prefix, int digits) {
  if (!n) throw Error("Kundennummer kann nicht vergeben werden: keine Nummernkreise");
  return n->NextCustomerNumber(betriebID, prefix, digits);
}

std::string kundennummerVorschau(Numbering* n, int64_t betriebID, const std::string& prefix, int digits) {
  if (!n) throw Error("Kundennummer kann nicht vergeben werden: keine Nummernkreise");
  return n->PeekCustomerNumber(betriebID, prefix, digits);
}

}  // namespace kh::betriebe::kunden_intern
