// The heap figures of the allocator the executable is linked with: the C
// library's own statistics say nothing when another malloc serves the
// process, so that allocator is asked instead.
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

void FreiesZurueckgeben() {
#if defined(KH_ALLOCATOR_MIMALLOC)
  mi_collect(true);
#else
  malloc_trim(0);
#endif
}

}  // namespace kh::sysinfo
