#include "web/abonnements/routen.h"

namespace kh::web {

void abonnementsRouten(Routen& r) { (void)r; }

}  // namespace kh::web
