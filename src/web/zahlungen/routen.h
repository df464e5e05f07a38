/*
 * Declares zahlungenRouten, which receives the caller's Routen object by non-const reference.
 */
#pragma once
#include "web/routen.h"

namespace kh::web {

void zahlungenRouten(Routen& r);

}  // namespace kh::web
