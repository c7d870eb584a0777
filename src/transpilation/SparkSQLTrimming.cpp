// The trimming tables of Spark SQL, which updates no tables: the staging table
// is rebuilt with the trimmed column in place of the old one.

#include "transpilation/SparkSQLTrimming.hpp"

#include "transpilation/SQLDialectGenerator.hpp"
#include "transpilation/SQLGenerator.hpp"

namespace transpilation {

std::string SparkSQLTrimming::table(const std::string& _name) const {
  return generator_->schema() +
         generator_->quote_identifier(generator_->fit_name(_name));
}

std::string SparkSQLTrimming::make_header(const std::string& _table_name,
                                          const std::string& _colname) const {
  const auto x = SQLGenerator::to_upper(_table_name + "__TRIMMING_" + _colname);
  return generator_->drop_table_if_exists(x) + "CREATE TABLE " + table(x) +
         "(key STRING NOT NULL);\n\n";
}

std::string SparkSQLTrimming::make_insert_into(
    const std::string& _table_name, const std::string& _colname) const {
  return "INSERT INTO " +
         table(SQLGenerator::to_upper(_table_name + "__TRIMMING_" + _colname)) +
         " (key)\nVALUES";
}

std::string SparkSQLTrimming::rederive(const std::string& _table_name,
                                       const std::string& _colname,
                                       const std::string& _raw_name) const {
  // Rebuilt as join() rebuilds it, the column's name quoted in the regular
  // expression (derived names hold brackets).
  const auto z = _table_name + "__TEMP";
  std::string sql = generator_->drop_table_if_exists(z);
  sql +=
      "ALTER TABLE " + table(_table_name) + " RENAME TO " + table(z) + ";\n\n";
  sql += "SET spark.sql.parser.quotedRegexColumnNames=true;\n\n";
  sql += "CREATE TABLE " + table(_table_name) + " AS\n";
  sql += "SELECT t1.`(\\Q" + _colname + "\\E)?+.+`, " +
         generator_->make_staging_table_column(_raw_name, "t1") + " AS " +
         generator_->quote_identifier(_colname) + "\n";
  sql += "FROM " + table(z) + " t1;\n\n";
  sql += "SET spark.sql.parser.quotedRegexColumnNames=false;\n\n";
  sql += generator_->drop_table_if_exists(z) + "\n";
  return sql;
}

std::string SparkSQLTrimming::join(const std::string& _table_name,
                                   const std::string& _colname,
                                   const std::string& _replacement) const {
  const auto x = SQLGenerator::to_upper(_table_name + "__TRIMMING_" + _colname);
  const auto y = SQLGenerator::to_upper(_table_name + "__REPLACE_" + _colname);
  const auto z = _table_name + "__TEMP";
  const auto c = generator_->quote_identifier(_colname);
  const auto key = generator_->quote_identifier("key");
  const auto value = generator_->quote_identifier("value");

  std::string sql = generator_->drop_table_if_exists(y);
  sql += "CREATE TABLE " + table(y) + " AS\n";
  sql += "SELECT t1." + c + " AS " + key + ",\n";
  sql += "MAX( CASE WHEN t2.key IS NULL THEN " +
         generator_->quote_literal(_replacement) + " ELSE t2.key END ) AS " +
         value + "\n";
  sql += "FROM " + table(_table_name) + " t1\n";
  sql += "LEFT JOIN " + table(x) + " t2\n";
  sql += "ON t1." + c + " = t2." + key + "\n";
  sql += "GROUP BY t1." + c + ";\n\n";
  sql += generator_->drop_table_if_exists(z);
  sql +=
      "ALTER TABLE " + table(_table_name) + " RENAME TO " + table(z) + ";\n\n";
  // With quoted regular expressions as column names, "(C)?+.+" selects
  // every column but C; the replacement is added under C's name. NULL is
  // never a kept category, so the null-safe match gives it the
  // replacement.
  sql += "SET spark.sql.parser.quotedRegexColumnNames=true;\n\n";
  sql += "CREATE TABLE " + table(_table_name) + " AS\n";
  sql += "SELECT t1.`(" + _colname + ")?+.+`, t2." + value + " AS " + c + "\n";
  sql += "FROM " + table(z) + " t1\n";
  sql += "LEFT JOIN " + table(y) + " t2\n";
  sql += "ON t1." + c + " <=> t2." + key + ";\n\n";
  sql += "SET spark.sql.parser.quotedRegexColumnNames=false;\n\n";
  sql += generator_->drop_table_if_exists(y) +
         generator_->drop_table_if_exists(x) +
         generator_->drop_table_if_exists(z) + "\n";
  return sql;
}

}  // namespace transpilation
