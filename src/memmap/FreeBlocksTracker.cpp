// The free pages of a pool, as ranges.

#include "memmap/FreeBlocksTracker.hpp"

#include <iterator>

namespace memmap {

// Scans the ranges in ascending order, so of several that are long enough the lowest one wins, not
// the tightest.
std::pair<std::size_t, bool> FreeBlocksTracker::find_free_block(
    const std::uint64_t n) const {
  for (std::size_t i = 0; i < free_blocks_.size(); ++i) {
    if (free_blocks_[i].end - free_blocks_[i].begin >= n) {
      return {i, true};
    }
  }
  return {0, false};
}

std::pair<std::uint64_t, bool> FreeBlocksTracker::allocate_block(
    const std::uint64_t n) {
  const auto [pos, found] = find_free_block(n);
  if (!found) {
    return {0, false};
  }
  auto& block = free_blocks_[pos];
  // Copied first, because taking the pages moves the range's begin or erases its entry.
  const auto begin = block.begin;
  // Taking 3 pages from 10 to 18 returns 10 and leaves 13 to 18; an exact fit drops the entry, so
  // no empty range stays in the list.
  if (block.end - block.begin > n) {
    block.begin += n;
  } else {
    free_blocks_.erase(free_blocks_.begin() + static_cast<std::ptrdiff_t>(pos));
  }
  return {begin, true};
}

void FreeBlocksTracker::extend_block(const std::uint64_t page,
                                     const std::uint64_t n) {
  for (auto it = free_blocks_.begin(); it != free_blocks_.end(); ++it) {
    if (it->begin == page) {
      if (it->end - it->begin <= n) {
        free_blocks_.erase(it);
      } else {
        it->begin += n;
      }
      return;
    }
    // The ranges are sorted, so no later one can begin at the page.
    if (it->begin > page) {
      return;
    }
  }
}

void FreeBlocksTracker::free_block(const std::uint64_t begin,
                                   const std::uint64_t end) {
  for (auto it = free_blocks_.begin(); it != free_blocks_.end(); ++it) {
    if (it->end == begin) {
      // The freed pages may close a gap: freeing 4 to 6 between 0 to 4 and 6 to 9 leaves 0 to 9.
      // The next range is widened before the erase, which invalidates both iterators.
      const auto next = std::next(it);
      if (next != free_blocks_.end() && next->begin == end) {
        next->begin = it->begin;
        free_blocks_.erase(it);
      } else {
        it->end = end;
      }
      return;
    }
    if (it->begin == end) {
      it->begin = begin;
      return;
    }
    if (it->begin > end) {
      free_blocks_.insert(it, FreeBlock{begin, end});
      return;
    }
  }
  free_blocks_.push_back(FreeBlock{begin, end});
}

void FreeBlocksTracker::increase_pool_size(const std::uint64_t n) {
  if (n <= pool_size_) {
    return;
  }
  // A free range that reaches the old end grows, since a second entry would touch it.
  if (!free_blocks_.empty() && free_blocks_.back().end == pool_size_) {
    free_blocks_.back().end = n;
  } else {
    free_blocks_.push_back(FreeBlock{pool_size_, n});
  }
  pool_size_ = n;
}

}  // namespace memmap
