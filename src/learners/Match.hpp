#ifndef LEARNERS_MATCH_HPP_
#define LEARNERS_MATCH_HPP_

// One peripheral row matched to one population row.

#include <cstddef>

namespace learners {

/// One peripheral row matched to one population row.
struct Match {
  /// Row number in the peripheral table.
  size_t ix_input;
  /// Row number in the population table, or the position of the row in a
  /// worker's view of it (the tree learners).
  size_t ix_output;
};

}  // namespace learners

#endif  // LEARNERS_MATCH_HPP_
