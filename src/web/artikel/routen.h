#pragma once
// The routes of the article, warehouse, stock-booking and goods-receipt
// pages.
#include "web/routen.h"

namespace kh::web {

void artikelRouten(Routen& r);

}  // namespace kh::web
