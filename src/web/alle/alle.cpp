#include "web/alle/alle.h"

#include "web/betriebe/routen.h"

#include "web/start/routen.h"
#include "web/verwaltung/routen.h"

namespace kh::web {

const std::vector<Bereich>& alleBereiche() {
  static const std::vector<Bereich> v = {
      {"start", startRouten},
      {"verwaltung", verwaltungRouten},
      {"betriebe", betriebeRouten},
  };
  return v;
}

}  // namespace kh::web
