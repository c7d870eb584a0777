#ifndef TRANSPILATION_SPARKSQLTRIMMING_HPP_
#define TRANSPILATION_SPARKSQLTRIMMING_HPP_

// The trimming tables of Spark SQL, which updates no tables: the staging table
// is rebuilt with the trimmed column in place of the old one.

#include <string>

#include "transpilation/TrimmingGenerator.hpp"

namespace transpilation {

class SQLDialectGenerator;

/// The trimming tables of Spark SQL, which updates no tables: the staging
/// table is rebuilt with the trimmed column in place of the old one.
class SparkSQLTrimming final : public TrimmingGenerator {
 public:
  /// _generator made this object; it is not owned and must outlive it.
  explicit SparkSQLTrimming(const SQLDialectGenerator* _generator)
      : generator_(_generator) {}
  ~SparkSQLTrimming() final = default;

  std::string join(const std::string& _table_name, const std::string& _colname,
                   const std::string& _replacement) const final;

  std::string make_header(const std::string& _table_name,
                          const std::string& _colname) const final;

  std::string make_insert_into(const std::string& _table_name,
                               const std::string& _colname) const final;

  std::string rederive(const std::string& _table_name,
                       const std::string& _colname,
                       const std::string& _raw_name) const final;

 private:
  std::string table(const std::string& _name) const;

  const SQLDialectGenerator* const generator_;
};

}  // namespace transpilation

#endif  // TRANSPILATION_SPARKSQLTRIMMING_HPP_
