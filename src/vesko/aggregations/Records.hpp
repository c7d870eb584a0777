#ifndef VESKO_AGGREGATIONS_RECORDS_HPP_
#define VESKO_AGGREGATIONS_RECORDS_HPP_

// The list of a node's matches as records (Aggregation::contributions()),
// in memory that starts a cache line: the walks read the records in the
// order of a column's values, all over the list, so a record of eight
// numbers (a leaf model of eight inputs) is then one line to fetch, not two.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

namespace vesko {
namespace aggregations {

/// The bytes of a cache line, which every block of records starts.
constexpr std::size_t kLineBytes = 64;

/// std::allocator's behaviour on memory aligned to a cache line. The
/// block is taken from malloc, a line more than asked, and the place that
/// malloc gave is kept in front of the aligned start: glibc's own aligned
/// allocation kept far more memory resident over a fit (about 300 MiB more
/// at the peak on a fit of 16 workers).
template <class T>
struct LineAllocator {
  using value_type = T;

  LineAllocator() noexcept = default;
  template <class U>
  LineAllocator(const LineAllocator<U>&) noexcept {}

  T* allocate(const std::size_t _n) {
    static_assert(alignof(std::max_align_t) >= sizeof(void*));
    if (_n >
        (std::numeric_limits<std::size_t>::max() - kLineBytes) / sizeof(T)) {
      throw std::bad_array_new_length();
    }
    void* raw = std::malloc(_n * sizeof(T) + kLineBytes);
    if (!raw) {
      throw std::bad_alloc();
    }
    // malloc's blocks are aligned to 16 bytes at least: the aligned start
    // lies 16 to 64 bytes further on, room for the place in front of it.
    const auto start = (reinterpret_cast<std::uintptr_t>(raw) + kLineBytes) &
                       ~(std::uintptr_t{kLineBytes} - 1);
    auto* p = reinterpret_cast<void**>(start);
    p[-1] = raw;
    return reinterpret_cast<T*>(p);
  }

  void deallocate(T* _p, const std::size_t) noexcept {
    std::free(reinterpret_cast<void**>(_p)[-1]);
  }

  template <class U>
  bool operator==(const LineAllocator<U>&) const noexcept {
    return true;
  }
};

/// The records of a node's matches.
using Records = std::vector<double, LineAllocator<double>>;

}  // namespace aggregations
}  // namespace vesko

#endif  // VESKO_AGGREGATIONS_RECORDS_HPP_
