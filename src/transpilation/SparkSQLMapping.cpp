// The mapping tables of Spark SQL, which updates no tables: the staging table
// is rebuilt through a temporary copy with the mapped column added.

#include "transpilation/SparkSQLMapping.hpp"

#include "transpilation/SQLDialectGenerator.hpp"
#include "transpilation/SQLGenerator.hpp"

namespace transpilation {

std::string SparkSQLMapping::quote(const std::string& _name) const {
  return generator_->quote_identifier(_name);
}

// The key column is DOUBLE or STRING to suit the mapped column; the leading drop lets the script
// run again over a table left from an earlier run.
std::string SparkSQLMapping::make_header(const std::string& _name,
                                         const bool _key_is_num) const {
  return generator_->drop_table_if_exists(_name) + "CREATE TABLE " +
         generator_->schema() + quote(generator_->fit_name(_name)) + "(key " +
         (_key_is_num ? "DOUBLE" : "STRING") + " NOT NULL, value DOUBLE);\n\n";
}

std::string SparkSQLMapping::make_insert_into(const std::string& _name) const {
  // Ends right after VALUES, so the caller supplies the rows and the closing semicolon.
  return "INSERT INTO " + generator_->schema() +
         quote(generator_->fit_name(_name)) + " (key, value)\nVALUES";
}

std::string SparkSQLMapping::join(const std::string& _table_name,
                                  const std::string& _mapping_table,
                                  const bool _is_text,
                                  const std::string& _source) const {
  const auto s = generator_->schema();
  const auto staging =
      SQLGenerator::to_upper(generator_->staging_table_name(_table_name));
  const auto temp = staging + "__TEMP";
  const auto col = SQLGenerator::to_lower(_mapping_table);
  // Without an explicit source, the column is what precedes the marker: "CITY__MAPPING_1" is
  // lowered first, so the lowercase search finds it at 4 and gives "city".
  const auto source = _source.empty() ? col.substr(0, col.find("__mapping_"))
                                      : SQLGenerator::to_lower(_source);
  const auto mapping = SQLGenerator::to_upper(col);
  const auto n = s + quote(generator_->fit_name(staging));
  const auto p = s + quote(generator_->fit_name(temp));
  const auto m = s + quote(generator_->fit_name(mapping));
  const auto o = quote(source);

  // A leftover temporary table would make the rename fail. The rename then frees the staging name
  // for the CREATE TABLE that reads the old rows.
  std::string sql = generator_->drop_table_if_exists(temp);
  sql += "ALTER TABLE " + n + " RENAME TO " + p + ";\n\n";

  const bool by_words =
      _is_text && _table_name.find("$KELTO_TEXT_FIELD") == std::string::npos;
  sql += "CREATE TABLE " + n + " AS\n";
  if (by_words) {
    // A text maps to the mean of the values of its distinct known words;
    // one without any known word to 0.0.
    sql +=
        "SELECT t1.*, COALESCE( t2.`avg_value`, 0.0 ) AS " + quote(col) + "\n";
    sql += "FROM " + p + " t1\n";
    sql += "LEFT JOIN (\n";
    sql += "    SELECT t4." + o + ", AVG( t3.`value` ) AS `avg_value`\n";
    sql += "    FROM ( SELECT DISTINCT " + o + " FROM " + p + " ) t4\n";
    sql += "    INNER JOIN " + m + " t3\n";
    // ARRAY_CONTAINS matches a key once however often the word occurs: with a = 1 and b = 4, the
    // text "a b a" gives 2.5, not 2.
    sql += "    ON ARRAY_CONTAINS( SPLIT( t4." + o + ", ' ' ), t3.`key` )\n";
    // One row per text, so the outer join cannot multiply staging rows.
    sql += "    GROUP BY t4." + o + "\n";
    sql += ") AS t2\n";
    sql += "ON t1." + o + " = t2." + o + ";\n\n";
  } else {
    // The whole value must equal a key; unknown values and NULL match nothing and get 0.0. Keys
    // must be unique, or staging rows would be duplicated.
    sql += "SELECT t1.*, COALESCE( t2.`value`, 0.0 ) AS " + quote(col) + "\n";
    sql += "FROM " + p + " t1\n";
    sql += "LEFT JOIN " + m + " t2\n";
    sql += "ON t1." + o + " = t2.`key`;\n\n";
  }

  // Dropped last, since the new staging table is filled from both.
  sql += generator_->drop_table_if_exists(temp) +
         generator_->drop_table_if_exists(mapping) + "\n";
  return sql;
}

}  // namespace transpilation
