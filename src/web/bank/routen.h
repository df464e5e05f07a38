#pragma once
#include "web/routen.h"

namespace kh::web {

void bankRouten(Routen& r);

}  // namespace kh::web
