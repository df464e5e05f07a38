/*
 * Declares the function that registers the report and statistics routes.
 */
#pragma once
#include "web/routen.h"

namespace kh::web {

void auswertungenRouten(Routen& r);

}  // namespace kh::web
