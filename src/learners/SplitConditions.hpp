#ifndef LEARNERS_SPLITCONDITIONS_HPP_
#define LEARNERS_SPLITCONDITIONS_HPP_

// A split of a tree learner as the SQL of its two sides needs it.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "schema/Schema.hpp"
#include "learners/DataUsed.hpp"

namespace learners {

/// A split of a tree learner as the SQL of its two sides needs it.
struct SplitForSQL {
  /// The kind of data the split reads.
  enums::DataUsed kind;

  /// The column of the population (output) or peripheral (input) table;
  /// for same-unit pairs, the population's column.
  size_t column;

  /// For same-unit pairs, the peripheral table's column.
  size_t column_input;

  /// The threshold.
  double critical_value;
};

/// What the SQL of a split reads from its learner.
struct SplitSQLContext {
  /// The learner's name, for messages.
  std::string learner;

  /// The peripheral (input, t2) and population (output, t1) schemas.
  const schema::Schema& input;
  const schema::Schema& output;

  /// The width of a time window.
  double delta_t;

  /// A qualified column name: name and table alias ("t1" or "t2").
  std::function<std::string(const std::string&, const std::string&)> colname;

  /// The categories of a categorical split, as "( 'a', 'b' )".
  std::function<std::string()> categories;

  /// The word condition of a text split on the given qualified column
  /// (output: the population's text), or nothing where the learner has no
  /// text splits.
  std::function<std::string(bool, const std::string&, bool)> words;

  /// The qualified column of subfeature j of the peripheral table, or
  /// nothing where the learner has no subfeatures.
  std::function<std::string(size_t)> subfeature = nullptr;
};

/// A number as SQL: full precision, NaN as NULL; an infinite number is an
/// error naming the learner.
std::string sql_number(const std::string& _learner, double _x);

/// The condition of a text split's side over a qualified text column: the
/// greater side holds a text with one of the words, the smaller side a text
/// with none of them or no text at all (a null text holds no word, as in
/// the learners). _contains(column, word, flag) is the dialect's word test.
std::string word_condition(
    const std::vector<std::string>& _words, const std::string& _colname,
    bool _greater,
    const std::function<std::string(const std::string&, const std::string&,
                                    bool)>& _contains);

/// The condition of the greater (or the smaller) side of a split over the
/// population (t1) and the peripheral table (t2). The smaller side holds
/// the rows whose values are missing, as the learners' partitions do; two
/// missing categories are never equal.
std::string split_condition(const SplitForSQL& _split, bool _greater,
                            const SplitSQLContext& _context);

}  // namespace learners

#endif  // LEARNERS_SPLITCONDITIONS_HPP_
