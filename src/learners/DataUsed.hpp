#ifndef LEARNERS_DATAUSED_HPP_
#define LEARNERS_DATAUSED_HPP_

// The kind of a split of the relational tree learners, numbered by the
// alphabetical position of its name.

#include <string>

namespace learners {
namespace enums {

/// The kind of a split of the relational tree learners, numbered by the
/// alphabetical position of its name.
/// An `_input` kind tests a column of the peripheral table, an `_output`
/// kind one of the population table.
enum class DataUsed {
  categorical_input = 0,
  categorical_output = 1,
  discrete_input = 2,
  discrete_input_is_nan = 3,
  discrete_output = 4,
  discrete_output_is_nan = 5,
  numerical_input = 6,
  numerical_input_is_nan = 7,
  numerical_output = 8,
  numerical_output_is_nan = 9,
  same_units_categorical = 10,
  same_units_discrete = 11,
  same_units_discrete_is_nan = 12,
  same_units_discrete_ts = 13,
  same_units_numerical = 14,
  same_units_numerical_is_nan = 15,
  same_units_numerical_ts = 16,
  subfeatures = 17,
  text_input = 18,
  text_output = 19,
  time_stamps_window = 20
};

/// The JSON names of the kinds (one table for both directions).
struct DataUsedNames {
  /// The name of the kind; empty for a value outside the 21 kinds.
  static std::string stringify(const DataUsed _kind);

  /// The kind of the name; throws "Unknown data used: '<name>'!".
  static DataUsed destringify(const std::string& _name);
};

}  // namespace enums
}  // namespace learners

#endif  // LEARNERS_DATAUSED_HPP_
