// The heap figures of the allocator the executable is linked with: the C
// library's own statistics say nothing when another malloc serves the
// process, so that allocator is asked instead.
#include <atomic>
#include <cstdint>
#include <utility>

#include "sysinfo/intern.h"

#if defined(KH_ALLOCATOR_MIMALLOC)
#include <mimalloc.h>
#else
#include <malloc.h>
#endif

namespace kh::sysinfo {

std::pair<std::uint64_t, std::uint64_t> heapStand() {
#if defined(KH_ALLOCATOR_MIMALLOC)
  // mimalloc counts the memory it has committed from the system in every
  // build; the bytes of live blocks it counts only in its statistics
  // builds, so the committed memory stands for both.
  std::size_t belegt = 0;
  mi_process_info(nullptr, nullptr, nullptr, nullptr, nullptr, &belegt, nullptr, nullptr);
  return {belegt, belegt};
#else
  struct mallinfo2 mi = mallinfo2();
  return {static_cast<std::uint64_t>(mi.arena + mi.hblkhd), static_cast<std::uint64_t>(mi.uordblks + mi.hblkhd)};
#endif
}

#if defined(KH_ALLOCATOR_MIMALLOC)
namespace {
// mimalloc hands freed pages back only after a delay, and only once the
// thread that freed them allocates again there: pages the start freed would
// stay with a server at rest. The delay the allocator had before the start
// set none; -1 while it has its own.
std::atomic<long> verzoegerungVorher{-1};
}  // namespace
#endif

void FreiesGleichZurueckgeben() {
#if defined(KH_ALLOCATOR_MIMALLOC)
  long erwartet = -1;
  const long jetzt = mi_option_get(mi_option_decommit_delay);
  if (verzoegerungVorher.compare_exchange_strong(erwartet, jetzt)) mi_option_set(mi_option_decommit_delay, 0);
#endif
}

void FreiesZurueckgeben() {
#if defined(KH_ALLOCATOR_MIMALLOC)
  // With no delay the collection gives the pages back now; the delay then
  // returns, so that the pages a request frees stay at hand for the next.
  const long vorher = verzoegerungVorher.exchange(-1);
  const long verzoegerung = vorher >= 0 ? vorher : mi_option_get(mi_option_decommit_delay);
  mi_option_set(mi_option_decommit_delay, 0);
  mi_collect(true);
  mi_option_set(mi_option_decommit_delay, verzoegerung);
#else
  malloc_trim(0);
#endif
}

}  // namespace kh::sysinfo
