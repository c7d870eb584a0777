// Memory of large buffers, mapped from the system in whole pages.

#include "memmap/LargeBlocks.hpp"

#include <sys/mman.h>

#include <atomic>
#include <algorithm>
#include <map>
#include <utility>
#include <vector>
#include <mutex>

namespace memmap::large_blocks {

namespace {

/// At most this much is kept for reuse; more is unmapped when given back.
constexpr std::size_t kKeepAtMost = std::size_t(256) << 20;

// The mutex guards the map and the byte count, which stays the sum of the capacities in the map.
struct Kept {
  std::mutex mutex;
  std::multimap<std::size_t, void*> blocks;  // by capacity
  std::size_t bytes = 0;
  /// The Reuse objects alive (changed under the lock, read without it).
  std::atomic<std::size_t> reusing{0};
};

Kept& kept() {
  static Kept* k = new Kept();  // outlives every buffer freed at exit
  return *k;
}

/// A kept block of a capacity from _least to _most, or null.
void* reuse(std::size_t _least, std::size_t _most, std::size_t* _capacity) {
  auto& k = kept();
  std::lock_guard<std::mutex> lock(k.mutex);
  // Finds the smallest kept capacity that is large enough; if even that exceeds the upper bound,
  // the block stays for a larger request.
  const auto it = k.blocks.lower_bound(_least);
  if (it == k.blocks.end() || it->first > _most) return nullptr;
  void* block = it->second;
  *_capacity = it->first;
  k.bytes -= it->first;
  k.blocks.erase(it);
  return block;
}

void* map(std::size_t _capacity) {
  void* block = ::mmap(nullptr, _capacity, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  return block;
}

}  // namespace

void* take(std::size_t _size, std::size_t* _capacity) {
  // Zero bytes count as one, since mmap refuses an empty length. A request for 100000 bytes wants
  // 131072 and accepts a kept block of up to 262144.
  const std::size_t want = capacity_for(_size == 0 ? 1 : _size);
  if (void* block = reuse(want, 2 * want, _capacity)) return block;
  *_capacity = want;
  return map(want);
}

// The capacity is not reported to the caller, so a kept block is used only if it has exactly the
// wanted capacity.
void* take_exact(std::size_t _size) {
  const std::size_t want = capacity_for(_size == 0 ? 1 : _size);
  std::size_t capacity = 0;
  if (void* block = reuse(want, want, &capacity)) return block;
  return map(want);
}

void give_back(void* _block, std::size_t _capacity) noexcept {
  if (_block == nullptr) return;
  {
    auto& k = kept();
    std::lock_guard<std::mutex> lock(k.mutex);
    // Tested under the lock that end() holds while it lowers the count and empties the map, so no
    // block can slip in after the last Reuse has ended.
    if (k.reusing > 0 && k.bytes + _capacity <= kKeepAtMost) {
      k.blocks.emplace(_capacity, _block);
      k.bytes += _capacity;
      return;
    }
  }
  ::munmap(_block, _capacity);
}

void release_tail(void* _block, std::size_t _capacity, std::size_t _size) {
  constexpr std::size_t page = 4096;
  // Rounds up to whole pages, so the page holding the last used byte stays: for 5000 bytes the
  // first 8192 are kept.
  const std::size_t keep = (_size + page - 1) / page * page;
  if (keep < _capacity)
    ::madvise(static_cast<char*>(_block) + keep, _capacity - keep,
              MADV_DONTNEED);
}

// Read without the lock, so the answer may be outdated at once; give_back() checks the count again
// under the lock.
bool reusing() noexcept {
  return kept().reusing.load(std::memory_order_relaxed) > 0;
}

std::size_t kept_bytes() {
  auto& k = kept();
  std::lock_guard<std::mutex> lock(k.mutex);
  return k.bytes;
}

Reuse::Reuse() {
  auto& k = kept();
  std::lock_guard<std::mutex> lock(k.mutex);
  ++k.reusing;
}

Reuse::~Reuse() { end(); }

void Reuse::end() noexcept { end(nullptr); }

void Reuse::end(const Runner& _run) {
  // Only the first call passes, so an explicit end() followed by the destructor lowers the count
  // once.
  if (ended_.exchange(true)) return;
  std::multimap<std::size_t, void*> blocks;
  {
    auto& k = kept();
    std::lock_guard<std::mutex> lock(k.mutex);
    if (--k.reusing > 0) return;
    // Moves the blocks out under the lock, so the slow system calls below run without holding up
    // other threads.
    blocks.swap(k.blocks);
    k.bytes = 0;
  }
  if (_run && !blocks.empty()) {
    // Every block in spans of at most 2 MB.
    constexpr std::size_t kSpan = std::size_t(2) << 20;
    std::vector<std::pair<char*, std::size_t>> spans;
    for (const auto& [capacity, block] : blocks) {
      // A block of 5 MB gives spans of 2, 2 and 1 MB.
      for (std::size_t at = 0; at < capacity; at += kSpan)
        spans.emplace_back(static_cast<char*>(block) + at,
                           std::min(kSpan, capacity - at));
    }
    // The tasks refer to the local spans and the blocks are unmapped next, so the runner must
    // return only when all its tasks are done.
    _run(spans.size(), [&](std::size_t _i) {
      ::madvise(spans[_i].first, spans[_i].second, MADV_DONTNEED);
    });
  }
  for (const auto& [capacity, block] : blocks) ::munmap(block, capacity);
}

}  // namespace memmap::large_blocks
