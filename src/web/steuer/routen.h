/*
 * Declares the one function that registers the tax pages' routes.
 */
#pragma once
#include "web/routen.h"

namespace kh::web {

void steuerRouten(Routen& r);

}  // namespace kh::web
