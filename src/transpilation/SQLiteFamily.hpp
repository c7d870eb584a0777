#ifndef TRANSPILATION_SQLITEFAMILY_HPP_
#define TRANSPILATION_SQLITEFAMILY_HPP_

// The texts that the SQLite3 and the human-readable dialect share.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "schema/ColumnDescription.hpp"
#include "schema/Schema.hpp"
#include "schema/enums/Aggregation.hpp"
#include "transpilation/SQLDialectGenerator.hpp"

namespace transpilation {

/// The texts that the SQLite3 and the human-readable dialect share. The two
/// dialects differ in four places (ordered aggregations, seasonal function
/// names, how time stamps are staged, how text is split into words); the
/// flag `readable_` selects the human-readable variant. A short-lived view
/// on the dialect object: it holds a reference, never ownership.
class SQLiteFamily {
 public:
  SQLiteFamily(const SQLDialectGenerator& _dialect, const bool _readable)
      : dialect_(_dialect), readable_(_readable) {}

  /// Whether a statement calls a function of the extension "kelto_sqlite"
  /// (outside quotes and comments): a script that calls none runs in a
  /// bare SQLite.
  static bool calls_extension(const std::vector<std::string>& _sql);

  std::string aggregation(const schema::enums::Aggregation& _agg,
                          const std::string& _colname1,
                          const std::optional<std::string>& _colname2) const;

  std::string create_indices(const std::string& _table_name,
                             const schema::Schema& _schema) const;

  std::string create_table(const std::string& _feature_prefix,
                           const std::string& _feature_num) const;

  std::tuple<std::string, std::string, std::string> demangle_colname(
      const std::string& _raw_name) const;

  std::string drop_table_if_exists(const std::string& _table_name) const;

  std::string make_feature_table(const std::string& _main_table,
                                 const std::vector<std::string>& _autofeatures,
                                 const std::vector<std::string>& _targets,
                                 const std::vector<std::string>& _categorical,
                                 const std::vector<std::string>& _numerical,
                                 const std::string& _prefix) const;

  std::string make_joins(const std::string& _output_name,
                         const std::string& _input_name,
                         const std::string& _output_join_keys_name,
                         const std::string& _input_join_keys_name) const;

  std::string make_select(const std::vector<std::string>& _autofeatures,
                          const std::vector<std::string>& _targets,
                          const std::vector<std::string>& _categorical,
                          const std::vector<std::string>& _numerical) const;

  std::string make_sql(const std::string& _main_table,
                       const std::vector<std::string>& _autofeatures,
                       const std::vector<std::string>& _sql,
                       const std::vector<std::string>& _targets,
                       const std::vector<std::string>& _categorical,
                       const std::vector<std::string>& _numerical) const;

  std::vector<std::string> make_staging_columns(
      const bool _include_targets, const schema::Schema& _schema) const;

  /// The staging of one table; with a window and the population's schema,
  /// only of the rows that the window reaches.
  std::string make_staging_table(
      const bool _include_targets, const schema::Schema& _schema,
      const StagingWindow* _window = nullptr,
      const schema::Schema* _population_schema = nullptr) const;

  std::string make_staging_table_colname(const std::string& _raw_name) const;

  std::string make_staging_table_column(const std::string& _raw_name,
                                        const std::string& _alias) const;

  std::vector<std::string> make_staging_tables(
      const bool _population_needs_targets,
      const std::vector<bool>& _peripheral_needs_targets,
      const schema::Schema& _population_schema,
      const std::vector<schema::Schema>& _peripheral_schema,
      const std::vector<std::optional<StagingWindow>>& _windows) const;

  std::string make_subfeature_joins(const std::string& _feature_prefix,
                                    const size_t _offset,
                                    const std::string& _alias,
                                    const std::string& _feature_postfix) const;

  std::string make_time_stamps(const std::string& _time_stamp_name,
                               const std::string& _lower_time_stamp_name,
                               const std::string& _upper_time_stamp_name,
                               const std::string& _output_alias,
                               const std::string& _input_alias,
                               const std::string& _t1_or_t2) const;

  std::string make_updates(const std::vector<std::string>& _autofeatures,
                           const std::string& _prefix) const;

  std::string split_text_fields(
      const std::shared_ptr<schema::ColumnDescription>& _desc,
      const bool _for_mapping) const;

  std::string string_contains(const std::string& _colname,
                              const std::string& _keyword,
                              const bool _contains) const;

  std::string type_name(const transpilation::Datatype _type) const;

 private:
  std::string quote(const std::string& _name) const {
    return dialect_.quote_identifier(_name);
  }

  /// demangle_colname; _for_name renders the markers as a staged column's
  /// name shows them, where that differs from the expression (seasonal
  /// pieces are named by their readable functions: no two of them differ
  /// only in case).
  std::tuple<std::string, std::string, std::string> demangle(
      const std::string& _raw_name, const bool _for_name) const;

  /// Most feature tables joined in one statement (SQLite joins at most 64).
  static constexpr size_t kJoinBatch = 60;

  /// Most columns of a table and of a result set (SQLite's default
  /// SQLITE_MAX_COLUMN), and the features of each table that FEATURES is
  /// split into past it.
  static constexpr size_t kMaxColumns = 2000;
  static constexpr size_t kFeaturesPerTable = 500;

  /// The columns of a features table: each feature with its value
  /// expression, then the targets, numerical and categorical columns.
  std::string select_list(const std::vector<std::string>& _autofeatures,
                          const std::vector<std::string>& _values,
                          const std::vector<std::string>& _targets,
                          const std::vector<std::string>& _categorical,
                          const std::vector<std::string>& _numerical) const;

  /// The join of one feature's table to the population t1.
  std::string feature_join(const std::string& _feature,
                           const std::string& _alias) const;

  /// The expression that stages a time stamp.
  std::string stage_time_stamp(const std::string& _name) const;

  /// A staged column: its expression, its name and the type that CREATE
  /// TABLE ... AS SELECT gives it (that of an outermost CAST, none for any
  /// other expression).
  struct StagedColumn {
    std::string expression_;
    std::string name_;
    std::string type_;
  };

  /// Each staged column.
  std::vector<StagedColumn> staged_columns(const bool _include_targets,
                                           const schema::Schema& _schema) const;

  /// The condition that keeps the rows of a peripheral table that its
  /// window reaches, tested by window_reaches() of the extension against
  /// the population's staging table; empty where the window cannot be
  /// tested so (then every row is staged).
  std::string window_condition(const std::vector<StagedColumn>& _columns,
                               const StagingWindow& _window,
                               const schema::Schema& _population_schema) const;

  /// The staged time stamps that end a memory, each with the expression
  /// that computes it from the time stamp the memory is measured from.
  std::map<std::string, std::string> memory_ends(
      const schema::Schema& _schema) const;

  const SQLDialectGenerator& dialect_;

  const bool readable_;
};

}  // namespace transpilation

#endif  // TRANSPILATION_SQLITEFAMILY_HPP_
