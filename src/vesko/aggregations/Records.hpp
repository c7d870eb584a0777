#ifndef VESKO_AGGREGATIONS_RECORDS_HPP_
#define VESKO_AGGREGATIONS_RECORDS_HPP_

// The list of a node's matches as records (Aggregation::contributions()),
// in memory that starts a cache line: the walks read the records in the
// order of a column's values, all over the list, so a record of eight
// numbers (a leaf model of eight inputs) is then one line to fetch, not two.

#include <cstddef>
#include <new>
#include <vector>

namespace vesko {
namespace aggregations {

/// The bytes of a cache line, which every block of records starts.
constexpr std::size_t kLineBytes = 64;

/// std::allocator's behaviour on memory aligned to a cache line.
template <class T>
struct LineAllocator {
  using value_type = T;

  LineAllocator() noexcept = default;
  template <class U>
  LineAllocator(const LineAllocator<U>&) noexcept {}

  T* allocate(const std::size_t _n) {
    return static_cast<T*>(
        ::operator new (_n * sizeof(T), std::align_val_t{kLineBytes}));
  }

  void deallocate(T* _p, const std::size_t) noexcept {
    ::operator delete (_p, std::align_val_t{kLineBytes});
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
