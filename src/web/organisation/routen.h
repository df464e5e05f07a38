/*
 * Declares the function that registers the per-diem routes.
 */
#pragma once
#include "web/routen.h"

namespace kh::web {

void organisationRouten(Routen& r);

}  // namespace kh::web
