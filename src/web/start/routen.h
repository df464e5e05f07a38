#pragma once
#include "web/routen.h"

namespace kh::web {

// Every route of the page area "start".
void startRouten(Routen& r);

}  // namespace kh::web
