#pragma once
#include "web/routen.h"

namespace kh::web {

// Every route below /betriebe that this area answers.
void betriebeRouten(Routen& r);

}  // namespace kh::web
