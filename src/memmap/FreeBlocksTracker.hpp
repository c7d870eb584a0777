#ifndef MEMMAP_FREEBLOCKSTRACKER_HPP_
#define MEMMAP_FREEBLOCKSTRACKER_HPP_

// The free pages of a pool, as ranges.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace memmap {

/// A range of free pages, `end` exclusive.
struct FreeBlock {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;

  bool operator==(const FreeBlock&) const = default;
};

/// The free page ranges of a pool: sorted by `begin`, never overlapping and
/// never touching (neighbouring ranges are merged at once), so that the list
/// stays short and first fit stays cheap.
class FreeBlocksTracker {
 public:
  FreeBlocksTracker() = default;

  /// First fit for n pages: the first page of the range taken and true, or
  /// 0 and false when no range is long enough.
  std::pair<std::uint64_t, bool> allocate_block(std::uint64_t n);

  /// Takes n pages from the front of the free range that begins at `page`;
  /// nothing changes when no range begins there.
  void extend_block(std::uint64_t page, std::uint64_t n);

  /// Gives the pages from `begin` to `end` back, merging with neighbours.
  void free_block(std::uint64_t begin, std::uint64_t end);

  /// Adds the pages from the present size up to n.
  void increase_pool_size(std::uint64_t n);

  /// The position of the first range of at least n pages and true, or 0
  /// and false.
  std::pair<std::size_t, bool> find_free_block(std::uint64_t n) const;

  const std::vector<FreeBlock>& free_blocks() const noexcept {
    return free_blocks_;
  }

 private:
  std::vector<FreeBlock> free_blocks_;
  std::uint64_t pool_size_ = 0;
};

}  // namespace memmap

#endif  // MEMMAP_FREEBLOCKSTRACKER_HPP_
