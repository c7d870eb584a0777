#ifndef TESTS_SUPPORT_STAGINGTABLE_HPP_
#define TESTS_SUPPORT_STAGINGTABLE_HPP_

// Builds the script that creates and fills a staging table from columns
// given as one value function each, so that the SQL tests of the feature
// learners stage their frames the same way.

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "transpilation/SQLDialectGenerator.hpp"

namespace kelto::test {

/// A number in SQL with all 17 digits, so that the database compares
/// exactly what the learner saw; NaN is NULL.
inline std::string sql_number(const double _x) {
  if (std::isnan(_x)) {
    return "NULL";
  }
  std::ostringstream s;
  s.precision(17);
  s << _x;
  return s.str();
}

/// As sql_number, cast to REAL so that sqlite3 never keeps it as integer.
inline std::string sql_real(const double _x) {
  return std::isnan(_x) ? std::string("NULL")
                        : "CAST( " + sql_number(_x) + " AS REAL )";
}

/// CREATE TABLE and one INSERT per row. `_types` may be empty (untyped
/// columns) or hold one type per name.
inline std::string staging_script(
    const transpilation::SQLDialectGenerator& _gen, const std::string& _table,
    const std::vector<std::string>& _names,
    const std::vector<std::string>& _types,
    const std::vector<std::function<std::string(size_t)>>& _values,
    const size_t _nrows) {
  const auto table = _gen.quote_identifier(_table);
  std::string sql = "CREATE TABLE " + table + " (";
  for (size_t j = 0; j < _names.size(); ++j) {
    sql += (j ? ", " : "") + _gen.quote_identifier(_names[j]);
    if (!_types.empty()) {
      sql += " " + _types[j];
    }
  }
  sql += ");\n";
  for (size_t i = 0; i < _nrows; ++i) {
    sql += "INSERT INTO " + table + " VALUES (";
    for (size_t j = 0; j < _values.size(); ++j) {
      sql += (j ? ", " : "") + _values[j](i);
    }
    sql += ");\n";
  }
  return sql;
}

}  // namespace kelto::test

#endif  // TESTS_SUPPORT_STAGINGTABLE_HPP_
