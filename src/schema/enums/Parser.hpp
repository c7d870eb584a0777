#ifndef SCHEMA_ENUMS_PARSER_HPP_
#define SCHEMA_ENUMS_PARSER_HPP_

#include <array>
#include <string>

#include "debug/Assert.hpp"
#include "schema/enums/Aggregation.hpp"

namespace schema {
namespace enums {

/// The text of a kind, nullptr for a value that is no kind. The eight
/// trend values have none (""). The switch names every kind: a new one
/// does not compile until it has its text here.
constexpr const char* aggregation_name(const Aggregation _value) {
  switch (_value) {
    case Aggregation::avg:
      return "AVG";
    case Aggregation::avg_time_between:
      return "AVG TIME BETWEEN";
    case Aggregation::count:
      return "COUNT";
    case Aggregation::count_above_mean:
      return "COUNT ABOVE MEAN";
    case Aggregation::count_below_mean:
      return "COUNT BELOW MEAN";
    case Aggregation::count_distinct:
      return "COUNT DISTINCT";
    case Aggregation::count_distinct_over_count:
      return "COUNT DISTINCT OVER COUNT";
    case Aggregation::count_minus_count_distinct:
      return "COUNT MINUS COUNT DISTINCT";
    case Aggregation::ewma_1s:
      return "EWMA_1S";
    case Aggregation::ewma_1m:
      return "EWMA_1M";
    case Aggregation::ewma_1h:
      return "EWMA_1H";
    case Aggregation::ewma_1d:
      return "EWMA_1D";
    case Aggregation::ewma_7d:
      return "EWMA_7D";
    case Aggregation::ewma_30d:
      return "EWMA_30D";
    case Aggregation::ewma_90d:
      return "EWMA_90D";
    case Aggregation::ewma_365d:
      return "EWMA_365D";
    case Aggregation::ewma_trend_1s:
      return "";
    case Aggregation::ewma_trend_1m:
      return "";
    case Aggregation::ewma_trend_1h:
      return "";
    case Aggregation::ewma_trend_1d:
      return "";
    case Aggregation::ewma_trend_7d:
      return "";
    case Aggregation::ewma_trend_30d:
      return "";
    case Aggregation::ewma_trend_90d:
      return "";
    case Aggregation::ewma_trend_365d:
      return "";
    case Aggregation::first:
      return "FIRST";
    case Aggregation::kurtosis:
      return "KURTOSIS";
    case Aggregation::last:
      return "LAST";
    case Aggregation::max:
      return "MAX";
    case Aggregation::median:
      return "MEDIAN";
    case Aggregation::min:
      return "MIN";
    case Aggregation::mode:
      return "MODE";
    case Aggregation::num_max:
      return "NUM MAX";
    case Aggregation::num_min:
      return "NUM MIN";
    case Aggregation::q1:
      return "Q1";
    case Aggregation::q5:
      return "Q5";
    case Aggregation::q10:
      return "Q10";
    case Aggregation::q25:
      return "Q25";
    case Aggregation::q75:
      return "Q75";
    case Aggregation::q90:
      return "Q90";
    case Aggregation::q95:
      return "Q95";
    case Aggregation::q99:
      return "Q99";
    case Aggregation::skew:
      return "SKEW";
    case Aggregation::stddev:
      return "STDDEV";
    case Aggregation::sum:
      return "SUM";
    case Aggregation::time_since_first_maximum:
      return "TIME SINCE FIRST MAXIMUM";
    case Aggregation::time_since_first_minimum:
      return "TIME SINCE FIRST MINIMUM";
    case Aggregation::time_since_last_maximum:
      return "TIME SINCE LAST MAXIMUM";
    case Aggregation::time_since_last_minimum:
      return "TIME SINCE LAST MINIMUM";
    case Aggregation::trend:
      return "TREND";
    case Aggregation::var:
      return "VAR";
    case Aggregation::variation_coefficient:
      return "VARIATION COEFFICIENT";
  }
  return nullptr;
}

/// Turns the names of an enumeration into values and back. Each enumeration
/// has its own specialisation.
template <class EnumType>
struct Parser;

template <>
struct Parser<Aggregation> {
  /// The texts in value order.
  static constexpr std::array<const char*, kAggregationCount> names_ = [] {
    std::array<const char*, kAggregationCount> names{};
    for (size_t i = 0; i < names.size(); ++i) {
      names[i] = aggregation_name(static_cast<Aggregation>(i));
    }
    return names;
  }();

  static Aggregation parse(const std::string& _str) {
    if (!_str.empty()) {
      for (size_t i = 0; i < names_.size(); ++i) {
        if (_str == names_[i]) {
          return static_cast<Aggregation>(i);
        }
      }
    }
    debug::Assert::throw_exception("KiteSpan: Unknown aggregation: '" + _str +
                                   "'");
  }

  static std::string to_str(const Aggregation _value) {
    const auto i = static_cast<std::int64_t>(_value);
    if (i < 0 || i >= static_cast<std::int64_t>(names_.size())) {
      return "";
    }
    return names_[static_cast<size_t>(i)];
  }
};

// Every value below kAggregationCount is a kind, and the one after is none:
// a kind added to the enumeration is counted there.
static_assert(
    [] {
      for (const auto* name : Parser<Aggregation>::names_) {
        if (name == nullptr) {
          return false;
        }
      }
      return true;
    }(),
    "every value below kAggregationCount is a kind of Aggregation");
static_assert(aggregation_name(static_cast<Aggregation>(kAggregationCount)) ==
                  nullptr,
              "kAggregationCount counts every kind of Aggregation");

}  // namespace enums
}  // namespace schema

#endif  // SCHEMA_ENUMS_PARSER_HPP_
