// The kind of a split of the relational tree learners, numbered by the
// alphabetical position of its name.

#include "learners/DataUsed.hpp"

#include <array>
#include <stdexcept>

namespace learners {
namespace enums {
namespace {

// Converts between DataUsed values and their text names through one table whose index equals the
// enumerator's number. stringify indexes the table and destringify searches it, so a kind added or
// moved in the enum needs the same change at the same position here: a wrong order still compiles
// but swaps names. For example, entry 17 is "subfeatures", matching DataUsed::subfeatures = 17.
constexpr std::array<const char*, 21> names_ = {"categorical_input",
                                                "categorical_output",
                                                "discrete_input",
                                                "discrete_input_is_nan",
                                                "discrete_output",
                                                "discrete_output_is_nan",
                                                "numerical_input",
                                                "numerical_input_is_nan",
                                                "numerical_output",
                                                "numerical_output_is_nan",
                                                "same_units_categorical",
                                                "same_units_discrete",
                                                "same_units_discrete_is_nan",
                                                "same_units_discrete_ts",
                                                "same_units_numerical",
                                                "same_units_numerical_is_nan",
                                                "same_units_numerical_ts",
                                                "subfeatures",
                                                "text_input",
                                                "text_output",
                                                "time_stamps_window"};

}  // namespace

std::string DataUsedNames::stringify(const DataUsed _kind) {
  // A negative value wraps to a huge size_t, so the one upper bound check covers both ends of the
  // range.
  const auto i = static_cast<size_t>(_kind);
  return i < names_.size() ? names_[i] : "";
}

DataUsed DataUsedNames::destringify(const std::string& _name) {
  // Compares the text exactly, including case; "text_input" stops at i = 18.
  for (size_t i = 0; i < names_.size(); ++i) {
    if (_name == names_[i]) {
      return static_cast<DataUsed>(i);
    }
  }
  // The empty string also ends here, so what stringify gives for a value outside the table cannot
  // be read back.
  throw std::runtime_error("Unknown data used: '" + _name + "'!");
}

}  // namespace enums
}  // namespace learners
