/*
 * Registers no routes; the router passed in stays unchanged.
 */
#include "web/routen.h"

namespace kh::web {

void signaturRouten(Routen& r) { (void)r; }

}  // namespace kh::web
