#ifndef TRANSPILATION_TRIMMINGGENERATOR_HPP_
#define TRANSPILATION_TRIMMINGGENERATOR_HPP_

// Writes the SQL of the category trimmer for one dialect: a table of the
// categories kept for one column of a staging table, the head of the INSERT
// statements that fill it, and the statements that replace every other value of
// the column.

#include <string>

namespace transpilation {

/// Writes the SQL of the category trimmer for one dialect: a table of the
/// categories kept for one column of a staging table, the head of the
/// INSERT statements that fill it, and the statements that replace every
/// other value of the column. A dialect's trimming() makes one; it is
/// immutable.
class TrimmingGenerator {
 public:
  TrimmingGenerator() = default;
  TrimmingGenerator(const TrimmingGenerator&) = default;
  TrimmingGenerator& operator=(const TrimmingGenerator&) = default;
  virtual ~TrimmingGenerator() = default;

  /// The statements that replace every value of column _colname of staging
  /// table _table_name that the trimming table does not list, NULL
  /// included, by _replacement, and drop the tables used.
  virtual std::string join(const std::string& _table_name,
                           const std::string& _colname,
                           const std::string& _replacement) const = 0;

  /// The statements that drop and create the trimming table of the column.
  virtual std::string make_header(const std::string& _table_name,
                                  const std::string& _colname) const = 0;

  /// The head of one INSERT statement into the trimming table, ending in
  /// "VALUES"; the caller writes the kept categories directly after it.
  virtual std::string make_insert_into(const std::string& _table_name,
                                       const std::string& _colname) const = 0;

  /// The statements that compute column _colname of staging table
  /// _table_name again from the table's own columns, as the staging
  /// computes the derived column _raw_name (its name with the macros of
  /// the preprocessor that derives it): after a trimming replaced values
  /// of the column it is derived from.
  virtual std::string rederive(const std::string& _table_name,
                               const std::string& _colname,
                               const std::string& _raw_name) const = 0;
};

}  // namespace transpilation

#endif  // TRANSPILATION_TRIMMINGGENERATOR_HPP_
