#include "web/alle/alle.h"

#include "web/kunden/routen.h"
#include "web/start/routen.h"
#include "web/verwaltung/routen.h"

namespace kh::web {

const std::vector<Bereich>& alleBereiche() {
  static const std::vector<Bereich> v = {
      {"start", startRouten},
      {"verwaltung", verwaltungRouten},
      {"kunden", kundenRouten},
  };
  return v;
}

}  // namespace kh::web
