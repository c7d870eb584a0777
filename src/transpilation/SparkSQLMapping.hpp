#ifndef TRANSPILATION_SPARKSQLMAPPING_HPP_
#define TRANSPILATION_SPARKSQLMAPPING_HPP_

// The mapping tables of Spark SQL, which updates no tables: the staging table
// is rebuilt through a temporary copy with the mapped column added.

#include <string>

#include "transpilation/MappingGenerator.hpp"

namespace transpilation {

class SQLDialectGenerator;

/// The mapping tables of Spark SQL, which updates no tables: the staging
/// table is rebuilt through a temporary copy with the mapped column added.
class SparkSQLMapping final : public MappingGenerator {
 public:
  /// _generator made this object; it is not owned and must outlive it.
  explicit SparkSQLMapping(const SQLDialectGenerator* _generator)
      : generator_(_generator) {}
  ~SparkSQLMapping() final = default;

  std::string make_header(const std::string& _name,
                          const bool _key_is_num) const final;

  std::string make_insert_into(const std::string& _name) const final;

  std::string join(const std::string& _table_name,
                   const std::string& _mapping_table, const bool _is_text,
                   const std::string& _source = "") const final;

 private:
  std::string quote(const std::string& _name) const;

  const SQLDialectGenerator* const generator_;
};

}  // namespace transpilation

#endif  // TRANSPILATION_SPARKSQLMAPPING_HPP_
