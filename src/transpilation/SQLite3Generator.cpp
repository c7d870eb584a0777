/*
 * Writes the SQL of the SQLite dialect by forwarding: nearly every method builds a short-lived
 * SQLiteFamily from the generator and returns what its method of the same name yields. Two methods
 * do not take that path: group_by returns a fixed clause, and make_postprocessing goes to the
 * functions shared by the dialects in SQLGenerator. Nothing is stored between calls, so the
 * methods here impose no order of calls. SQLGenerator in turn calls back into a generator through
 * the SQLDialectGenerator interface when it writes joins, so the texts returned here must fit into
 * its clauses.
 */
#include "transpilation/SQLite3Generator.hpp"

#include "transpilation/SQLGenerator.hpp"
#include "transpilation/SQLiteFamily.hpp"

namespace transpilation {
namespace {

// Returned by value and used as a temporary within a single return statement, so the generator
// passed as _self outlives it. The flag is fixed here, which gives every forwarding method the
// same setting.
SQLiteFamily family(const SQLDialectGenerator& _self) {
  return SQLiteFamily(_self, false);
}

}  // namespace

std::string SQLite3Generator::aggregation(
    const helpers::enums::Aggregation& _agg, const std::string& _colname1,
    const std::optional<std::string>& _colname2) const {
  return family(*this).aggregation(_agg, _colname1, _colname2);
}

// The aggregation is not handed on, so the statement depends on the prefix and the number alone.
std::string SQLite3Generator::create_table(
    [[maybe_unused]] const helpers::enums::Aggregation& _agg,
    const std::string& _feature_prefix, const std::string& _feature_num) const {
  return family(*this).create_table(_feature_prefix, _feature_num);
}

std::string SQLite3Generator::drop_table_if_exists(
    const std::string& _table_name) const {
  return family(*this).drop_table_if_exists(_table_name);
}

// Grouping by the rowid gives one group per row of t1, even when rows hold equal values: two rows
// with the same join key stay two groups. The surrounding query must use the alias t1 for a table
// that has a rowid.
std::string SQLite3Generator::group_by(
    [[maybe_unused]] const helpers::enums::Aggregation _agg,
    [[maybe_unused]] const std::string& _value) const {
  return "GROUP BY t1.rowid";
}

// SQLGenerator::handle_multiple_join_keys puts this text unchanged on either side of " = " when it
// joins for staging, so it must be a complete expression that already refers to the alias.
std::string SQLite3Generator::make_staging_table_column(
    const std::string& _raw_name, const std::string& _alias) const {
  return family(*this).make_staging_table_column(_raw_name, _alias);
}

// Must be a bare name: SQLGenerator::handle_multiple_join_keys quotes it and puts the alias and a
// dot in front.
std::string SQLite3Generator::make_staging_table_colname(
    const std::string& _raw_name) const {
  return family(*this).make_staging_table_colname(_raw_name);
}

std::string SQLite3Generator::make_feature_table(
    const std::string& _main_table,
    const std::vector<std::string>& _autofeatures,
    const std::vector<std::string>& _targets,
    const std::vector<std::string>& _categorical,
    const std::vector<std::string>& _numerical,
    const std::string& _prefix) const {
  return family(*this).make_feature_table(_main_table, _autofeatures, _targets,
                                          _categorical, _numerical, _prefix);
}

std::string SQLite3Generator::make_joins(
    const std::string& _output_name, const std::string& _input_name,
    const std::string& _output_join_keys_name,
    const std::string& _input_join_keys_name) const {
  return family(*this).make_joins(
      _output_name, _input_name, _output_join_keys_name, _input_join_keys_name);
}

// Keeps the leading DROP of each statement and throws if one has no '";\n'. For example, 'DROP
// TABLE IF EXISTS "F";\n' followed by a CREATE TABLE adds just the DROP line; an empty list gives
// an empty script.
std::string SQLite3Generator::make_postprocessing(
    const std::vector<std::string>& _sql) const {
  return SQLGenerator::make_postprocessing(_sql);
}

// The main table has no influence on the text. The four lists share one type, so a swapped pair
// would still compile.
std::string SQLite3Generator::make_select(
    [[maybe_unused]] const std::string& _main_table,
    const std::vector<std::string>& _autofeatures,
    const std::vector<std::string>& _targets,
    const std::vector<std::string>& _categorical,
    const std::vector<std::string>& _numerical) const {
  return family(*this).make_select(_autofeatures, _targets, _categorical,
                                   _numerical);
}

std::string SQLite3Generator::make_sql(
    const std::string& _main_table,
    const std::vector<std::string>& _autofeatures,
    const std::vector<std::string>& _sql,
    const std::vector<std::string>& _targets,
    const std::vector<std::string>& _categorical,
    const std::vector<std::string>& _numerical) const {
  return family(*this).make_sql(_main_table, _autofeatures, _sql, _targets,
                                _categorical, _numerical);
}

std::vector<std::string> SQLite3Generator::make_staging_tables(
    const bool _population_needs_targets,
    const std::vector<bool>& _peripheral_needs_targets,
    const helpers::Schema& _population_schema,
    const std::vector<helpers::Schema>& _peripheral_schema) const {
  return family(*this).make_staging_tables(
      _population_needs_targets, _peripheral_needs_targets, _population_schema,
      _peripheral_schema);
}

std::string SQLite3Generator::make_subfeature_joins(
    const std::string& _feature_prefix, const size_t _offset,
    const std::string& _alias, const std::string& _feature_postfix) const {
  return family(*this).make_subfeature_joins(_feature_prefix, _offset, _alias,
                                             _feature_postfix);
}

// SQLGenerator::handle_many_to_one_joins writes "AND " before this text and may append the next
// "LEFT JOIN" directly after it, so it must start with a condition and end with a line break. That
// caller checks that the first two names are not empty, but not the upper one.
std::string SQLite3Generator::make_time_stamps(
    const std::string& _time_stamp_name,
    const std::string& _lower_time_stamp_name,
    const std::string& _upper_time_stamp_name, const std::string& _output_alias,
    const std::string& _input_alias, const std::string& _t1_or_t2) const {
  return family(*this).make_time_stamps(
      _time_stamp_name, _lower_time_stamp_name, _upper_time_stamp_name,
      _output_alias, _input_alias, _t1_or_t2);
}

std::string SQLite3Generator::split_text_fields(
    const std::shared_ptr<helpers::ColumnDescription>& _desc,
    const bool _for_mapping) const {
  return family(*this).split_text_fields(_desc, _for_mapping);
}

std::string SQLite3Generator::string_contains(const std::string& _colname,
                                              const std::string& _keyword,
                                              const bool _contains) const {
  return family(*this).string_contains(_colname, _keyword, _contains);
}

std::string SQLite3Generator::type_name(const io::Datatype _type) const {
  return family(*this).type_name(_type);
}

std::string SQLite3Generator::make_staging_table(
    const bool& _include_targets, const helpers::Schema& _schema) const {
  return family(*this).make_staging_table(_include_targets, _schema);
}

std::vector<std::string> SQLite3Generator::make_staging_columns(
    const bool& _include_targets, const helpers::Schema& _schema) const {
  return family(*this).make_staging_columns(_include_targets, _schema);
}

std::string SQLite3Generator::create_indices(
    const std::string& _table_name, const helpers::Schema& _schema) const {
  return family(*this).create_indices(_table_name, _schema);
}

std::tuple<std::string, std::string, std::string>
SQLite3Generator::demangle_colname(const std::string& _raw_name) const {
  return family(*this).demangle_colname(_raw_name);
}

std::string SQLite3Generator::make_updates(
    const std::vector<std::string>& _autofeatures,
    const std::string& _prefix) const {
  return family(*this).make_updates(_autofeatures, _prefix);
}

}  // namespace transpilation
