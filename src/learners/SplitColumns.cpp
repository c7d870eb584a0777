// The columns of their tables that the splits of the tree learners read: what a
// stored tree is checked against and what the importances credit.

#include "learners/SplitColumns.hpp"

#include "schema/ColumnDescription.hpp"

namespace learners {

using enums::DataUsed;

// The returned entries point at the name vectors inside _input and _output, so both schemas must
// outlive the result. No index is checked here: split_fits compares it with the size of the names,
// and credit_split reads through at(). _j matters only for the same_units kinds.
std::optional<std::vector<SplitColumn>> split_columns(
    const schema::Schema& _input, const schema::Schema& _output,
    const DataUsed _kind, const size_t _i, const size_t _j) {
  const auto in = [&](const std::vector<std::string>& _names, const size_t _k) {
    return SplitColumn{true, &_names, _k};
  };
  const auto out = [&](const std::vector<std::string>& _names,
                       const size_t _k) {
    return SplitColumn{false, &_names, _k};
  };
  using Columns = std::vector<SplitColumn>;
  switch (_kind) {
    case DataUsed::categorical_input:
      return Columns{in(_input.categorical_, _i)};
    case DataUsed::categorical_output:
      return Columns{out(_output.categorical_, _i)};
    case DataUsed::discrete_input:
    case DataUsed::discrete_input_is_nan:
      return Columns{in(_input.discrete_, _i)};
    case DataUsed::discrete_output:
    case DataUsed::discrete_output_is_nan:
      return Columns{out(_output.discrete_, _i)};
    case DataUsed::numerical_input:
    case DataUsed::numerical_input_is_nan:
      return Columns{in(_input.numerical_, _i)};
    case DataUsed::numerical_output:
    case DataUsed::numerical_output_is_nan:
      return Columns{out(_output.numerical_, _i)};
    case DataUsed::same_units_categorical:
      return Columns{out(_output.categorical_, _i),
                     in(_input.categorical_, _j)};
    case DataUsed::same_units_discrete:
    case DataUsed::same_units_discrete_is_nan:
    case DataUsed::same_units_discrete_ts:
      return Columns{out(_output.discrete_, _i), in(_input.discrete_, _j)};
    case DataUsed::same_units_numerical:
    case DataUsed::same_units_numerical_is_nan:
    case DataUsed::same_units_numerical_ts:
      return Columns{out(_output.numerical_, _i), in(_input.numerical_, _j)};
    case DataUsed::subfeatures:
      // An empty list rather than nullopt: the kind is valid but reads no column of either table.
      return Columns{};
    case DataUsed::text_input:
      return Columns{in(_input.text_, _i)};
    case DataUsed::text_output:
      return Columns{out(_output.text_, _i)};
    case DataUsed::time_stamps_window:
      return Columns{in(_input.time_stamps_, 0), out(_output.time_stamps_, 0)};
  }
  return std::nullopt;
}

bool split_fits(const schema::Schema& _input, const schema::Schema& _output,
                const DataUsed _kind, const size_t _i, const size_t _j,
                const size_t _num_subfeatures) {
  if (_kind == DataUsed::subfeatures) {
    return _i < _num_subfeatures;
  }
  // A window needs no time stamp column, as split_condition writes 0 for a missing one, so an
  // empty time_stamps_ must not reject the split.
  if (_kind == DataUsed::time_stamps_window) {
    return true;
  }
  const auto columns = split_columns(_input, _output, _kind, _i, _j);
  if (!columns) {
    return false;
  }
  for (const auto& c : *columns) {
    // Both columns of a pair have to be in range: with _i = 1 of two discrete output columns and
    // _j = 3 of three discrete input columns, the first passes and the second makes the split
    // unfit.
    if (c.index >= c.names->size()) {
      return false;
    }
  }
  return true;
}

void credit_split(const schema::Schema& _input, const schema::Schema& _output,
                  const DataUsed _kind, const size_t _i, const size_t _j,
                  const double _x, schema::ImportanceMaker* _maker) {
  if (_kind == DataUsed::subfeatures) {
    _maker->add_to_importance_factors(_i, _x);
    return;
  }
  const auto columns = split_columns(_input, _output, _kind, _i, _j);
  if (!columns || columns->empty()) {
    return;
  }
  // This pass reads the names only so that at() throws for a missing column. Without it, a pair
  // whose second column is missing would already have credited its first one.
  for (const auto& c : *columns) {
    c.names->at(c.index);
  }
  // The list is not empty here, so the division is defined, and the shares add up to _x: for 0.6,
  // a pair credits 0.3 to each column and a single column gets the full 0.6.
  const double share = _x / static_cast<double>(columns->size());
  for (const auto& c : *columns) {
    const auto& schema = c.peripheral ? _input : _output;
    _maker->add_to_importances(
        schema::ColumnDescription(
            c.peripheral ? "[PERIPHERAL]" : "[POPULATION]", schema.name_,
            c.names->at(c.index)),
        share);
  }
}

}  // namespace learners
