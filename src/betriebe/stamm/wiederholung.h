#pragma once
// Repeating a database operation that the server chose as deadlock victim.
#include <exception>

namespace kh::betriebe {

// Whether the failure is transient (deadlock, lock wait timeout), also when
// it is the cause of a kh::Error that wraps it.
bool istVoruebergehend(const std::exception& e);

// Runs op, and runs it again while it fails transiently, at most ten times
// in all; any other failure, and the tenth, is thrown on.
template <class F>
auto mitWiederholung(F&& op) {
  for (int attempt = 1;; ++attempt) {
    try {
      return op();
    } catch (const std::exception& e) {
      if (attempt >= 10 || !istVoruebergehend(e)) throw;
    }
  }
}

}  // namespace kh::betriebe
