#include "web/alle/alle.h"

#include "web/start/routen.h"
#include "web/verwaltung/routen.h"

namespace kh::web {

const std::vector<Bereich>& alleBereiche() {
  static const std::vector<Bereich> v = {
      {"start", startRouten},
      {"verwaltung", verwaltungRouten},
  };
  return v;
}

}  // namespace kh::web
