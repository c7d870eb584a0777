#ifndef KITESPAN_ALGORITHM_RSQUARED_HPP_
#define KITESPAN_ALGORITHM_RSQUARED_HPP_

// The score of a candidate: its squared correlation with each target over the
// sampled rows, averaged over the targets whose score is a number.

#include <cstddef>
#include <vector>

#include "helpers/Column.hpp"
#include "helpers/Feature.hpp"
#include "helpers/Features.hpp"

namespace kitespan {
namespace algorithm {

/// The score of a candidate: its squared correlation with each target over
/// the sampled rows, averaged over the targets whose score is a number.
class RSquared {
 public:
  using Targets = std::vector<helpers::Column<double>>;
  using Rows = std::vector<size_t>;

  /// The scores of the features, on at most _num_threads threads of the
  /// engine's worker pool: each score is computed whole by one thread, so
  /// the scores are the same on any number.
  static std::vector<double> calculate(const Targets& _targets,
                                       const helpers::Features& _features,
                                       const Rows& _rows,
                                       const size_t _num_threads = 1);

  static std::vector<double> calc_mean_targets(const Targets& _targets,
                                               const Rows& _rows);

  static std::vector<double> calc_var_targets(const Targets& _targets,
                                              const Rows& _rows);

  static double calc_for_feature(
      const std::vector<double>& _mean_targets,
      const std::vector<double>& _var_targets, const Targets& _targets,
      const helpers::Feature<double, false>& _feature, const Rows& _rows);

  static double calc_for_target(const double _mean_y, const double _var_y,
                                const helpers::Column<double>& _target,
                                const helpers::Feature<double, false>& _feature,
                                const Rows& _rows);

  /// Mean and population variance of the non-NaN values at the rows; NaN
  /// without rows or numbers.
  template <class Column>
  static std::pair<double, double> mean_and_var(const Column& _col,
                                                const Rows& _rows);
};

}  // namespace algorithm
}  // namespace kitespan

#endif  // KITESPAN_ALGORITHM_RSQUARED_HPP_
