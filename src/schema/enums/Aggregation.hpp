#ifndef SCHEMA_ENUMS_AGGREGATION_HPP_
#define SCHEMA_ENUMS_AGGREGATION_HPP_

// The aggregations from which features are built.

#include <cstddef>
#include <cstdint>

namespace schema {
namespace enums {

/// The aggregations from which features are built. The eight exponentially
/// weighted trends (16 to 23) have no name.
enum class Aggregation : std::int32_t {
  avg = 0,
  avg_time_between = 1,
  count = 2,
  count_above_mean = 3,
  count_below_mean = 4,
  count_distinct = 5,
  count_distinct_over_count = 6,
  count_minus_count_distinct = 7,
  ewma_1s = 8,
  ewma_1m = 9,
  ewma_1h = 10,
  ewma_1d = 11,
  ewma_7d = 12,
  ewma_30d = 13,
  ewma_90d = 14,
  ewma_365d = 15,
  ewma_trend_1s = 16,
  ewma_trend_1m = 17,
  ewma_trend_1h = 18,
  ewma_trend_1d = 19,
  ewma_trend_7d = 20,
  ewma_trend_30d = 21,
  ewma_trend_90d = 22,
  ewma_trend_365d = 23,
  first = 24,
  kurtosis = 25,
  last = 26,
  max = 27,
  median = 28,
  min = 29,
  mode = 30,
  num_max = 31,
  num_min = 32,
  q1 = 33,
  q5 = 34,
  q10 = 35,
  q25 = 36,
  q75 = 37,
  q90 = 38,
  q95 = 39,
  q99 = 40,
  skew = 41,
  stddev = 42,
  sum = 43,
  time_since_first_maximum = 44,
  time_since_first_minimum = 45,
  time_since_last_maximum = 46,
  time_since_last_minimum = 47,
  trend = 48,
  var = 49,
  variation_coefficient = 50
};

/// The number of kinds, values 0 to kAggregationCount - 1.
/// AggregationTable.hpp holds it true: a kind added above does not compile
/// until it has its row there, every switch over the enumeration has it and
/// this counts it.
inline constexpr std::size_t kAggregationCount = 51;

}  // namespace enums
}  // namespace schema

#endif  // SCHEMA_ENUMS_AGGREGATION_HPP_
