#ifndef LEARNERS_CONDITIONMAKER_HPP_
#define LEARNERS_CONDITIONMAKER_HPP_

// A split of a tree learner with its categories (or words): the range [begin,
// end) of a list that several candidate splits may share.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "schema/Schema.hpp"
#include "schema/StringIterator.hpp"
#include "learners/SplitConditions.hpp"
#include "strings/String.hpp"

namespace transpilation {
class SQLDialectGenerator;
}  // namespace transpilation

namespace learners {

/// A split of a tree learner with its categories (or words): the range
/// [begin, end) of a list that several candidate splits may share.
struct SplitWithCategories {
  SplitForSQL split;
  const std::vector<std::int32_t>* categories;
  size_t begin;
  size_t end;
};

/// Writes the SQL condition of a tree learner's split for its greater or
/// smaller child. The population table is "t1", the peripheral table "t2";
/// the conditions route NULL exactly as the engine routes NaN and null
/// categories.
class ConditionMaker {
 public:
  /// The words of every text column of a table.
  using Vocabulary =
      std::vector<std::shared_ptr<const std::vector<strings::String>>>;

  /// _learner names the learner in messages; _peripheral_used and _prefix
  /// name the tree's subfeature columns.
  ConditionMaker(
      const std::string& _learner, const schema::StringIterator& _categories,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
      const double _delta_t, const schema::Schema& _input,
      const schema::Schema& _output, const Vocabulary& _input_vocabulary,
      const Vocabulary& _output_vocabulary, const std::string& _prefix,
      const size_t _peripheral_used)
      : categories_(_categories),
        delta_t_(_delta_t),
        dialect_(_dialect),
        input_(_input),
        input_vocabulary_(_input_vocabulary),
        learner_(_learner),
        output_(_output),
        output_vocabulary_(_output_vocabulary),
        peripheral_used_(_peripheral_used),
        prefix_(_prefix) {}

  /// The condition of the greater (or smaller) child of a split of the
  /// learner's own type (its fields as in both tree learners).
  template <class Split>
  std::string condition(const Split& _split, const bool _greater) const {
    return condition(
        SplitWithCategories{
            .split = {_split.data_used_, _split.column_, _split.column_input_,
                      _split.critical_value_},
            .categories = _split.categories_used_
                              ? _split.categories_used_.get()
                              : &no_categories_,
            .begin = _split.begin_,
            .end = _split.end_},
        _greater);
  }

  std::string condition(const SplitWithCategories& _split,
                        const bool _greater) const;

  /// A qualified column name: a column holding a KiteSpan feature is read
  /// from that feature's table ("p_..."), every other from the alias.
  std::string make_colname(const std::string& _name,
                           const std::string& _alias) const;

  /// A number with full precision; NaN as NULL.
  std::string number(const double _x) const;

  /// The column of subfeature _j of the tree's table.
  std::string subfeature(const size_t _j) const;

 private:
  static inline const std::vector<std::int32_t> no_categories_ = {};

  /// The SQL list of the split's categories: ( 'a', 'b' ).
  std::string list_categories(const SplitWithCategories& _split) const;

  /// The word condition of a text split over the qualified column.
  std::string list_words(const Vocabulary& _vocabulary,
                         const SplitWithCategories& _split,
                         const std::string& _colname,
                         const bool _greater) const;

 private:
  const schema::StringIterator categories_;
  const double delta_t_;
  const std::shared_ptr<const transpilation::SQLDialectGenerator> dialect_;
  const schema::Schema& input_;
  const Vocabulary& input_vocabulary_;
  const std::string learner_;
  const schema::Schema& output_;
  const Vocabulary& output_vocabulary_;
  const size_t peripheral_used_;
  const std::string prefix_;
};

}  // namespace learners

#endif  // LEARNERS_CONDITIONMAKER_HPP_
