#pragma once
#include "web/routen.h"

namespace kh::web {

// Every route of the page area "verwaltung".
void verwaltungRouten(Routen& r);

}  // namespace kh::web
