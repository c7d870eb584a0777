#ifndef LEARNERS_TREESQLREQUEST_HPP_
#define LEARNERS_TREESQLREQUEST_HPP_

// What a relational tree needs to write the statement of its feature "FEATURE_"
// + prefix + num; subfeatures: the tree's peripheral table has subfeature
// columns (their table is joined).

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "helpers/VocabularyTree.hpp"
#include "learners/ConditionMaker.hpp"
#include "learners/FeatureStatement.hpp"
#include "schema/Schema.hpp"
#include "schema/StringIterator.hpp"
#include "schema/enums/Aggregation.hpp"
#include "schema/enums/Parser.hpp"
#include "transpilation/SQLDialectGenerator.hpp"

namespace learners {

/// What a relational tree needs to write the statement of its feature
/// "FEATURE_" + prefix + num; subfeatures: the tree's peripheral table has
/// subfeature columns (their table is joined).
struct TreeSQLRequest {
  const schema::StringIterator& categories;
  const helpers::VocabularyTree& vocabulary;
  const std::shared_ptr<const transpilation::SQLDialectGenerator>& dialect;
  const std::string& prefix;
  std::string num;
  bool population_propositionalized = false;
  bool peripheral_propositionalized = false;
  bool subfeatures = false;

  /// The words of the text columns of the peripheral table; none when the
  /// vocabulary does not reach that far.
  const ConditionMaker::Vocabulary& peripheral_words(
      const size_t _peripheral_used) const {
    static const ConditionMaker::Vocabulary no_words;
    return _peripheral_used < vocabulary.peripheral().size()
               ? vocabulary.peripheral()[_peripheral_used]
               : no_words;
  }

  /// The frame of the statement of a tree that aggregates by _aggregation.
  FeatureStatement statement(const schema::enums::Aggregation _aggregation,
                             const schema::Schema& _input,
                             const schema::Schema& _output,
                             const size_t _peripheral_used) const {
    return FeatureStatement{*dialect,
                            _aggregation,
                            _input,
                            _output,
                            prefix,
                            num,
                            _peripheral_used,
                            population_propositionalized,
                            peripheral_propositionalized,
                            subfeatures};
  }

  /// The statement of a tree's feature: the tree's aggregation (named
  /// _type) of the CASE expression of its _branches, one "WHEN ... THEN
  /// ..." per leaf (see SplitNode::to_sql); a tree of no more than one leaf
  /// writes _leaf_only there instead.
  std::string tree_statement(const std::string& _type,
                             const schema::Schema& _input,
                             const schema::Schema& _output,
                             const size_t _peripheral_used,
                             const std::vector<std::string>& _branches,
                             const std::string& _leaf_only) const {
    const auto agg =
        schema::enums::Parser<schema::enums::Aggregation>::parse(_type);
    const auto frame = statement(agg, _input, _output, _peripheral_used);
    std::string sql = frame.head();
    if (_branches.size() <= 1) {
      sql += _leaf_only;
    } else {
      sql += _type + "( \n    CASE\n";
      for (const auto& b : _branches) {
        sql += "        " + b + "\n";
      }
      sql += "        ELSE NULL\n    END\n) ";
    }
    sql += frame.tail();
    return sql;
  }
};

}  // namespace learners

#endif  // LEARNERS_TREESQLREQUEST_HPP_
