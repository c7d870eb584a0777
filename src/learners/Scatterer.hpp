#ifndef LEARNERS_SCATTERER_HPP_
#define LEARNERS_SCATTERER_HPP_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace learners {

/// Spreads population rows over workers so that all rows of one join key go
/// to the same worker (their peripheral rows are then read by one worker
/// only) and the workers get about equal numbers of rows.
struct Scatterer {
  /// The worker of each row: keys in ascending order of their row counts,
  /// largest first, each to the worker with the fewest rows so far (the
  /// lowest worker number among equals). Deterministic.
  static std::vector<size_t> scatter(const std::vector<std::int32_t>& _keys,
                                     const size_t _num_workers);
};

}  // namespace learners

#endif  // LEARNERS_SCATTERER_HPP_
