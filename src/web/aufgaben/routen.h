/*
 * Declares the function that registers the routes of the tasks.
 */
#pragma once
#include "web/routen.h"

namespace kh::web {

void aufgabenRouten(Routen& r);

}  // namespace kh::web
