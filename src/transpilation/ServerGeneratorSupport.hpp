// The pieces that the parts of ServerGenerator share: the markers the
// generated SQL carries until the learners fill them in, the number format of
// literals and the traits of the aggregations. Included by the generator's
// own source files only.
#ifndef TRANSPILATION_SERVERGENERATORSUPPORT_HPP_
#define TRANSPILATION_SERVERGENERATORSUPPORT_HPP_

#include <array>
#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>

#include "schema/enums/Aggregation.hpp"
#include "transpilation/ServerGenerator.hpp"

namespace transpilation::server {

using Family = DialectTraits::Family;
using schema::enums::Aggregation;

inline constexpr const char* kPrefix = "$KELTO_PREFIX";
inline constexpr const char* kPostfix = "$KELTO_POSTFIX";
inline constexpr const char* kNoJoinKey = "$KELTO_NO_JOIN_KEY";
inline constexpr const char* kSelfJoinKey = "$KELTO_SELF_JOIN_KEY";
inline constexpr const char* kT1OrT2 = "$KELTO_T1_OR_T2";
/// Around a source's value that is read with NaN as missing where the
/// dialect's form names the value twice (read_nan).
inline constexpr const char* kReadNanBegin = "$KELTO_READ_NAN_BEGIN";
inline constexpr const char* kReadNanEnd = "$KELTO_READ_NAN_END";

/// The batch of feature columns that Spark joins in one statement.
inline constexpr size_t kSparkBatch = 50;

/// The features of each table that a "FEATURES" table too wide for a row
/// of PostgreSQL, MySQL/MariaDB or T-SQL is split into.
inline constexpr size_t kFeaturesPerTable = 500;

inline bool contains(const std::string& _str, const std::string& _what) {
  return _str.find(_what) != std::string::npos;
}

/// A number in its shortest round-trip form.
inline std::string number(const double _value) {
  std::array<char, 64> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), _value);
  return std::string(buf.data(), res.ptr);
}

/// The characters at which the engine splits a text into words, each once.
inline constexpr std::string_view kSeparators = ";,.!?-|\t\"\v\f\r\n%'()[]{}";

/// The half-life in seconds of an exponentially weighted average, 0 for
/// any other aggregation.
inline double half_life(const Aggregation _agg) {
  switch (_agg) {
    case Aggregation::ewma_1s:
      return 1.0;
    case Aggregation::ewma_1m:
      return 60.0;
    case Aggregation::ewma_1h:
      return 3600.0;
    case Aggregation::ewma_1d:
      return 86400.0;
    case Aggregation::ewma_7d:
      return 604800.0;
    case Aggregation::ewma_30d:
      return 2592000.0;
    case Aggregation::ewma_90d:
      return 7776000.0;
    case Aggregation::ewma_365d:
      return 31536000.0;
    case Aggregation::avg:
    case Aggregation::avg_time_between:
    case Aggregation::count:
    case Aggregation::count_above_mean:
    case Aggregation::count_below_mean:
    case Aggregation::count_distinct:
    case Aggregation::count_distinct_over_count:
    case Aggregation::count_minus_count_distinct:
    case Aggregation::ewma_trend_1s:
    case Aggregation::ewma_trend_1m:
    case Aggregation::ewma_trend_1h:
    case Aggregation::ewma_trend_1d:
    case Aggregation::ewma_trend_7d:
    case Aggregation::ewma_trend_30d:
    case Aggregation::ewma_trend_90d:
    case Aggregation::ewma_trend_365d:
    case Aggregation::first:
    case Aggregation::kurtosis:
    case Aggregation::last:
    case Aggregation::max:
    case Aggregation::median:
    case Aggregation::min:
    case Aggregation::mode:
    case Aggregation::num_max:
    case Aggregation::num_min:
    case Aggregation::q1:
    case Aggregation::q5:
    case Aggregation::q10:
    case Aggregation::q25:
    case Aggregation::q75:
    case Aggregation::q90:
    case Aggregation::q95:
    case Aggregation::q99:
    case Aggregation::skew:
    case Aggregation::stddev:
    case Aggregation::sum:
    case Aggregation::time_since_first_maximum:
    case Aggregation::time_since_first_minimum:
    case Aggregation::time_since_last_maximum:
    case Aggregation::time_since_last_minimum:
    case Aggregation::trend:
    case Aggregation::var:
    case Aggregation::variation_coefficient:
      break;
  }
  return 0.0;
}

/// The quantile of a percentile aggregation, empty for any other.
inline std::string quantile(const Aggregation _agg) {
  switch (_agg) {
    case Aggregation::median:
      return "0.5";
    case Aggregation::q1:
      return "0.01";
    case Aggregation::q5:
      return "0.05";
    case Aggregation::q10:
      return "0.1";
    case Aggregation::q25:
      return "0.25";
    case Aggregation::q75:
      return "0.75";
    case Aggregation::q90:
      return "0.9";
    case Aggregation::q95:
      return "0.95";
    case Aggregation::q99:
      return "0.99";
    case Aggregation::avg:
    case Aggregation::avg_time_between:
    case Aggregation::count:
    case Aggregation::count_above_mean:
    case Aggregation::count_below_mean:
    case Aggregation::count_distinct:
    case Aggregation::count_distinct_over_count:
    case Aggregation::count_minus_count_distinct:
    case Aggregation::ewma_1s:
    case Aggregation::ewma_1m:
    case Aggregation::ewma_1h:
    case Aggregation::ewma_1d:
    case Aggregation::ewma_7d:
    case Aggregation::ewma_30d:
    case Aggregation::ewma_90d:
    case Aggregation::ewma_365d:
    case Aggregation::ewma_trend_1s:
    case Aggregation::ewma_trend_1m:
    case Aggregation::ewma_trend_1h:
    case Aggregation::ewma_trend_1d:
    case Aggregation::ewma_trend_7d:
    case Aggregation::ewma_trend_30d:
    case Aggregation::ewma_trend_90d:
    case Aggregation::ewma_trend_365d:
    case Aggregation::first:
    case Aggregation::kurtosis:
    case Aggregation::last:
    case Aggregation::max:
    case Aggregation::min:
    case Aggregation::mode:
    case Aggregation::num_max:
    case Aggregation::num_min:
    case Aggregation::skew:
    case Aggregation::stddev:
    case Aggregation::sum:
    case Aggregation::time_since_first_maximum:
    case Aggregation::time_since_first_minimum:
    case Aggregation::time_since_last_maximum:
    case Aggregation::time_since_last_minimum:
    case Aggregation::trend:
    case Aggregation::var:
    case Aggregation::variation_coefficient:
      break;
  }
  return "";
}

inline bool is_time_since(const Aggregation _agg) {
  return _agg == Aggregation::time_since_first_maximum ||
         _agg == Aggregation::time_since_first_minimum ||
         _agg == Aggregation::time_since_last_maximum ||
         _agg == Aggregation::time_since_last_minimum;
}

}  // namespace transpilation::server

#endif  // TRANSPILATION_SERVERGENERATORSUPPORT_HPP_
