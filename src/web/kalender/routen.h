/*
 * Declares the function that registers the calendar's routes.
 */
#pragma once
#include "web/routen.h"

namespace kh::web {

void kalenderRouten(Routen& r);

}  // namespace kh::web
