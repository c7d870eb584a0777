#ifndef DRAVIK_UTILS_ROUTER_HPP_
#define DRAVIK_UTILS_ROUTER_HPP_

// The values that the splits compare and the rule by which a match goes to the
// greater side.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "dravik/containers/Split.hpp"
#include "helpers/DataFrame.hpp"
#include "learners/Subensembles.hpp"

namespace dravik {
namespace utils {

/// The values that the splits compare and the rule by which a match goes
/// to the greater side. Fitting, partitioning and transform all route
/// through here, so that they agree; the generated SQL states the same
/// rules (a NaN fails every comparison and goes to the smaller side, +inf
/// passes every threshold, -inf none, two null category codes differ).
class Router {
 public:
  /// _subfeatures: the subfeature columns of the input table, if any.
  Router(const helpers::DataFrameView& _output,
         const helpers::DataFrame& _input, const double _delta_t,
         const learners::SubfeatureColumns* _subfeatures = nullptr)
      : delta_t_(_delta_t),
        input_(_input),
        output_(_output),
        subfeatures_(_subfeatures) {}

  /// The value a threshold split of the kind compares, for the match.
  double value(const learners::enums::DataUsed _kind, const size_t _column,
               const size_t _column_input, const learners::Match& _m) const {
    using learners::enums::DataUsed;
    switch (_kind) {
      case DataUsed::discrete_input:
        return input_.discretes.at(_column)[_m.ix_input];
      case DataUsed::numerical_input:
        return input_.numericals.at(_column)[_m.ix_input];
      case DataUsed::discrete_output:
        return output_.discretes.at(_column)[out(_m)];
      case DataUsed::numerical_output:
        return output_.numericals.at(_column)[out(_m)];
      case DataUsed::same_units_discrete:
      case DataUsed::same_units_discrete_ts:
        return output_.discretes.at(_column)[out(_m)] -
               input_.discretes.at(_column_input)[_m.ix_input];
      case DataUsed::same_units_numerical:
      case DataUsed::same_units_numerical_ts:
        return output_.numericals.at(_column)[out(_m)] -
               input_.numericals.at(_column_input)[_m.ix_input];
      case DataUsed::time_stamps_window:
        return time_diff(_m);
      case DataUsed::subfeatures:
        return subfeature(_column, _m.ix_input);
      default:
        return std::numeric_limits<double>::quiet_NaN();
    }
  }

  /// value() of every match of [_begin, _end) into _out, in their order.
  void values(const learners::enums::DataUsed _kind, const size_t _column,
              const size_t _column_input, const learners::Match* _begin,
              const learners::Match* _end, double* _out) const {
    each_value(_kind, _column, _column_input, _begin, _end,
               [_out](const size_t _i, const double _v) { _out[_i] = _v; });
  }

  /// _put(i, value()) for every match i of [_begin, _end), in their order.
  /// The columns are chosen once, so that the loop over the matches is a
  /// plain gather (the split search reads each match's value once per
  /// column of a node); a caller that needs only something computed from
  /// each value gets it without a list of the values in between.
  template <class Put>
  void each_value(const learners::enums::DataUsed _kind, const size_t _column,
                  const size_t _column_input, const learners::Match* _begin,
                  const learners::Match* _end, const Put& _put) const {
    using learners::enums::DataUsed;
    const auto n = static_cast<size_t>(_end - _begin);
    const auto& rows = *output_.rows;
    const auto from_input = [&](const helpers::Column<double>& _c) {
      const double* in = _c.data_ptr;
      for (size_t i = 0; i < n; ++i) {
        _put(i, in[_begin[i].ix_input]);
      }
    };
    const auto from_output = [&](const helpers::Column<double>& _c) {
      const double* out = _c.data_ptr;
      for (size_t i = 0; i < n; ++i) {
        _put(i, out[rows[_begin[i].ix_output]]);
      }
    };
    const auto difference = [&](const helpers::Column<double>& _o,
                                const helpers::Column<double>& _i) {
      const double* out = _o.data_ptr;
      const double* in = _i.data_ptr;
      for (size_t i = 0; i < n; ++i) {
        _put(i, out[rows[_begin[i].ix_output]] - in[_begin[i].ix_input]);
      }
    };
    switch (_kind) {
      case DataUsed::discrete_input:
        return from_input(input_.discretes.at(_column));
      case DataUsed::numerical_input:
        return from_input(input_.numericals.at(_column));
      case DataUsed::discrete_output:
        return from_output(output_.discretes.at(_column));
      case DataUsed::numerical_output:
        return from_output(output_.numericals.at(_column));
      case DataUsed::same_units_discrete:
      case DataUsed::same_units_discrete_ts:
        return difference(output_.discretes.at(_column),
                          input_.discretes.at(_column_input));
      case DataUsed::same_units_numerical:
      case DataUsed::same_units_numerical_ts:
        return difference(output_.numericals.at(_column),
                          input_.numericals.at(_column_input));
      case DataUsed::time_stamps_window:
        if (!output_.time_stamps.empty() && !input_.time_stamps.empty()) {
          return difference(output_.time_stamps[0], input_.time_stamps[0]);
        }
        break;
      default:
        break;
    }
    // The rare kinds (a missing time stamp column, subfeatures) match by
    // match.
    for (size_t i = 0; i < n; ++i) {
      _put(i, value(_kind, _column, _column_input, _begin[i]));
    }
  }

  /// code() of every match of [_begin, _end) into _out, in their order.
  void codes(const learners::enums::DataUsed _kind, const size_t _column,
             const learners::Match* _begin, const learners::Match* _end,
             std::int32_t* _out) const {
    const auto n = static_cast<size_t>(_end - _begin);
    if (_kind == learners::enums::DataUsed::categorical_input) {
      const std::int32_t* in = input_.categoricals.at(_column).data_ptr;
      for (size_t i = 0; i < n; ++i) {
        _out[i] = in[_begin[i].ix_input];
      }
      return;
    }
    const std::int32_t* out = output_.categoricals.at(_column).data_ptr;
    const auto& rows = *output_.rows;
    for (size_t i = 0; i < n; ++i) {
      _out[i] = out[rows[_begin[i].ix_output]];
    }
  }

  /// The order of the codes of a categorical kind's column (null: the
  /// codes' own).
  const helpers::CategoryOrder* order(const learners::enums::DataUsed _kind,
                                      const size_t _column) const {
    if (_kind == learners::enums::DataUsed::categorical_input) {
      return input_.categoricals.at(_column).order.get();
    }
    return output_.categoricals.at(_column).order.get();
  }

  /// The rank of code() in the column's order (CategoryOrder) of every
  /// match of [_begin, _end) into _out, in their order (-1: null). The
  /// split search walks the ranks, so that its walks and ties do not
  /// follow the order in which the project met the texts.
  void ranks(const learners::enums::DataUsed _kind, const size_t _column,
             const learners::Match* _begin, const learners::Match* _end,
             std::int32_t* _out) const {
    codes(_kind, _column, _begin, _end, _out);
    const auto* ord = order(_kind, _column);
    const auto n = static_cast<size_t>(_end - _begin);
    for (size_t i = 0; i < n; ++i) {
      _out[i] = helpers::rank_of(ord, _out[i]);
    }
  }

  /// The category code the categorical kinds test.
  std::int32_t code(const learners::enums::DataUsed _kind, const size_t _column,
                    const learners::Match& _m) const {
    if (_kind == learners::enums::DataUsed::categorical_input) {
      return input_.categoricals.at(_column)[_m.ix_input];
    }
    return output_.categoricals.at(_column)[out(_m)];
  }

  /// The row of the text column that a text kind reads for the match.
  size_t text_row(const learners::enums::DataUsed _kind,
                  const learners::Match& _m) const {
    return _kind == learners::enums::DataUsed::text_input ? _m.ix_input
                                                          : out(_m);
  }

  /// The table whose text column a text kind reads.
  const helpers::DataFrame& text_table(
      const learners::enums::DataUsed _kind) const {
    if (_kind == learners::enums::DataUsed::text_input) {
      return input_;
    }
    return output_;
  }

  /// Whether the text of the match holds one of the split's words; a null
  /// text holds none.
  bool holds_word(const containers::Split& _split,
                  const learners::Match& _m) const {
    const auto& df = text_table(_split.data_used_);
    const auto row = text_row(_split.data_used_, _m);
    if (df.text.at(_split.column_)[row].is_null()) {
      return false;
    }
    const auto& words = df.word_indices.at(_split.column_);
    if (!words) {
      throw std::runtime_error("Dravik: the text column '" +
                               df.text.at(_split.column_).name +
                               "' has no index of words.");
    }
    for (const auto w : words->range(row)) {
      if (_split.contains(w)) {
        return true;
      }
    }
    return false;
  }

  /// Output first time stamp minus input first time stamp (a missing
  /// column counts as 0).
  double time_diff(const learners::Match& _m) const {
    const double t_out =
        output_.time_stamps.empty() ? 0.0 : output_.time_stamps[0][out(_m)];
    const double t_in =
        input_.time_stamps.empty() ? 0.0 : input_.time_stamps[0][_m.ix_input];
    return t_out - t_in;
  }

  /// Whether the match satisfies the split.
  bool is_greater(const containers::Split& _split,
                  const learners::Match& _m) const {
    using learners::enums::DataUsed;
    const auto kind = _split.data_used_;
    switch (kind) {
      case DataUsed::categorical_input:
      case DataUsed::categorical_output: {
        const auto c = code(kind, _split.column_, _m);
        return c >= 0 && _split.contains(c);
      }
      case DataUsed::same_units_categorical: {
        const auto a = output_.categoricals.at(_split.column_)[out(_m)];
        const auto b =
            input_.categoricals.at(_split.column_input_)[_m.ix_input];
        return a >= 0 && b >= 0 && a == b;
      }
      case DataUsed::discrete_input_is_nan:
        return std::isfinite(input_.discretes.at(_split.column_)[_m.ix_input]);
      case DataUsed::numerical_input_is_nan:
        return std::isfinite(input_.numericals.at(_split.column_)[_m.ix_input]);
      case DataUsed::discrete_output_is_nan:
        return std::isfinite(output_.discretes.at(_split.column_)[out(_m)]);
      case DataUsed::numerical_output_is_nan:
        return std::isfinite(output_.numericals.at(_split.column_)[out(_m)]);
      case DataUsed::same_units_discrete_is_nan:
        return std::isfinite(output_.discretes.at(_split.column_)[out(_m)]) &&
               std::isfinite(
                   input_.discretes.at(_split.column_input_)[_m.ix_input]);
      case DataUsed::same_units_numerical_is_nan:
        return std::isfinite(output_.numericals.at(_split.column_)[out(_m)]) &&
               std::isfinite(
                   input_.numericals.at(_split.column_input_)[_m.ix_input]);
      case DataUsed::text_input:
      case DataUsed::text_output:
        return holds_word(_split, _m);
      case DataUsed::time_stamps_window: {
        const double d = time_diff(_m);
        return _split.critical_value_ < d &&
               d <= _split.critical_value_ + delta_t_;
      }
      case DataUsed::discrete_input:
      case DataUsed::numerical_input:
      case DataUsed::discrete_output:
      case DataUsed::numerical_output:
      case DataUsed::same_units_discrete:
      case DataUsed::same_units_discrete_ts:
      case DataUsed::same_units_numerical:
      case DataUsed::same_units_numerical_ts:
      case DataUsed::subfeatures:
        return value(kind, _split.column_, _split.column_input_, _m) >
               _split.critical_value_;
      default:
        throw std::runtime_error(
            "Dravik: this build cannot apply splits of the kind '" +
            learners::enums::DataUsedNames::stringify(kind) + "'.");
    }
  }

  /// Reorders [begin, end) so that the matches of the greater side come
  /// first; returns the first match of the smaller side.
  learners::Match* partition(const containers::Split& _split,
                             learners::Match* _begin,
                             learners::Match* _end) const {
    auto front = _begin;
    auto back = _end;
    while (true) {
      while (front != back && is_greater(_split, *front)) {
        ++front;
      }
      while (front != back && !is_greater(_split, *(back - 1))) {
        --back;
      }
      if (front == back) {
        return front;
      }
      std::swap(*front, *(back - 1));
      ++front;
      --back;
    }
  }

  /// Whether the split compares a value with its critical value (or
  /// window), which values() reads column by column.
  static bool is_threshold(const learners::enums::DataUsed _kind) {
    using learners::enums::DataUsed;
    switch (_kind) {
      case DataUsed::time_stamps_window:
      case DataUsed::discrete_input:
      case DataUsed::numerical_input:
      case DataUsed::discrete_output:
      case DataUsed::numerical_output:
      case DataUsed::same_units_discrete:
      case DataUsed::same_units_discrete_ts:
      case DataUsed::same_units_numerical:
      case DataUsed::same_units_numerical_ts:
      case DataUsed::subfeatures:
        return true;
      default:
        return false;
    }
  }

  /// is_greater() of every match of [_begin, _end) into *_out (1 or 0),
  /// a threshold split's values read column by column into *_values.
  void greater(const containers::Split& _split, const learners::Match* _begin,
               const learners::Match* _end, std::vector<double>* _values,
               std::vector<char>* _out) const {
    const auto n = static_cast<size_t>(_end - _begin);
    _out->resize(n);
    char* out = _out->data();
    const auto kind = _split.data_used_;
    if ((kind == learners::enums::DataUsed::categorical_input ||
         kind == learners::enums::DataUsed::categorical_output) &&
        _split.categories_used_ && _split.begin_ < _split.end_) {
      // The split's categories as a table over their range of codes.
      const auto& used = *_split.categories_used_;
      const auto [lo, hi] = std::minmax_element(used.begin() + _split.begin_,
                                                used.begin() + _split.end_);
      const std::int64_t first = *lo;
      std::vector<char> in_split(static_cast<size_t>(*hi - first) + 1, 0);
      for (size_t i = _split.begin_; i < _split.end_; ++i) {
        in_split[static_cast<size_t>(used[i] - first)] = 1;
      }
      std::vector<std::int32_t> codes_of(n);
      codes(kind, _split.column_, _begin, _end, codes_of.data());
      for (size_t i = 0; i < n; ++i) {
        const std::int64_t j = static_cast<std::int64_t>(codes_of[i]) - first;
        out[i] = codes_of[i] >= 0 && j >= 0 &&
                         j < static_cast<std::int64_t>(in_split.size()) &&
                         in_split[static_cast<size_t>(j)]
                     ? 1
                     : 0;
      }
      return;
    }
    if (!is_threshold(kind)) {
      for (size_t i = 0; i < n; ++i) {
        out[i] = is_greater(_split, _begin[i]) ? 1 : 0;
      }
      return;
    }
    _values->resize(n);
    values(kind, _split.column_, _split.column_input_, _begin, _end,
           _values->data());
    const double* v = _values->data();
    const double lo = _split.critical_value_;
    if (kind == learners::enums::DataUsed::time_stamps_window) {
      const double hi = _split.critical_value_ + delta_t_;
      for (size_t i = 0; i < n; ++i) {
        out[i] = lo < v[i] && v[i] <= hi ? 1 : 0;
      }
      return;
    }
    for (size_t i = 0; i < n; ++i) {
      out[i] = v[i] > lo ? 1 : 0;
    }
  }

  /// partition() with the sides found by greater() first (the same order
  /// of matches results: each position is tested once, before any swap
  /// reaches it).
  learners::Match* partition(const containers::Split& _split,
                             learners::Match* _begin, learners::Match* _end,
                             std::vector<double>* _values,
                             std::vector<char>* _flags) const {
    greater(_split, _begin, _end, _values, _flags);
    const char* flags = _flags->data();
    const auto is_greater_at = [&](const learners::Match* _m) {
      return flags[_m - _begin] != 0;
    };
    auto front = _begin;
    auto back = _end;
    while (true) {
      while (front != back && is_greater_at(front)) {
        ++front;
      }
      while (front != back && !is_greater_at(back - 1)) {
        --back;
      }
      if (front == back) {
        return front;
      }
      std::swap(*front, *(back - 1));
      ++front;
      --back;
    }
  }

  const helpers::DataFrame& input() const { return input_; }
  const helpers::DataFrameView& output() const { return output_; }

  /// The number of subfeature columns of the input table.
  size_t num_subfeatures() const {
    return subfeatures_ ? subfeatures_->size() : 0;
  }

 private:
  size_t out(const learners::Match& _m) const {
    return output_.row(_m.ix_output);
  }

  double subfeature(const size_t _j, const size_t _row) const {
    if (!subfeatures_ || _j >= subfeatures_->size()) {
      throw std::runtime_error("Dravik: the tree splits on subfeature " +
                               std::to_string(_j + 1) +
                               ", which its table does not have.");
    }
    return subfeatures_->value(_j, _row);
  }

 private:
  const double delta_t_;
  const helpers::DataFrame& input_;
  const helpers::DataFrameView& output_;
  const learners::SubfeatureColumns* subfeatures_;
};

}  // namespace utils
}  // namespace dravik

#endif  // DRAVIK_UTILS_ROUTER_HPP_
