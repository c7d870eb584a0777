// The mapping SQL of the dialects whose databases understand ALTER TABLE,
// UPDATE with a second table and a table made from a SELECT; the dialects
// differ only in their MappingParams.

#include "transpilation/GenericMappingGenerator.hpp"

#include <memory>

#include "debug/Assert.hpp"
#include "schema/ColumnDescription.hpp"
#include "transpilation/SQLDialectGenerator.hpp"
#include "transpilation/SQLGenerator.hpp"

namespace transpilation {

GenericMappingGenerator::GenericMappingGenerator(const MappingParams& _params)
    : params_(_params) {
  if (params_.generator_ == nullptr) {
    debug::Assert::throw_exception(
        "A mapping generator needs the dialect that made it.");
  }
}

std::string GenericMappingGenerator::make_header(const std::string& _name,
                                                 const bool _key_is_num) const {
  const auto& key_type = _key_is_num ? params_.int_type_ : params_.text_type_;
  return params_.generator_->drop_table_if_exists(_name) + "CREATE TABLE " +
         table(_name) + "(" + quote("key") + " " + key_type + ", " +
         quote("value") + " " + params_.double_type_ + ");\n\n";
}

std::string GenericMappingGenerator::make_insert_into(
    const std::string& _name) const {
  return "INSERT INTO " + table(_name) + " (" + quote("key") + ", " +
         quote("value") + ")\nVALUES";
}

std::string GenericMappingGenerator::join(const std::string& _table_name,
                                          const std::string& _mapping_table,
                                          const bool _is_text,
                                          const std::string& _source) const {
  const auto staging = SQLGenerator::to_upper(
      params_.generator_->staging_table_name(_table_name));
  const auto col = SQLGenerator::to_lower(_mapping_table);
  const auto mapping = SQLGenerator::to_upper(col);
  const auto source = _source.empty() ? col.substr(0, col.find("__mapping_"))
                                      : SQLGenerator::to_lower(_source);

  // The tables that the text-field splitter made hold one word per row
  // already, so their columns are mapped like categories.
  const bool by_words =
      _is_text && _table_name.find("$KELTO_TEXT_FIELD") == std::string::npos;

  std::string sql = "ALTER TABLE " + table(staging) + " " +
                    params_.add_column_ + " " + quote(col) + " " +
                    params_.double_type_ + ";\n\n";

  sql += "UPDATE " + table(staging) + " SET " + quote(col) + " = 0.0;\n\n";

  sql += by_words ? fill_by_words(staging, col, mapping, source)
                  : fill_by_key(staging, col, mapping, source);

  sql += params_.generator_->drop_table_if_exists(
             SQLGenerator::to_upper(_mapping_table)) +
         "\n";

  return sql;
}

std::string GenericMappingGenerator::fill_by_key(
    const std::string& _staging, const std::string& _col,
    const std::string& _mapping, const std::string& _source) const {
  std::string sql;

  if (params_.create_index_) {
    sql += params_.create_index_(_staging, _source) +
           params_.create_index_(_mapping, "key");
  }

  sql += "UPDATE " + table(_staging);
  if (!params_.update_from_) {
    sql += ", " + table(_mapping);
  }
  sql +=
      "\nSET " + quote(_col) + " = " + table(_mapping) + "." + quote("value");
  if (params_.update_from_) {
    sql += "\nFROM " + table(_mapping) + "\n";
  }
  sql += "WHERE " + table(_staging) + "." + quote(_source) + " = " +
         table(_mapping) + "." + quote("key") + ";\n\n";

  return sql;
}

std::string GenericMappingGenerator::fill_by_words(
    const std::string& _staging, const std::string& _col,
    const std::string& _mapping, const std::string& _source) const {
  const auto& generator = *params_.generator_;
  const auto grouped = SQLGenerator::to_upper(_col + "__GROUPED");
  const auto words = _staging + "__" + SQLGenerator::to_upper(_source);
  // Every dialect's word table holds the row number as "rownum".
  const auto rownum = quote("rownum");

  std::string sql = generator.split_text_fields(
      std::make_shared<schema::ColumnDescription>("", _staging, _source), true);

  if (params_.create_index_) {
    sql += params_.create_index_(_staging, _source) +
           params_.create_index_(_mapping, "key");
  }

  if (!params_.select_into_) {
    sql += "CREATE TABLE " + table(grouped) + " AS\n";
  }

  sql += "SELECT t1." + rownum + ",\n";

  // Words whose value is unknown (NULL) are left out of the average, as the
  // engine leaves out NaN; a row whose known words are all unknown gets 0.0.
  sql += "       COALESCE( AVG( t2.value ), 0.0 ) AS value\n\n";

  if (params_.select_into_) {
    sql += "INTO " + quote(generator.fit_name(grouped)) + "\n";
  }

  // As the engine does, a row's value averages its distinct known words; a
  // row without any keeps the default 0.0, since it gets no grouped row.
  sql += "FROM ( SELECT DISTINCT " + rownum + ", " + quote(_source) + " FROM " +
         table(words) + " ) t1\n";

  sql += "INNER JOIN " + table(_mapping) + " t2\n";

  sql += "ON t1." + quote(_source) + " = t2." + quote("key") + "\n";

  sql += "GROUP BY t1." + rownum + ";\n\n";

  if (params_.create_index_) {
    sql += params_.create_index_(grouped, "rownum");
  }

  sql += "UPDATE " + table(_staging);
  if (!params_.update_from_) {
    sql += ", " + table(grouped);
  }
  sql += "\nSET " + quote(_col) + " = " + table(grouped) + "." + quote("value");
  if (params_.update_from_) {
    sql += "\nFROM " + table(grouped) + "\n";
  }
  sql += "WHERE " + table(_staging) + "." + generator.rowid() + " = " +
         table(grouped) + "." + rownum + ";\n\n";

  sql += generator.drop_table_if_exists(grouped) +
         generator.drop_table_if_exists(words);

  return sql;
}

std::string GenericMappingGenerator::quote(const std::string& _name) const {
  return params_.generator_->quote_identifier(_name);
}

std::string GenericMappingGenerator::table(const std::string& _name) const {
  return params_.table_prefix_ + quote(params_.generator_->fit_name(_name));
}

}  // namespace transpilation
