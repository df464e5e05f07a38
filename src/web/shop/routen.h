#pragma once
#include "web/routen.h"

namespace kh::web {

void shopRouten(Routen& r);

}  // namespace kh::web
