#include "common/speicher.h"

#include <sys/mman.h>

#include <cstdint>

namespace kh {

void adviseHugePages(void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  auto start = reinterpret_cast<std::uintptr_t>(p);
  std::uintptr_t erste = (start + HugePage - 1) / HugePage * HugePage;
  std::uintptr_t ende = (start + bytes) / HugePage * HugePage;
  // A refusal (a kernel without huge pages) leaves the memory as it is.
  if (ende > erste) madvise(reinterpret_cast<void*>(erste), ende - erste, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace kh
