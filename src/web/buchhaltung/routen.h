#pragma once
#include "web/routen.h"

namespace kh::web {

// The ledger pages under /finance: journal, hand bookings, booking view,
// storno and direct correction.
void buchhaltungRouten(Routen& r);

}  // namespace kh::web
