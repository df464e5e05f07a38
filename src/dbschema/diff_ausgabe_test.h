#pragma once
// Readable failure output of schema differences in the tests.
#include <ostream>

#include "dbschema/dbschema.h"

namespace kh::dbschema {

inline void PrintTo(const Diff& d, std::ostream* os) { *os << d.String(); }

}  // namespace kh::dbschema
