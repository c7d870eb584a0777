// The feature tables of the server dialects and the FEATURES table that
// joins them on the population row number.
#include "transpilation/ServerGenerator.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>
#include "debug/Assert.hpp"
#include "schema/Macros.hpp"
#include "schema/StringReplacer.hpp"
#include "schema/enums/Parser.hpp"
#include "transpilation/GenericMappingGenerator.hpp"
#include "transpilation/GenericTrimming.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/ServerTrimming.hpp"
#include "transpilation/SparkSQLMapping.hpp"
#include "transpilation/SparkSQLTrimming.hpp"

#include "transpilation/ServerGeneratorSupport.hpp"

namespace transpilation {

using namespace server;  // NOLINT

// ---------------------------------------------------------------------------
// Feature tables

std::string ServerGenerator::create_table(
    const Aggregation& _agg, const std::string& _feature_prefix,
    const std::string& _feature_num) const {
  // The column is "feature_" plus prefix and number, the table "FEATURE_" plus the same: prefix
  // "1_" and number "3" give column feature_1_3 in table FEATURE_1_3. make_updates and
  // make_feature_table get the table's name back by replacing "feature" with "FEATURE" in the
  // column's name, so both spellings must change together.
  const auto n = "feature_" + _feature_prefix + _feature_num;
  const auto t = "FEATURE_" + _feature_prefix + _feature_num;
  // The expression reads from alias t0, which this text does not define. Both forms returned below
  // end inside an open "FROM (", so the caller has to append the inner query, close the
  // parenthesis and name it t0. The inner query must yield the feature's column and the row
  // number.
  const auto e = outer_aggregate(_agg, "t0." + quote(n));
  if (is(Family::tsql)) {
    // SQL Server has no CREATE TABLE AS: the table is created by SELECT ... INTO, whose INTO
    // stands between the select list and FROM.
    return "SELECT " + e + " AS " + quote(n) + ", \n       t0." + rowid() +
           " AS " + rowid() + "\nINTO " + table(t) + " FROM (\n";
  }
  // MySQL and MariaDB join by nested loops unless a join column has an
  // index: the features table joins every feature's table on its row
  // number, which is its primary key there.
  const auto key = is(Family::mysql) ? " ( PRIMARY KEY ( " + rowid() + " ) )"
                                     : std::string();
  // The primary key, where there is one, makes the server refuse a row number that occurs twice,
  // so the inner query must yield at most one row per row number.
  return "CREATE TABLE " + table(t) + key + " AS\nSELECT " + e + " AS " +
         quote(n) + ", \n       t0." + rowid() + " AS " + rowid() +
         "\nFROM (\n";
}

// Tells which features may be computed together: an empty result keeps the feature in a statement
// of its own, and otherwise the text names the form of the inner query, so that only features with
// equal results fit into one statement.
std::string ServerGenerator::statement_kind(const Aggregation& _agg) const {
  // The mode's grouping names its value: it needs its own statement. The
  // window forms are aggregated again outside, the others grouped inside.
  if (_agg == Aggregation::mode) {
    return "";
  }
  // MariaDB cuts a quantile's window to DOUBLE(18,10) (1.5e9 comes out as
  // 1e9) despite its cast once other windows share the statement.
  if (is(Family::mysql) && !quantile(_agg).empty()) {
    return "";
  }
  return make_outer_aggregation(_agg) ? "OVER" : "GROUP BY";
}

// Works as create_table does, but for several features at once: it also ends inside an open "FROM
// (" whose inner query the caller appends and names t0. That query must yield a column for every
// name in _columns. No primary key is written here, because copy_feature_table puts one on each
// feature's own table.
std::string ServerGenerator::create_shared_table(
    const std::string& _table,
    const std::vector<std::pair<Aggregation, std::string>>& _columns) const {
  std::string select = "SELECT ";
  for (const auto& [agg, name] : _columns) {
    select += outer_aggregate(agg, "t0." + quote(name)) + " AS " + quote(name) +
              ",\n       ";
  }
  // The row number comes last, so each feature's item above can end in a comma unconditionally,
  // and an empty list of columns still gives a valid select list.
  select += "t0." + rowid() + " AS " + rowid() + "\n";
  if (is(Family::tsql)) {
    return select + "INTO " + table(_table) + " FROM (\n";
  }
  return "CREATE TABLE " + table(_table) + " AS\n" + select + "FROM (\n";
}

// Takes one feature out of the table that create_shared_table made, into a table with the same
// name and columns as create_table would give it. The joins in make_feature_table therefore need
// not know how a feature was computed. The shared table is left in place.
std::string ServerGenerator::copy_feature_table(
    const std::string& _shared_table, const std::string& _feature_prefix,
    const std::string& _feature_num) const {
  const auto t = "FEATURE_" + _feature_prefix + _feature_num;
  const auto select = "SELECT " +
                      quote("feature_" + _feature_prefix + _feature_num) +
                      ", " + rowid() + "\n";
  // The DROP has to stay the first statement of the text: make_postprocessing cuts it out of the
  // feature's SQL to remove the table at the end.
  std::string sql = drop_table_if_exists(t);
  if (is(Family::tsql)) {
    return sql + select + "INTO " + table(t) + "\nFROM " +
           table(_shared_table) + ";\n\n\n";
  }
  // As create_table: MySQL and MariaDB join by nested loops unless the row
  // number has an index.
  const auto key = is(Family::mysql) ? " ( PRIMARY KEY ( " + rowid() + " ) )"
                                     : std::string();
  // PostgreSQL plans the join of many feature tables without statistics as
  // if each row matched thousands: it would compile that plan for a second.
  const auto analyze =
      is(Family::postgres) ? "ANALYZE " + table(t) + ";\n" : std::string();
  return sql + "CREATE TABLE " + table(t) + key + " AS\n" + select + "FROM " +
         table(_shared_table) + ";\n" + analyze + "\n\n";
}

std::string ServerGenerator::make_joins(
    const std::string& _output_name, const std::string& _input_name,
    const std::string& _output_join_keys_name,
    const std::string& _input_join_keys_name) const {
  std::string sql = "FROM " + table(staging_table_name(_output_name)) + " t1\n";
  sql += "INNER JOIN " + table(staging_table_name(_input_name)) + " t2\n";
  // Without a real key every row of t1 is paired with every row of t2. The condition is written
  // out because PostgreSQL and T-SQL do not accept an INNER JOIN without one. Only the output's
  // key is tested, so the two special names must arrive in that argument.
  if (_output_join_keys_name == kNoJoinKey ||
      _output_join_keys_name == kSelfJoinKey) {
    return sql + "ON 1 = 1\n";
  }
  return sql + SQLGenerator::handle_multiple_join_keys(_output_join_keys_name,
                                                       _input_join_keys_name,
                                                       "t1", "t2", false, this);
}

// The LEFT JOIN keeps rows of _alias that have no subfeatures; their columns then read as NULL.
// For an identifier X the join is to FEATURES_X as f_X, or with a postfix to FEATURES_X plus the
// postfix as p_X. The postfix itself is not in the alias, so two different postfixes for one X
// would clash within a statement.
std::string ServerGenerator::make_subfeature_joins(
    const std::string& _feature_prefix, const size_t _offset,
    const std::string& _alias, const std::string& _feature_postfix) const {
  const auto id = SQLGenerator::make_subfeature_join_identifier(
      _feature_prefix, _offset, _alias);
  const std::string c = _feature_postfix.empty() ? "f" : "p";
  return "LEFT JOIN " + table("FEATURES_" + id + _feature_postfix) + " " + c +
         "_" + id + "\nON " + _alias + "." + rowid() + " = " + c + "_" + id +
         "." + rowid() + "\n";
}

std::string ServerGenerator::make_select(
    const std::string& /*_main_table*/,
    const std::vector<std::string>& _autofeatures,
    const std::vector<std::string>& _targets,
    const std::vector<std::string>& _categorical,
    const std::vector<std::string>& _numerical) const {
  // Every feature starts as 0.0. That matters for make_updates, whose statements touch only rows
  // present in the feature's table: the others keep this zero.
  const std::vector<std::string> zeros(_autofeatures.size(), "0.0");
  return make_select_of(_autofeatures, zeros, _targets, _categorical,
                        _numerical);
}

// _values runs parallel to _autofeatures: item i is the SQL expression for feature i, and a
// shorter list throws from at(). The result is only the select list, so the caller appends FROM,
// with the population under alias t1 and every alias that the values use.
std::string ServerGenerator::make_select_of(
    const std::vector<std::string>& _autofeatures,
    const std::vector<std::string>& _values,
    const std::vector<std::string>& _targets,
    const std::vector<std::string>& _categorical,
    const std::vector<std::string>& _numerical) const {
  std::vector<std::string> cols = _targets;
  cols.insert(cols.end(), _numerical.begin(), _numerical.end());
  cols.insert(cols.end(), _categorical.begin(), _categorical.end());
  // Columns below this index are cast to the floating point type, the rest to the categorical
  // type. With one target, two numerical columns and one categorical it is 3, so j = 0 to 2 are
  // numbers and j = 3 is a text. The order of the inserts above must match.
  const auto numerical_end = _targets.size() + _numerical.size();

  std::vector<std::string> items;
  for (size_t i = 0; i < _autofeatures.size(); ++i) {
    items.push_back("CAST( " + _values.at(i) + " AS " + traits_.float_type_ +
                    " ) AS " + quote(_autofeatures[i]));
  }
  for (size_t j = 0; j < cols.size(); ++j) {
    // The staging table holds its columns under their cleaned and fitted names, not the raw ones,
    // so the same name serves to read the column and to label it.
    const auto m = make_staging_table_colname(cols[j]);
    items.push_back("CAST( t1." + quote(m) + " AS " +
                    (j < numerical_end ? std::string(traits_.float_type_)
                                       : categorical_type()) +
                    " ) AS " + quote(m));
  }

  // No trailing comma when the list is short of any column.
  std::string sql = "SELECT t1." + rowid() + " AS " + rowid() +
                    (items.empty() ? "\n" : ",\n");
  for (size_t i = 0; i < items.size(); ++i) {
    sql += "       " + items[i] + (i + 1 < items.size() ? ",\n" : "\n");
  }
  return sql;
}

std::string ServerGenerator::make_updates(
    const std::vector<std::string>& _autofeatures,
    const std::string& _suffix) const {
  const auto features = "FEATURES" + _suffix;
  std::string sql;
  for (const auto& f : _autofeatures) {
    const auto t = schema::StringReplacer::replace_all(f, "feature", "FEATURE");
    // MySQL has no UPDATE ... FROM: both tables are listed after UPDATE and the join goes into
    // WHERE. Since both hold a column of the feature's name, each mention is qualified.
    if (is(Family::mysql)) {
      sql += "UPDATE " + table(features) + ", " + table(t) + "\n";
      sql += "SET " + quote(features) + "." + quote(f) + " = COALESCE( " +
             quote(t) + "." + quote(f) + ", 0.0 )\n";
      sql += "WHERE " + quote(features) + "." + rowid() + " = " + quote(t) +
             "." + rowid() + ";\n\n";
      continue;
    }
    sql += "UPDATE " + table(features) + "\n";
    // The target of SET stays unqualified, as PostgreSQL refuses a table name there, while the
    // source needs "t2." because both tables have a column of this name.
    sql += "SET " + quote(f) + " = COALESCE( t2." + quote(f) + ", 0.0 )\n";
    sql += "FROM " + table(t) + " AS t2\n";
    sql += "WHERE " + table(features) + "." + rowid() + " = t2." + rowid() +
           ";\n\n";
  }
  return sql;
}

std::string ServerGenerator::make_feature_table(
    const std::string& _main_table,
    const std::vector<std::string>& _autofeatures,
    const std::vector<std::string>& _targets,
    const std::vector<std::string>& _categorical,
    const std::vector<std::string>& _numerical,
    const std::string& _prefix) const {
  // Despite its name, _prefix is appended: "_X" gives FEATURES_X, the form that
  // make_subfeature_joins reads, and an empty one gives the final FEATURES table.
  const auto f = "FEATURES" + _prefix;
  const auto s = staging_table_name(_main_table);

  if (is(Family::spark)) {
    // Spark updates no tables: the features are joined to the population,
    // at most a batch of them per statement, and the batches joined last.
    std::string sql;
    std::vector<std::string> batches;
    for (size_t begin = 0; begin < _autofeatures.size(); begin += kSparkBatch) {
      const auto end = std::min(begin + kSparkBatch, _autofeatures.size());
      const auto batch =
          f + "_BATCH_" + std::to_string(begin / kSparkBatch + 1);
      batches.push_back(batch);
      // A table left by an interrupted run would make the CREATE TABLE fail, so each one is
      // dropped before it is made.
      sql += drop_table_if_exists(batch);
      sql += "CREATE TABLE " + table(batch) + " AS\nSELECT t1." + rowid() +
             " AS " + rowid() + ",\n";
      std::string joins;
      for (size_t i = begin; i < end; ++i) {
        const auto& name = _autofeatures[i];
        const auto t =
            schema::StringReplacer::replace_all(name, "feature", "FEATURE");
        // Aliases restart at f1 in every batch, since each batch is a statement of its own.
        const auto alias = "f" + std::to_string(i - begin + 1);
        // A population row without a match in the feature's table yields NULL from the LEFT JOIN,
        // and COALESCE turns it into 0.0. A NULL that the aggregation itself produced becomes 0.0
        // in the same way.
        sql += "       CAST( COALESCE( " + alias + "." + quote(name) +
               ", 0.0 ) AS DOUBLE ) AS " + quote(name) +
               (i + 1 < end ? ",\n" : "\n");
        joins += "LEFT JOIN " + table(t) + " " + alias + "\nON t1." + rowid() +
                 " = " + alias + "." + rowid() + "\n";
      }
      sql += "FROM " + table(s) + " t1\n" + joins + ";\n\n";
    }
    std::vector<std::string> cols = _targets;
    cols.insert(cols.end(), _numerical.begin(), _numerical.end());
    cols.insert(cols.end(), _categorical.begin(), _categorical.end());
    const auto numerical_end = _targets.size() + _numerical.size();
    std::vector<std::string> items;
    for (size_t b = 0; b < batches.size(); ++b) {
      // Walks the features in the same slices as the loop that built the batches, so feature i is
      // read from the batch that holds it. The columns are taken as they are, having been
      // coalesced and cast there.
      const auto end = std::min((b + 1) * kSparkBatch, _autofeatures.size());
      for (size_t i = b * kSparkBatch; i < end; ++i) {
        items.push_back("b" + std::to_string(b + 1) + "." +
                        quote(_autofeatures[i]));
      }
    }
    for (size_t j = 0; j < cols.size(); ++j) {
      const auto m = make_staging_table_colname(cols[j]);
      items.push_back(
          "CAST( t1." + quote(m) + " AS " +
          (j < numerical_end ? std::string("DOUBLE") : std::string("STRING")) +
          " ) AS " + quote(m));
    }
    sql += drop_table_if_exists(f);
    sql += "CREATE TABLE " + table(f) + " AS\nSELECT t1." + rowid() + " AS " +
           rowid() + (items.empty() ? "\n" : ",\n");
    for (size_t i = 0; i < items.size(); ++i) {
      sql += "       " + items[i] + (i + 1 < items.size() ? ",\n" : "\n");
    }
    sql += "FROM " + table(s) + " t1\n";
    for (size_t b = 0; b < batches.size(); ++b) {
      const auto alias = "b" + std::to_string(b + 1);
      sql += "LEFT JOIN " + table(batches[b]) + " " + alias + "\nON t1." +
             rowid() + " = " + alias + "." + rowid() + "\n";
    }
    sql += "ORDER BY t1." + rowid() + ";\n\n";
    // The batches can go only now, after the statement that reads them has filled the final table.
    for (const auto& batch : batches) {
      sql += drop_table_if_exists(batch);
    }
    return sql;
  }

  // The features are joined to the population in one statement (in
  // batches joined first when there are many), so that the time grows with
  // the features and the rows rather than with their product, as one
  // UPDATE per feature did. MySQL and MariaDB join at most 61 tables.
  const auto create = [&](const std::string& _table, const std::string& _select,
                          const std::string& _from) {
    // The select list and the FROM part are passed separately because T-SQL needs its INTO between
    // them.
    if (is(Family::tsql)) {
      return _select + "INTO " + table(_table) + "\n" + _from + ";\n\n";
    }
    return "CREATE TABLE " + table(_table) + " AS\n" + _select + _from +
           ";\n\n";
  };
  const auto join = [&](const std::string& _table, const std::string& _alias) {
    return "LEFT JOIN " + table(_table) + " " + _alias + "\nON t1." + rowid() +
           " = " + _alias + "." + rowid() + "\n";
  };
  const auto feature_table = [](const std::string& _name) {
    return schema::StringReplacer::replace_all(_name, "feature", "FEATURE");
  };

  std::string sql;
  std::vector<std::string> values;
  std::string joins;
  std::vector<std::string> batches;
  // Few features are joined directly to the population. Both branches fill values with one
  // expression per feature, in the order of _autofeatures, and joins with the aliases those
  // expressions use: f1, f2 and so on here, b1, b2 and so on for batches.
  if (_autofeatures.size() <= kSparkBatch) {
    for (size_t i = 0; i < _autofeatures.size(); ++i) {
      const auto alias = "f" + std::to_string(i + 1);
      values.push_back("COALESCE( " + alias + "." + quote(_autofeatures[i]) +
                       ", 0.0 )");
      joins += join(feature_table(_autofeatures[i]), alias);
    }
  } else {
    for (size_t begin = 0; begin < _autofeatures.size(); begin += kSparkBatch) {
      const auto end = std::min(begin + kSparkBatch, _autofeatures.size());
      const auto number = std::to_string(begin / kSparkBatch + 1);
      const auto batch = f + "_BATCH_" + number;
      const auto b = "b" + number;
      batches.push_back(batch);
      std::string select = "SELECT t1." + rowid() + " AS " + rowid();
      std::string batch_joins;
      for (size_t i = begin; i < end; ++i) {
        const auto& name = _autofeatures[i];
        const auto alias = "f" + std::to_string(i - begin + 1);
        select += ",\n       CAST( COALESCE( " + alias + "." + quote(name) +
                  ", 0.0 ) AS " + traits_.float_type_ + " ) AS " + quote(name);
        batch_joins += join(feature_table(name), alias);
        // No COALESCE is needed here: the batch has a row for every population row, and its values
        // are already free of NULL.
        values.push_back(b + "." + quote(name));
      }
      sql += drop_table_if_exists(batch);
      sql += create(batch, select + "\n",
                    "FROM " + table(s) + " t1\n" + batch_joins);
      sql += create_index(batch, "rowid");
      joins += join(batch, b);
    }
  }

  // A row of PostgreSQL's tables holds at most 8,160 bytes (about 1,000
  // doubles) and 1,600 columns, one of MariaDB's InnoDB tables about 8,126
  // bytes (a text counts with its 20 bytes that point off the page) and at
  // most 1,017 columns, one of SQL Server's 8,060 bytes and 1,024 columns.
  // Where a row of "FEATURES" would pass them, the features go into several
  // tables of kFeaturesPerTable features each, joined on the row number:
  // "FEATURES" holds the first of them and the population's columns,
  // "FEATURES_PART_2" and so on the others.
  const auto num_columns = 1 + _autofeatures.size() + _targets.size() +
                           _numerical.size() + _categorical.size();
  // Every column but the categorical ones counts 8 bytes, the row number included, which is the 1
  // in num_columns.
  const auto row_bytes =
      8 * (num_columns - _categorical.size()) + 20 * _categorical.size();
  // PostgreSQL's sum adds a row header of 24 bytes and one bit per column for NULLs. With 8-byte
  // columns only, 1,001 of them need 24 + 126 + 8,008 = 8,158 bytes and fit, while 1,002 need
  // 8,166 and are split. For MySQL and T-SQL, 1,000 such columns are exactly 8,000 bytes and fit;
  // 1,001 are split.
  const bool too_wide =
      is(Family::postgres)
          ? num_columns > 1600 || 24 + (num_columns + 7) / 8 + row_bytes > 8160
      : is(Family::mysql) ? num_columns > 1017 || row_bytes > 8000
      : is(Family::tsql)  ? num_columns > 1024 || row_bytes > 8000
                          : false;
  if (!too_wide) {
    sql += drop_table_if_exists(f);
    sql +=
        create(f,
               make_select_of(_autofeatures, values, _targets, _categorical,
                              _numerical),
               "FROM " + table(s) + " t1\n" + joins + "ORDER BY t1." + rowid());
    sql += create_index(f, "rowid");
  } else {
    // Each part thus starts on a batch boundary, so the division that finds its first batch below
    // has no remainder and no batch is shared by two parts.
    static_assert(kFeaturesPerTable % kSparkBatch == 0);
    const std::vector<std::string> none;
    for (size_t begin = 0; begin < _autofeatures.size();
         begin += kFeaturesPerTable) {
      const auto end =
          std::min(begin + kFeaturesPerTable, _autofeatures.size());
      const bool first = begin == 0;
      const auto part =
          first ? f
                : f + "_PART_" + std::to_string(begin / kFeaturesPerTable + 1);
      std::string part_joins;
      // Joins only the batches that overlap this part. The alias has to be b + 1, counted over all
      // batches and not within the part, because the expressions in values were written with those
      // numbers.
      for (size_t b = begin / kSparkBatch; b * kSparkBatch < end; ++b) {
        part_joins += join(batches.at(b), "b" + std::to_string(b + 1));
      }
      // Names and values are cut with the same bounds, which keeps them parallel as make_select_of
      // requires.
      const std::vector<std::string> names(_autofeatures.begin() + begin,
                                           _autofeatures.begin() + end);
      const std::vector<std::string> part_values(values.begin() + begin,
                                                 values.begin() + end);
      sql += drop_table_if_exists(part);
      sql += create(
          part,
          make_select_of(names, part_values, first ? _targets : none,
                         first ? _categorical : none,
                         first ? _numerical : none),
          "FROM " + table(s) + " t1\n" + part_joins + "ORDER BY t1." + rowid());
      sql += create_index(part, "rowid");
    }
  }
  for (const auto& batch : batches) {
    sql += drop_table_if_exists(batch);
  }
  return sql;
}

// Builds the clean-up script from the features' own SQL: of each text it keeps everything up to
// the end of the first DROP TABLE statement. A text that opens with DROP TABLE IF EXISTS
// "FEATURE_1_1"; contributes just that statement. Each text must therefore begin with the DROP of
// the table it creates, since anything before it would be run a second time.
std::string ServerGenerator::make_postprocessing(
    const std::vector<std::string>& _sql) const {
  // The end is recognized by the closing quote, the semicolon and a line break, as
  // drop_table_if_exists writes them. A change to that format has to be made here as well.
  const auto mark = std::string(traits_.q2_) + ";\n";
  std::string result;
  for (const auto& statement : _sql) {
    const auto pos = statement.find(mark);
    if (pos == std::string::npos) {
      debug::Assert::throw_exception(
          "Could not find end of DROP TABLE IF EXISTS statement.");
    }
    result += statement.substr(0, pos) + mark;
  }
  return result;
}

// The order is fixed: the features' tables are created first, then joined into FEATURES, and
// dropped last. _sql holds the statements and _autofeatures the column names, and every name needs
// its table created by one of the statements, or the join refers to a table that does not exist.
std::string ServerGenerator::make_sql(
    const std::string& _main_table,
    const std::vector<std::string>& _autofeatures,
    const std::vector<std::string>& _sql,
    const std::vector<std::string>& _targets,
    const std::vector<std::string>& _categorical,
    const std::vector<std::string>& _numerical) const {
  std::string result;
  for (const auto& s : _sql) {
    result += s;
  }
  result += make_feature_table(_main_table, _autofeatures, _targets,
                               _categorical, _numerical, "");
  result += make_postprocessing(_sql);
  return result;
}

}  // namespace transpilation
