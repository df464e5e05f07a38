/*
 * Declares the one call that adds the personnel pages to the router.
 */
#pragma once
#include "web/routen.h"

namespace kh::web {

void personalRouten(Routen& r);

}  // namespace kh::web
