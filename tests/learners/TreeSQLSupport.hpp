#ifndef TESTS_LEARNERS_TREESQLSUPPORT_HPP_
#define TESTS_LEARNERS_TREESQLSUPPORT_HPP_

// What the SQL tests of both boosted tree learners share: the staging
// tables that their exported SQL reads, filled from the learner's own
// frames, and the kinds of split a stored tree uses.

#include <Poco/JSON/Object.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/DataFrame.hpp"
#include "support/SQLiteFunctions.hpp"
#include "transpilation/SQLDialectGenerator.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "support/StagingTable.hpp"

namespace kelto::test {

inline std::string category_text(const std::int32_t _code) {
  return _code == 2 ? "it's" : "cat" + std::to_string(_code);
}

/// Fills a staging table with the columns of a learner table (a column
/// whose name holds "rowid" stands for the table's own row id).
inline void stage(const SQLiteTestDatabase& _db, const helpers::DataFrame& _df,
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

/// The kinds of the splits of a stored node tree; "null" for a leaf
/// without weights.
inline void kinds_of(const Poco::JSON::Object::Ptr& _node,
                     std::set<std::string>* _kinds) {
  if (!_node->has("weight_") && !_node->has("weights_")) {
    _kinds->insert("null");
  }
  if (_node->has("child_greater_")) {
    _kinds->insert(_node->getValue<std::string>("data_used_"));
    kinds_of(_node->getObject("child_greater_"), _kinds);
    kinds_of(_node->getObject("child_smaller_"), _kinds);
  }
}

}  // namespace kelto::test

#endif  // TESTS_LEARNERS_TREESQLSUPPORT_HPP_
