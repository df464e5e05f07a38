/*
 * Takes the route table and leaves it as it was.
 */
#include "web/routen.h"

namespace kh::web {

void mailtexteRouten(Routen& r) { (void)r; }

}  // namespace kh::web
