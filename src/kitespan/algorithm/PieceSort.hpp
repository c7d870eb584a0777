#ifndef KITESPAN_ALGORITHM_PIECESORT_HPP_
#define KITESPAN_ALGORITHM_PIECESORT_HPP_

// A sort of row numbers on the engine's worker pool, for the orders in which
// KiteSpan builds its rows.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "multithreading/WorkerPool.hpp"

namespace kitespan {
namespace algorithm {

struct PieceSort {
  /// Sorts _rows by _less, a strict total order, in pieces on the engine's
  /// worker pool that are then merged pairwise, round after round: the sorted
  /// order of distinct rows is unique, so the result is that of one sort on
  /// any number of threads.
  template <class Less>
  static void sort(const Less& _less, const size_t _threads,
                   std::vector<size_t>* _rows) {
    constexpr size_t min_piece = 2048;
    const auto n = _rows->size();
    const auto pieces = std::min(_threads, n / min_piece);
    if (pieces <= 1) {
      std::sort(_rows->begin(), _rows->end(), _less);
      return;
    }
    std::vector<size_t> bounds(pieces + 1);
    for (size_t i = 0; i <= pieces; ++i) {
      bounds[i] = n * i / pieces;
    }
    auto& pool = multithreading::WorkerPool::instance();
    auto* from = _rows->data();
    pool.run(
        pieces,
        [&](const size_t _i) {
          std::sort(from + bounds[_i], from + bounds[_i + 1], _less);
        },
        _threads);
    std::vector<size_t> buffer(n);
    auto* to = buffer.data();
    for (size_t width = 1; width < pieces; width *= 2) {
      const auto pairs = (pieces + 2 * width - 1) / (2 * width);
      pool.run(
          pairs,
          [&](const size_t _i) {
            const auto lo = bounds[2 * width * _i];
            const auto mid = bounds[std::min(2 * width * _i + width, pieces)];
            const auto hi = bounds[std::min(2 * width * (_i + 1), pieces)];
            std::merge(from + lo, from + mid, from + mid, from + hi, to + lo,
                       _less);
          },
          _threads);
      std::swap(from, to);
    }
    if (from != _rows->data()) {
      std::copy(from, from + n, _rows->data());
    }
  }
};

}  // namespace algorithm
}  // namespace kitespan

#endif  // KITESPAN_ALGORITHM_PIECESORT_HPP_
