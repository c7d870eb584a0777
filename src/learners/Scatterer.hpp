#ifndef LEARNERS_SCATTERER_HPP_
#define LEARNERS_SCATTERER_HPP_

// Spreads population rows over workers so that all rows of one join key go to
// the same worker (their peripheral rows are then read by one worker only).

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "helpers/Column.hpp"

namespace learners {

/// Spreads population rows over workers so that all rows of one join key go
/// to the same worker (their peripheral rows are then read by one worker
/// only). Both ways are deterministic; which one a learner uses is part of
/// its results, so each keeps its own.
struct Scatterer {
  using Keys = std::vector<helpers::Column<std::int32_t>>;

  /// The worker of each row, balanced: keys in ascending order of their row
  /// counts, largest first, each to the worker with the fewest rows so far
  /// (the lowest worker number among equals).
  static std::vector<size_t> scatter(const std::vector<std::int32_t>& _keys,
                                     const size_t _num_workers);

  /// The workers and the worker of each row, balanced over the join key
  /// with the fewest distinct values (the first among equals): at most
  /// _requested workers and no more than there are keys; one worker for all
  /// rows when there is no join key.
  static std::pair<size_t, std::vector<size_t>> balance(
      const Keys& _keys, const size_t _nrows, const size_t _requested);

  /// The worker of every row and the number of distinct values of the
  /// chosen key, dealt: the key column with the fewest distinct values (the
  /// first among equals); its values go round-robin in the order of their
  /// first appearance. Fails without keys, with keys of unequal length or
  /// with 0 workers.
  static std::pair<std::vector<size_t>, size_t> deal(const Keys& _keys,
                                                     const size_t _num_workers);
};

}  // namespace learners

#endif  // LEARNERS_SCATTERER_HPP_
