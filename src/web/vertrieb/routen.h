#pragma once
#include "web/routen.h"

namespace kh::web {

// The routes of the area "vertrieb".
void vertriebRouten(Routen& r);

}  // namespace kh::web
