#ifndef KITESPAN_ENUMS_DATAUSED_HPP_
#define KITESPAN_ENUMS_DATAUSED_HPP_

// The kind of data that a feature aggregates or that a condition tests.

#include <array>
#include <cstdint>
#include <string>

#include "debug/Assert.hpp"

namespace kitespan {
namespace enums {

/// The kind of data that a feature aggregates or that a condition tests.
enum class DataUsed : std::int32_t {
  categorical = 0,
  discrete = 1,
  lag = 2,
  na = 3,
  numerical = 4,
  same_units_categorical = 5,
  same_units_discrete = 6,
  same_units_discrete_ts = 7,
  same_units_numerical = 8,
  same_units_numerical_ts = 9,
  subfeatures = 10,
  text = 11
};

template <class EnumType>
struct Parser;

template <>
struct Parser<DataUsed> {
  /// The names, in value order: the names in the JSON of features.
  static constexpr std::array<const char*, 12> names_ = {
      "categorical",
      "discrete",
      "lag",
      "na",
      "numerical",
      "same_units_categorical",
      "same_units_discrete",
      "same_units_discrete_ts",
      "same_units_numerical",
      "same_units_numerical_ts",
      "subfeatures",
      "text"};

  static DataUsed parse(const std::string& _str) {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (_str == names_[i]) {
        return static_cast<DataUsed>(i);
      }
    }
    debug::Assert::throw_exception("KiteSpan: Unknown data used: '" + _str +
                                   "'");
  }

  static std::string to_str(const DataUsed _value) {
    const auto i = static_cast<std::int64_t>(_value);
    if (i < 0 || i >= static_cast<std::int64_t>(names_.size())) {
      debug::Assert::throw_exception("KiteSpan: Unknown data used.");
    }
    return names_[static_cast<size_t>(i)];
  }
};

}  // namespace enums
}  // namespace kitespan

#endif  // KITESPAN_ENUMS_DATAUSED_HPP_
