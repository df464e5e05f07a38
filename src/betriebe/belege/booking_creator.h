#pragma once
// Forwarding header for branches written before the posting entry moved to finance/booking_creator.h.
#include "finance/booking_creator.h"

namespace kh::betriebe {
using finance::BookingCreator;
using finance::ExactBookingInput;
}  // namespace kh::betriebe
