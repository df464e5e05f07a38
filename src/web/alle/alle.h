#pragma once
// Every page area of the web interface, in the order their routes are
// registered. The program and the tests hand them to the server before
// Router(); the web core itself never links an area.
#include <vector>

#include "web/routen.h"

namespace kh::web {

const std::vector<Bereich>& alleBereiche();

}  // namespace kh::web
