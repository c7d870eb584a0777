#ifndef SCHEMA_ENUMS_PARSER_HPP_
#define SCHEMA_ENUMS_PARSER_HPP_

// Turns the names of an enumeration into values and back.

#include <array>
#include <string>

#include "debug/Assert.hpp"
#include "schema/enums/AggregationTable.hpp"

namespace schema {
namespace enums {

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
      names[i] = kAggregationTable[i].name;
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

}  // namespace enums
}  // namespace schema

#endif  // SCHEMA_ENUMS_PARSER_HPP_
