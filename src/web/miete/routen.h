#pragma once
#include "web/routen.h"

namespace kh::web {

void mieteRouten(Routen& r);

}  // namespace kh::web
