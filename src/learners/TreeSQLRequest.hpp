#ifndef LEARNERS_TREESQLREQUEST_HPP_
#define LEARNERS_TREESQLREQUEST_HPP_

#include <cstddef>
#include <memory>
#include <string>

#include "helpers/VocabularyTree.hpp"
#include "learners/ConditionMaker.hpp"
#include "learners/FeatureStatement.hpp"
#include "schema/Schema.hpp"
#include "schema/StringIterator.hpp"
#include "schema/enums/Aggregation.hpp"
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
};

}  // namespace learners

#endif  // LEARNERS_TREESQLREQUEST_HPP_
