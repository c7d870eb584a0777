/*
 * Writes one side of a tree split as an SQL condition over t1, the output table, and t2, the input
 * table. condition() picks a template by the kind of the split and fills it with column names from
 * make_colname(), numbers from number() and category lists from list_categories(). The two sides
 * of a split have to complement each other and agree with Router::is_greater(), or the SQL
 * features would differ from the fitted ones.
 */
#include "dravik/utils/ConditionMaker.hpp"

#include <cmath>
#include <stdexcept>

#include "io/Parser.hpp"
#include "learners/GeneratedNames.hpp"
#include "transpilation/SQLDialectGenerator.hpp"

namespace dravik {
namespace utils {
namespace {

using enums::DataUsed;

// _from must not be empty: an empty pattern is found at every position and the loop would not end.
std::string replace_all(std::string _text, const std::string& _from,
                        const std::string& _to) {
  size_t pos = 0;
  while ((pos = _text.find(_from, pos)) != std::string::npos) {
    _text.replace(pos, _from.size(), _to);
    // Going on behind the inserted text keeps a replacement that contains _from from being
    // replaced again.
    pos += _to.size();
  }
  return _text;
}

}  // namespace

std::string ConditionMaker::number(const double _x) {
  // NaN has to be tested first, since it is not finite either and would otherwise throw below.
  if (std::isnan(_x)) {
    return "NULL";
  }
  if (!std::isfinite(_x)) {
    throw std::runtime_error(
        "Dravik: an infinite number can not be written as SQL.");
  }
  return io::Parser::to_precise_string(_x);
}

// A generated feature is read from its own table p_..., whatever the alias; other columns are read
// from _alias under their staging table name.
std::string ConditionMaker::make_colname(const std::string& _name,
                                         const std::string& _alias) const {
  const std::string marker = learners::GeneratedNames::kite_span_feature();
  if (_name.find(marker) != std::string::npos) {
    const auto rest = replace_all(_name, marker, "");
    const auto last = rest.rfind('_');
    // What is left of the name without the marker is the feature's number, and the part before its
    // last underscore names the table: 1_2_3 gives table p_1_2 and column feature_1_2_3, while 7
    // gives p_7 and feature_7.
    const auto p = last == std::string::npos ? rest : rest.substr(0, last);
    const bool well_formed =
        !rest.empty() &&
        rest.find_first_not_of("0123456789_") == std::string::npos;
    if (!well_formed) {
      throw std::runtime_error("Dravik: the column '" + _name +
                               "' holds a KiteSpan feature, but its name "
                               "does not tell the feature's table.");
    }
    return "p_" + p + "." +
           dialect_->quote_identifier(replace_all(_name, marker, "feature_"));
  }
  return _alias + "." +
         dialect_->quote_identifier(
             dialect_->make_staging_table_colname(_name));
}

std::string ConditionMaker::list_categories(
    const containers::Split& _split) const {
  std::string result = "( ";
  for (size_t i = _split.begin_; i < _split.end_; ++i) {
    const auto code = (*_split.categories_used_)[i];
    // A negative code means null and is no index into categories_, so it must not reach at().
    const auto text = code < 0 ? strings::String()
                               : categories_.at(static_cast<size_t>(code));
    result += (i == _split.begin_ ? "" : ", ") +
              dialect_->quote_literal(text.is_null() ? "NULL" : text.str());
  }
  return result + " )";
}

// With _greater the condition describes the matches that satisfy the split, without it all the
// others. Comparing with NULL yields NULL in SQL, not false, so the smaller side names the null
// cases explicitly; otherwise such a match would be on neither side.
std::string ConditionMaker::condition(const containers::Split& _split,
                                      const bool _greater) const {
  const auto i = _split.column_;
  const auto j = _split.column_input_;
  const auto v = number(_split.critical_value_);
  const auto threshold = [&](const std::string& _c) {
    return _greater ? "( " + _c + " > " + v + " )"
                    : "( " + _c + " <= " + v + " OR " + _c + " IS NULL )";
  };
  // Despite the name of these kinds, the greater side holds the values that are present and the
  // smaller side the missing ones.
  const auto is_nan = [&](const std::string& _c) {
    return _greater ? "( " + _c + " IS NOT NULL )" : "( " + _c + " IS NULL )";
  };
  const auto in_list = [&](const std::string& _c) {
    const auto l = list_categories(_split);
    return _greater ? "( " + _c + " IN " + l + " )"
                    : "( " + _c + " NOT IN " + l + " OR " + _c + " IS NULL )";
  };
  // The difference is output minus input, the same order as in Router::value(); swapping the two
  // would turn the sign against the critical value.
  const auto pair = [&](const std::string& _c1, const std::string& _c2) {
    return _greater ? "( " + _c1 + " - " + _c2 + " > " + v + " )"
                    : "( " + _c1 + " - " + _c2 + " <= " + v + " OR " + _c1 +
                          " IS NULL OR " + _c2 + " IS NULL )";
  };
  const auto pair_is_nan = [&](const std::string& _c1, const std::string& _c2) {
    return _greater ? "( " + _c1 + " IS NOT NULL AND " + _c2 + " IS NOT NULL )"
                    : "( " + _c1 + " IS NULL OR " + _c2 + " IS NULL )";
  };
  const auto t1 = [&](const std::vector<std::string>& _cols, const size_t _k) {
    return make_colname(_cols.at(_k), "t1");
  };
  const auto t2 = [&](const std::vector<std::string>& _cols, const size_t _k) {
    return make_colname(_cols.at(_k), "t2");
  };

  switch (_split.data_used_) {
    case DataUsed::categorical_input:
      return in_list(t2(input_.categorical_, i));
    case DataUsed::categorical_output:
      return in_list(t1(output_.categorical_, i));
    case DataUsed::discrete_input:
      return threshold(t2(input_.discrete_, i));
    case DataUsed::discrete_input_is_nan:
      return is_nan(t2(input_.discrete_, i));
    case DataUsed::discrete_output:
      return threshold(t1(output_.discrete_, i));
    case DataUsed::discrete_output_is_nan:
      return is_nan(t1(output_.discrete_, i));
    case DataUsed::numerical_input:
      return threshold(t2(input_.numerical_, i));
    case DataUsed::numerical_input_is_nan:
      return is_nan(t2(input_.numerical_, i));
    case DataUsed::numerical_output:
      return threshold(t1(output_.numerical_, i));
    case DataUsed::numerical_output_is_nan:
      return is_nan(t1(output_.numerical_, i));
    // Two nulls do not count as equal: a match with a null on either side goes to the smaller
    // side.
    case DataUsed::same_units_categorical: {
      const auto c1 = t1(output_.categorical_, i);
      const auto c2 = t2(input_.categorical_, j);
      return _greater ? "( " + c1 + " = " + c2 + " )"
                      : "( " + c1 + " != " + c2 + " OR " + c1 + " IS NULL OR " +
                            c2 + " IS NULL )";
    }
    case DataUsed::same_units_discrete:
    case DataUsed::same_units_discrete_ts:
      return pair(t1(output_.discrete_, i), t2(input_.discrete_, j));
    case DataUsed::same_units_discrete_is_nan:
      return pair_is_nan(t1(output_.discrete_, i), t2(input_.discrete_, j));
    case DataUsed::same_units_numerical:
    case DataUsed::same_units_numerical_ts:
      return pair(t1(output_.numerical_, i), t2(input_.numerical_, j));
    case DataUsed::same_units_numerical_is_nan:
      return pair_is_nan(t1(output_.numerical_, i), t2(input_.numerical_, j));
    case DataUsed::time_stamps_window: {
      // A missing time-stamp column counts as 0, as in the engine.
      const auto t_out = output_.time_stamps_.empty()
                             ? std::string("0")
                             : t1(output_.time_stamps_, 0);
      const auto t_in = input_.time_stamps_.empty()
                            ? std::string("0")
                            : t2(input_.time_stamps_, 0);
      const auto diff = "( " + t_out + " - " + t_in + " )";
      // The window is open below and closed above. With a critical value of 10 and a delta_t_ of
      // 5, differences of 10 and 16 are outside, 15 is inside.
      const auto upper = number(_split.critical_value_ + delta_t_);
      if (_greater) {
        return "( " + diff + " > " + v + " AND " + diff + " <= " + upper + " )";
      }
      return "( " + diff + " <= " + v + " OR " + diff + " > " + upper + " OR " +
             diff + " IS NULL )";
    }
    // Text and subfeature splits, which Router can apply, end here too. A kind newly added to
    // Router needs its own case above before its trees can be written as SQL.
    default:
      throw std::runtime_error(
          "Dravik: this build can not write splits of the kind '" +
          enums::DataUsedNames::stringify(_split.data_used_) + "' as SQL.");
  }
}

}  // namespace utils
}  // namespace dravik
