// The one table of the aggregations: each kind's name and what the learners,
// the SQL dialects and the record table read of it. The code that differs
// from kind to kind (the engine's reductions, each dialect's SQL) switches
// over the enumeration without a default, so that the compiler names each
// place a new kind must go; what a kind is, it says here once.
#ifndef SCHEMA_ENUMS_AGGREGATIONTABLE_HPP_
#define SCHEMA_ENUMS_AGGREGATIONTABLE_HPP_

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "schema/enums/Aggregation.hpp"

namespace schema {
namespace enums {

/// What a kind reduces of its matches.
enum class AggregationInput : std::int32_t {
  /// Their values, in any order.
  values = 0,
  /// Their values in sorted order, from the one sorted copy that KiteSpan
  /// shares among the kinds of one extraction.
  sorted_values = 1,
  /// (time stamp, value) pairs: the joined table must have time stamps.
  time_stamped = 2
};

/// One row of the table.
struct AggregationInfo {
  /// The text that settings, saved features and the SQL carry; "" for the
  /// eight trends, which have no name, are offered to no learner and never
  /// exported; nullptr for a value that is no kind. KiteSpan offers every
  /// kind with a name.
  const char* name = nullptr;

  AggregationInput input = AggregationInput::values;

  /// The level of a percentile: 0.5 for MEDIAN, 0.01 to 0.99 for Q1 to Q99;
  /// NaN for any other kind.
  double quantile = std::numeric_limits<double>::quiet_NaN();

  /// The half-life in seconds of an exponentially weighted average, NaN for
  /// any other kind.
  double half_life = std::numeric_limits<double>::quiet_NaN();

  /// The time since the first or last maximum or minimum: the age of one
  /// chosen match rather than a reduction of the values.
  bool time_since = false;
};

/// The row of a kind. The switch names every kind: a kind added to the
/// enumeration does not compile until it has its row here.
constexpr AggregationInfo describe(const Aggregation _kind) {
  using In = AggregationInput;
  switch (_kind) {
    case Aggregation::avg:
      return {.name = "AVG"};
    case Aggregation::avg_time_between:
      return {.name = "AVG TIME BETWEEN"};
    case Aggregation::count:
      return {.name = "COUNT"};
    case Aggregation::count_above_mean:
      return {.name = "COUNT ABOVE MEAN"};
    case Aggregation::count_below_mean:
      return {.name = "COUNT BELOW MEAN"};
    case Aggregation::count_distinct:
      return {.name = "COUNT DISTINCT", .input = In::sorted_values};
    case Aggregation::count_distinct_over_count:
      return {.name = "COUNT DISTINCT OVER COUNT", .input = In::sorted_values};
    case Aggregation::count_minus_count_distinct:
      return {.name = "COUNT MINUS COUNT DISTINCT", .input = In::sorted_values};
    case Aggregation::ewma_1s:
      return {.name = "EWMA_1S", .input = In::time_stamped, .half_life = 1.0};
    case Aggregation::ewma_1m:
      return {.name = "EWMA_1M", .input = In::time_stamped, .half_life = 60.0};
    case Aggregation::ewma_1h:
      return {
          .name = "EWMA_1H", .input = In::time_stamped, .half_life = 3600.0};
    case Aggregation::ewma_1d:
      return {
          .name = "EWMA_1D", .input = In::time_stamped, .half_life = 86400.0};
    case Aggregation::ewma_7d:
      return {
          .name = "EWMA_7D", .input = In::time_stamped, .half_life = 604800.0};
    case Aggregation::ewma_30d:
      return {.name = "EWMA_30D",
              .input = In::time_stamped,
              .half_life = 2592000.0};
    case Aggregation::ewma_90d:
      return {.name = "EWMA_90D",
              .input = In::time_stamped,
              .half_life = 7776000.0};
    case Aggregation::ewma_365d:
      return {.name = "EWMA_365D",
              .input = In::time_stamped,
              .half_life = 31536000.0};
    case Aggregation::ewma_trend_1s:
    case Aggregation::ewma_trend_1m:
    case Aggregation::ewma_trend_1h:
    case Aggregation::ewma_trend_1d:
    case Aggregation::ewma_trend_7d:
    case Aggregation::ewma_trend_30d:
    case Aggregation::ewma_trend_90d:
    case Aggregation::ewma_trend_365d:
      return {.name = ""};
    case Aggregation::first:
      return {.name = "FIRST", .input = In::time_stamped};
    case Aggregation::kurtosis:
      return {.name = "KURTOSIS"};
    case Aggregation::last:
      return {.name = "LAST", .input = In::time_stamped};
    case Aggregation::max:
      return {.name = "MAX"};
    case Aggregation::median:
      return {.name = "MEDIAN", .input = In::sorted_values, .quantile = 0.5};
    case Aggregation::min:
      return {.name = "MIN"};
    case Aggregation::mode:
      return {.name = "MODE", .input = In::sorted_values};
    case Aggregation::num_max:
      return {.name = "NUM MAX"};
    case Aggregation::num_min:
      return {.name = "NUM MIN"};
    case Aggregation::q1:
      return {.name = "Q1", .input = In::sorted_values, .quantile = 0.01};
    case Aggregation::q5:
      return {.name = "Q5", .input = In::sorted_values, .quantile = 0.05};
    case Aggregation::q10:
      return {.name = "Q10", .input = In::sorted_values, .quantile = 0.1};
    case Aggregation::q25:
      return {.name = "Q25", .input = In::sorted_values, .quantile = 0.25};
    case Aggregation::q75:
      return {.name = "Q75", .input = In::sorted_values, .quantile = 0.75};
    case Aggregation::q90:
      return {.name = "Q90", .input = In::sorted_values, .quantile = 0.9};
    case Aggregation::q95:
      return {.name = "Q95", .input = In::sorted_values, .quantile = 0.95};
    case Aggregation::q99:
      return {.name = "Q99", .input = In::sorted_values, .quantile = 0.99};
    case Aggregation::skew:
      return {.name = "SKEW"};
    case Aggregation::stddev:
      return {.name = "STDDEV"};
    case Aggregation::sum:
      return {.name = "SUM"};
    case Aggregation::time_since_first_maximum:
      return {.name = "TIME SINCE FIRST MAXIMUM",
              .input = In::time_stamped,
              .time_since = true};
    case Aggregation::time_since_first_minimum:
      return {.name = "TIME SINCE FIRST MINIMUM",
              .input = In::time_stamped,
              .time_since = true};
    case Aggregation::time_since_last_maximum:
      return {.name = "TIME SINCE LAST MAXIMUM",
              .input = In::time_stamped,
              .time_since = true};
    case Aggregation::time_since_last_minimum:
      return {.name = "TIME SINCE LAST MINIMUM",
              .input = In::time_stamped,
              .time_since = true};
    case Aggregation::trend:
      return {.name = "TREND", .input = In::time_stamped};
    case Aggregation::var:
      return {.name = "VAR"};
    case Aggregation::variation_coefficient:
      return {.name = "VARIATION COEFFICIENT"};
  }
  return {};
}

/// The rows in value order: row i is the kind of value i.
inline constexpr std::array<AggregationInfo, kAggregationCount>
    kAggregationTable = [] {
      std::array<AggregationInfo, kAggregationCount> rows{};
      for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i] = describe(static_cast<Aggregation>(i));
      }
      return rows;
    }();

// Every value below kAggregationCount is a kind, and the one after is none:
// a kind added to the enumeration is counted there.
static_assert(
    [] {
      for (const auto& row : kAggregationTable) {
        if (row.name == nullptr) {
          return false;
        }
      }
      return true;
    }(),
    "every value below kAggregationCount is a kind of Aggregation");
static_assert(describe(static_cast<Aggregation>(kAggregationCount)).name ==
                  nullptr,
              "kAggregationCount counts every kind of Aggregation");

/// The row of a kind; a value that is no kind is an error
/// (std::out_of_range).
inline const AggregationInfo& aggregation_info(const Aggregation _kind) {
  return kAggregationTable.at(static_cast<std::size_t>(_kind));
}

}  // namespace enums
}  // namespace schema

#endif  // SCHEMA_ENUMS_AGGREGATIONTABLE_HPP_
