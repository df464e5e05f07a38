#pragma once
#include "web/routen.h"

namespace kh::web {

void gaebRouten(Routen& r);

}  // namespace kh::web
