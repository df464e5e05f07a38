#pragma once
#include "web/routen.h"

namespace kh::web {

void sicherungRouten(Routen& r);

}  // namespace kh::web
