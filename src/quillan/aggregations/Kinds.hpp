// The one place where a kind of the table meets its traits type.
#ifndef QUILLAN_AGGREGATIONS_KINDS_HPP_
#define QUILLAN_AGGREGATIONS_KINDS_HPP_

#include <stdexcept>
#include <string>
#include <utility>

#include "quillan/aggregations/Distinct.hpp"
#include "quillan/aggregations/Extremes.hpp"
#include "quillan/aggregations/FirstLast.hpp"
#include "quillan/aggregations/KindTable.hpp"
#include "quillan/aggregations/Moments.hpp"
#include "quillan/aggregations/Sums.hpp"

namespace quillan {
namespace aggregations {

/// The traits agree with the table on the state their steps keep.
template <class Traits>
constexpr bool agrees_with_table() {
  for (const auto& k : kKinds) {
    if (k.kind == Traits::kind_) {
      return k.shape == Traits::shape_;
    }
  }
  return false;
}
static_assert(
    agrees_with_table<AvgTraits>() && agrees_with_table<CountTraits>() &&
    agrees_with_table<SumTraits>() && agrees_with_table<VarTraits>() &&
    agrees_with_table<StddevTraits>() && agrees_with_table<SkewTraits>() &&
    agrees_with_table<MinTraits>() && agrees_with_table<MaxTraits>() &&
    agrees_with_table<MedianTraits>() && agrees_with_table<FirstTraits>() &&
    agrees_with_table<LastTraits>() &&
    agrees_with_table<CountDistinctTraits>() &&
    agrees_with_table<CountMinusCountDistinctTraits>());

/// Calls _f with a value of the traits type of _kind: the dispatch from a
/// kind to the code written for it.
template <class F>
decltype(auto) with_traits(const Kind _kind, F&& _f) {
  switch (_kind) {
    case Kind::avg:
      return std::forward<F>(_f)(AvgTraits{});
    case Kind::count:
      return std::forward<F>(_f)(CountTraits{});
    case Kind::sum:
      return std::forward<F>(_f)(SumTraits{});
    case Kind::var:
      return std::forward<F>(_f)(VarTraits{});
    case Kind::stddev:
      return std::forward<F>(_f)(StddevTraits{});
    case Kind::skew:
      return std::forward<F>(_f)(SkewTraits{});
    case Kind::min:
      return std::forward<F>(_f)(MinTraits{});
    case Kind::max:
      return std::forward<F>(_f)(MaxTraits{});
    case Kind::median:
      return std::forward<F>(_f)(MedianTraits{});
    case Kind::first:
      return std::forward<F>(_f)(FirstTraits{});
    case Kind::last:
      return std::forward<F>(_f)(LastTraits{});
    case Kind::count_distinct:
      return std::forward<F>(_f)(CountDistinctTraits{});
    case Kind::count_minus_count_distinct:
      return std::forward<F>(_f)(CountMinusCountDistinctTraits{});
    // Kinds Quillan does not fit (no row in kKinds).
    case Kind::avg_time_between:
    case Kind::count_above_mean:
    case Kind::count_below_mean:
    case Kind::count_distinct_over_count:
    case Kind::ewma_1s:
    case Kind::ewma_1m:
    case Kind::ewma_1h:
    case Kind::ewma_1d:
    case Kind::ewma_7d:
    case Kind::ewma_30d:
    case Kind::ewma_90d:
    case Kind::ewma_365d:
    case Kind::ewma_trend_1s:
    case Kind::ewma_trend_1m:
    case Kind::ewma_trend_1h:
    case Kind::ewma_trend_1d:
    case Kind::ewma_trend_7d:
    case Kind::ewma_trend_30d:
    case Kind::ewma_trend_90d:
    case Kind::ewma_trend_365d:
    case Kind::kurtosis:
    case Kind::mode:
    case Kind::num_max:
    case Kind::num_min:
    case Kind::q1:
    case Kind::q5:
    case Kind::q10:
    case Kind::q25:
    case Kind::q75:
    case Kind::q90:
    case Kind::q95:
    case Kind::q99:
    case Kind::time_since_first_maximum:
    case Kind::time_since_first_minimum:
    case Kind::time_since_last_maximum:
    case Kind::time_since_last_minimum:
    case Kind::trend:
    case Kind::variation_coefficient:
      break;
  }
  // info() names the kind in its error.
  info(_kind);
  throw std::runtime_error("Aggregation not known!");
}

}  // namespace aggregations
}  // namespace quillan

#endif  // QUILLAN_AGGREGATIONS_KINDS_HPP_
