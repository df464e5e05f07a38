#pragma once
// How often an anchor's round runs per second: repeated until the given
// seconds have passed, at least once, on the monotonic clock.
#include <chrono>

template <class Runde>
double rundenJeSekunde(double sekunden, Runde&& runde) {
  const auto start = std::chrono::steady_clock::now();
  long n = 0;
  double vergangen = 0;
  do {
    runde();
    ++n;
    vergangen = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (vergangen < sekunden);
  return n / vergangen;
}
