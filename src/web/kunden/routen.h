#pragma once
#include "web/routen.h"

namespace kh::web {

// Every route of the page area "kunden".
void kundenRouten(Routen& r);

}  // namespace kh::web
