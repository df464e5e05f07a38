#include "web/faellig.h"

#include "common/uhr.h"

namespace kh::web {

std::chrono::year_month faelligerMonat() {
  const auto h = uhr::heute();
  return std::chrono::year_month{h.year(), h.month()} - std::chrono::months{1};
}

FaelligesQuartal faelligesQuartal() {
  const auto h = uhr::heute();
  const int jahr = int(h.year()), quartal = (int(unsigned(h.month())) - 1) / 3 + 1;
  if (quartal == 1) return {jahr - 1, 4};
  return {jahr, quartal - 1};
}

}  // namespace kh::web
