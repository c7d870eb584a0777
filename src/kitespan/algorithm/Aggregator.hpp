#ifndef KITESPAN_ALGORITHM_AGGREGATOR_HPP_
#define KITESPAN_ALGORITHM_AGGREGATOR_HPP_

// The kernels that compute one feature for one population row from its matches:
// each extracts one number (or one (time stamp, value) pair) per taken match
// and reduces the list.

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "fct/Ref.hpp"
#include "helpers/DataFrame.hpp"
#include "helpers/Features.hpp"
#include "schema/enums/Aggregation.hpp"
#include "kitespan/algorithm/Memoization.hpp"
#include "kitespan/containers/AbstractFeature.hpp"
#include "kitespan/containers/Match.hpp"

namespace kitespan {
namespace algorithm {

/// The kernels that compute one feature for one population row from its
/// matches: each extracts one number (or one (time stamp, value) pair) per
/// taken match and reduces the list.
class Aggregator {
 public:
  using Condition = std::function<bool(const containers::Match&)>;
  using Matches = std::vector<containers::Match>;
  using Pair = std::pair<double, double>;

  /// Sends the feature to the kernel of its kind of data.
  static double apply_aggregation(
      const helpers::DataFrame& _population,
      const helpers::DataFrame& _peripheral,
      const std::optional<helpers::Features>& _subfeatures,
      const Matches& _matches, const Condition& _condition,
      const containers::AbstractFeature& _feature,
      const fct::Ref<Memoization>& _cache);

  /// The reduction of a list of finite doubles.
  static double aggregate_numerical_range(
      const double* _begin, const double* _end,
      const schema::enums::Aggregation _aggregation);

  /// aggregate_numerical_range over the cache's values_, bit for bit; the
  /// aggregations that read the values in order share the cache's sorted_.
  static double aggregate_values(Memoization* _cache,
                                 const schema::enums::Aggregation _aggregation);

  /// The reduction of a list of (position, value) pairs.
  static double aggregate_first_last(
      const Pair* _begin, const Pair* _end,
      const schema::enums::Aggregation _aggregation);

  static bool is_not_nan_or_inf(const double _x) {
    return !std::isnan(_x) &&
           std::abs(_x) <= std::numeric_limits<double>::max();
  }

  static bool second_is_not_nan_or_inf(const Pair& _pair) {
    return is_not_nan_or_inf(_pair.second);
  }

  /// Whether the aggregation works on (time stamp, value) pairs.
  static bool is_time_based(const schema::enums::Aggregation _aggregation);

  /// The half-life of an EWMA aggregation, in seconds.
  static double half_life(const schema::enums::Aggregation _aggregation);

 private:
  /// The kernel skeleton: takes the matches, extracts with _value (a match
  /// to a double), filters (_filter) and reduces.
  template <class ValueFn>
  static double apply_kernel(const helpers::DataFrame& _population,
                             const helpers::DataFrame& _peripheral,
                             const Matches& _matches,
                             const Condition& _condition,
                             const containers::AbstractFeature& _feature,
                             const fct::Ref<Memoization>& _cache,
                             const ValueFn& _value, const bool _filter);

  static double apply_categorical_column(
      const helpers::DataFrame& _peripheral, const Matches& _matches,
      const Condition& _condition, const containers::AbstractFeature& _feature);

  /// The kernel of the rows themselves: "COUNT" counts the taken matches,
  /// every other aggregation reduces their finite time stamps. It also
  /// computes "AVG TIME BETWEEN" for features of every other kind of data.
  static double apply_not_applicable(
      const helpers::DataFrame& _peripheral, const Matches& _matches,
      const Condition& _condition, const containers::AbstractFeature& _feature,
      const fct::Ref<Memoization>& _cache);
};

}  // namespace algorithm
}  // namespace kitespan

#endif  // KITESPAN_ALGORITHM_AGGREGATOR_HPP_
