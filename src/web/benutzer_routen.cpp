/*
 * Registers no route; the table passed in stays unchanged.
 */
#include "web/routen.h"

namespace kh::web {

// The void cast only silences the unused-parameter warning.
void benutzerRouten(Routen& r) { (void)r; }

}  // namespace kh::web
