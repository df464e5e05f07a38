#pragma once
#include "web/routen.h"

namespace kh::web {

void datenRouten(Routen& r);

}  // namespace kh::web
