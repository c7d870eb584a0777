#ifndef LEARNERS_MATCHMAKER_HPP_
#define LEARNERS_MATCHMAKER_HPP_

// Finds the peripheral rows that match one population row: the same value in
// the first join key, and a time stamp inside the row's window.

#include <cstddef>
#include <vector>

#include "helpers/DataFrame.hpp"
#include "learners/Match.hpp"

namespace learners {

/// Finds the peripheral rows that match one population row: the same value
/// in the first join key, and a time stamp inside the row's window.
class Matchmaker {
 public:
  /// Replaces *_matches by the matches of population row _r of _population
  /// (a main table of a table holder) in _peripheral. With a time-stamp
  /// index the rows come out of two ordered look-ups, ascending by time
  /// stamp; otherwise in the order of the join-key index, keeping a row q
  /// when lower(q) <= t and, with an upper time stamp, when upper(q) is NaN
  /// or t < upper(q). Comparisons with NaN fail, so a NaN population or
  /// lower time stamp never matches.
  static void make_matches(const helpers::DataFrame& _population,
                           const helpers::DataFrame& _peripheral,
                           const size_t _r, std::vector<Match>* _matches);

  /// The matches of the rows of the view _population whose weight is
  /// positive, each with the row's position in the view, in row order.
  static std::vector<Match> make_weighted_matches(
      const helpers::DataFrameView& _population,
      const helpers::DataFrame& _peripheral,
      const std::vector<double>& _weights);
};

}  // namespace learners

#endif  // LEARNERS_MATCHMAKER_HPP_
