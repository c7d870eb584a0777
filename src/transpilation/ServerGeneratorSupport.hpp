// The pieces that the parts of ServerGenerator share: the markers the
// generated SQL carries until the learners fill them in, the number format of
// literals and the aggregations' half-lives and quantile levels as the SQL
// writes them (from schema/enums/AggregationTable.hpp). Included by the
// generator's own source files only.
#ifndef TRANSPILATION_SERVERGENERATORSUPPORT_HPP_
#define TRANSPILATION_SERVERGENERATORSUPPORT_HPP_

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

#include "schema/enums/AggregationTable.hpp"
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
  const double h = schema::enums::aggregation_info(_agg).half_life;
  return std::isnan(h) ? 0.0 : h;
}

/// The level of a percentile aggregation (MEDIAN among them) as a literal,
/// empty for any other.
inline std::string quantile(const Aggregation _agg) {
  const double q = schema::enums::aggregation_info(_agg).quantile;
  return std::isnan(q) ? "" : number(q);
}

/// The time since the first or last maximum or minimum.
inline bool is_time_since(const Aggregation _agg) {
  return schema::enums::aggregation_info(_agg).time_since;
}

}  // namespace transpilation::server

#endif  // TRANSPILATION_SERVERGENERATORSUPPORT_HPP_
