#ifndef ENGINE_FEATURELEARNERS_TABLES_HPP_
#define ENGINE_FEATURELEARNERS_TABLES_HPP_

// Turns engine data frames into the learners' read-only tables by a schema,
// sharing the column storage.

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "helpers/DataFrame.hpp"
#include "helpers/Placeholder.hpp"
#include "schema/Schema.hpp"
#include "schema/Subrole.hpp"

namespace engine {
namespace featurelearners {

/// Turns engine data frames into the learners' read-only tables by a
/// schema, sharing the column storage.
struct Tables {
  /// The table of one data frame: the targets that _target_num selects,
  /// and, with _excluding set, without the columns whose subroles hold one
  /// of _excluding.
  static helpers::DataFrame extract_table_by_colnames(
      const schema::Schema& _schema, const containers::DataFrame& _df,
      const std::int32_t _target_num,
      const std::vector<schema::Subrole>* _excluding);

  /// The population table and one table per peripheral data frame.
  static std::pair<helpers::DataFrame, std::vector<helpers::DataFrame>>
  extract_tables_by_colnames(
      const containers::DataFrame& _population_df,
      const std::vector<containers::DataFrame>& _peripheral_dfs,
      const schema::Schema& _population_schema,
      const std::vector<schema::Schema>& _peripheral_schema,
      const helpers::Placeholder& _placeholder,
      const std::vector<std::string>& _peripheral_names,
      const std::int32_t _target_num, const bool _population_targets,
      const std::vector<schema::Subrole>* _excluding);
};

}  // namespace featurelearners
}  // namespace engine

#endif  // ENGINE_FEATURELEARNERS_TABLES_HPP_
