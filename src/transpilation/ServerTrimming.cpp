// The trimming tables of MySQL/MariaDB (the key backquoted, an UPDATE over two
// tables) and of T-SQL (SELECT ...

#include "transpilation/ServerTrimming.hpp"

#include "transpilation/SQLDialectGenerator.hpp"
#include "transpilation/SQLGenerator.hpp"

namespace transpilation {

ServerTrimming::ServerTrimming(const Style _style,
                               const std::string& _schema_prefix,
                               const SQLDialectGenerator* _generator,
                               const std::string& _key_type)
    : style_(_style),
      schema_prefix_(_schema_prefix),
      generator_(_generator),
      key_type_(_key_type) {}

// The name is fitted before it is quoted, so the quotes never count towards its length and are
// never cut off. The prefix goes in front as it stands, so it must arrive already quoted and with
// its separator.
std::string ServerTrimming::table(const std::string& _name) const {
  return schema_prefix_ + quote(generator_->fit_name(_name));
}

std::string ServerTrimming::quote(const std::string& _name) const {
  return generator_->quote_identifier(_name);
}

// The header, the insert and the join each derive the name here from the same two arguments, so
// they meet on one table only if the caller passes the same pair each time: "t" and "c" give
// "T__TRIMMING_C".
std::string ServerTrimming::make_trimming_table(
    const std::string& _table_name, const std::string& _colname) const {
  return SQLGenerator::to_upper(_table_name + "__TRIMMING_" + _colname);
}

std::string ServerTrimming::replacement_table(
    const std::string& _table_name, const std::string& _colname) const {
  return SQLGenerator::to_upper(_table_name + "__REPLACE_" + _colname);
}

// Without a WHERE clause this overwrites the column in every row. The UPDATE sets no alias, so the
// full table name qualifies the raw column.
std::string ServerTrimming::rederive(const std::string& _table_name,
                                     const std::string& _colname,
                                     const std::string& _raw_name) const {
  const auto t = table(_table_name);
  return "UPDATE " + t + "\nSET " + quote(_colname) + " = " +
         generator_->make_staging_table_column(_raw_name, t) + ";\n\n";
}

std::string ServerTrimming::make_header(const std::string& _table_name,
                                        const std::string& _colname) const {
  const auto trim = make_trimming_table(_table_name, _colname);
  return generator_->drop_table_if_exists(trim) + "CREATE TABLE " +
         table(trim) + "( " + quote("key") + " " + key_type_ + " );\n\n";
}

// The statement stops after VALUES: the caller must append the rows and the closing semicolon.
std::string ServerTrimming::make_insert_into(
    const std::string& _table_name, const std::string& _colname) const {
  const auto trim = make_trimming_table(_table_name, _colname);
  if (style_ == Style::mysql) {
    return "INSERT INTO " + table(trim) + " ( " + quote("key") + " )\nVALUES";
  }
  return "INSERT INTO " + table(trim) + " (" + quote("key") + ")\nVALUES";
}

// Maps each distinct value of the column to itself if it is listed, otherwise to the replacement,
// and then writes the mapping back. With 'a' listed and 'x' as the replacement, the values 'a',
// 'b' and NULL become 'a', 'x' and 'x'.
std::string ServerTrimming::join(const std::string& _table_name,
                                 const std::string& _colname,
                                 const std::string& _replacement) const {
  const auto trim = make_trimming_table(_table_name, _colname);
  const auto repl = replacement_table(_table_name, _colname);
  const auto c = quote(_colname);
  const auto key = quote("key");
  const auto value = quote("value");
  const auto t = table(_table_name);
  const auto r = generator_->quote_literal(_replacement);

  std::string sql = generator_->drop_table_if_exists(repl);
  if (style_ == Style::mysql) {
    sql += "CREATE TABLE " + table(repl) + " AS\n";
    sql += "SELECT t1." + c + " AS " + key + ",\n";
    // MAX makes the expression valid under the GROUP BY and yields one value per key, even if a
    // category is listed twice. MySQL takes the reserved word key unquoted only because it follows
    // a dot.
    sql += "MAX( CASE WHEN t2.key IS NULL THEN " + r +
           " ELSE t2.key END ) AS " + value + "\n";
  } else {
    sql += "SELECT t1." + c + " AS " + key + ",\n";
    sql += "MAX( CASE WHEN t2." + key + " IS NULL THEN " + r + " ELSE t2." +
           key + " END ) AS " + value + "\n";
    // SELECT ... INTO creates the table itself, so this branch needs no CREATE TABLE.
    sql += "INTO " + table(repl) + "\n";
  }
  sql += "FROM " + t + " t1\n";
  sql += "LEFT JOIN " + table(trim) + " t2\n";
  sql += "ON t1." + c + " = t2." + key + "\n";
  // GROUP BY puts all NULLs in one group, which gives the single NULL row that the update looks
  // for.
  sql += "GROUP BY t1." + c + ";\n\n";
  // NULL is never a kept category: the replacement table pairs it with the
  // replacement, and the update treats two NULLs as equal to reach it.
  if (style_ == Style::mysql) {
    sql += "UPDATE " + t + ", " + table(repl) + "\n";
    sql += "SET " + t + "." + c + " = " + table(repl) + "." + value + "\n";
    sql += "WHERE ( " + t + "." + c + " = " + table(repl) + "." + key +
           " OR ( " + t + "." + c + " IS NULL AND " + table(repl) + "." + key +
           " IS NULL ) );\n\n";
  } else {
    sql += "UPDATE " + t + "\n";
    sql += "SET " + c + " = t2." + value + "\n";
    sql += "FROM " + table(repl) + " AS t2\n";
    sql += "WHERE ( " + t + "." + c + " = t2." + key + " OR ( " + t + "." + c +
           " IS NULL AND t2." + key + " IS NULL ) );\n\n";
  }
  // The list of kept categories goes too, so another join on this column needs its header and
  // insert again.
  sql += generator_->drop_table_if_exists(repl) +
         generator_->drop_table_if_exists(trim) + "\n";
  return sql;
}

}  // namespace transpilation
