/*
 * Registers no routes: the function leaves the router it receives unchanged.
 */
#include "web/routen.h"

namespace kh::web {

void verfahrenRouten(Routen& r) { (void)r; }

}  // namespace kh::web
