// What the dialects "sqlite3" and "human-readable sql" have in common: every
// member, with the flag `readable_` choosing the human-readable texts where the
// two differ (see SQLiteFamily).

#include <memory>

#include "transpilation/SQLiteFamilyGenerator.hpp"

#include "transpilation/GenericMappingGenerator.hpp"
#include "transpilation/GenericTrimming.hpp"
#include "transpilation/MappingParams.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/SQLiteFamily.hpp"

namespace transpilation {
namespace {

/// The mapping configuration of SQLite3 and of the human-readable dialect,
/// which shares SQLite3's scripts.
MappingParams sqlite3_mapping_params(const SQLDialectGenerator* _generator) {
  // Designated initialisers must follow the declaration order of the struct. The raw pointer
  // passes no ownership, so the generator has to outlive any use made of it through these
  // parameters.
  return MappingParams{.add_column_ = "ADD COLUMN",
                       .create_index_ = nullptr,
                       .int_type_ = "INTEGER",
                       .double_type_ = "REAL",
                       .table_prefix_ = "",
                       .generator_ = _generator,
                       .text_type_ = "TEXT",
                       .update_from_ = true,
                       .select_into_ = false};
}

}  // namespace

// Builds a new object on each call and hands it a pointer to this dialect; a caller that keeps the
// result must keep the dialect alive as well.
std::shared_ptr<const MappingGenerator> SQLiteFamilyGenerator::mapping() const {
  return std::make_shared<const GenericMappingGenerator>(
      sqlite3_mapping_params(this));
}

std::shared_ptr<const TrimmingGenerator> SQLiteFamilyGenerator::trimming()
    const {
  // The type name "TEXT" matches text_type_ in the mapping parameters, so trimming and mappings
  // name text columns alike.
  return std::make_shared<const GenericTrimming>("", this, "TEXT");
}

// Like most members below, this builds a temporary SQLiteFamily for a single call. The temporary
// refers back to this object, through which it quotes identifiers, and the result is returned by
// value, so nothing refers to the temporary afterwards.
std::string SQLiteFamilyGenerator::aggregation(
    const schema::enums::Aggregation& _agg, const std::string& _colname1,
    const std::optional<std::string>& _colname2) const {
  return SQLiteFamily(*this, readable_).aggregation(_agg, _colname1, _colname2);
}

// The aggregation is ignored, because the statement depends on the feature's prefix and number
// alone.
std::string SQLiteFamilyGenerator::create_table(
    [[maybe_unused]] const schema::enums::Aggregation& _agg,
    const std::string& _feature_prefix, const std::string& _feature_num) const {
  return SQLiteFamily(*this, readable_)
      .create_table(_feature_prefix, _feature_num);
}

// The answer has to agree with group_by, which returns a GROUP BY clause for every aggregation as
// well.
std::string SQLiteFamilyGenerator::statement_kind(
    [[maybe_unused]] const schema::enums::Aggregation& _agg) const {
  // Every aggregation is one aggregate function of the grouped rows.
  return "GROUP BY";
}

// The text stops after AS, so the caller must append the SELECT. The columns are ignored because
// CREATE TABLE ... AS takes its columns from that SELECT. Unlike copy_feature_table, no DROP TABLE
// is put in front.
std::string SQLiteFamilyGenerator::create_shared_table(
    const std::string& _table,
    [[maybe_unused]] const std::vector<
        std::pair<schema::enums::Aggregation, std::string>>& _columns) const {
  return "CREATE TABLE " + quote_identifier(_table) + " AS\n";
}

// Takes one feature's column out of a shared table into a table of its own. The SQLite3 text
// inserts without a column list, so the SELECT must keep the order of the CREATE TABLE: row number
// first, then the feature. As the row number is the primary key there, a duplicate in the shared
// table would make the INSERT fail.
std::string SQLiteFamilyGenerator::copy_feature_table(
    const std::string& _shared_table, const std::string& _feature_prefix,
    const std::string& _feature_num) const {
  // With prefix "1_" and number "3" the table is FEATURE_1_3 and its column feature_1_3; the
  // shared table must already have a column of that name.
  const auto table = "FEATURE_" + _feature_prefix + _feature_num;
  const auto feature =
      quote_identifier("feature_" + _feature_prefix + _feature_num);
  // The readable text needs one statement and no declared key, and lists the feature before the
  // row number.
  if (readable_) {
    return drop_table_if_exists(table) + "CREATE TABLE " +
           quote_identifier(table) + " AS\nSELECT " + feature + ", " +
           rownum() + "\nFROM " + quote_identifier(_shared_table) + ";\n\n\n";
  }
  // The row number as the table's own row id: "FEATURES" finds each row
  // by it, where a plain copy made SQLite build an index for every join.
  return drop_table_if_exists(table) + "CREATE TABLE " +
         quote_identifier(table) + " ( " + rownum() + " INTEGER PRIMARY KEY, " +
         feature + " );\nINSERT INTO " + quote_identifier(table) + "\nSELECT " +
         rownum() + ", " + feature + "\nFROM " +
         quote_identifier(_shared_table) + ";\n\n\n";
}

// Also called by copy_feature_table, which puts the result directly in front of its CREATE TABLE;
// the returned text must therefore end its own statement.
std::string SQLiteFamilyGenerator::drop_table_if_exists(
    const std::string& _table_name) const {
  return SQLiteFamily(*this, readable_).drop_table_if_exists(_table_name);
}

// One group per row of t1, whatever is aggregated, so both parameters are ignored. The surrounding
// statement must use the alias t1 for a table that has a rowid.
std::string SQLiteFamilyGenerator::group_by(
    [[maybe_unused]] const schema::enums::Aggregation _agg,
    [[maybe_unused]] const std::string& _value) const {
  return "GROUP BY t1.rowid";
}

std::string SQLiteFamilyGenerator::make_staging_table_column(
    const std::string& _raw_name, const std::string& _alias) const {
  return SQLiteFamily(*this, readable_)
      .make_staging_table_column(_raw_name, _alias);
}

// Shares its naming with window_condition, which looks up staged columns by the lower-cased result
// of the same SQLiteFamily member. A change to the naming there has to keep both in step, or
// windows are no longer found and every row is staged.
std::string SQLiteFamilyGenerator::make_staging_table_colname(
    const std::string& _raw_name) const {
  return SQLiteFamily(*this, readable_).make_staging_table_colname(_raw_name);
}

std::string SQLiteFamilyGenerator::make_feature_table(
    const std::string& _main_table,
    const std::vector<std::string>& _autofeatures,
    const std::vector<std::string>& _targets,
    const std::vector<std::string>& _categorical,
    const std::vector<std::string>& _numerical,
    const std::string& _prefix) const {
  return SQLiteFamily(*this, readable_)
      .make_feature_table(_main_table, _autofeatures, _targets, _categorical,
                          _numerical, _prefix);
}

std::string SQLiteFamilyGenerator::make_joins(
    const std::string& _output_name, const std::string& _input_name,
    const std::string& _output_join_keys_name,
    const std::string& _input_join_keys_name) const {
  return SQLiteFamily(*this, readable_)
      .make_joins(_output_name, _input_name, _output_join_keys_name,
                  _input_join_keys_name);
}

// The qualification matters: an unqualified call would find this member again and recurse without
// end.
std::string SQLiteFamilyGenerator::make_postprocessing(
    const std::vector<std::string>& _sql) const {
  return SQLGenerator::make_postprocessing(_sql);
}

// The main table is dropped here, since the list of selected columns is built from the column
// names alone.
std::string SQLiteFamilyGenerator::make_select(
    [[maybe_unused]] const std::string& _main_table,
    const std::vector<std::string>& _autofeatures,
    const std::vector<std::string>& _targets,
    const std::vector<std::string>& _categorical,
    const std::vector<std::string>& _numerical) const {
  return SQLiteFamily(*this, readable_)
      .make_select(_autofeatures, _targets, _categorical, _numerical);
}

// _autofeatures holds the names of the features and _sql the statements; both are vectors of
// strings, so swapping them would compile.
std::string SQLiteFamilyGenerator::make_sql(
    const std::string& _main_table,
    const std::vector<std::string>& _autofeatures,
    const std::vector<std::string>& _sql,
    const std::vector<std::string>& _targets,
    const std::vector<std::string>& _categorical,
    const std::vector<std::string>& _numerical) const {
  return SQLiteFamily(*this, readable_)
      .make_sql(_main_table, _autofeatures, _sql, _targets, _categorical,
                _numerical);
}

// An entry of _windows without a value stands for a table without a window. In the human-readable
// variant even a given window adds no condition, because window_condition returns an empty text
// there, and all rows are staged.
std::vector<std::string> SQLiteFamilyGenerator::make_staging_tables(
    const bool _population_needs_targets,
    const std::vector<bool>& _peripheral_needs_targets,
    const schema::Schema& _population_schema,
    const std::vector<schema::Schema>& _peripheral_schema,
    const std::vector<std::optional<StagingWindow>>& _windows) const {
  return SQLiteFamily(*this, readable_)
      .make_staging_tables(_population_needs_targets, _peripheral_needs_targets,
                           _population_schema, _peripheral_schema, _windows);
}

std::string SQLiteFamilyGenerator::make_subfeature_joins(
    const std::string& _feature_prefix, const size_t _offset,
    const std::string& _alias, const std::string& _feature_postfix) const {
  return SQLiteFamily(*this, readable_)
      .make_subfeature_joins(_feature_prefix, _offset, _alias,
                             _feature_postfix);
}

// All six parameters are strings, so the compiler does not notice a changed order; they are passed
// on exactly as declared.
std::string SQLiteFamilyGenerator::make_time_stamps(
    const std::string& _time_stamp_name,
    const std::string& _lower_time_stamp_name,
    const std::string& _upper_time_stamp_name, const std::string& _output_alias,
    const std::string& _input_alias, const std::string& _t1_or_t2) const {
  return SQLiteFamily(*this, readable_)
      .make_time_stamps(_time_stamp_name, _lower_time_stamp_name,
                        _upper_time_stamp_name, _output_alias, _input_alias,
                        _t1_or_t2);
}

// One of the places where the two dialects differ, so readable_ changes the text returned here.
std::string SQLiteFamilyGenerator::split_text_fields(
    const std::shared_ptr<schema::ColumnDescription>& _desc,
    const bool _for_mapping) const {
  return SQLiteFamily(*this, readable_).split_text_fields(_desc, _for_mapping);
}

std::string SQLiteFamilyGenerator::string_contains(const std::string& _colname,
                                                   const std::string& _keyword,
                                                   const bool _contains) const {
  return SQLiteFamily(*this, readable_)
      .string_contains(_colname, _keyword, _contains);
}

std::string SQLiteFamilyGenerator::type_name(
    const transpilation::Datatype _type) const {
  return SQLiteFamily(*this, readable_).type_name(_type);
}

// Passes neither a window nor a population schema. Both default to null, so this call stages every
// row of the table, whereas make_staging_tables can restrict a peripheral table to the rows its
// window reaches.
std::string SQLiteFamilyGenerator::make_staging_table(
    const bool& _include_targets, const schema::Schema& _schema) const {
  return SQLiteFamily(*this, readable_)
      .make_staging_table(_include_targets, _schema);
}

std::vector<std::string> SQLiteFamilyGenerator::make_staging_columns(
    const bool& _include_targets, const schema::Schema& _schema) const {
  return SQLiteFamily(*this, readable_)
      .make_staging_columns(_include_targets, _schema);
}

std::string SQLiteFamilyGenerator::create_indices(
    const std::string& _table_name, const schema::Schema& _schema) const {
  return SQLiteFamily(*this, readable_).create_indices(_table_name, _schema);
}

// Returns the three parts separately, so that a caller can put its own text between them.
std::tuple<std::string, std::string, std::string>
SQLiteFamilyGenerator::demangle_colname(const std::string& _raw_name) const {
  return SQLiteFamily(*this, readable_).demangle_colname(_raw_name);
}

// The prefix should be the one given to make_feature_table for the same features, so that both
// texts refer to the same tables.
std::string SQLiteFamilyGenerator::make_updates(
    const std::vector<std::string>& _autofeatures,
    const std::string& _prefix) const {
  return SQLiteFamily(*this, readable_).make_updates(_autofeatures, _prefix);
}

}  // namespace transpilation
