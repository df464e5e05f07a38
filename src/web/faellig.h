#pragma once
// The period a tax or payroll page opens on: the one that is due now, the
// last that has ended. On 1 January that is December (and the fourth
// quarter) of the year before, never the empty month that has just begun.
#include <chrono>

namespace kh::web {

struct FaelligesQuartal {
  int Jahr = 0, Quartal = 0;
};

// The last month that has ended, of the business day of now.
std::chrono::year_month faelligerMonat();
// The last quarter that has ended.
FaelligesQuartal faelligesQuartal();

}  // namespace kh::web
