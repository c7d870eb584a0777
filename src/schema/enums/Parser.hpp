#ifndef SCHEMA_ENUMS_PARSER_HPP_
#define SCHEMA_ENUMS_PARSER_HPP_

#include <array>
#include <string>

#include "debug/Assert.hpp"
#include "schema/enums/Aggregation.hpp"

namespace schema {
namespace enums {

/// Turns the names of an enumeration into values and back. Each enumeration
/// has its own specialisation.
template <class EnumType>
struct Parser;

template <>
struct Parser<Aggregation> {
  /// The texts in value order; the eight trend values have none.
  static constexpr std::array<const char*, 51> names_ = {
      "AVG",
      "AVG TIME BETWEEN",
      "COUNT",
      "COUNT ABOVE MEAN",
      "COUNT BELOW MEAN",
      "COUNT DISTINCT",
      "COUNT DISTINCT OVER COUNT",
      "COUNT MINUS COUNT DISTINCT",
      "EWMA_1S",
      "EWMA_1M",
      "EWMA_1H",
      "EWMA_1D",
      "EWMA_7D",
      "EWMA_30D",
      "EWMA_90D",
      "EWMA_365D",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "FIRST",
      "KURTOSIS",
      "LAST",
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
      "TIME SINCE FIRST MAXIMUM",
      "TIME SINCE FIRST MINIMUM",
      "TIME SINCE LAST MAXIMUM",
      "TIME SINCE LAST MINIMUM",
      "TREND",
      "VAR",
      "VARIATION COEFFICIENT"};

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

}  // namespace enums
}  // namespace schema

#endif  // SCHEMA_ENUMS_PARSER_HPP_
