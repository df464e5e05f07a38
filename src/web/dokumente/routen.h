/*
 * Declares the function that registers the routes of the document pages.
 */
#pragma once
#include "web/routen.h"

namespace kh::web {

void dokumenteRouten(Routen& r);

}  // namespace kh::web
