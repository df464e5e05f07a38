/*
 * Leaves the Routen object it is given untouched, so calling it registers nothing.
 */
#include "web/routen.h"

namespace kh::web {

void einstellungenRouten(Routen& r) { (void)r; }

}  // namespace kh::web
