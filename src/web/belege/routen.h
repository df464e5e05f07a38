#pragma once
#include "web/routen.h"

namespace kh::web {

// Every route of the page area "belege".
void belegeRouten(Routen& r);

}  // namespace kh::web
