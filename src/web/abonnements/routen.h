/*
 * Declares the function that registers the subscription pages' routes on a router.
 */
#pragma once
#include "web/routen.h"

namespace kh::web {

void abonnementsRouten(Routen& r);

}  // namespace kh::web
