#pragma once
#include "web/routen.h"

namespace kh::web {

// Every route of the page area "sicherung".
void sicherungRouten(Routen& r);

}  // namespace kh::web
