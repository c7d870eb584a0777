#ifndef DRAVIK_UTILS_CONDITIONMAKER_HPP_
#define DRAVIK_UTILS_CONDITIONMAKER_HPP_

#include <memory>
#include <string>
#include <vector>

#include "dravik/containers/Split.hpp"
#include "schema/Schema.hpp"
#include "schema/StringIterator.hpp"
#include "strings/String.hpp"

namespace transpilation {
class SQLDialectGenerator;
}  // namespace transpilation

namespace dravik {
namespace utils {

/// Writes the SQL condition of a split for its greater or smaller child.
/// The population table is "t1", the peripheral table "t2"; the conditions
/// route NULL exactly as the engine routes NaN and null categories.
class ConditionMaker {
 public:
  /// The words of every text column of a table.
  using Vocabulary =
      std::vector<std::shared_ptr<const std::vector<strings::String>>>;

  ConditionMaker(
      const helpers::StringIterator& _categories,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
      const double _delta_t, const helpers::Schema& _input,
      const helpers::Schema& _output, const Vocabulary& _input_vocabulary,
      const Vocabulary& _output_vocabulary, const std::string& _prefix = "",
      const size_t _peripheral_used = 0)
      : categories_(_categories),
        delta_t_(_delta_t),
        dialect_(_dialect),
        input_(_input),
        input_vocabulary_(_input_vocabulary),
        output_(_output),
        output_vocabulary_(_output_vocabulary),
        peripheral_used_(_peripheral_used),
        prefix_(_prefix) {}

  /// The condition of the greater (or smaller) child of the split.
  std::string condition(const containers::Split& _split,
                        const bool _greater) const;

  /// A qualified column name: a column holding a KiteSpan feature is read
  /// from that feature's table ("p_..."), every other from the alias.
  std::string make_colname(const std::string& _name,
                           const std::string& _alias) const;

  /// The SQL list of the split's categories: ( 'a', 'b' ).
  std::string list_categories(const containers::Split& _split) const;

  /// The word condition of a text split over the qualified column.
  std::string list_words(const Vocabulary& _vocabulary,
                         const containers::Split& _split,
                         const std::string& _colname,
                         const bool _greater) const;

  /// A number with full precision; NaN as NULL.
  static std::string number(const double _x);

  /// A leaf weight (as number()).
  static std::string weight(const double _x) { return number(_x); }

 private:
  const helpers::StringIterator categories_;
  const double delta_t_;
  const std::shared_ptr<const transpilation::SQLDialectGenerator> dialect_;
  const helpers::Schema& input_;
  const Vocabulary& input_vocabulary_;
  const helpers::Schema& output_;
  const Vocabulary& output_vocabulary_;
  /// The table of the tree and the feature prefix, which name the
  /// subfeature columns.
  const size_t peripheral_used_;
  const std::string prefix_;
};

}  // namespace utils
}  // namespace dravik

#endif  // DRAVIK_UTILS_CONDITIONMAKER_HPP_
