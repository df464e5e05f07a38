#pragma once
// The rule every fuzz entry shares: kh::Error is an expected answer to bad
// input, but it must say what was refused. A refusal without a message
// would reach the user as an empty error line, so it counts as a finding.
#include <cstdlib>

#include "common/error.h"

namespace kh::fuzz {

inline void abgelehnt(const kh::Error& e) {
  const char* text = e.what();
  if (text == nullptr || *text == '\0') std::abort();
}

}  // namespace kh::fuzz
