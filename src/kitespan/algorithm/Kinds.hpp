// What KiteSpan knows of each aggregation: one row per kind, which the
// aggregator, the feature search and the record table's closed list read.
#ifndef KITESPAN_ALGORITHM_KINDS_HPP_
#define KITESPAN_ALGORITHM_KINDS_HPP_

#include <array>
#include <cstddef>
#include <limits>

#include "schema/enums/Aggregation.hpp"

namespace kitespan {
namespace algorithm {

using Kind = schema::enums::Aggregation;

struct KindInfo {
  Kind kind;
  /// A choice of the settings' aggregation_ (the trends, which have no
  /// name, are none).
  bool offered;
  /// Reads the matches with their time stamps (aggregate_first_last), so
  /// the peripheral table must have them.
  bool time_based;
  /// Reads the values in sorted order, from the sorted copy that one
  /// extraction shares (aggregate_sorted).
  bool reads_sorted;
  /// The level of a percentile kind (Q1 to Q99), NaN for any other.
  double quantile;
  /// The half-life in seconds of an exponentially weighted average, NaN
  /// for any other.
  double half_life;
};

inline constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

/// In value order: row i is the kind of value i. A kind added to the
/// enumeration (and counted by schema::enums::kAggregationCount) fails the
/// static_assert below until it has its row here.
inline constexpr std::array<KindInfo, schema::enums::kAggregationCount> kKinds =
    {{
        // kind, offered, time based, reads sorted, quantile, half-life
        {Kind::avg, true, false, false, kNone, kNone},
        {Kind::avg_time_between, true, false, false, kNone, kNone},
        {Kind::count, true, false, false, kNone, kNone},
        {Kind::count_above_mean, true, false, false, kNone, kNone},
        {Kind::count_below_mean, true, false, false, kNone, kNone},
        {Kind::count_distinct, true, false, true, kNone, kNone},
        {Kind::count_distinct_over_count, true, false, true, kNone, kNone},
        {Kind::count_minus_count_distinct, true, false, true, kNone, kNone},
        {Kind::ewma_1s, true, true, false, kNone, 1.0},
        {Kind::ewma_1m, true, true, false, kNone, 60.0},
        {Kind::ewma_1h, true, true, false, kNone, 3600.0},
        {Kind::ewma_1d, true, true, false, kNone, 86400.0},
        {Kind::ewma_7d, true, true, false, kNone, 604800.0},
        {Kind::ewma_30d, true, true, false, kNone, 2592000.0},
        {Kind::ewma_90d, true, true, false, kNone, 7776000.0},
        {Kind::ewma_365d, true, true, false, kNone, 31536000.0},
        {Kind::ewma_trend_1s, false, false, false, kNone, kNone},
        {Kind::ewma_trend_1m, false, false, false, kNone, kNone},
        {Kind::ewma_trend_1h, false, false, false, kNone, kNone},
        {Kind::ewma_trend_1d, false, false, false, kNone, kNone},
        {Kind::ewma_trend_7d, false, false, false, kNone, kNone},
        {Kind::ewma_trend_30d, false, false, false, kNone, kNone},
        {Kind::ewma_trend_90d, false, false, false, kNone, kNone},
        {Kind::ewma_trend_365d, false, false, false, kNone, kNone},
        {Kind::first, true, true, false, kNone, kNone},
        {Kind::kurtosis, true, false, false, kNone, kNone},
        {Kind::last, true, true, false, kNone, kNone},
        {Kind::max, true, false, false, kNone, kNone},
        {Kind::median, true, false, true, kNone, kNone},
        {Kind::min, true, false, false, kNone, kNone},
        {Kind::mode, true, false, true, kNone, kNone},
        {Kind::num_max, true, false, false, kNone, kNone},
        {Kind::num_min, true, false, false, kNone, kNone},
        {Kind::q1, true, false, true, 0.01, kNone},
        {Kind::q5, true, false, true, 0.05, kNone},
        {Kind::q10, true, false, true, 0.1, kNone},
        {Kind::q25, true, false, true, 0.25, kNone},
        {Kind::q75, true, false, true, 0.75, kNone},
        {Kind::q90, true, false, true, 0.9, kNone},
        {Kind::q95, true, false, true, 0.95, kNone},
        {Kind::q99, true, false, true, 0.99, kNone},
        {Kind::skew, true, false, false, kNone, kNone},
        {Kind::stddev, true, false, false, kNone, kNone},
        {Kind::sum, true, false, false, kNone, kNone},
        {Kind::time_since_first_maximum, true, true, false, kNone, kNone},
        {Kind::time_since_first_minimum, true, true, false, kNone, kNone},
        {Kind::time_since_last_maximum, true, true, false, kNone, kNone},
        {Kind::time_since_last_minimum, true, true, false, kNone, kNone},
        {Kind::trend, true, true, false, kNone, kNone},
        {Kind::var, true, false, false, kNone, kNone},
        {Kind::variation_coefficient, true, false, false, kNone, kNone},
    }};

constexpr bool rows_in_value_order() {
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (kKinds[i].kind != static_cast<Kind>(i)) {
      return false;
    }
  }
  return true;
}

static_assert(rows_in_value_order(),
              "kKinds holds one row per kind of schema::enums::Aggregation, "
              "in value order");

/// The row of a kind.
inline const KindInfo& info(const Kind _kind) {
  return kKinds.at(static_cast<std::size_t>(_kind));
}

}  // namespace algorithm
}  // namespace kitespan

#endif  // KITESPAN_ALGORITHM_KINDS_HPP_
