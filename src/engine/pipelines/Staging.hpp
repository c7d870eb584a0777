#ifndef ENGINE_PIPELINES_STAGING_HPP_
#define ENGINE_PIPELINES_STAGING_HPP_

// Builds the staging tables: for the population and every peripheral table that
// remains in the placeholder, a copy of its base table with the columns of the
// tables merged into it (many-to-one and one-to-one joins) attached row by row.

#include <string>
#include <vector>

#include "engine/containers/DataFrame.hpp"

namespace engine {
namespace pipelines {

/// Builds the staging tables: for the population and every peripheral table
/// that remains in the placeholder, a copy of its base table with the
/// columns of the tables merged into it (many-to-one and one-to-one joins)
/// attached row by row.
class Staging {
 public:
  /// Replaces the population by its staging table and the peripheral list
  /// by one staging table per entry of _table_names; on failure both stay
  /// as they were.
  static void join_tables(const std::vector<std::string>& _peripheral_names,
                          const std::string& _population_name,
                          const std::vector<std::string>& _table_names,
                          containers::DataFrame* _population,
                          std::vector<containers::DataFrame>* _peripheral);

 private:
  static containers::DataFrame join_all(
      std::size_t _number, bool _is_population, const std::string& _name,
      const std::vector<std::string>& _peripheral_names,
      const containers::DataFrame& _population,
      const std::vector<containers::DataFrame>& _peripheral);

  static containers::DataFrame join_one(
      const std::string& _piece, const containers::DataFrame& _receiving,
      const std::vector<containers::DataFrame>& _peripheral,
      const std::vector<std::string>& _peripheral_names);

  static containers::DataFrame find_peripheral(
      const std::string& _name,
      const std::vector<std::string>& _peripheral_names,
      const std::vector<containers::DataFrame>& _peripheral);
};

}  // namespace pipelines
}  // namespace engine

#endif  // ENGINE_PIPELINES_STAGING_HPP_
