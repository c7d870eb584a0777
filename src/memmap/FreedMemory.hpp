#ifndef MEMMAP_FREEDMEMORY_HPP_
#define MEMMAP_FREEDMEMORY_HPP_

// What the allocator does with the memory that threads free.

#include <cstddef>

/// What the allocator does with the memory that threads free. By default
/// the allocator gives the top of a thread's arena back to the system as
/// soon as a few megabytes of it are free, and the next allocation of that
/// size faults the pages in again: a fit whose workers free and allocate
/// the buffers of every node spends a tenth of its processor time in the
/// kernel on 16 threads, contending for the process's page lists. While a
/// Keep lives, the arenas keep what is freed for the next allocations;
/// when the last Keep ends, all of it goes back to the system at once.
namespace memmap::freed_memory {

/// Blocks from this size on are mapped from the system and unmapped when
/// freed (the most that the allocator's own adjustment goes up to).
inline constexpr std::size_t kMappedFrom = std::size_t(32) << 20;

/// A free top of an arena larger than this goes back to the system while no
/// Keep lives (what the allocator's adjustment sets for kMappedFrom).
inline constexpr std::size_t kGivenBackFrom = 2 * kMappedFrom;

/// The same while a Keep lives.
inline constexpr std::size_t kKeptUpTo = std::size_t(256) << 20;

/// Keeps freed memory in the arenas while it lives (see above). Keeps may
/// nest and overlap on any threads.
class Keep {
 public:
  Keep();
  ~Keep();
  Keep(const Keep&) = delete;
  Keep& operator=(const Keep&) = delete;
};

}  // namespace memmap::freed_memory

#endif  // MEMMAP_FREEDMEMORY_HPP_
