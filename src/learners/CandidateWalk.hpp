#ifndef LEARNERS_CANDIDATEWALK_HPP_
#define LEARNERS_CANDIDATEWALK_HPP_

// The order in which a node of a relational tree proposes its splits. The
// order decides between candidates of equal loss, so it is part of what a
// fitted model is: both tree learners walk the columns through this one
// function and bring only how a proposal is scored.

#include <cstddef>
#include <string>

#include "learners/DataUsed.hpp"

namespace learners {

/// Whether a column may be split on by its own values ("comparison only"
/// columns are compared with another table's column only).
template <class Column>
bool splits_on_own_values(const Column& _column) {
  return _column.unit.find("comparison only") == std::string::npos;
}

/// Walks the candidate columns of one node in their fixed order: the
/// peripheral table's (_input) own columns, its subfeatures, the pairs of
/// columns that share a unit, its text, the time window, then the
/// population table's (_output) own columns and text. _categorical: the
/// categorical columns take part. The search receives
///   categories(kind, column),
///   thresholds(kind, column, 0, discrete),
///   same_units_categorical(output column, input column),
///   same_units(output column, input column, discrete),
///   texts(kind, column) and time_window().
template <class Input, class Output, class Search>
void walk_candidates(const Input& _input, const Output& _output,
                     const size_t _num_subfeatures, const bool _categorical,
                     Search* _search) {
  using enums::DataUsed;
  const auto own_columns = [&](const auto& _table, const DataUsed _cat,
                               const DataUsed _disc, const DataUsed _num) {
    if (_categorical) {
      for (size_t i = 0; i < _table.categoricals.size(); ++i) {
        if (splits_on_own_values(_table.categoricals[i])) {
          _search->categories(_cat, i);
        }
      }
    }
    const auto thresholds = [&](const auto& _columns, const DataUsed _kind,
                                const bool _discrete) {
      for (size_t i = 0; i < _columns.size(); ++i) {
        if (splits_on_own_values(_columns[i])) {
          _search->thresholds(_kind, i, 0, _discrete);
        }
      }
    };
    thresholds(_table.discretes, _disc, true);
    thresholds(_table.numericals, _num, false);
  };
  const auto shared_units = [](const auto& _out, const auto& _in,
                               const auto& _each) {
    for (size_t i = 0; i < _out.size(); ++i) {
      for (size_t j = 0; j < _in.size(); ++j) {
        const auto& unit = _out[i].unit;
        if (!unit.empty() && unit == _in[j].unit) {
          _each(i, j);
        }
      }
    }
  };
  const auto texts = [&](const auto& _table, const DataUsed _kind) {
    for (size_t i = 0; i < _table.text.size(); ++i) {
      _search->texts(_kind, i);
    }
  };

  own_columns(_input, DataUsed::categorical_input, DataUsed::discrete_input,
              DataUsed::numerical_input);
  for (size_t i = 0; i < _num_subfeatures; ++i) {
    _search->thresholds(DataUsed::subfeatures, i, 0, false);
  }
  if (_categorical) {
    shared_units(_output.categoricals, _input.categoricals,
                 [&](const size_t _i, const size_t _j) {
                   _search->same_units_categorical(_i, _j);
                 });
  }
  shared_units(_output.discretes, _input.discretes,
               [&](const size_t _i, const size_t _j) {
                 _search->same_units(_i, _j, true);
               });
  shared_units(_output.numericals, _input.numericals,
               [&](const size_t _i, const size_t _j) {
                 _search->same_units(_i, _j, false);
               });
  texts(_input, DataUsed::text_input);
  _search->time_window();
  own_columns(_output, DataUsed::categorical_output, DataUsed::discrete_output,
              DataUsed::numerical_output);
  texts(_output, DataUsed::text_output);
}

}  // namespace learners

#endif  // LEARNERS_CANDIDATEWALK_HPP_
