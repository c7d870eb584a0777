#ifndef QUILLAN_DECISIONTREES_MATCHVALUES_HPP_
#define QUILLAN_DECISIONTREES_MATCHVALUES_HPP_

// What a match reads from its two rows: the time between them and the
// value of a same-unit pair's column.

#include "helpers/DataFrame.hpp"
#include "quillan/decisiontrees/DecisionTree.hpp"

namespace quillan {
namespace decisiontrees {

/// The difference of the population's and the peripheral row's first time
/// stamps; 0 for a table without them.
inline double time_diff(const helpers::DataFrameView& _population,
                        const helpers::DataFrame& _peripheral,
                        const Match& _m) {
  const double t1 =
      _population.time_stamps.empty()
          ? 0.0
          : _population.time_stamps[0][_population.row(_m.ix_population_row)];
  const double t2 = _peripheral.time_stamps.empty()
                        ? 0.0
                        : _peripheral.time_stamps[0][_m.ix_peripheral_row];
  return t1 - t2;
}

/// A value of a pair's column: 0 for a kind without values.
inline double pair_value(const ColumnOfPair& _c,
                         const helpers::DataFrameView& _population,
                         const helpers::DataFrame& _peripheral,
                         const Match& _m) {
  const auto c = _c.ix_column_used;
  const auto r = _m.ix_peripheral_row;
  switch (_c.data_used) {
    case enums::DataUsed::numerical_input:
      return _peripheral.numericals.at(c)[r];
    case enums::DataUsed::discrete_input:
      return _peripheral.discretes.at(c)[r];
    case enums::DataUsed::numerical_output:
      return _population.numericals.at(
          c)[_population.row(_m.ix_population_row)];
    case enums::DataUsed::discrete_output:
      return _population.discretes.at(c)[_population.row(_m.ix_population_row)];
    default:
      return 0.0;
  }
}

inline bool is_categorical(const enums::DataUsed _d) {
  return _d == enums::DataUsed::same_units_categorical ||
         _d == enums::DataUsed::categorical_input ||
         _d == enums::DataUsed::categorical_output;
}

inline bool is_text(const enums::DataUsed _d) {
  return _d == enums::DataUsed::text_input ||
         _d == enums::DataUsed::text_output;
}

/// Whether a text column's row holds no text: it then holds no word.
inline bool text_is_null(const helpers::DataFrame& _df, const size_t _column,
                         const size_t _row) {
  return _column < _df.text.size() && _df.text[_column][_row].is_null();
}

}  // namespace decisiontrees
}  // namespace quillan

#endif  // QUILLAN_DECISIONTREES_MATCHVALUES_HPP_
