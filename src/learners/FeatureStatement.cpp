// The frame of a relational tree's feature statement: the table it fills, the
// joins of the population (t1) with the peripheral table (t2) and the tables of
// propositionalised and sub-features, the time window and the grouping by
// population row.

#include "learners/FeatureStatement.hpp"

#include "learners/Subensembles.hpp"

namespace learners {

std::string FeatureStatement::head() const {
  std::string sql = dialect.drop_table_if_exists("FEATURE_" + prefix + num);
  sql += dialect.create_table(aggregation, prefix, num);
  sql += "SELECT ";
  return sql;
}

std::string FeatureStatement::tail() const {
  std::string sql =
      "AS " + dialect.quote_identifier("feature_" + prefix + num) + ",\n";
  sql += "       t1." + dialect.rowid() + " AS " + dialect.rownum() + "\n";
  sql += dialect.make_joins(output.name_, input.name_, output.join_keys_.at(0),
                            input.join_keys_.at(0));
  if (population_propositionalized) {
    sql += dialect.make_subfeature_joins(prefix, peripheral_used, "t1",
                                         "_PROPOSITIONALIZATION");
  }
  if (peripheral_propositionalized) {
    sql += dialect.make_subfeature_joins(prefix, peripheral_used, "t2",
                                         "_PROPOSITIONALIZATION");
  }
  if (subfeatures) {
    sql += SubfeatureSQL::join(dialect, prefix, peripheral_used);
  }
  if (!output.time_stamps_.empty() && !input.time_stamps_.empty()) {
    sql += "WHERE " + dialect.make_time_stamps(output.time_stamps_.at(0),
                                               input.time_stamps_.at(0),
                                               input.time_stamps_.size() > 1
                                                   ? input.time_stamps_.at(1)
                                                   : std::string(),
                                               "t1", "t2", "t1");
  }
  sql += dialect.group_by(aggregation, "") + ";\n\n\n";
  return sql;
}

}  // namespace learners
