#include "web/faellig.h"

#include <cstdio>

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

int berichtsjahr() { return int(faelligerMonat().year()); }

int berichtsjahrBisMonat(int jahr) {
  // The month due of the VAT return, the last that has ended, would leave
  // out the month the books are being written in.
  const auto heute = uhr::heute();
  return jahr == int(heute.year()) ? int(unsigned(heute.month())) : 12;
}

std::pair<std::string, std::string> berichtsjahrZeitraum(int jahr) {
  const std::chrono::year_month_day letzter{std::chrono::year{jahr} / std::chrono::month(unsigned(berichtsjahrBisMonat(jahr))) /
                                           std::chrono::last};
  char von[16], bis[16];
  std::snprintf(von, sizeof von, "%04d-01-01", jahr);
  std::snprintf(bis, sizeof bis, "%04d-%02u-%02u", jahr, unsigned(letzter.month()), unsigned(letzter.day()));
  return {von, bis};
}

}  // namespace kh::web
