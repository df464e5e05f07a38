#pragma once
// Hints about memory to the system.
#include <cstddef>

namespace kh {

// Asks the system to back the whole 2 MiB pages inside a large buffer with
// huge pages. Only advice, for buffers of many megabytes that are filled
// once: each page fault then brings 2 MiB instead of 4 KiB, which spares a
// large read most of its page faults. Does nothing for small buffers or
// where the system has no huge pages.
void adviseHugePages(void* p, std::size_t bytes);

// The size of a huge page, for allocations aligned to it.
inline constexpr std::size_t HugePage = std::size_t{2} << 20;

}  // namespace kh
