#include "web/routen.h"

namespace kh::web {

void mailRouten(Routen& r) { (void)r; }

}  // namespace kh::web
