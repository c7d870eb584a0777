#ifndef MEMMAP_LARGEBLOCKS_HPP_
#define MEMMAP_LARGEBLOCKS_HPP_

#include <cstddef>

/// Memory of large buffers, mapped from the system in whole pages. While a
/// Reuse lives (a file being read chunk by chunk on many threads, say), a
/// block that is given back is kept, up to a limit, for the next one of
/// about its size that any thread takes: such a load then neither faults in
/// fresh pages for every chunk nor leaves the freed room stranded in the
/// allocator arena of the thread that made it, where the resident memory
/// would grow with the number of threads and stay after the load.
/// Otherwise, and when the last Reuse ends, blocks go back to the system at
/// once.
namespace memmap::large_blocks {

/// The sizes of blocks are multiples of this.
inline constexpr std::size_t kGrain = std::size_t(64) << 10;

/// The capacity of a block taken for _size bytes by take_exact().
inline constexpr std::size_t capacity_for(std::size_t _size) {
  return (_size + kGrain - 1) / kGrain * kGrain;
}

/// A block of at least _size bytes (its contents undefined), up to twice
/// that; *_capacity receives its size. Throws std::bad_alloc when the
/// system has no room.
void* take(std::size_t _size, std::size_t* _capacity);

/// A block of capacity_for(_size) bytes.
void* take_exact(std::size_t _size);

/// Gives back a block that take() or take_exact() returned, with its
/// capacity.
void give_back(void* _block, std::size_t _capacity) noexcept;

/// Returns the pages of a block past its first _size bytes to the system;
/// the block keeps its capacity (those pages are faulted in anew when
/// written).
void release_tail(void* _block, std::size_t _capacity, std::size_t _size);

/// The bytes of the blocks kept for reuse.
std::size_t kept_bytes();

/// Whether a Reuse lives: callers take blocks only then, and memory from
/// malloc otherwise.
bool reusing() noexcept;

/// Keeps freed blocks for reuse while it lives.
class Reuse {
 public:
  Reuse();
  ~Reuse();
  Reuse(const Reuse&) = delete;
  Reuse& operator=(const Reuse&) = delete;
};

}  // namespace memmap::large_blocks

#endif  // MEMMAP_LARGEBLOCKS_HPP_
