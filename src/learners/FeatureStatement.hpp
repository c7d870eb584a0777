#ifndef LEARNERS_FEATURESTATEMENT_HPP_
#define LEARNERS_FEATURESTATEMENT_HPP_

// The frame of a relational tree's feature statement: the table it fills,
// the joins of the population (t1) with the peripheral table (t2) and the
// tables of propositionalised and sub-features, the time window and the
// grouping by population row. The learner writes the value in between.

#include <cstddef>
#include <string>

#include "schema/Schema.hpp"
#include "schema/enums/Aggregation.hpp"
#include "transpilation/SQLDialectGenerator.hpp"

namespace learners {

struct FeatureStatement {
  const transpilation::SQLDialectGenerator& dialect;
  schema::enums::Aggregation aggregation;
  const schema::Schema& input;
  const schema::Schema& output;
  const std::string& prefix;
  const std::string& num;
  size_t peripheral_used;
  bool population_propositionalized;
  bool peripheral_propositionalized;
  bool subfeatures;

  /// Drops and creates the feature's table, then "SELECT ".
  std::string head() const;

  /// From the value's name to the end of the statement.
  std::string tail() const;
};

}  // namespace learners

#endif  // LEARNERS_FEATURESTATEMENT_HPP_
