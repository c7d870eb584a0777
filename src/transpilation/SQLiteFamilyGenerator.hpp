#ifndef TRANSPILATION_SQLITEFAMILYGENERATOR_HPP_
#define TRANSPILATION_SQLITEFAMILYGENERATOR_HPP_

// What the dialects "sqlite3" and "human-readable sql" have in common: every
// member, with the flag `readable_` choosing the human-readable texts where the
// two differ (see SQLiteFamily).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "transpilation/SQLDialectGenerator.hpp"

namespace transpilation {

/// What the dialects "sqlite3" and "human-readable sql" have in common: every
/// member, with the flag `readable_` choosing the human-readable texts where
/// the two differ (see SQLiteFamily). Holds no data but the flag.
class SQLiteFamilyGenerator : public SQLDialectGenerator {
 protected:
  explicit SQLiteFamilyGenerator(const bool _readable) : readable_(_readable) {}

 public:
  ~SQLiteFamilyGenerator() override = default;

  std::string aggregation(
      const schema::enums::Aggregation& _agg, const std::string& _colname1,
      const std::optional<std::string>& _colname2) const final;

  std::string create_table(const schema::enums::Aggregation& _agg,
                           const std::string& _feature_prefix,
                           const std::string& _feature_num) const final;

  std::string drop_table_if_exists(const std::string& _table_name) const final;

  std::string statement_kind(
      const schema::enums::Aggregation& _agg) const final;

  std::string create_shared_table(
      const std::string& _table,
      const std::vector<std::pair<schema::enums::Aggregation, std::string>>&
          _columns) const final;

  std::string copy_feature_table(const std::string& _shared_table,
                                 const std::string& _feature_prefix,
                                 const std::string& _feature_num) const final;

  std::string group_by(const schema::enums::Aggregation _agg,
                       const std::string& _value) const final;

  std::string make_staging_table_column(const std::string& _raw_name,
                                        const std::string& _alias) const final;

  std::string make_staging_table_colname(
      const std::string& _raw_name) const final;

  std::string make_feature_table(const std::string& _main_table,
                                 const std::vector<std::string>& _autofeatures,
                                 const std::vector<std::string>& _targets,
                                 const std::vector<std::string>& _categorical,
                                 const std::vector<std::string>& _numerical,
                                 const std::string& _prefix) const final;

  std::string make_joins(const std::string& _output_name,
                         const std::string& _input_name,
                         const std::string& _output_join_keys_name,
                         const std::string& _input_join_keys_name) const final;

  std::string make_postprocessing(
      const std::vector<std::string>& _sql) const final;

  std::string make_select(
      const std::string& _main_table,
      const std::vector<std::string>& _autofeatures,
      const std::vector<std::string>& _targets,
      const std::vector<std::string>& _categorical,
      const std::vector<std::string>& _numerical) const final;

  std::string make_sql(const std::string& _main_table,
                       const std::vector<std::string>& _autofeatures,
                       const std::vector<std::string>& _sql,
                       const std::vector<std::string>& _targets,
                       const std::vector<std::string>& _categorical,
                       const std::vector<std::string>& _numerical) const final;

  std::vector<std::string> make_staging_tables(
      const bool _population_needs_targets,
      const std::vector<bool>& _peripheral_needs_targets,
      const schema::Schema& _population_schema,
      const std::vector<schema::Schema>& _peripheral_schema,
      const std::vector<std::optional<StagingWindow>>& _windows = {})
      const final;

  std::string make_subfeature_joins(
      const std::string& _feature_prefix, const size_t _offset,
      const std::string& _alias,
      const std::string& _feature_postfix) const final;

  std::string make_time_stamps(const std::string& _time_stamp_name,
                               const std::string& _lower_time_stamp_name,
                               const std::string& _upper_time_stamp_name,
                               const std::string& _output_alias,
                               const std::string& _input_alias,
                               const std::string& _t1_or_t2) const final;

  std::shared_ptr<const MappingGenerator> mapping() const final;

  std::string rowid() const final { return "rowid"; }

  std::string rownum() const final { return "rownum"; }

  std::string quotechar1() const final { return "\""; }

  std::string quotechar2() const final { return "\""; }

  std::string schema() const final { return ""; }

  std::string split_text_fields(
      const std::shared_ptr<schema::ColumnDescription>& _desc,
      const bool _for_mapping) const final;

  std::string string_contains(const std::string& _colname,
                              const std::string& _keyword,
                              const bool _contains) const final;

  std::shared_ptr<const TrimmingGenerator> trimming() const final;

  std::string type_name(const transpilation::Datatype _type) const final;

  /// SQLite's TEXT keeps every character.
  std::optional<std::uint64_t> categorical_length() const final {
    return std::nullopt;
  }

  // ---- This dialect's own members ----------------------------------------

  /// The staging script of one table.
  std::string make_staging_table(const bool& _include_targets,
                                 const schema::Schema& _schema) const;

  /// The expressions of a staging table's SELECT list.
  std::vector<std::string> make_staging_columns(
      const bool& _include_targets, const schema::Schema& _schema) const;

  /// Index statements for the join keys and time stamps of a staging table.
  std::string create_indices(const std::string& _table_name,
                             const schema::Schema& _schema) const;

  /// A marked column name as the SQL text before the column, the bare
  /// column name and the SQL text after it.
  std::tuple<std::string, std::string, std::string> demangle_colname(
      const std::string& _raw_name) const;

  /// One UPDATE per feature that copies it into "FEATURES" + prefix.
  std::string make_updates(const std::vector<std::string>& _autofeatures,
                           const std::string& _prefix) const;

 private:
  /// Whether this is the human-readable dialect.
  const bool readable_;
};

}  // namespace transpilation

#endif  // TRANSPILATION_SQLITEFAMILYGENERATOR_HPP_
