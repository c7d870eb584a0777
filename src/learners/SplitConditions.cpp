// A split of a tree learner as the SQL of its two sides needs it.

#include "learners/SplitConditions.hpp"

#include <cmath>
#include <stdexcept>

#include "util/Parser.hpp"

namespace learners {

using enums::DataUsed;

// NaN has to be tested first, because isfinite is false for it as well and a missing value would
// otherwise end in the exception.
std::string sql_number(const std::string& _learner, const double _x) {
  if (std::isnan(_x)) {
    return "NULL";
  }
  if (!std::isfinite(_x)) {
    throw std::runtime_error(_learner +
                             ": an infinite number can not be written as SQL.");
  }
  return util::Parser::to_precise_string(_x);
}

// The greater side joins its tests with OR, as one word is enough; the smaller side joins them
// with AND, as every word has to be absent. The latter relies on _contains returning the negated
// test when its flag is false. For the words a and b, the smaller side reads "( ( no a AND no b )
// OR column IS NULL )".
std::string word_condition(
    const std::vector<std::string>& _words, const std::string& _colname,
    const bool _greater,
    const std::function<std::string(const std::string&, const std::string&,
                                    bool)>& _contains) {
  std::string tests;
  for (size_t i = 0; i < _words.size(); ++i) {
    tests += (i == 0 ? "" : (_greater ? " OR " : " AND ")) +
             _contains(_colname, _words[i], _greater);
  }
  if (_greater) {
    // Without words there are no tests to join and the brackets would stay empty, which is not
    // valid SQL. No text holds one of zero words, so the greater side becomes a constant false and
    // the smaller side a constant true.
    return _words.empty() ? "( 1 = 0 )" : "( " + tests + " )";
  }
  if (_words.empty()) {
    return "( 1 = 1 )";
  }
  return "( ( " + tests + " ) OR " + _colname + " IS NULL )";
}

// A comparison with NULL is neither true nor false in SQL. The greater side therefore drops rows
// with missing values without saying so, while the smaller side has to name them with IS NULL, or
// they would belong to neither side. Each helper below keeps this pattern, and a change to one of
// its branches needs the matching change in the other.
std::string split_condition(const SplitForSQL& _split, const bool _greater,
                            const SplitSQLContext& _context) {
  const auto i = _split.column;
  const auto j = _split.column_input;
  const auto& input = _context.input;
  const auto& output = _context.output;
  // Written before the kind is looked at, so an infinite critical value throws even for kinds
  // whose condition does not use it.
  const auto v = sql_number(_context.learner, _split.critical_value);
  const auto threshold = [&](const std::string& _c) {
    return _greater ? "( " + _c + " > " + v + " )"
                    : "( " + _c + " <= " + v + " OR " + _c + " IS NULL )";
  };
  const auto is_nan = [&](const std::string& _c) {
    return _greater ? "( " + _c + " IS NOT NULL )" : "( " + _c + " IS NULL )";
  };
  const auto in_list = [&](const std::string& _c) {
    // The category list is asked for only when a categorical split is written, so other kinds
    // never call this function of the context.
    const auto l = _context.categories();
    return _greater ? "( " + _c + " IN " + l + " )"
                    : "( " + _c + " NOT IN " + l + " OR " + _c + " IS NULL )";
  };
  // The difference is the population's value minus the peripheral one. It is NULL as soon as one
  // operand is, hence the two IS NULL tests on the smaller side.
  const auto pair = [&](const std::string& _a, const std::string& _b) {
    return _greater ? "( " + _a + " - " + _b + " > " + v + " )"
                    : "( " + _a + " - " + _b + " <= " + v + " OR " + _a +
                          " IS NULL OR " + _b + " IS NULL )";
  };
  const auto pair_is_nan = [&](const std::string& _a, const std::string& _b) {
    return _greater ? "( " + _a + " IS NOT NULL AND " + _b + " IS NOT NULL )"
                    : "( " + _a + " IS NULL OR " + _b + " IS NULL )";
  };
  // at() throws for a column number that the schema does not hold, so a split that does not fit
  // its tables yields no SQL.
  const auto t1 = [&](const std::vector<std::string>& _cols, const size_t _k) {
    return _context.colname(_cols.at(_k), "t1");
  };
  const auto t2 = [&](const std::vector<std::string>& _cols, const size_t _k) {
    return _context.colname(_cols.at(_k), "t2");
  };
  // Only builds the exception; the places that use it have to throw it.
  const auto unsupported = [&]() {
    return std::runtime_error(_context.learner + ": splits of the kind '" +
                              enums::DataUsedNames::stringify(_split.kind) +
                              "' can not be written as SQL.");
  };

  switch (_split.kind) {
    case DataUsed::categorical_input:
      return in_list(t2(input.categorical_, i));
    case DataUsed::categorical_output:
      return in_list(t1(output.categorical_, i));
    case DataUsed::discrete_input:
      return threshold(t2(input.discrete_, i));
    case DataUsed::discrete_input_is_nan:
      return is_nan(t2(input.discrete_, i));
    case DataUsed::discrete_output:
      return threshold(t1(output.discrete_, i));
    case DataUsed::discrete_output_is_nan:
      return is_nan(t1(output.discrete_, i));
    case DataUsed::numerical_input:
      return threshold(t2(input.numerical_, i));
    case DataUsed::numerical_input_is_nan:
      return is_nan(t2(input.numerical_, i));
    case DataUsed::numerical_output:
      return threshold(t1(output.numerical_, i));
    case DataUsed::numerical_output_is_nan:
      return is_nan(t1(output.numerical_, i));
    case DataUsed::same_units_categorical: {
      // Two missing categories are not equal.
      const auto a = t1(output.categorical_, i);
      const auto b = t2(input.categorical_, j);
      return _greater ? "( " + a + " = " + b + " )"
                      : "( " + a + " != " + b + " OR " + a + " IS NULL OR " +
                            b + " IS NULL )";
    }
    case DataUsed::same_units_discrete:
    case DataUsed::same_units_discrete_ts:
      return pair(t1(output.discrete_, i), t2(input.discrete_, j));
    case DataUsed::same_units_discrete_is_nan:
      return pair_is_nan(t1(output.discrete_, i), t2(input.discrete_, j));
    case DataUsed::same_units_numerical:
    case DataUsed::same_units_numerical_ts:
      return pair(t1(output.numerical_, i), t2(input.numerical_, j));
    case DataUsed::same_units_numerical_is_nan:
      return pair_is_nan(t1(output.numerical_, i), t2(input.numerical_, j));
    case DataUsed::subfeatures:
      // The function may be empty, and calling an empty std::function would throw an error that
      // names neither the learner nor the kind.
      if (!_context.subfeature) {
        throw unsupported();
      }
      return threshold(_context.subfeature(i));
    case DataUsed::text_input:
      if (!_context.words) {
        throw unsupported();
      }
      return _context.words(false, t2(input.text_, i), _greater);
    case DataUsed::text_output:
      if (!_context.words) {
        throw unsupported();
      }
      return _context.words(true, t1(output.text_, i), _greater);
    case DataUsed::time_stamps_window: {
      // A missing time-stamp column counts as 0, as in the engine.
      const auto t_out = output.time_stamps_.empty()
                             ? std::string("0")
                             : t1(output.time_stamps_, 0);
      const auto t_in = input.time_stamps_.empty() ? std::string("0")
                                                   : t2(input.time_stamps_, 0);
      // The greater side is the half-open range from the critical value, excluded, to the critical
      // value plus delta_t, included. With a critical value of 10 and a delta_t of 5, differences
      // of 11 and 15 belong to it, while 10 and 16 go to the smaller side.
      const auto diff = "( " + t_out + " - " + t_in + " )";
      const auto upper = sql_number(_context.learner,
                                    _split.critical_value + _context.delta_t);
      if (_greater) {
        return "( " + diff + " > " + v + " AND " + diff + " <= " + upper + " )";
      }
      // The difference is NULL when either time stamp is, so one test covers both.
      return "( " + diff + " <= " + v + " OR " + diff + " > " + upper + " OR " +
             diff + " IS NULL )";
    }
    default:
      throw unsupported();
  }
}

}  // namespace learners
