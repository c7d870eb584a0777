// The partition of a node's matches after a split, in the order of the
// standard library's, with the scattered matches fetched ahead.
#ifndef QUILLAN_DECISIONTREES_PARTITION_HPP_
#define QUILLAN_DECISIONTREES_PARTITION_HPP_

#include <algorithm>
#include <iterator>

namespace quillan {
namespace decisiontrees {

/// std::partition of the pointers _first .. _last by _pred, in the order
/// that GCC's library gives (its bidirectional partition: the front moves
/// up over the pointers that hold, the back down over those that do not,
/// the two it stops at are swapped). The later nodes' sums run in the order
/// of the matches, so that order must be kept exactly. What the pointers
/// point to lies scattered in memory: each end fetches the pointee a few
/// places further on before it tests its own.
template <class It, class Pred>
It partition_ahead(It _first, It _last, const Pred& _pred) {
  constexpr typename std::iterator_traits<It>::difference_type ahead = 16;
  while (true) {
    while (true) {
      if (_first == _last) {
        return _first;
      }
      if (_last - _first > ahead) {
        __builtin_prefetch(*(_first + ahead));
      }
      if (!_pred(*_first)) {
        break;
      }
      ++_first;
    }
    --_last;
    while (true) {
      if (_first == _last) {
        return _first;
      }
      if (_last - _first > ahead) {
        __builtin_prefetch(*(_last - ahead));
      }
      if (_pred(*_last)) {
        break;
      }
      --_last;
    }
    std::iter_swap(_first, _last);
    ++_first;
  }
}

}  // namespace decisiontrees
}  // namespace quillan

#endif  // QUILLAN_DECISIONTREES_PARTITION_HPP_
