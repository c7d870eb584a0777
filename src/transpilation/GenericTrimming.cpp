// The trimming SQL of the dialects whose databases understand UPDATE ...

#include "transpilation/GenericTrimming.hpp"

#include "debug/Assert.hpp"
#include "transpilation/SQLDialectGenerator.hpp"
#include "transpilation/SQLGenerator.hpp"

namespace transpilation {

// Writes the SQL text that limits a column to a list of kept categories and puts a replacement in
// place of other values. make_header creates the list's table, make_insert_into begins the INSERT
// that fills it, and join rewrites the column and drops both helper tables, so the statements must
// run in that order. The helper names derive from the table and column names alone, which lets the
// methods agree on them without shared state. A null dialect is rejected here because the methods
// dereference it unchecked.
GenericTrimming::GenericTrimming(const std::string& _table_prefix,
                                 const SQLDialectGenerator* _generator,
                                 const std::string& _text_type)
    : table_prefix_(_table_prefix),
      generator_(_generator),
      text_type_(_text_type) {
  if (generator_ == nullptr) {
    debug::Assert::throw_exception(
        "A trimming generator needs the dialect that made it.");
  }
}

std::string GenericTrimming::join(const std::string& _table_name,
                                  const std::string& _colname,
                                  const std::string& _replacement) const {
  const auto trimming = trimming_table(_table_name, _colname);
  const auto replacement = replacement_table(_table_name, _colname);
  const auto column = table(_table_name) + "." + quote(_colname);
  const auto key = "t2." + quote("key");

  // The CREATE TABLE below has no guard of its own, so a table left by an earlier run must go
  // first.
  std::string sql = generator_->drop_table_if_exists(replacement);

  sql += "CREATE TABLE " + table(replacement) + " AS\n";
  sql += "SELECT t1." + quote(_colname) + " AS " + quote("key") + ",\n";
  // The LEFT JOIN leaves the key NULL for a value that is not kept: with A and B kept and the
  // replacement other, A stays A and C becomes other. MAX is there for the grouping, as the joined
  // keys of one group are equal.
  sql += "MAX( CASE WHEN t2.key IS NULL THEN " +
         generator_->quote_literal(_replacement) + " ELSE t2.key END ) AS " +
         quote("value") + "\n";
  sql += "FROM " + table(_table_name) + " t1\n";
  sql += "LEFT JOIN " + table(trimming) + " t2\n";
  sql += "ON t1." + quote(_colname) + " = " + key + "\n";
  // One row per distinct value means that the UPDATE finds a single match for each row.
  sql += "GROUP BY t1." + quote(_colname) + ";\n\n";

  // NULL is never a kept category, so the replacement table pairs it with
  // the replacement; the match must treat two NULLs as equal to reach it.
  sql += "UPDATE " + table(_table_name) + "\n";
  sql += "SET " + quote(_colname) + " = t2." + quote("value") + "\n";
  sql += "FROM " + table(replacement) + " AS t2\n";
  sql += "WHERE ( " + column + " = " + key + " OR ( " + column +
         " IS NULL AND " + key + " IS NULL ) );\n\n";

  sql += generator_->drop_table_if_exists(replacement) +
         generator_->drop_table_if_exists(trimming) + "\n";

  return sql;
}

std::string GenericTrimming::rederive(const std::string& _table_name,
                                      const std::string& _colname,
                                      const std::string& _raw_name) const {
  const auto t = table(_table_name);
  // The quoted table name serves as the alias, since this UPDATE declares none.
  return "UPDATE " + t + "\nSET " + quote(_colname) + " = " +
         generator_->make_staging_table_column(_raw_name, t) +
         "\nWHERE TRUE;\n\n";
}

std::string GenericTrimming::make_header(const std::string& _table_name,
                                         const std::string& _colname) const {
  const auto trimming = trimming_table(_table_name, _colname);
  return generator_->drop_table_if_exists(trimming) + "CREATE TABLE " +
         table(trimming) + "(key " + text_type_ + ");\n\n";
}

std::string GenericTrimming::make_insert_into(
    const std::string& _table_name, const std::string& _colname) const {
  return "INSERT INTO " + table(trimming_table(_table_name, _colname)) +
         " (key)\nVALUES";
}

std::string GenericTrimming::trimming_table(const std::string& _table_name,
                                            const std::string& _colname) const {
  return SQLGenerator::to_upper(_table_name + "__TRIMMING_" + _colname);
}

std::string GenericTrimming::replacement_table(
    const std::string& _table_name, const std::string& _colname) const {
  return SQLGenerator::to_upper(_table_name + "__REPLACE_" + _colname);
}

std::string GenericTrimming::quote(const std::string& _name) const {
  return generator_->quote_identifier(_name);
}

std::string GenericTrimming::table(const std::string& _name) const {
  // The name is fitted before quoting, because the suffixes above can push it past the dialect's
  // limit; the prefix stays outside the quotes.
  return table_prefix_ + quote(generator_->fit_name(_name));
}

}  // namespace transpilation
