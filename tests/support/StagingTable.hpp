#ifndef TESTS_SUPPORT_STAGINGTABLE_HPP_
#define TESTS_SUPPORT_STAGINGTABLE_HPP_

// Builds the script that creates and fills a staging table from columns
// given as one value function each, so that the SQL tests of the feature
// learners stage their frames the same way; and the staging of a whole
// learner frame.

#include <cmath>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/DataFrame.hpp"
#include "support/SQLiteFunctions.hpp"
#include "transpilation/SQLDialectGenerator.hpp"
#include "transpilation/SQLGenerator.hpp"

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

/// The text of category code _code in the learner fixtures' frames.
inline std::string category_text(const std::int32_t _code) {
  return _code == 2 ? "it's" : "cat" + std::to_string(_code);
}

/// Fills a staging table with the columns of a learner table (a column
/// whose name holds "rowid" stands for the table's own row id).
inline void stage_frame(const SQLiteTestDatabase& _db,
                        const helpers::DataFrame& _df,
                        const transpilation::SQLDialectGenerator& _gen) {
  const auto table =
      transpilation::SQLGenerator::make_staging_table_name(_df.name);
  std::vector<std::string> names;
  std::vector<std::function<std::string(size_t)>> values;
  const auto add = [&](const std::string& _name, const auto& _value) {
    names.push_back(_gen.make_staging_table_colname(_name));
    values.push_back(_value);
  };
  const auto number = &kelto::test::sql_real;
  for (const auto& col : _df.join_keys) {
    add(col.name,
        [col](size_t i) { return "'" + std::to_string(col[i]) + "'"; });
  }
  for (const auto& group : {_df.time_stamps, _df.numericals, _df.discretes}) {
    for (const auto& col : group) {
      if (col.name.find("rowid") != std::string::npos) {
        continue;
      }
      add(col.name, [col, number](size_t i) { return number(col[i]); });
    }
  }
  for (const auto& col : _df.categoricals) {
    add(col.name, [col, &_gen](size_t i) {
      return col[i] < 0 ? std::string("NULL")
                        : _gen.quote_literal(category_text(col[i]));
    });
  }
  for (const auto& col : _df.text) {
    add(col.name, [col, &_gen](size_t i) {
      return col[i].is_null() ? std::string("NULL")
                              : _gen.quote_literal(col[i].str());
    });
  }
  _db.execute(
      kelto::test::staging_script(_gen, table, names, {}, values, _df.nrows()));
}

}  // namespace kelto::test

#endif  // TESTS_SUPPORT_STAGINGTABLE_HPP_
