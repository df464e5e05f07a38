#include "web/routen.h"

namespace kh::web {

void profilRouten(Routen& r) { (void)r; }

}  // namespace kh::web
