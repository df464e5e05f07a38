/*
 * Declares the function that registers the project pages' routes in r.
 */
#pragma once
#include "web/routen.h"

namespace kh::web {

void projekteRouten(Routen& r);

}  // namespace kh::web
