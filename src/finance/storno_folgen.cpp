/*
 * Keeps the one announced implementation behind a mutex, so that announcing and fetching may
 * happen on different threads.
 */
#include "finance/storno_folgen.h"

#include <mutex>

#include "common/error.h"

namespace kh::finance {

namespace {

std::mutex& folgenMu() {
  static std::mutex m;
  return m;
}

// Callers hold folgenMu() while they use the returned reference.
std::shared_ptr<StornoFolgen>& angemeldet() {
  static std::shared_ptr<StornoFolgen> f;
  return f;
}

}  // namespace

void StornoFolgenAnmelden(std::shared_ptr<StornoFolgen> folgen) {
  std::lock_guard<std::mutex> g(folgenMu());
  angemeldet() = std::move(folgen);
}

std::shared_ptr<StornoFolgen> stornoFolgen() {
  std::lock_guard<std::mutex> g(folgenMu());
  if (!angemeldet())
    throw Error("Stornierung nicht möglich: die Freigabe von Bankimport-Positionen und Eingangsrechnungen ist nicht "
                "eingerichtet");
  // The returned copy shares ownership, so the implementation a caller works with outlives a later
  // replacement.
  return angemeldet();
}

}  // namespace kh::finance
