#ifndef LEARNERS_PARTITIONSTEPS_HPP_
#define LEARNERS_PARTITIONSTEPS_HPP_

// A partition of a node's matches that takes the very steps of the standard
// library's partition over bidirectional ranges, so that the matches (and
// whatever is reordered along with them) end in the same order as there.

#include <cstddef>
#include <utility>

namespace learners {

/// Partitions _values[0, _n), those for which _keep(value) holds first, and
/// returns their number. Wherever two values are swapped, _swap_along(i, j)
/// swaps positions i and j of everything that moves with them.
template <class T, class Keep, class Swap>
size_t partition_along(const size_t _n, T* _values, const Keep& _keep,
                       const Swap& _swap_along) {
  size_t first = 0;
  size_t last = _n;
  while (true) {
    while (true) {
      if (first == last) {
        return first;
      }
      if (!_keep(_values[first])) {
        break;
      }
      ++first;
    }
    --last;
    while (true) {
      if (first == last) {
        return first;
      }
      if (_keep(_values[last])) {
        break;
      }
      --last;
    }
    std::swap(_values[first], _values[last]);
    _swap_along(first, last);
    ++first;
  }
}

}  // namespace learners

#endif  // LEARNERS_PARTITIONSTEPS_HPP_
