#ifndef ENGINE_PREPROCESSORS_MAPPINGAGGREGATION_HPP_
#define ENGINE_PREPROCESSORS_MAPPINGAGGREGATION_HPP_

// The aggregations of the targets that the mapping offers, numbered in
// alphabetical order of their names.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace engine {
namespace preprocessors {

/// The aggregations of the targets that the mapping offers, numbered in
/// alphabetical order of their names.
enum class MappingAggregation : std::int32_t {
  avg = 0,
  count,
  count_above_mean,
  count_below_mean,
  count_distinct,
  count_distinct_over_count,
  count_minus_count_distinct,
  kurtosis,
  max,
  median,
  min,
  mode,
  num_max,
  num_min,
  q1,
  q5,
  q10,
  q25,
  q75,
  q90,
  q95,
  q99,
  skew,
  stddev,
  sum,
  var,
  variation_coefficient
};

struct MappingAggregations {
  /// The names, in the order of the enumeration.
  static constexpr std::array<const char*, 27> names_ = {
      "AVG",
      "COUNT",
      "COUNT ABOVE MEAN",
      "COUNT BELOW MEAN",
      "COUNT DISTINCT",
      "COUNT DISTINCT OVER COUNT",
      "COUNT MINUS COUNT DISTINCT",
      "KURTOSIS",
      "MAX",
      "MEDIAN",
      "MIN",
      "MODE",
      "NUM MAX",
      "NUM MIN",
      "Q1",
      "Q5",
      "Q10",
      "Q25",
      "Q75",
      "Q90",
      "Q95",
      "Q99",
      "SKEW",
      "STDDEV",
      "SUM",
      "VAR",
      "VARIATION COEFFICIENT"};

  /// Exact, case-sensitive; an unknown name fails with "Mapping: Unknown
  /// aggregation: '<name>'".
  static MappingAggregation parse(const std::string& _name);

  static std::string to_string(const MappingAggregation _agg);

  /// The aggregation over the values (NaN is a null value; repetitions
  /// count). Null values are skipped by every aggregation; "all equal"
  /// counts a null as different from everything.
  static double apply(const MappingAggregation _agg,
                      const std::vector<double>& _values);
};

}  // namespace preprocessors
}  // namespace engine

#endif  // ENGINE_PREPROCESSORS_MAPPINGAGGREGATION_HPP_
