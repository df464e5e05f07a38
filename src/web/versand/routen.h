/*
 * Declares the one function that registers the shipping routes.
 */
#pragma once
#include "web/routen.h"

namespace kh::web {

void versandRouten(Routen& r);

}  // namespace kh::web
