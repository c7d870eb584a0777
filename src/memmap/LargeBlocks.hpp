#ifndef MEMMAP_LARGEBLOCKS_HPP_
#define MEMMAP_LARGEBLOCKS_HPP_

// Memory of large buffers, mapped from the system in whole pages.

#include <atomic>
#include <cstddef>
#include <functional>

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

/// Keeps freed blocks for reuse while it lives, or until end().
class Reuse {
 public:
  Reuse();
  ~Reuse();
  Reuse(const Reuse&) = delete;
  Reuse& operator=(const Reuse&) = delete;

  /// Ends the reuse before the destruction (once no more blocks will be
  /// taken, say, while those in use are still given back): when no other
  /// Reuse lives, the kept blocks go back to the system on this thread, and
  /// the blocks given back afterwards at once. Any thread may call it, once
  /// or more.
  void end() noexcept;

  /// Runs _n tasks, maybe side by side.
  using Runner = std::function<void(std::size_t _n,
                                    const std::function<void(std::size_t)>&)>;

  /// end(), the kept blocks' pages given back to the system by the tasks of
  /// _run in spans of 2 MB side by side before the blocks are unmapped (an
  /// unmap holds up the process's page faults, dropping pages does not).
  void end(const Runner& _run);

 private:
  std::atomic<bool> ended_{false};
};

}  // namespace memmap::large_blocks

#endif  // MEMMAP_LARGEBLOCKS_HPP_
